#include "hud/take_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tq::hud {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What each recorder of the take captured, in the order the microphone delivers it.
struct Case {
  std::string name;
  Bytes first;  // the first recorder, before the reconnect
  bool reconnect;
  Bytes late;       // the first recorder, while it stops after its bytes became the prefix
  Bytes second;     // the recorder that takes over after the reconnect
  Bytes recording;  // the take's recording
};

TEST(TakeAudio, TheRecordingHoldsEveryByteOnceAcrossAReconnect) {
  const Case cases[] = {
      {"one recorder", {1, 2, 3}, false, {}, {}, {1, 2, 3}},
      {"reconnect, the next recorder's audio follows",
       {1, 2, 3},
       true,
       {},
       {4, 5},
       {1, 2, 3, 4, 5}},
      // The prefix went to the new connection without them; the recording is what it got.
      {"reconnect, the stopping recorder's last bytes are not kept",
       {1, 2},
       true,
       {3},
       {4},
       {1, 2, 4}},
      {"reconnect after the stop, no recorder follows", {1, 2, 3}, true, {}, {}, {1, 2, 3}},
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
      if (!c.second.empty()) audio.sink()->append(c.second);
    }
    EXPECT_EQ(audio.take_recording(), c.recording);
    EXPECT_TRUE(audio.take_recording().empty()) << "the recording is taken once";
  }
}

TEST(TakeAudio, ASecondReconnectSendsEverythingCapturedBefore) {
  TakeAudio audio;
  audio.begin()->append({1, 2});
  EXPECT_EQ(audio.hand_over_prefix(), (Bytes{1, 2}));
  audio.sink()->append({3});
  EXPECT_EQ(audio.hand_over_prefix(), (Bytes{1, 2, 3}));
  audio.sink()->append({4});
  EXPECT_EQ(audio.take_recording(), (Bytes{1, 2, 3, 4}));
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

// The journal is known only once the take knows where its text goes (a password field's take
// keeps none), after the microphone began: it gets what was captured before it, once, then the
// rest as it comes.
TEST(TakeAudio, AJournalKeptLateHoldsTheTakeFromItsStart) {
  test::TempHome home;
  const std::filesystem::path pcm = home.root() / "take.pcm";
  TakeAudio audio;
  std::shared_ptr<net::RecordingSink> sink = audio.begin();
  sink->append({1, 2});
  audio.keep_journal(history::TakeJournal::create(home.root() / "take.json", pcm));
  sink->append({3});
  EXPECT_EQ(audio.take_recording(), (Bytes{1, 2, 3}));
  std::ifstream in(pcm, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tq::hud
