/*
 * Runs net::replay(), which sends a stored recording to a server, against a scripted peer on
 * loopback. All but the last test go through the Replay fixture: it sets the script, run() starts
 * the replay and waits until the event stream ends, and the test compares the events the probe
 * received with the frames the peer recorded. The stream may end before the peer has recorded the
 * close, so connection_when_ended() waits again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers/recognition_peer.h"
#include "session/net.h"
#include "session/session_harness.h"
#include "support/log_capture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using FrameKind = peers::ClientFrame::Kind;
using peers::Action;
using peers::Trigger;

// Arrival times are taken on the peer's thread, which a loaded machine may run late. Pacing is
// therefore checked against the schedule from a moment taken before the replay starts: lateness
// can only add to an arrival time, so a frame that came too early stays visible.
constexpr auto kReplayTolerance = 1ms;

net::Options quick_options() {
  net::Options o;
  o.timing.connect_limit = 2s;
  o.timing.close_grace = 500ms;
  return o;
}

net::StartMsg retry_start() {
  net::StartMsg msg("tok-replay", "auto");
  msg.cleanup = "asr";
  return msg;
}

// Byte values number the frames from 1: 3201 bytes are 3200 ones and a single 2, so lost or
// swapped frames show in the content. The cast wraps after 255 frames.
std::vector<std::uint8_t> recording(std::size_t bytes) {
  std::vector<std::uint8_t> r(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    r[i] = static_cast<std::uint8_t>(i / net::kFrameBytes + 1);
  return r;
}

// The actions are tied to the client's stop message, so they do not run while frames are still
// being sent.
peers::Script on_stop(std::vector<Action> actions) {
  return peers::Script{peers::Upgrade::Accept, {}, peers::respond_with({{Trigger::Stop, actions}})};
}

struct Replay {
  test::SessionProbe probe;  // first: it outlives the peer that wakes it
  test::LogCapture logs;
  peers::RecognitionPeer peer;
  std::chrono::steady_clock::time_point began;

  explicit Replay(peers::Script script) {
    probe.watch(peer);
    peer.set_default_script(std::move(script));
  }

  void run(std::vector<std::uint8_t> audio, net::Options options = quick_options()) {
    began = std::chrono::steady_clock::now();
    net::replay(peer.url(), retry_start(), std::move(audio), probe.events_sender(), options);
    // The assertion needs a void function and on failure returns from run() alone, so the caller
    // goes on with whatever events there are.
    ASSERT_TRUE(probe.wait_for_end());
  }

  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. If no connection
  // was recorded, at(0) throws and the test fails instead of reading past the end.
  peers::StreamConnection connection_when_ended() {
    EXPECT_TRUE(probe.wait_until([&] {
      auto c = peer.connections();
      return !c.empty() && c[0].ended;
    }));
    return peer.connections().at(0);
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : logs.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }
};

TEST(Replay, SendsTheRecordingInFramesPacedAfterEveryFrameThenStops) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {{0, {}}, {3201, {3200, 1}}, {9601, {3200, 3200, 3200, 1}}};
  // The replay's own limit out of reach: the stop goes out because the frames are all sent.
  net::Options options = quick_options();
  options.timing.replay_limit = 24h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Replay r(peers::final_on_stop("again", "de", {"Quorl"}));
    const auto audio = recording(c.bytes);
    r.run(audio, options);
    EXPECT_EQ(r.probe.events(),
              (std::vector<net::SessionEvent>{test::final_event("again", "de", {"Quorl"})}));

    auto conn = r.connection_when_ended();
    EXPECT_EQ(conn.texts(), (std::vector<std::string>{net::encode_start(retry_start()).value(),
                                                      std::string(net::kStopMessage)}));
    EXPECT_EQ(conn.binary_sizes(), c.sizes);
    std::string sent;
    for (const auto& f : conn.of_kind(FrameKind::Binary)) sent += f.data;
    EXPECT_EQ(sent, std::string(audio.begin(), audio.end()));

    // start, frames, stop in order; a wait follows every frame, the last one included.
    std::vector<const peers::ClientFrame*> order;
    for (const auto& f : conn.frames) {
      if (f.kind == FrameKind::Text || f.kind == FrameKind::Binary) order.push_back(&f);
    }
    ASSERT_EQ(order.size(), c.sizes.size() + 2);
    // Message i follows i - 1 waits, so the first frame may come directly after the start. For
    // 3201 bytes the order is start, 3200, 1, stop: the stop at i = 3 may not arrive before 2 x 12
    // ms less the tolerance, 23 ms.
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto waits = static_cast<int>(i - 1);
      EXPECT_GE(order[i]->at - r.began, waits * 12ms - kReplayTolerance) << "message " << i;
    }
    auto closes = conn.of_kind(FrameKind::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].close_code, std::nullopt);
    EXPECT_TRUE(r.warnings().empty());
  }
}

// The rows end the replay by a final, a server error, a close frame or a bare end of the
// connection, the last two told apart by the text of the Closed event. Partials and unparseable
// messages settle nothing: the replay goes on until the final that follows them.
TEST(Replay, EndsWithExactlyOneEvent) {
  using peers::msg::error;
  using peers::msg::final_result;
  using peers::msg::partial;
  struct Case {
    const char* name;
    peers::Script script;
    net::SessionEvent expected;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"partials are not reported",
       on_stop({Action::text(partial("a")), Action::text(partial("ab")),
                Action::text(final_result("abc"))}),
       test::final_event("abc"),
       {}},
      {"a server error is reported without a warning",
       on_stop({Action::text(error("asr_failed", "recogniser down"))}),
       test::error_event("asr_failed", "recogniser down"),
       {}},
      {"an unparseable message is logged without its text and skipped",
       on_stop({Action::text(R"({"type":"final","secret":"spoken words"})"),
                Action::text(final_result("ok"))}),
       test::final_event("ok"),
       {"replay: unparseable server message: missing field `cleaned`"}},
      {"server close", on_stop({Action::close()}), test::closed_event("server closed"), {}},
      {"connection end", on_stop({Action::end()}), test::closed_event("connection closed"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r(c.script);
    r.run(recording(4000));
    EXPECT_EQ(r.probe.events(), (std::vector<net::SessionEvent>{c.expected}));
    EXPECT_EQ(r.warnings(), c.warnings);
    EXPECT_TRUE(r.logs.messages_starting_with("server").empty());
  }
}

TEST(Replay, NoResultWithinTheLimitEndsWithClientTimeoutAndACloseFrame) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool stop_sent;
  };
  // 20 frames take 240 ms to send: the limit of 100 ms passes while sending.
  const Case cases[] = {{"after the stop", 3200, true}, {"while sending", 20 * 3200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r(peers::Script{});
    net::Options options = quick_options();
    // One frame needs a single 12 ms wait, so with 200 ms the stop has gone out well before, and
    // the peer's silence is what runs into the limit.
    options.timing.replay_limit = c.stop_sent ? 200ms : 100ms;
    r.run(recording(c.bytes), options);
    EXPECT_GE(r.probe.event_times().at(0) - r.began,
              options.timing.replay_limit - kReplayTolerance);
    // The text is fixed at 60s and does not follow replay_limit, which is 200 ms or 100 ms here.
    EXPECT_EQ(r.probe.events(), (std::vector<net::SessionEvent>{test::error_event(
                                    "client_timeout", "replay: no result within 60s")}));
    EXPECT_EQ(r.warnings(), (std::vector<std::string>{"replay: no result within 60s"}));
    auto conn = r.connection_when_ended();
    auto texts = conn.texts();
    // When the limit passes during sending, the last text the peer holds is the start message,
    // because the stop is no longer sent.
    EXPECT_EQ(texts.back() == net::kStopMessage, c.stop_sent);
    auto closes = conn.of_kind(FrameKind::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].close_code, std::nullopt);
  }
}

TEST(Replay, AFailedConnectionReportsOnlyTheConnectText) {
  test::SessionProbe probe;
  peers::RecognitionPeer peer;
  // The URL still names the port after the listener is closed. The peer is not watched: the
  // closing event, posted to the probe's executor, wakes the wait.
  peer.close_listener();
  net::replay(peer.url(), retry_start(), recording(100), probe.events_sender(), quick_options());
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(probe.events(), (std::vector<net::SessionEvent>{test::closed_event(
                                "connect " + peer.url() + ": Connection refused")}));
}

}  // namespace
}  // namespace tq
