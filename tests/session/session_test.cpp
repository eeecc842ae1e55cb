#include "session/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "peers/recognition_peer.h"
#include "peers/test_ca.h"
#include "session/session_harness.h"
#include "support/log_capture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using Kind = peers::ClientFrame::Kind;
using peers::Action;
using peers::Rule;
using peers::Trigger;
using Clock = std::chrono::steady_clock;

// Arrival times are taken on the peer's thread, which a loaded machine may run late. Pacing is
// therefore checked against the schedule from a moment the test takes before the session starts:
// lateness can only add to an arrival time, so a frame that came too early stays visible.
constexpr auto kTolerance = 1ms;

net::StartMsg plain_start() {
  net::StartMsg msg("tok-secret", "auto");
  msg.cleanup = "llm";
  return msg;
}

// Timers short enough for tests; each test shrinks further what it is about.
net::Options quick() {
  net::Options o;
  o.timing.connect_limit = 2s;
  o.timing.close_grace = 500ms;
  return o;
}

// quick(), with every timer but the pace out of any test's reach: what goes out, goes out
// because audio came or a pace tick did, never because a limit ran out or a ping was due.
net::Options only_the_pace() {
  net::Options o = quick();
  o.timing.ping_interval = 24h;
  o.timing.idle_limit = 24h;
  o.timing.drain_limit = 24h;
  o.timing.final_limit = 24h;
  return o;
}

struct LogLine {
  log::Level level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& l) {
  return out << static_cast<int>(l.level) << " " << l.message;
}

class SessionTest : public ::testing::Test {
 protected:
  ~SessionTest() override {
    if (session_started_) probe.wait_for_end(3s);
    if (HasFailure()) {
      for (const auto& e : logs.events())
        std::cerr << "log: " << e.target << " " << e.message << "\n";
      for (const auto& e : probe.events()) std::cerr << "event: " << test::describe(e) << "\n";
      // What reached the peer and when: shows whether the session went quiet or the peer did.
      // The records are a copy: a loop over a member of the temporary would read freed memory.
      const auto connections = peer ? peer->connections() : std::vector<peers::StreamConnection>{};
      if (!connections.empty()) {
        static constexpr const char* kKinds[] = {"text", "binary", "ping", "pong", "close"};
        for (const auto& f : connections[0].frames) {
          std::cerr
              << "frame: " << kKinds[static_cast<int>(f.kind)] << " at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(f.at - started_at).count()
              << " ms\n";
        }
      }
    }
  }

  peers::RecognitionPeer& start_peer(peers::PeerOptions options = {}) {
    peer = std::make_unique<peers::RecognitionPeer>(std::move(options));
    probe.watch(*peer);
    return *peer;
  }

  net::Session start(net::StartMsg msg = plain_start(), net::AudioPrefix prefix = {},
                     net::Options options = quick(),
                     std::shared_ptr<net::RecordingSink> sink = nullptr) {
    session_started_ = true;
    started_at = Clock::now();
    return net::connect_with_audio_prefix(peer->url(), std::move(msg), std::move(prefix),
                                          probe.take_chunks(), probe.events_sender(),
                                          std::move(sink), std::move(options));
  }

  peers::StreamConnection connection(std::size_t i = 0) const { return peer->connections().at(i); }

  bool wait_for_texts(std::size_t n) {
    return probe.wait_until([&] {
      auto c = peer->connections();
      return !c.empty() && c[0].texts().size() >= n;
    });
  }

  bool wait_for_frames(Kind kind, std::size_t n) {
    return probe.wait_until([&] {
      auto c = peer->connections();
      return !c.empty() && c[0].of_kind(kind).size() >= n;
    });
  }

  bool wait_for_peer_end() {
    return probe.wait_until([&] {
      auto c = peer->connections();
      return !c.empty() && c[0].ended;
    });
  }

  std::vector<LogLine> net_logs() const {
    std::vector<LogLine> out;
    for (const auto& e : logs.events()) {
      if (e.target == "talvo_quorl_client::net" && e.level >= log::Level::Info) {
        out.push_back({e.level, e.message});
      }
    }
    return out;
  }

  test::SessionProbe probe;  // first: it outlives the peer that wakes it
  // A reconnect's probe, which the peer wakes from then on: it too outlives the peer, which may
  // still be recording the first connection's close as the test ends.
  test::SessionProbe again;
  test::LogCapture logs;
  std::unique_ptr<peers::RecognitionPeer> peer;
  Clock::time_point started_at;  // just before the last session started

 private:
  bool session_started_ = false;
};

// An expected text that ends in '*' matches any text starting with what comes before it.
bool text_matches(const std::string& actual, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') {
    return actual.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  }
  return actual == expected;
}

bool event_matches(const net::SessionEvent& actual, const net::SessionEvent& expected) {
  if (actual.value.index() != expected.value.index()) return false;
  if (auto* c = std::get_if<net::SessionEvent::Closed>(&expected.value)) {
    return text_matches(std::get<net::SessionEvent::Closed>(actual.value).message, c->message);
  }
  return actual == expected;
}

// ---------------------------------------------------------------------------------------------

TEST_F(SessionTest, UpgradeCarriesTheStandardHeadersAndTheProductHeaderOnly) {
  start_peer(peers::PeerOptions{});
  peer->set_default_script(peers::final_on_stop("ok"));
  probe.mic = {};
  auto url = peer->url() + "?take=7";
  auto session = net::connect_with_audio_prefix(url, plain_start(), {}, probe.take_chunks(),
                                                probe.events_sender(), nullptr, quick());
  ASSERT_TRUE(wait_for_texts(1));
  session.send(net::SessionCommand::cancel());
  ASSERT_TRUE(probe.wait_for_end());

  auto conn = connection();
  EXPECT_EQ(conn.target, "/v1/stream?take=7");
  std::vector<std::string> names;
  for (const auto& [name, value] : conn.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                      "Sec-WebSocket-Version", "Upgrade", "X-Talvo-Product"}));
  EXPECT_EQ(conn.header("Host"), "127.0.0.1:" + std::to_string(peer->port()));
  EXPECT_EQ(conn.header("X-Talvo-Product"), "talvo");
  EXPECT_EQ(conn.header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(conn.texts().front(), net::encode_start(plain_start()).value());
}

TEST_F(SessionTest, BacklogGoesOutInOrderAfterTheStartAtOneFramePerTick) {
  start_peer().set_default_script(peers::final_on_stop("done"));
  // Recorded before this connection: two full frames and a short rest.
  std::vector<std::uint8_t> prefix;
  for (std::uint8_t seed : {1, 2}) {
    auto c = test::chunk_of(seed);
    prefix.insert(prefix.end(), c.begin(), c.end());
  }
  auto rest = test::chunk_of(3, 100);
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  // Recorded while the connection is being made.
  for (std::uint8_t seed = 10; seed < 18; ++seed) probe.mic.send(test::chunk_of(seed));

  auto sink = std::make_shared<net::RecordingSink>();
  auto session = start(plain_start(), net::AudioPrefix{prefix, false}, only_the_pace(), sink);
  ASSERT_TRUE(wait_for_frames(Kind::Binary, 11));
  probe.mic = {};
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(probe.wait_for_end());

  EXPECT_EQ(probe.events(), (std::vector<net::SessionEvent>{test::final_event("done", "en")}));
  auto conn = connection();
  EXPECT_EQ(conn.texts(), (std::vector<std::string>{net::encode_start(plain_start()).value(),
                                                    std::string(net::kStopMessage)}));
  std::vector<std::size_t> sizes(11, net::kFrameBytes);
  sizes[2] = 100;
  EXPECT_EQ(conn.binary_sizes(), sizes);

  auto frames = conn.of_kind(Kind::Binary);
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> seeds;
  for (const auto& f : frames) {
    sent.insert(sent.end(), f.data.begin(), f.data.end());
    seeds.push_back(static_cast<std::uint8_t>(f.data.front()));
  }
  EXPECT_EQ(seeds, (std::vector<std::uint8_t>{1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17}));
  // The sink holds exactly what was taken for sending, in sending order.
  EXPECT_EQ(sink->snapshot(), sent);

  // The first tick comes at once, and each further frame waits for its own tick.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].at - started_at, static_cast<int>(i) * 12ms - kTolerance) << "frame " << i;
  }
}

TEST_F(SessionTest, LiveChunksGoOutAsTheyComeWhenNothingIsQueued) {
  start_peer().set_default_script(peers::final_on_stop("done"));
  auto session = start(plain_start(), {}, only_the_pace());
  ASSERT_TRUE(wait_for_texts(1));
  for (std::uint8_t seed = 1; seed <= 3; ++seed) {
    probe.mic.send(test::chunk_of(seed));
    // Out without more audio and before the stop, woken by the chunk: no other timer is due.
    ASSERT_TRUE(wait_for_frames(Kind::Binary, seed));
    EXPECT_EQ(connection().of_kind(Kind::Binary).size(), seed);
    EXPECT_EQ(connection().texts().size(), 1u) << "nothing but the start before the frame";
  }
  probe.mic = {};
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(connection().binary_sizes(), (std::vector<std::size_t>(3, net::kFrameBytes)));
}

// ---------------------------------------------------------------------------------------------
// How a session ends

enum class CloseFrame {
  None,    // the client sends no close frame
  Own,     // the client's own close frame: no code, no reason
  Echo,    // only the answer to the server's close frame, which repeats its code
  Unseen,  // the peer does not read any more, so nothing can be said
};

enum class Drive { Nothing, StopAfterStart, CancelAfterStart };

struct Ending {
  const char* name;
  peers::Script script;
  void (*tune)(net::Timing&);
  Drive drive;
  std::vector<net::SessionEvent> (*events)(const std::string& url);
  std::vector<LogLine> (*lines)(const std::string& url);
  CloseFrame close;
  bool refuse_tcp = false;
  std::size_t prefix_frames = 0;
};

LogLine info(std::string m) { return {log::Level::Info, std::move(m)}; }
LogLine warn(std::string m) { return {log::Level::Warn, std::move(m)}; }

peers::Script on(Trigger trigger, std::vector<Action> actions) {
  return peers::Script{peers::Upgrade::Accept, {}, peers::respond_with({{trigger, actions}})};
}

std::vector<Ending> endings() {
  using peers::msg::error;
  using peers::msg::final_result;
  auto none = [](net::Timing&) {};
  return {
      {"server final", on(Trigger::Stop, {Action::text(final_result("Hello.", "en", {{"Quorl"}}))}),
       none, Drive::StopAfterStart,
       [](const std::string&) { return std::vector{test::final_event("Hello.", "en", {"Quorl"})}; },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url), info("sent stop; awaiting final")};
       },
       CloseFrame::Own},
      {"server error", on(Trigger::Stop, {Action::text(error("asr_failed", "boom"))}), none,
       Drive::StopAfterStart,
       [](const std::string&) { return std::vector{test::error_event("asr_failed", "boom")}; },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url), info("sent stop; awaiting final"),
                            warn("server error [asr_failed]: boom")};
       },
       CloseFrame::Own},
      {"server close frame", on(Trigger::Start, {Action::close()}), none, Drive::Nothing,
       [](const std::string&) { return std::vector{test::closed_event("server closed")}; },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url), info("server closed connection")};
       },
       CloseFrame::Echo},
      {"connection ended", on(Trigger::Start, {Action::end()}), none, Drive::Nothing,
       [](const std::string&) { return std::vector{test::closed_event("connection closed")}; },
       [](const std::string& url) { return std::vector{info("ws connected: " + url)}; },
       CloseFrame::None},
      {"connection reset", on(Trigger::Start, {Action::drop()}), none, Drive::Nothing,
       [](const std::string&) {
         return std::vector{test::closed_event("ws error: Connection reset by peer")};
       },
       [](const std::string& url) { return std::vector{info("ws connected: " + url)}; },
       CloseFrame::Unseen},
      {"no server traffic", on(Trigger::Start, {Action::silence()}),
       [](net::Timing& t) {
         t.ping_interval = 60ms;
         t.idle_limit = 150ms;
       },
       Drive::Nothing,
       [](const std::string&) {
         return std::vector{test::closed_event("no server traffic for 25s")};
       },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url),
                            warn("no server traffic for 25s while recording")};
       },
       CloseFrame::Unseen},
      {"connect time-out", peers::Script{peers::Upgrade::NeverAnswer, {}, {}},
       [](net::Timing& t) { t.connect_limit = 200ms; }, Drive::Nothing,
       [](const std::string& url) {
         return std::vector{test::closed_event("connect " + url + ": timed out after 10s")};
       },
       [](const std::string& url) {
         return std::vector{warn("ws connect timed out after 10s: " + url)};
       },
       CloseFrame::Unseen},
      {"connection refused",
       {},
       none,
       Drive::Nothing,
       [](const std::string& url) {
         return std::vector{test::closed_event("connect " + url + ": Connection refused")};
       },
       [](const std::string&) { return std::vector<LogLine>{}; },
       CloseFrame::Unseen,
       true},
      {"upgrade declined", peers::Script{peers::Upgrade::Refuse, {}, {}}, none, Drive::Nothing,
       [](const std::string& url) {
         return std::vector{test::closed_event(
             "connect " + url + ": The WebSocket handshake was declined by the remote peer")};
       },
       [](const std::string&) { return std::vector<LogLine>{}; }, CloseFrame::Unseen},
      // The backlog is sent without pause, so the send, which goes before reading the server,
      // is what meets the reset.
      {"send failure", on(Trigger::Audio, {Action::drop()}), [](net::Timing& t) { t.pace = 0ms; },
       Drive::Nothing,
       [](const std::string&) { return std::vector{test::closed_event("send audio: *")}; },
       [](const std::string& url) { return std::vector{info("ws connected: " + url)}; },
       CloseFrame::Unseen, false, 2000},
      {"cancel",
       {},
       none,
       Drive::CancelAfterStart,
       [](const std::string&) { return std::vector<net::SessionEvent>{}; },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url), info("sent cancel")};
       },
       CloseFrame::Own},
      {"no result after stop",
       {},
       [](net::Timing& t) { t.final_limit = 200ms; },
       Drive::StopAfterStart,
       [](const std::string&) {
         return std::vector{test::error_event("client_timeout", "no result within 45s after stop")};
       },
       [](const std::string& url) {
         return std::vector{info("ws connected: " + url), info("sent stop; awaiting final"),
                            warn("no result within 45s after stop")};
       },
       CloseFrame::Own},
  };
}

TEST_F(SessionTest, EachEndingGivesItsEventLogLinesAndCloseFrame) {
  for (auto& c : endings()) {
    SCOPED_TRACE(c.name);
    test::SessionProbe probe;
    test::LogCapture logs;
    peers::RecognitionPeer peer;
    probe.watch(peer);
    peer.set_default_script(c.script);
    if (c.refuse_tcp) peer.close_listener();
    net::Options options = quick();
    c.tune(options.timing);
    net::AudioPrefix prefix;
    for (std::size_t i = 0; i < c.prefix_frames; ++i) {
      auto f = test::chunk_of(static_cast<std::uint8_t>(i));
      prefix.audio.insert(prefix.audio.end(), f.begin(), f.end());
    }
    if (c.drive == Drive::StopAfterStart) probe.mic = {};
    const auto began = Clock::now();
    auto session =
        net::connect_with_audio_prefix(peer.url(), plain_start(), prefix, probe.take_chunks(),
                                       probe.events_sender(), nullptr, options);
    auto first_texts = [&](std::size_t n) {
      return probe.wait_until([&] {
        auto conns = peer.connections();
        return !conns.empty() && conns[0].texts().size() >= n;
      });
    };
    if (c.drive == Drive::StopAfterStart) {
      ASSERT_TRUE(first_texts(1));
      session.send(net::SessionCommand::stop());
    } else if (c.drive == Drive::CancelAfterStart) {
      ASSERT_TRUE(first_texts(1));
      session.send(net::SessionCommand::cancel());
    }
    ASSERT_TRUE(probe.wait_for_end());
    const auto ended = Clock::now();

    const auto expected = c.events(peer.url());
    ASSERT_EQ(probe.events().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(event_matches(probe.events()[i], expected[i]))
          << test::describe(probe.events()[i]) << " vs " << test::describe(expected[i]);
    }

    if (c.close != CloseFrame::Unseen) {
      ASSERT_TRUE(probe.wait_until([&] {
        auto conns = peer.connections();
        return !conns.empty() && conns[0].ended;
      }));
      auto closes = peer.connections()[0].of_kind(Kind::Close);
      switch (c.close) {
        case CloseFrame::None:
          EXPECT_TRUE(closes.empty());
          break;
        case CloseFrame::Own:
          ASSERT_EQ(closes.size(), 1u);
          EXPECT_EQ(closes[0].close_code, std::nullopt);
          EXPECT_EQ(closes[0].data, "");
          break;
        case CloseFrame::Echo:
          ASSERT_EQ(closes.size(), 1u);
          EXPECT_EQ(closes[0].close_code, 1000);
          break;
        case CloseFrame::Unseen:
          break;
      }
    }

    std::vector<LogLine> lines;
    for (const auto& e : logs.events()) {
      if (e.target == "talvo_quorl_client::net" && e.level >= log::Level::Info) {
        lines.push_back({e.level, e.message});
      }
    }
    EXPECT_EQ(lines, c.lines(peer.url()));

    if (std::string(c.name) == "no server traffic") {
      // On schedule the third ping tick is the first with the idle limit passed, but a loaded
      // machine may run the second one late enough to find it passed already, so only the limit
      // itself bounds the ending from below. How late the ending may come is left to the wait
      // for the end: with the untuned limit it would not come within that wait at all.
      EXPECT_GE(ended - began, 150ms - kTolerance);
    }
    if (std::string(c.name) == "cancel") {
      auto texts = peer.connections()[0].texts();
      EXPECT_EQ(texts.back(), net::kCancelMessage);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stop and drain

TEST_F(SessionTest, StopWithNothingBufferedSendsTheStopOnceAndExactly) {
  start_peer();
  probe.mic = {};
  auto session = start();
  ASSERT_TRUE(wait_for_texts(1));
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(wait_for_texts(2));
  session.send(net::SessionCommand::stop());
  // The cancel is queued behind the second stop, so by the time it arrives that was handled.
  session.send(net::SessionCommand::cancel());
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_TRUE(probe.events().empty());
  EXPECT_EQ(connection().texts(),
            (std::vector<std::string>{net::encode_start(plain_start()).value(),
                                      R"({"type":"stop"})", R"({"type":"cancel"})"}));
}

TEST_F(SessionTest, StopWhileAudioStillComesWaitsForTheDrainLimit) {
  start_peer().set_default_script(peers::final_on_stop("late"));
  net::Options options = quick();
  options.timing.drain_limit = 150ms;
  auto session = start(plain_start(), {}, options);
  ASSERT_TRUE(wait_for_texts(1));
  probe.mic.send(test::chunk_of(1));
  ASSERT_TRUE(wait_for_frames(Kind::Binary, 1));

  const auto stop_at = Clock::now();
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(wait_for_texts(2));
  // Audio after the stop message is never sent.
  probe.mic.send(test::chunk_of(2));
  ASSERT_TRUE(probe.wait_for_end());

  auto conn = connection();
  EXPECT_EQ(conn.texts().back(), net::kStopMessage);
  EXPECT_GE(conn.of_kind(Kind::Text).back().at - stop_at, 150ms - kTolerance);
  EXPECT_EQ(conn.binary_sizes(), (std::vector<std::size_t>{net::kFrameBytes}));
  EXPECT_EQ(probe.events(), (std::vector<net::SessionEvent>{test::final_event("late", "en")}));
  auto warnings = logs.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "audio still queued 3s after stop; finalizing anyway");
}

TEST_F(SessionTest, StopGoesOutAsSoonAsTheAudioEndsAndIsSent) {
  start_peer().set_default_script(peers::final_on_stop("quick"));
  net::Options options = quick();
  options.timing.drain_limit = 2s;
  auto session = start(plain_start(), {}, options);
  for (std::uint8_t seed = 1; seed <= 4; ++seed) probe.mic.send(test::chunk_of(seed));
  session.send(net::SessionCommand::stop());
  probe.mic = {};
  ASSERT_TRUE(probe.wait_for_end(1500ms)) << "the stop must not wait for the drain limit";
  auto conn = connection();
  EXPECT_EQ(conn.binary_sizes(), (std::vector<std::size_t>(4, net::kFrameBytes)));
  EXPECT_GT(conn.of_kind(Kind::Text).back().at, conn.of_kind(Kind::Binary).back().at);
  EXPECT_TRUE(logs.at_level(log::Level::Warn).empty());
}

TEST_F(SessionTest, PrefixStopFlagStopsAfterTheLastPrefixFrameOrAtOnce) {
  {
    SCOPED_TRACE("empty prefix: stop follows the start directly, the microphone still open");
    test::SessionProbe probe;
    peers::RecognitionPeer peer;
    probe.watch(peer);
    peer.set_default_script(peers::final_on_stop("fixed"));
    auto session =
        net::connect_with_audio_prefix(peer.url(), plain_start(), {{}, true}, probe.take_chunks(),
                                       probe.events_sender(), nullptr, quick());
    ASSERT_TRUE(probe.wait_for_end());
    auto conn = peer.connections().at(0);
    EXPECT_EQ(conn.texts().size(), 2u);
    EXPECT_EQ(conn.texts().back(), net::kStopMessage);
    EXPECT_TRUE(conn.binary_sizes().empty());
  }
  {
    SCOPED_TRACE("a prefix: stop follows its last frame once the microphone has ended");
    start_peer().set_default_script(peers::final_on_stop("fixed"));
    std::vector<std::uint8_t> prefix(2 * net::kFrameBytes + 5, 9);
    auto session = start(plain_start(), {prefix, true});
    ASSERT_TRUE(wait_for_frames(Kind::Binary, 3));
    EXPECT_EQ(connection().texts().size(), 1u) << "the microphone is still open";
    probe.mic = {};
    ASSERT_TRUE(probe.wait_for_end());
    auto conn = connection();
    EXPECT_EQ(conn.binary_sizes(), (std::vector<std::size_t>{3200, 3200, 5}));
    EXPECT_EQ(conn.texts().back(), net::kStopMessage);
  }
}

TEST_F(SessionTest, ContextUpdateIsSentBeforeStopAndDroppedAfter) {
  start_peer();
  probe.mic = {};
  auto session = start();
  ASSERT_TRUE(wait_for_texts(1));
  context_capture::DictationContext before;
  before.active_application.app_name = "Notes";
  context_capture::DictationContext after;
  after.active_application.app_name = "Mail";
  session.send_context_update(before);
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(wait_for_texts(3));
  session.send_context_update(after);
  session.send(net::SessionCommand::cancel());
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(
      connection().texts(),
      (std::vector<std::string>{net::encode_start(plain_start()).value(),
                                net::encode_context_update(before).value(),
                                std::string(net::kStopMessage), std::string(net::kCancelMessage)}));
  auto infos = logs.messages_starting_with("sent context_update");
  EXPECT_EQ(infos.size(), 1u);
}

TEST_F(SessionTest, AReconnectSendsTheTakenRecordingAsItsPrefixAndRecordsItOnce) {
  start_peer();
  // The first connection refuses the token; the next one serves the take.
  peer->push_script(
      on(Trigger::Audio, {Action::text(peers::msg::error("unauthorized", "expired"))}));
  peer->set_default_script(peers::final_on_stop("second try"));
  auto sink = std::make_shared<net::RecordingSink>();
  auto first = start(plain_start(), {}, quick(), sink);
  probe.mic.send(test::chunk_of(1));
  probe.mic.send(test::chunk_of(2));
  ASSERT_TRUE(probe.wait_for_end());
  ASSERT_EQ(probe.events(),
            (std::vector<net::SessionEvent>{test::error_event("unauthorized", "expired")}));
  const std::size_t recorded = sink->size();
  ASSERT_GE(recorded, net::kFrameBytes);

  again.watch(*peer);
  again.mic = {};
  auto prefix = sink->take();
  auto second =
      net::connect_with_audio_prefix(peer->url(), plain_start(), {prefix, true},
                                     again.take_chunks(), again.events_sender(), sink, quick());
  ASSERT_TRUE(again.wait_for_end());
  EXPECT_EQ(again.events(),
            (std::vector<net::SessionEvent>{test::final_event("second try", "en")}));
  EXPECT_EQ(sink->snapshot(), prefix) << "the audio before the reconnect is held once";
  std::string resent;
  for (const auto& f : peer->connections().at(1).of_kind(Kind::Binary)) resent += f.data;
  EXPECT_EQ(resent, std::string(prefix.begin(), prefix.end()));
}

// ---------------------------------------------------------------------------------------------
// Keep-alive and server messages

TEST_F(SessionTest, PingsKeepTheConnectionAliveUntilTheStopIsSent) {
  start_peer();
  net::Options options = quick();
  options.timing.ping_interval = 50ms;
  // The peer's pongs are the only server traffic. Were they not counted, the tick at the idle
  // limit would end the session, so that no more than idle limit / interval - 1 pings ever go
  // out (ticks only come late, never early); the test waits for more. The limit is far above the
  // interval: on a loaded machine the peer's thread, or the session's, is at times held back for
  // hundreds of milliseconds, now and then for a second, and no pong is read in that gap.
  options.timing.idle_limit = 2s;
  options.timing.final_limit = 200ms;
  const std::size_t beyond_the_limit = options.timing.idle_limit / options.timing.ping_interval + 1;
  auto session = start(plain_start(), {}, options);
  ASSERT_TRUE(probe.wait_until(
      [&] {
        auto c = peer->connections();
        return !c.empty() && c[0].of_kind(Kind::Ping).size() >= beyond_the_limit;
      },
      10s));
  probe.mic = {};
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(probe.wait_for_end());

  EXPECT_EQ(probe.events(), (std::vector<net::SessionEvent>{test::error_event(
                                "client_timeout", "no result within 45s after stop")}));
  auto conn = connection();
  auto pings = conn.of_kind(Kind::Ping);
  // A periodic timer: the nth ping is due n intervals after the start message.
  for (std::size_t i = 0; i < pings.size(); ++i) {
    EXPECT_GE(pings[i].at - started_at, static_cast<int>(i + 1) * 50ms - kTolerance)
        << "ping " << i;
  }
  for (const auto& p : pings) EXPECT_EQ(p.data, "");
  const auto stop_at = conn.of_kind(Kind::Text).back().at;
  for (const auto& p : pings) EXPECT_LT(p.at, stop_at) << "no ping once the stop is sent";
}

TEST_F(SessionTest, PartialsComeInOrderAndNothingAfterTheFinalIsRead) {
  using peers::msg::final_result;
  using peers::msg::partial;
  start_peer().set_default_script(
      on(Trigger::Stop, {Action::text(partial("hel")), Action::text("garbage"),
                         Action::binary("\x01\x02"), Action::ping("are you there"),
                         Action::text(R"({"type":"asr_partial"})"), Action::text(partial("hello")),
                         Action::text(final_result("Hello.")), Action::text(partial("after"))}));
  probe.mic = {};
  auto session = start();
  ASSERT_TRUE(wait_for_texts(1));
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(probe.events(),
            (std::vector<net::SessionEvent>{test::partial("hel"), test::partial("hello"),
                                            test::final_event("Hello.")}));
  auto warnings = logs.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message.rfind("unparseable server message: ", 0), 0u);
  EXPECT_TRUE(warnings[0].message.ends_with(" (7 bytes)")) << warnings[0].message;
  EXPECT_EQ(warnings[1].message, "unparseable server message: missing field `text` (22 bytes)");
}

// A hostile server chooses what it sends: an 8 MB unparseable message, more of them than anyone
// needs, and an 8 MB error. The log takes each text cut, and a bounded number of them per take.
TEST_F(SessionTest, AServersTextsGoIntoTheLogCutAndBoundedPerTake) {
  const std::string huge(8u * 1024 * 1024, 'x');
  const std::string huge_message(8u * 1024 * 1024, 'y');
  std::vector<Action> flood{Action::text(huge)};
  for (int i = 1; i < 40; ++i) flood.push_back(Action::text("g"));
  flood.push_back(Action::text(peers::msg::error("asr_failed", huge_message)));
  // Pushed, not the default: the peer hands a pushed script over to the connection, where it
  // copies the default one as it accepts, and a sanitized build copies these 16 MiB for longer
  // than the connection's limit.
  start_peer().push_script(on(Trigger::Stop, std::move(flood)));
  probe.mic = {};
  auto session = start();
  ASSERT_TRUE(wait_for_texts(1));
  session.send(net::SessionCommand::stop());
  // Reading the flood's 16 MiB takes a sanitized build many times as long as an ordinary one:
  // the limit is only there so that a take that never ends fails the test.
  ASSERT_TRUE(probe.wait_for_end(120s));
  ASSERT_FALSE(probe.events().empty());
  EXPECT_EQ(probe.events().back(), test::error_event("asr_failed", huge_message))
      << "the controller still gets the whole message";

  auto warnings = logs.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 34u);
  EXPECT_TRUE(warnings[0].message.starts_with("unparseable server message: "))
      << warnings[0].message.substr(0, 200);
  EXPECT_TRUE(warnings[0].message.ends_with(" (8388608 bytes)")) << warnings[0].message;
  EXPECT_EQ(warnings[0].message.find("xxx"), std::string::npos) << "its length, not its text";
  for (std::size_t i = 1; i < 32; ++i) {
    EXPECT_TRUE(warnings[i].message.starts_with("unparseable server message: ")) << i;
    EXPECT_TRUE(warnings[i].message.ends_with(" (1 bytes)")) << warnings[i].message;
  }
  EXPECT_EQ(warnings[32].message,
            "further unparseable server messages of this take are not logged");
  EXPECT_EQ(warnings[33].message, "server error [asr_failed]: " + std::string(1024, 'y') +
                                      " [\u2026 8387584 bytes left out]");
  for (const auto& e : logs.events()) EXPECT_LT(e.message.size(), 4096u);
}

TEST_F(SessionTest, TheStartMessageWithItsTokenIsNeverLogged) {
  start_peer().set_default_script(peers::final_on_stop("x"));
  probe.mic = {};
  auto session = start(plain_start(), {{}, true});
  ASSERT_TRUE(probe.wait_for_end());
  for (const auto& e : logs.events()) {
    EXPECT_EQ(e.message.find("tok-secret"), std::string::npos) << e.message;
    for (const auto& [name, value] : e.fields)
      EXPECT_EQ(value.find("tok-secret"), std::string::npos);
  }
}

TEST_F(SessionTest, RunsOnWorkerThreadsNamedAfterTheProduct) {
  start_peer().set_default_script(peers::final_on_stop("x"));
  probe.mic = {};
  auto session = start(plain_start(), {{}, true});
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(probe.executor().poster_thread_names(), (std::set<std::string>{"talvo-quorl-net"}));
}

// ---------------------------------------------------------------------------------------------
// TLS

TEST_F(SessionTest, WssPeerTrustedThroughTheTestAuthorityServesTheTake) {
  start_peer(peers::PeerOptions{peers::Tls::TrustedCa})
      .set_default_script(peers::final_on_stop("secure"));
  net::Options options = quick();
  options.extra_trusted_ca_pem = peers::TestCa::shared().ca_certificate_pem();
  probe.mic = {};
  auto session = start(plain_start(), {{}, true}, options);
  ASSERT_TRUE(probe.wait_for_end());
  EXPECT_EQ(probe.events(), (std::vector<net::SessionEvent>{test::final_event("secure", "en")}));
  EXPECT_EQ(connection().header("Host"), "localhost:" + std::to_string(peer->port()));
}

TEST_F(SessionTest, UnverifiedWssPeersNeverSeeTheStartMessage) {
  struct Case {
    const char* name;
    peers::PeerOptions peer;
  };
  const Case cases[] = {
      {"self-signed", {peers::Tls::SelfSigned}},
      {"trusted authority, other host", {peers::Tls::TrustedCa, {"other.example.test"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SessionProbe probe;
    peers::RecognitionPeer peer(c.peer);
    probe.watch(peer);
    net::Options options = quick();
    options.extra_trusted_ca_pem = peers::TestCa::shared().ca_certificate_pem();
    probe.mic = {};
    net::connect_with_audio_prefix(peer.url(), plain_start(), {{}, true}, probe.take_chunks(),
                                   probe.events_sender(), nullptr, options);
    ASSERT_TRUE(probe.wait_for_end());
    ASSERT_EQ(probe.events().size(), 1u);
    auto* closed = std::get_if<net::SessionEvent::Closed>(&probe.events()[0].value);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->message.rfind("connect " + peer.url() + ": ", 0), 0u) << closed->message;
    EXPECT_NE(closed->message.find("certificate verify failed"), std::string::npos)
        << closed->message;
    EXPECT_TRUE(probe.wait_until([&] { return peer.tls_failures() == 1; }));
    EXPECT_TRUE(peer.connections().empty());
  }
}

}  // namespace
}  // namespace tq
