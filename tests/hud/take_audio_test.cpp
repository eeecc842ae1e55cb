#include "hud/take_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tq::hud {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What each connection's buffer received, in the order the sessions write them.
struct Case {
  std::string name;
  Bytes first;  // the first connection, before the reconnect
  bool reconnect;
  Bytes late;       // the first connection, after its bytes became the prefix
  Bytes second;     // the new connection: the prefix again (or part of it), then new audio
  Bytes recording;  // the take's recording
};

TEST(TakeAudio, TheRecordingHoldsEveryByteOnceAcrossAReconnect) {
  const Case cases[] = {
      {"one connection", {1, 2, 3}, false, {}, {}, {1, 2, 3}},
      {"reconnect, prefix sent again then new audio",
       {1, 2, 3},
       true,
       {},
       {1, 2, 3, 4, 5},
       {1, 2, 3, 4, 5}},
      {"reconnect, the first connection still sent late bytes",
       {1, 2},
       true,
       {3},
       {1, 2, 4},
       {1, 2, 3, 4}},
      {"reconnect, the new connection ended within the prefix",
       {1, 2, 3},
       true,
       {},
       {1},
       {1, 2, 3}},
      {"reconnect before any audio", {}, true, {}, {7}, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeAudio audio;
    std::shared_ptr<net::RecordingSink> first = audio.begin();
    first->append(c.first);
    if (c.reconnect) {
      EXPECT_EQ(audio.hand_over_prefix(), c.first);
      if (!c.late.empty()) first->append(c.late);
      audio.sink()->append(c.second);
    }
    EXPECT_EQ(audio.take_recording(), c.recording);
    EXPECT_TRUE(audio.take_recording().empty()) << "the recording is taken once";
  }
}

TEST(TakeAudio, ANewTakeOrADropForgetsTheLastOne) {
  TakeAudio audio;
  audio.begin()->append({1, 2});
  audio.hand_over_prefix();
  audio.begin()->append({9});
  EXPECT_EQ(audio.take_recording(), (Bytes{9})) << "no prefix of the earlier take";

  audio.begin()->append({1});
  audio.drop();
  EXPECT_TRUE(audio.take_recording().empty());
  // A connection made after a drop records into a buffer of its own.
  audio.sink()->append({5});
  EXPECT_EQ(audio.take_recording(), (Bytes{5}));
}

}  // namespace
}  // namespace tq::hud
