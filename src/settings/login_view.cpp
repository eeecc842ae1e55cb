#include "settings/login_view.h"

#include <QWidget>

#include <utility>

#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/text.h"

namespace tq::settings {

namespace {

kit::BoxStyle root_style() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Column;
  s.padding = kit::Edges::all(20);
  s.gap = 16;
  s.background = kit::key("background");
  return s;
}

kit::Text* label(std::string value, float size, const char* color) {
  kit::TextStyle s;
  s.font = kit::FontSpec{size, 400, {}};
  s.color = kit::key(color);
  s.mode = kit::TextMode::Wrap;
  return new kit::Text(std::move(value), s);
}

kit::Button* button(std::string_view id, std::string text, kit::ButtonStyle style,
                    std::function<void()> on_click) {
  auto* b = new kit::Button(std::move(text), style);
  b->set_id(id);
  b->on_click(std::move(on_click));
  kit::FlexItem item = b->item();
  item.align_self = kit::Align::Start;
  b->set_item(item);
  return b;
}

}  // namespace

hud::WindowOptions login_window_options() {
  hud::WindowOptions o;
  o.kind = hud::WindowKind::Login;
  // Without a title of its own a window would show the executable's name.
  o.title = "Talvo Quorl";
  o.width = o.min_width = 400;
  o.height = o.min_height = 420;
  return o;
}

LoginView::LoginView(base::Executor& executor, base::Shared<config::Config> config,
                     base::Shared<auth::AuthState> auth, LoginHooks hooks, QWidget* parent)
    : kit::View(executor, root_style(), parent),
      executor_(executor),
      config_(std::move(config)),
      auth_(std::move(auth)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<LoginView*>(this)) {
  set_fills_window(true);
}

LoginView::~LoginView() { *self_ = nullptr; }

void LoginView::refresh_all_windows() const {
  if (hooks_.refresh_all_windows) {
    hooks_.refresh_all_windows();
  } else {
    kit::redraw_all_windows();
  }
}

void LoginView::close_window() {
  if (hooks_.close_window) {
    hooks_.close_window();
  } else if (QWidget* w = window()) {
    w->close();
  }
}

void LoginView::start_login() {
  waiting_ = true;
  error_.reset();
  request_rebuild();
  // Dropped before the new attempt cancels it, so its cancellation is not shown as a failure.
  login_task_.reset();
  const std::string origin = config::Config::effective_api_url();
  login::LoginAttempt attempt = login::begin_app_login(origin, auth_, hooks_.loopback);
  std::weak_ptr<LoginView*> weak = self_;
  auto auth = auth_;
  auto config = config_;
  std::function<void()> refresh = hooks_.refresh_all_windows;
  if (!refresh) refresh = [] { kit::redraw_all_windows(); };
  login_task_ = login::wait_for_login_result(
      std::move(attempt), auth_, executor_,
      [weak, auth, config, refresh](login::WaitResult result) {
        auto self = weak.lock();
        LoginView* view = self ? *self : nullptr;
        if (!result.ok()) {
          if (view) {
            view->waiting_ = false;
            view->error_ = result.error();
            view->request_rebuild();
          }
          return;
        }
        const auth::TokenResponse& response = result.value();
        login::apply_auth_success(auth, config, response.email.value_or(""), response);
        if (view) {
          view->waiting_ = false;
          view->request_rebuild();
          view->close_window();
        }
        refresh();
      });
}

void LoginView::sign_out() {
  login::apply_sign_out(auth_, config_, [this] { refresh_all_windows(); });
  close_window();
}

void LoginView::render() {
  clear();
  kit::BoxStyle content_style;
  content_style.direction = kit::Direction::Column;
  content_style.gap = 12;
  auto* content = new kit::Box(content_style);

  const std::optional<std::string> email = auth_.borrow()->email();
  if (email) {
    content->add(label(i18n::text("common.account"), 20, "foreground"));
    content->add(
        label(i18n::text("common.signed_in_as", {{"email", *email}}), 14, "muted.foreground"));
    content->add(button("logout", i18n::text("common.sign_out"), kit::ButtonStyle::Default,
                        [this] { sign_out(); }));
  } else {
    content->add(label(i18n::text("login.device_title"), 20, "foreground"));
    content->add(label(i18n::text("login.device_subtitle"), 14, "muted.foreground"));
    if (waiting_) content->add(label(i18n::text("login.waiting_browser"), 14, "muted.foreground"));
    if (error_) content->add(label(*error_, 14, "danger.background"));
    content->add(button("device-login",
                        i18n::text(waiting_ ? "login.reopen_browser" : "login.open_browser"),
                        kit::ButtonStyle::Primary, [this] { start_login(); }));
  }
  add(content);
}

}  // namespace tq::settings
