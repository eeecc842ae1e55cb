#include "account/login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "account/keychain.h"
#include "base/fatal.h"
#include "base/log.h"
#include "core/status_menu.h"
#include "i18n/i18n.h"
#include "os/app.h"
#include "os/browser.h"
#include "os/desktop.h"
#include "os/url_scheme.h"

namespace tq::login {
namespace {

// ---- The attempt ----

constexpr std::string_view kFallingBack =
    "loopback listener unavailable; falling back to the deep-link scheme";

// The two ends of the pipe that ties a responder to its attempt; none when there is no pipe
// (the responder then lives its lifetime).
struct AttemptPipe {
  base::UniqueFd attempt;    // kept with the pending sign-in
  base::UniqueFd responder;  // watched by the responder
};

AttemptPipe attempt_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  return AttemptPipe{base::UniqueFd(fds[1]), base::UniqueFd(fds[0])};
}

// The listener's port, with the responder running on it; none when there is no listener.
std::optional<std::uint16_t> start_loopback(const LoopbackOptions& options,
                                            base::UniqueFd attempt) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    int error = errno;
    TQ_WARN(kTarget, "loopback login listener bind failed: " + base::errno_text(error));
    TQ_WARN(kTarget, kFallingBack);
    return std::nullopt;
  }
  socklen_t len = sizeof addr;
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || flags < 0 ||
      ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    TQ_WARN(kTarget, kFallingBack);
    return std::nullopt;
  }
  std::uint16_t port = ntohs(addr.sin_port);
  try {
    std::thread(serve_loopback_callback, std::move(listener), options, std::move(attempt)).detach();
  } catch (const std::system_error& e) {
    base::fatal("failed to spawn thread", e.what());
  }
  return port;
}

// The service refused the code itself: any local process can send the loopback responder a
// code, so such a refusal says nothing about the browser's code still to come.
bool refused_code(const auth::AuthError& error) {
  return error.kind == auth::AuthError::Kind::InvalidCredentials ||
         error.kind == auth::AuthError::Kind::ValidationFailed;
}

// What one exchange needs. The background queue takes only copyable tasks, so it travels
// behind a shared pointer; if the task is dropped unrun, the reply handle goes with it and the
// waiting view hears that no value will come.
struct Exchange {
  std::string api_origin;
  std::string code;
  auth::PendingLogin pending;
  base::http::Transport transport;
};

// The deep-link task's state, on the main thread: the exchanges under way, and the codes that
// came while the pending sign-in was out for one of them, each tried in turn if that exchange
// is refused.
struct Intake : std::enable_shared_from_this<Intake> {
  Intake(base::Shared<auth::AuthState> a, base::Shared<config::Config> c, base::Executor& e,
         base::Background& b, base::http::Transport t)
      : auth(std::move(a)),
        config(std::move(c)),
        executor(&e),
        background(&b),
        transport(std::move(t)) {}

  base::Shared<auth::AuthState> auth;
  base::Shared<config::Config> config;
  base::Executor* executor;
  base::Background* background;
  base::http::Transport transport;
  std::size_t exchanging = 0;
  std::deque<std::string> waiting;

  void received(const std::string& url) {
    std::optional<std::string> code = parse_auth_callback(url);
    if (!code || exchange(*code) || exchanging == 0) return;
    if (waiting.size() < kWaitingCodes) {
      waiting.push_back(std::move(*code));
    } else {
      TQ_WARN(kTarget, "sign-in callback dropped: too many wait for the exchange before them",
              {{"waiting", waiting.size()}});
    }
  }

  // False when no sign-in is pending.
  bool exchange(const std::string& code) {
    std::optional<auth::PendingLogin> pending = auth.borrow_mut()->take_pending_login();
    if (!pending) return false;
    os::desktop().application.activate();
    std::string api_origin;
    {
      auto reading = config.borrow();
      api_origin = config::Config::effective_api_url();
    }
    ++exchanging;
    auto job = std::make_shared<Exchange>(
        Exchange{std::move(api_origin), code, std::move(*pending), transport});
    std::weak_ptr<Intake> weak = weak_from_this();
    background->run([job, weak, executor = executor] {
      auth_exchange_thread(
          job->api_origin, job->code, job->pending.verifier,
          [&](auth::LoginReply outcome) {
            executor->post([job, weak, outcome = std::move(outcome)]() mutable {
              if (auto self = weak.lock()) {
                self->finished(std::move(job->pending), std::move(outcome));
              } else {
                (void)job->pending.reply.send(std::move(outcome));
              }
            });
          },
          job->transport);
    });
    return true;
  }

  void finished(auth::PendingLogin pending, auth::LoginReply outcome) {
    --exchanging;
    std::optional<auth::PendingLogin> ended(std::move(pending));
    if (!outcome.ok() && refused_code(outcome.error())) {
      ended = auth.borrow_mut()->restore_pending_login(std::move(*ended));
      if (!ended) {
        TQ_WARN(kTarget,
                "the service refused a sign-in callback's code; the sign-in goes on "
                "waiting for the browser's");
      }
    }
    // A view that stopped waiting is gone from the channel: the outcome is then dropped.
    if (ended) (void)ended->reply.send(std::move(outcome));
    ended.reset();  // an attempt that ends here ends its responder too
    // What came meanwhile, in turn while a sign-in is pending; once none is and no exchange is
    // left that could give one back, the rest is dropped.
    while (!waiting.empty()) {
      if (!exchange(waiting.front())) {
        if (exchanging == 0) waiting.clear();
        return;
      }
      waiting.pop_front();
    }
  }
};

}  // namespace

// ---- Browser sign-in ----

LoginAttempt begin_app_login(const std::string& api_origin,
                             const base::Shared<auth::AuthState>& auth,
                             const LoopbackOptions& loopback) {
  auth::Pkce pkce = auth::generate_pkce();
  auto [handle, receiver] = base::make_one_shot<auth::LoginReply>();
  const bool scheme = os::desktop().url_scheme.routes_here(kUrlScheme);
  AttemptPipe pipe = scheme ? AttemptPipe{} : attempt_pipe();
  std::uint64_t id = auth.borrow_mut()->set_pending_login(pkce.verifier, std::move(handle),
                                                          std::move(pipe.attempt));
  std::string url =
      api_origin + "/app/login?challenge=" + pkce.challenge + "&scheme=" + std::string(kUrlScheme);
  if (!scheme) {
    if (auto port = start_loopback(loopback, std::move(pipe.responder))) {
      url += "&loopback_port=" + std::to_string(*port);
    }
  }
  auto [failed_sender, failed_receiver] = base::make_one_shot<std::string>();
  auto failed = std::make_shared<base::OneShotSender<std::string>>(std::move(failed_sender));
  open_browser(url, [failed](std::string reason) { failed->send(std::move(reason)); });
  return LoginAttempt{std::move(receiver), id, std::move(url), std::move(failed_receiver)};
}

void UnopenedPage::follow(LoginAttempt& attempt, base::Executor& executor,
                          std::function<void()> changed) {
  url_.reset();
  failed_ = std::move(attempt.browser_failed);
  if (!failed_) return;
  // The receiver is this object's: once it is gone, or follows a newer attempt, nothing of this
  // one arrives here.
  failed_.on_ready(executor, [this, url = attempt.page_url,
                              changed = std::move(changed)](std::optional<std::string> reason) {
    if (!reason) return;
    url_ = url;
    if (changed) changed();
  });
}

void UnopenedPage::forget() {
  failed_ = {};
  url_.reset();
}

void open_browser(const std::string& url, std::function<void(std::string reason)> failed) {
  auto report = [failed = std::move(failed)](std::string reason) {
    TQ_WARN(kTarget, "failed to open browser: " + reason);
    if (failed) failed(std::move(reason));
  };
  if (auto opened = os::desktop().browser.open(url, report); !opened) report(opened.error());
}

DeepLinkTask deep_link_task(base::Receiver<std::string> deep_links,
                            base::Shared<auth::AuthState> auth, base::Shared<config::Config> config,
                            base::Executor& executor, base::Background& background,
                            base::http::Transport transport) {
  auto intake = std::make_shared<Intake>(std::move(auth), std::move(config), executor, background,
                                         std::move(transport));
  DeepLinkTask task;
  task.receiver_ = std::move(deep_links);
  task.receiver_.subscribe(executor, [intake](std::string url) { intake->received(url); });
  return task;
}

void auth_exchange_thread(const std::string& api_origin, const std::string& code,
                          const std::string& verifier,
                          const std::function<void(auth::LoginReply)>& done,
                          const base::http::Transport& transport) {
  done(auth::exchange_app_code(api_origin, code, verifier, transport));
}

// ---- The wait ----

struct LoginWait::State {
  base::Executor* executor = nullptr;
  base::TimerId timer;
  base::OneShotReceiver<auth::LoginReply> reply;
  std::uint64_t attempt = 0;
  base::WeakShared<auth::AuthState> auth;
  std::function<void(WaitResult)> on_result;
  bool done = false;

  // Ends the wait: afterwards neither the reply nor the timer does anything.
  std::function<void(WaitResult)> end() {
    done = true;
    executor->cancel(timer);
    reply = {};
    return std::exchange(on_result, nullptr);
  }

  void replied(std::optional<auth::LoginReply> value) {
    if (done) return;
    auto deliver = end();
    if (!deliver) return;
    if (!value) {
      deliver(base::err(i18n::text("login.request_interrupted")));
    } else if (value->ok()) {
      deliver(std::move(*value).value());
    } else {
      deliver(base::err(value->error().display()));
    }
  }

  void timed_out() {
    // A reply that is already on its way wins over the timer.
    if (done || reply.settled()) return;
    auto deliver = end();
    if (auto owner = auth.lock()) {
      // Dropping what this gives closes the attempt's channel.
      (void)owner->borrow_mut()->take_pending_login_of(attempt);
    }
    if (deliver) deliver(base::err(i18n::text("login.device_timeout")));
  }
};

LoginWait& LoginWait::operator=(LoginWait&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

LoginWait::~LoginWait() { stop(); }

bool LoginWait::active() const { return state_ && !state_->done; }

void LoginWait::stop() {
  if (state_ && !state_->done) (void)state_->end();
  state_.reset();
}

LoginWait wait_for_login_result(LoginAttempt attempt, const base::Shared<auth::AuthState>& auth,
                                base::Executor& executor,
                                std::function<void(WaitResult)> on_result) {
  auto state = std::make_shared<LoginWait::State>();
  state->executor = &executor;
  state->reply = std::move(attempt.reply);
  state->attempt = attempt.id;
  state->auth = auth.weak();
  state->on_result = std::move(on_result);
  std::weak_ptr<LoginWait::State> weak = state;
  state->timer = executor.post_after(kSignInWait, [weak] {
    if (auto s = weak.lock()) s->timed_out();
  });
  state->reply.on_ready(executor, [weak](std::optional<auth::LoginReply> value) {
    if (auto s = weak.lock()) s->replied(std::move(value));
  });
  return LoginWait(std::move(state));
}

// ---- Success and sign-out ----

void apply_auth_success(const base::Shared<auth::AuthState>& auth,
                        const base::Shared<config::Config>& config, const std::string& email,
                        const auth::TokenResponse& response) {
  if (response.refresh_token) auth::store_refresh(*response.refresh_token);
  auth.borrow_mut()->sign_in(response.access_token, response.expires_in, email);
  {
    auto settings = config.borrow_mut();
    settings->account_email = email;
    settings->save();
  }
  status_menu::update_account(email);
}

void apply_sign_out(const base::Shared<auth::AuthState>& auth,
                    const base::Shared<config::Config>& config,
                    const std::function<void()>& refresh_all_windows) {
  auth::clear_refresh();
  auth.borrow_mut()->clear();
  {
    auto settings = config.borrow_mut();
    settings->account_email = std::nullopt;
    settings->save();
  }
  status_menu::update_account(std::nullopt);
  if (refresh_all_windows) refresh_all_windows();
}

}  // namespace tq::login
