#pragma once
// Browser sign-in with PKCE: the attempt that opens the service's sign-in page, the callbacks
// that bring the authorisation code back (the URL scheme's open-URL events, or the loopback
// listener when the bundle does not declare the scheme), the deep-link task that exchanges the
// code, the view's wait for the outcome, and what a sign-in and a sign-out change.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "base/background.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/files.h"
#include "base/http.h"
#include "base/one_shot.h"
#include "base/result.h"
#include "base/shared.h"
#include "core/config.h"

namespace tq::login {

inline constexpr std::string_view kTarget = "talvo_quorl_client::login";
inline constexpr std::string_view kUrlScheme = "talvoquorl";
inline constexpr std::string_view kLegacyUrlScheme = "talvo";
inline constexpr base::Duration kSignInWait = std::chrono::seconds(300);

// ---- Callbacks -------------------------------------------------------------------------------

// The authorisation code of "talvoquorl://auth?..." (or "/?", or the older scheme "talvo"):
// the first "code=" parameter with a value, taken verbatim. Any thread.
std::optional<std::string> parse_auth_callback(std::string_view url);

// A set-once slot for a sender of the deep-link channel, through which the loopback responder's
// thread hands a callback to the main thread.
class DeepLinkForwarder {
 public:
  // The first installation wins; a later sender is dropped.
  void install(base::Sender<std::string> sender);
  bool installed() const;
  // Sends the URL (a send the receiver refuses is ignored); false when none is installed.
  bool forward(std::string url) const;

 private:
  mutable std::mutex mutex_;
  std::optional<base::Sender<std::string>> sender_;
};

// The process's slot, which start-up fills once before the event loop runs.
DeepLinkForwarder& DEEP_LINK_FORWARDER();
void install_deep_link_forwarder(base::Sender<std::string> sender);

// The loopback responder's sense of time. The program's is the steady clock; a test's moves when
// the test says, so the responder's 300 s, 2 s and 120 ms pass without waiting for them.
class ResponderClock {
 public:
  virtual ~ResponderClock() = default;
  virtual base::TimePoint now() = 0;
  // Returns once one of `fds` is readable or this clock has reached `until`, whichever comes
  // first. A point in time rather than a span, so that time moving on before the wait begins
  // does not make it longer.
  virtual void wait_readable(std::span<const int> fds, base::TimePoint until) = 0;
};
std::shared_ptr<ResponderClock> system_responder_clock();

struct LoopbackOptions {
  base::Duration lifetime = std::chrono::seconds(300);
  // For the whole request line of one connection, so a client that trickles bytes cannot hold
  // its place.
  base::Duration read_timeout = std::chrono::seconds(2);
  base::Duration poll_interval = std::chrono::milliseconds(120);
  // A longer line is not read on: the connection is closed without an answer.
  std::size_t max_request_line = 8192;
  // Connections read at the same time. While they are all taken, another waits in the
  // listener's queue until one of them has held its place for `hold` and gives it up (one that
  // sent nothing first), or ends.
  std::size_t max_connections = 64;
  base::Duration hold = std::chrono::milliseconds(250);
  std::shared_ptr<ResponderClock> clock;         // none: the system's
  std::shared_ptr<DeepLinkForwarder> forwarder;  // none: the process's
};

// The responder thread's body: reads the connections on `listener` (bound to 127.0.0.1 and
// non-blocking) side by side, each within its own time, and answers each as its request line
// completes (a new connection's at once, when it came with it), until the attempt is over (the
// other end of `attempt`, a pipe, is closed), the lifetime ends, or accepting fails. A request with
// a code gets the signed-in page and its callback is forwarded, but does not end the responder: any
// local process can send one, and only the service can tell whether the code is the browser's. The
// listener and every connection still open are closed when it returns.
void serve_loopback_callback(base::UniqueFd listener, const LoopbackOptions& options = {},
                             base::UniqueFd attempt = {});
// Writes one whole response ("HTTP/1.1 <status>", an HTML body, "Connection: close"); a failed
// write is ignored.
void write_http_response(int connection, std::string_view status, std::string_view body);

// ---- Browser sign-in -------------------------------------------------------------------------

// One started sign-in: the receiver its outcome arrives on, and its number in AuthState; the
// sign-in page's address, and the receiver of why the browser could not open it, if it could
// not (it closes without a value once the opener is known to have done its part), so the view
// can show the address to open by hand.
struct LoginAttempt {
  base::OneShotReceiver<auth::LoginReply> reply;
  std::uint64_t id = 0;
  std::string page_url;
  base::OneShotReceiver<std::string> browser_failed;
};

// Starts an attempt: the PKCE pair, the pending sign-in in AuthState (cancelling an earlier
// one), the loopback listener unless the bundle declares the URL scheme, the browser. Main
// thread. The caller then waits with wait_for_login_result.
LoginAttempt begin_app_login(const std::string& api_origin,
                             const base::Shared<auth::AuthState>& auth,
                             const LoopbackOptions& loopback = {});

// The sign-in page of the newest attempt a view follows, once the browser is known to have
// failed to open it: the waiting view then shows the address, to be opened by hand. Main thread.
class UnopenedPage {
 public:
  UnopenedPage() = default;
  // It stays where it is: what it follows reports to it there.
  UnopenedPage(const UnopenedPage&) = delete;
  UnopenedPage& operator=(const UnopenedPage&) = delete;

  // Follows `attempt` (taking its failure report) instead of any earlier one; `changed` runs on
  // `executor` when the browser turns out to have failed.
  void follow(LoginAttempt& attempt, base::Executor& executor, std::function<void()> changed);
  void forget();
  const std::optional<std::string>& url() const { return url_; }

 private:
  base::OneShotReceiver<std::string> failed_;
  std::optional<std::string> url_;
};

// Opens the URL in the browser without waiting. A failure, at once or when the opener gives up
// later, is logged at WARN and its reason goes to `failed` (on any thread).
void open_browser(const std::string& url, std::function<void(std::string reason)> failed = {});

// The deep-link channel's one receiver, for the whole run: each callback with a code takes the
// pending sign-in, brings the program to the front and exchanges the code on `background`. A
// code the service refuses (401, 422) does not end the attempt: its sign-in is put back and
// waits on for the right one. Codes that come while the pending sign-in is out for an exchange
// wait their turn (kWaitingCodes at most). Dropping the task stops it.
class DeepLinkTask {
 public:
  DeepLinkTask() = default;
  DeepLinkTask(DeepLinkTask&&) noexcept = default;
  DeepLinkTask& operator=(DeepLinkTask&&) noexcept = default;
  explicit operator bool() const { return static_cast<bool>(receiver_); }

 private:
  friend DeepLinkTask deep_link_task(base::Receiver<std::string>, base::Shared<auth::AuthState>,
                                     base::Shared<config::Config>, base::Executor&,
                                     base::Background&, base::http::Transport);
  base::Receiver<std::string> receiver_;
};

// `executor` is the main thread's; `background` runs the blocking exchanges.
DeepLinkTask deep_link_task(base::Receiver<std::string> deep_links,
                            base::Shared<auth::AuthState> auth, base::Shared<config::Config> config,
                            base::Executor& executor, base::Background& background,
                            base::http::Transport transport = {});

// One exchange: the code for tokens, the outcome handed to `done` on this thread. Blocking;
// never on the main thread.
void auth_exchange_thread(const std::string& api_origin, const std::string& code,
                          const std::string& verifier,
                          const std::function<void(auth::LoginReply)>& done,
                          const base::http::Transport& transport = {});

// Codes that wait while the pending sign-in is out for an exchange; one more is dropped.
inline constexpr std::size_t kWaitingCodes = 16;

// The tokens, or the text to show the user.
using WaitResult = base::Result<auth::TokenResponse, std::string>;

// A running wait; dropping it stops waiting (the outcome, if it still comes, is dropped).
class LoginWait {
 public:
  struct State;
  LoginWait() = default;
  explicit LoginWait(std::shared_ptr<State> state) : state_(std::move(state)) {}
  LoginWait(LoginWait&&) noexcept = default;
  LoginWait& operator=(LoginWait&& other) noexcept;
  ~LoginWait();
  bool active() const;

 private:
  void stop();
  std::shared_ptr<State> state_;
};

// Waits at most 300 seconds on `executor` for the attempt's outcome and calls `on_result` once
// with it (main thread). At the time-out the attempt's pending sign-in is removed, if it is
// still this attempt's; when the reply and the time-out are both due, the reply wins.
LoginWait wait_for_login_result(LoginAttempt attempt, const base::Shared<auth::AuthState>& auth,
                                base::Executor& executor,
                                std::function<void(WaitResult)> on_result);

// A successful sign-in: the refresh token to the keychain, the token and the account into
// AuthState, the e-mail into the saved settings and the status-bar menu. `email` is the
// response's, or empty when it has none. Main thread.
void apply_auth_success(const base::Shared<auth::AuthState>& auth,
                        const base::Shared<config::Config>& config, const std::string& email,
                        const auth::TokenResponse& response);

// Sign-out: the keychain entry, AuthState (a pending sign-in is cancelled), the saved e-mail
// and the menu's account line; then every window is drawn again. Main thread.
void apply_sign_out(const base::Shared<auth::AuthState>& auth,
                    const base::Shared<config::Config>& config,
                    const std::function<void()>& refresh_all_windows);

}  // namespace tq::login
