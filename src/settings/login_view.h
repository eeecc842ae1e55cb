#pragma once
// The small sign-in window's view: one browser sign-in attempt at a time with its progress and
// failure, closing the window once it succeeds; with an account signed in, the account's e-mail
// and a sign-out button instead. The controller opens the window.

#include <functional>
#include <optional>
#include <string>

#include "account/auth.h"
#include "account/login.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "hud/windows.h"
#include "kit/view.h"
#include "settings/settings_actions.h"

namespace tq::settings {

// What the sign-in window needs of the program around it, which start-up supplies.
struct LoginHooks {
  // Closes the sign-in window (a window already gone is ignored); closes the view's top-level
  // window when not given. It may run inside the view's own click handler, so it must not
  // destroy the view before it returns (a window deleted on close is deleted on a later turn).
  std::function<void()> close_window;
  // Every window drawn again; kit::redraw_all_windows when not given.
  std::function<void()> refresh_all_windows;
  // How the browser sign-in's loopback listener runs (its clock and forwarder).
  login::LoopbackOptions loopback;
};

class LoginView : public kit::View {
 public:
  LoginView(base::Executor& executor, base::Shared<config::Config> config,
            base::Shared<auth::AuthState> auth, LoginHooks hooks = {}, QWidget* parent = nullptr);
  ~LoginView() override;

  // The "device-login" button: opens the browser for a new attempt; an earlier attempt of this
  // view is abandoned without a message.
  void start_login();
  // The "logout" button: signs out and closes the window.
  void sign_out();

  bool waiting() const { return sign_in_.waiting(); }
  const std::optional<std::string>& error() const { return sign_in_.error(); }
  // The sign-in page's address while the browser could not open it.
  const std::optional<std::string>& unopened_page() const { return sign_in_.unopened_page(); }

 protected:
  void render() override;

 private:
  void refresh_all_windows() const;
  void close_window();

  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  LoginHooks hooks_;
  // The wait ends with the view.
  SignInFlow sign_in_;
};

// What a waiting sign-in shows when the browser could not open its page: why the person must act,
// and the page's address in a read-only field ("sign-in-page-address") to select and copy.
kit::Element* sign_in_page_address(const std::string& url);

// The sign-in window: 400 x 420 points, centred, no title.
hud::WindowOptions login_window_options();

}  // namespace tq::settings
