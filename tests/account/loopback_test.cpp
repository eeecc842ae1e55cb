#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account_fixtures.h"
#include "account/login.h"
#include "base/channel.h"
#include "support/log_capture.h"
#include "support/other_user.h"

namespace tq::login {
namespace {

using namespace std::chrono_literals;
using test::kNotFoundResponse;
using test::kSignedInResponse;
using test::ManualResponderClock;

TEST(AuthCallback, TakesTheFirstNonEmptyCodeVerbatim) {
  struct Case {
    const char* url;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"talvoquorl://auth?code=abc", "abc"},
      {"talvoquorl://auth/?state=x&code=abc&code=def", "abc"},
      {"talvo://auth?code=abc", "abc"},
      {"talvoquorl://auth?code=&code=xyz", "xyz"},
      {"talvoquorl://auth?code=a%2Bb", "a%2Bb"},
      {"talvoquorl://auth?code=a+b", "a+b"},
      {"talvoquorl://auth?code=abc#x", "abc#x"},
      {"talvoquorl://auth?code=", std::nullopt},
      {"talvoquorl://auth?", std::nullopt},
      {"talvoquorl://auth", std::nullopt},
      {"talvoquorl://auth#code=abc", std::nullopt},
      {"talvoquorl://authx?code=abc", std::nullopt},
      {"TALVOQUORL://auth?code=abc", std::nullopt},
      {"talvoquorl://auth?xcode=abc", std::nullopt},
      {"https://auth?code=abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth_callback(c.url), c.code) << c.url;
}

TEST(DeepLinkForwarder, TheFirstInstallationWins) {
  auto [first_tx, first_rx] = base::make_channel<std::string>();
  auto [second_tx, second_rx] = base::make_channel<std::string>();
  DeepLinkForwarder forwarder;
  EXPECT_FALSE(forwarder.forward("talvoquorl://auth?code=lost"));
  forwarder.install(std::move(first_tx));
  forwarder.install(std::move(second_tx));
  EXPECT_TRUE(forwarder.forward("talvoquorl://auth?code=1"));
  EXPECT_EQ(first_rx.try_recv(), "talvoquorl://auth?code=1");
  EXPECT_TRUE(second_rx.finished());  // its sender was dropped
}

TEST(LoopbackResponse, IsWrittenWholeWithItsByteLength) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  base::UniqueFd server(pair[0]);
  base::UniqueFd client(pair[1]);
  write_http_response(server.get(), "404 Not Found", "not found");
  server.reset();
  EXPECT_EQ(test::read_until_closed(client.get()), kNotFoundResponse);
}

// One responder on its own thread over a real listener, with the test's clock and forwarder.
class Responder {
 public:
  // With `system_time` the responder runs on the system's clock, as in the program.
  explicit Responder(bool install_forwarder = true, bool system_time = false)
      : system_time_(system_time) {
    auto [tx, rx] = base::make_channel<std::string>();
    deep_links_ = std::move(rx);
    if (install_forwarder) forwarder_->install(std::move(tx));

    base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener.get(), 128), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
    port_ = ntohs(addr.sin_port);
    listener_fd_ = listener.get();

    LoopbackOptions options;
    if (!system_time) options.clock = clock_;
    options.forwarder = forwarder_;
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    attempt_ = base::UniqueFd(ends[1]);
    thread_ = std::thread(
        [this, fd = std::move(listener), options, attempt = base::UniqueFd(ends[0])]() mutable {
          serve_loopback_callback(std::move(fd), options, std::move(attempt));
          std::lock_guard lock(mutex_);
          ended_ = true;
          ended_cv_.notify_all();
        });
    if (!system_time) {
      EXPECT_TRUE(clock_->wait_until_waiting_on(listener_fd_));
    }
  }

  ~Responder() {
    clock_->advance(24h);  // whatever it waits for is over now
    if (system_time_) end_attempt();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  ManualResponderClock& clock() { return *clock_; }

  // Waits until the responder holds exactly `n` connections open (besides them it watches the
  // listener and the attempt).
  void wait_holding(std::size_t n) { ASSERT_TRUE(clock_->wait_until_watching(n + 2)); }

  // The attempt is over, as when the service accepted a code.
  void end_attempt() { attempt_.reset(); }

  bool wait_ended(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, limit, [&] { return ended_; });
  }

  std::vector<std::string> forwarded() {
    std::vector<std::string> urls;
    while (auto url = deep_links_.try_recv()) urls.push_back(*url);
    return urls;
  }

 private:
  bool system_time_ = false;
  std::shared_ptr<ManualResponderClock> clock_ = std::make_shared<ManualResponderClock>();
  std::shared_ptr<DeepLinkForwarder> forwarder_ = std::make_shared<DeepLinkForwarder>();
  base::Receiver<std::string> deep_links_;
  std::uint16_t port_ = 0;
  int listener_fd_ = -1;
  base::UniqueFd attempt_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
};

const char* const kGoodRequest =
    "GET /auth?state=s&code=abc%2Bd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Any local process can send a code, and only the service can tell whether it is the browser's:
// the responder answers and forwards each one, and listens on until its attempt is over.
TEST(LoopbackResponder, AnswersEachCallbackWithTheSignedInPageAndEndsWithItsAttempt) {
  Responder responder;
  EXPECT_EQ(test::request_loopback(responder.port(), "GET /auth?code=x HTTP/1.1\r\n\r\n"),
            kSignedInResponse);
  EXPECT_FALSE(responder.wait_ended(50ms));
  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
  EXPECT_EQ(responder.forwarded(),
            (std::vector<std::string>{"talvoquorl://auth?code=x",
                                      "talvoquorl://auth?state=s&code=abc%2Bd"}));
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
  EXPECT_FALSE(test::connect_loopback(responder.port()));
}

TEST(LoopbackResponder, AnswersAnythingElseNotFoundAndKeepsListening) {
  Responder responder;
  const char* const requests[] = {
      "POST /auth?code=abc HTTP/1.1\r\n\r\n",  // not a GET
      "GET /auth HTTP/1.1\r\n\r\n",            // no query
      "GET /auth?x=1 HTTP/1.1\r\n\r\n",        // no code
      "GET /favicon.ico HTTP/1.1\r\n\r\n",     // another path
      "GET /auth?code= HTTP/1.1\r\n\r\n",      // an empty code
      "get /auth?code=abc HTTP/1.1\r\n\r\n",   // the method is case-sensitive
      "GET\t/auth?code=abc HTTP/1.1\r\n\r\n",  // "GET" and exactly one space
      "GET \r\n\r\n",                          // no target
  };

  for (const char* request : requests) {
    EXPECT_EQ(test::request_loopback(responder.port(), request), kNotFoundResponse) << request;
  }
  // A client that says nothing and hangs up is answered too: its line is empty.
  {
    base::UniqueFd quiet = test::connect_loopback(responder.port());
    ::shutdown(quiet.get(), SHUT_WR);
    EXPECT_EQ(test::read_until_closed(quiet.get()), kNotFoundResponse);
  }
  EXPECT_TRUE(responder.forwarded().empty());
  EXPECT_EQ(test::request_loopback(responder.port(), "GET  /auth?code=xyz HTTP/1.1\r\n\r\n"),
            kSignedInResponse);
  EXPECT_EQ(responder.forwarded(), std::vector<std::string>{"talvoquorl://auth?code=xyz"});
}

TEST(LoopbackResponder, TheTargetEndsAtUnicodeWhiteSpace) {
  for (const char* space : {"\xE3\x80\x80", "\xC2\xA0", "\t"}) {
    Responder responder;
    std::string request = std::string("GET /auth?code=abc") + space + "HTTP/1.1\r\n\r\n";
    EXPECT_EQ(test::request_loopback(responder.port(), request), kSignedInResponse);
    EXPECT_EQ(responder.forwarded(), std::vector<std::string>{"talvoquorl://auth?code=abc"});
  }
}

TEST(LoopbackResponder, ClosesAnOverLongOrUnreadableLineWithoutAnswerAndServesTheNext) {
  Responder responder;
  const std::string over_long = "GET /auth?code=" + std::string(9000, 'a');
  EXPECT_EQ(test::request_loopback(responder.port(), over_long), "");
  std::string at_the_cap = "GET /auth?code=";
  at_the_cap.append(8192 - 15 - 1, 'a').append("\n");
  ASSERT_EQ(at_the_cap.size(), 8192u);
  EXPECT_EQ(test::request_loopback(responder.port(), "GET /auth?code=\xFF HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(responder.forwarded().empty());
  EXPECT_EQ(test::request_loopback(responder.port(), at_the_cap), kSignedInResponse);
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
}

TEST(LoopbackResponder, AnswersOthersWhileASilentClientWaitsAndDropsItAfterTwoSeconds) {
  Responder responder;
  base::UniqueFd silent = test::connect_loopback(responder.port());
  responder.wait_holding(1);
  // The clock stands still: the silent client's time has not begun to run out.
  EXPECT_EQ(test::request_loopback(responder.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n"),
            kNotFoundResponse);

  responder.clock().advance(2s - 1ms);
  EXPECT_FALSE(test::read_until_closed(silent.get(), 50ms));  // still held open
  responder.clock().advance(1ms);
  EXPECT_EQ(test::read_until_closed(silent.get()), "");
  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
}

// Any local process may connect: forty that say nothing and one that sends a byte now and then
// must not keep the browser's callback waiting, and when the attempt has ended (its code was
// accepted), they are let go at once rather than when their own time runs out.
TEST(LoopbackResponder, IdleAndTricklingClientsDoNotHoldTheCallback) {
  Responder responder;
  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(test::connect_loopback(responder.port()));
    ASSERT_TRUE(idle.back());
  }
  base::UniqueFd trickling = test::connect_loopback(responder.port());
  responder.wait_holding(41);
  // A byte now and then until the callback was answered, which ends the wait between two at once.
  std::mutex trickle_mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  std::thread trickler([&] {
    const std::string_view line = "GET /auth?code=slow HTTP/1.1";
    std::unique_lock lock(trickle_mutex);
    for (std::size_t i = 0; !answered && i < line.size(); ++i) {
      test::send_all(trickling.get(), line.substr(i, 1));
      answered_cv.wait_for(lock, 20ms, [&] { return answered; });
    }
  });

  // The responder's clock stands still: no client's time runs out to make room for the callback,
  // so an answer at all is one given while every other client is still held.
  const auto held_since = responder.clock().now();
  auto answer = test::request_loopback(responder.port(), kGoodRequest);
  {
    std::lock_guard lock(trickle_mutex);
    answered = true;
  }
  answered_cv.notify_all();
  trickler.join();
  EXPECT_EQ(answer, kSignedInResponse);
  EXPECT_EQ(responder.clock().now(), held_since);
  for (const auto& fd : idle) EXPECT_TRUE(test::still_open(fd.get()));
  EXPECT_TRUE(test::still_open(trickling.get()));
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
  EXPECT_EQ(responder.forwarded(),
            std::vector<std::string>{"talvoquorl://auth?state=s&code=abc%2Bd"});
  for (const auto& fd : idle) EXPECT_EQ(test::read_until_closed(fd.get(), 1s), "");
  EXPECT_EQ(test::read_until_closed(trickling.get(), 1s), "");
}

// Every place taken: a newcomer waits in the listener's queue, no one is closed for it while
// every connection is younger than its hold, and then the oldest that sent nothing gives way, not
// one that is sending its line.
TEST(LoopbackResponder, WithEveryPlaceTakenTheIdleGiveWayToANewcomerAfterTheirHold) {
  Responder responder;
  const LoopbackOptions defaults;
  const std::size_t limit = defaults.max_connections;
  base::UniqueFd sending = test::connect_loopback(responder.port());
  ASSERT_TRUE(sending);
  test::send_all(sending.get(), "GET /auth?co");
  responder.wait_holding(1);
  std::vector<base::UniqueFd> idle;
  for (std::size_t i = 1; i < limit; ++i) {
    idle.push_back(test::connect_loopback(responder.port()));
    ASSERT_TRUE(idle.back());
  }
  // Full, and no one may give way yet: the listener is not watched.
  ASSERT_TRUE(responder.clock().wait_until_watching(limit + 1));

  base::UniqueFd browser = test::connect_loopback(responder.port());
  ASSERT_TRUE(browser);
  test::send_all(browser.get(), kGoodRequest);
  EXPECT_FALSE(test::read_until_closed(browser.get(), 300ms)) << "it waits in the queue";
  EXPECT_TRUE(test::still_open(sending.get()));
  for (const auto& fd : idle) EXPECT_TRUE(test::still_open(fd.get()));

  responder.clock().advance(defaults.hold);
  EXPECT_EQ(test::read_until_closed(browser.get()), kSignedInResponse);
  EXPECT_EQ(test::read_until_closed(idle.front().get()), "") << "the oldest idle one gave way";
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(test::still_open(idle[i].get())) << i;
  EXPECT_TRUE(test::still_open(sending.get()));
  EXPECT_EQ(responder.forwarded(),
            std::vector<std::string>{"talvoquorl://auth?state=s&code=abc%2Bd"});

  // Their time runs out together, and the places are free again.
  responder.clock().advance(2s);
  for (std::size_t i = 1; i < idle.size(); ++i)
    EXPECT_EQ(test::read_until_closed(idle[i].get()), "");
  EXPECT_EQ(test::read_until_closed(sending.get()), "");
  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
}

// Another user's 300 connections that send nothing and reconnect as soon as they are closed, on
// the program's own clock: the browser's callback is still answered, and the responder closes
// them no faster than their hold allows, so neither side spins.
TEST(LoopbackResponder, AnotherUsersReconnectingConnectionsDoNotHoldOffTheBrowser) {
  if (auto reason = test::OtherUser::unavailable()) GTEST_SKIP() << *reason;
  Responder responder(/*install_forwarder=*/true, /*system_time=*/true);
  const std::string script = R"(
import selectors, socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
sel = selectors.DefaultSelector()
def connect():
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return
    sel.register(s, selectors.EVENT_READ)
for _ in range(count):
    connect()
print("holding", flush=True)
closed = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for key, _ in sel.select(0.2):
        s = key.fileobj
        try:
            data = s.recv(64)
        except OSError:
            data = b""
        if not data:
            sel.unregister(s)
            s.close()
            closed += 1
            if closed == 1:
                print("dropped", flush=True)
            connect()
print("closed", closed, flush=True)
)";
  const double seconds = 8;
  const auto began = std::chrono::steady_clock::now();
  auto others = test::OtherUser::start(
      {"python3", "-c", script, std::to_string(responder.port()), "300", std::to_string(seconds)});
  // The responder has held every place and begun to close the idle ones for newcomers.
  ASSERT_TRUE(others->wait_for_output("dropped", 30s)) << others->output();

  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
  ASSERT_TRUE(others->wait_exit(60s)) << others->output();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::string out = others->output();
  const auto at = out.find("closed ");
  ASSERT_NE(at, std::string::npos) << out;
  const long closed = std::stol(out.substr(at + 7));
  // At most every place once per hold, and each once per two seconds of its time: a responder
  // that closed a newcomer at once would see it reconnect thousands of times a second.
  const LoopbackOptions defaults;
  const double per_second = static_cast<double>(defaults.max_connections) *
                            (1.0 / std::chrono::duration<double>(defaults.hold).count() + 0.5);
  EXPECT_LE(static_cast<double>(closed), per_second * elapsed + 300) << out;
  EXPECT_EQ(responder.forwarded(),
            std::vector<std::string>{"talvoquorl://auth?state=s&code=abc%2Bd"});
}

TEST(LoopbackResponder, GivesATricklingClientTwoSecondsInAll) {
  Responder responder;
  base::UniqueFd slow = test::connect_loopback(responder.port());
  responder.wait_holding(1);
  test::send_all(slow.get(), "GE");
  responder.clock().advance(1s);
  test::send_all(slow.get(), "T /auth?co");
  responder.clock().advance(1s);
  test::send_all(slow.get(), "de=abc HTTP/1.1");
  EXPECT_EQ(test::read_until_closed(slow.get()), "");
  EXPECT_TRUE(responder.forwarded().empty());
  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
}

TEST(LoopbackResponder, ClosesTheListenerAfterItsLifetime) {
  Responder responder;
  responder.clock().advance(300s - 1ms);
  EXPECT_FALSE(responder.wait_ended(50ms));
  responder.clock().advance(1ms);
  ASSERT_TRUE(responder.wait_ended());
  EXPECT_FALSE(test::connect_loopback(responder.port()));
}

TEST(LoopbackResponder, WarnsWhenNoForwarderIsInstalled) {
  test::LogCapture logs;
  Responder responder(/*install_forwarder=*/false);
  EXPECT_EQ(test::request_loopback(responder.port(), kGoodRequest), kSignedInResponse);
  responder.end_attempt();
  ASSERT_TRUE(responder.wait_ended());
  EXPECT_EQ(logs.messages_starting_with("loopback"),
            std::vector<std::string>{
                "loopback callback arrived but no deep-link forwarder is installed"});
  for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("abc"), std::string::npos);
}

}  // namespace
}  // namespace tq::login
