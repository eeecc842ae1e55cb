/*
 * Builds the sign-in window, whose content render draws anew from the account state and the
 * progress of sign_in_. start_login hands the flow its callbacks, and the flow asks for a rebuild
 * through the one given at construction. Once an e-mail is present, render offers sign-out in
 * place of the sign-in button. Closing and redrawing go through the optional hooks, with a
 * fallback for when they are not set.
 */
#include "settings/login_view.h"

#include <QLineEdit>
#include <QWidget>

#include <utility>

#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/text.h"
#include "kit/text_input.h"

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
  // The item is copied, changed and set back, so the button's other layout values are kept. Start
  // alignment keeps it from being stretched across the column.
  kit::FlexItem item = b->item();
  item.align_self = kit::Align::Start;
  b->set_item(item);
  return b;
}

}  // namespace

kit::Element* sign_in_page_address(const std::string& url) {
  kit::BoxStyle style;
  style.direction = kit::Direction::Column;
  style.gap = 6;
  auto* box = new kit::Box(style);
  box->set_id("sign-in-page-unopened");
  box->set_item(kit::full_width_item());
  box->add(label(i18n::text("login.browser_failed"), 13, "foreground"));
  auto* field = new kit::TextInput();
  field->set_id("sign-in-page-address");
  field->set_text(url);
  field->line_edit()->setReadOnly(true);
  // Shows the address from its beginning when it is longer than the field.
  field->line_edit()->setCursorPosition(0);
  field->set_item(kit::full_width_item());
  box->add(field);
  return box;
}

hud::WindowOptions login_window_options() {
  hud::WindowOptions o;
  o.kind = hud::WindowKind::Login;
  // Without a title of its own a window would show the executable's name.
  o.title = "Talvo Quorl";
  o.width = o.min_width = 400;
  o.height = o.min_height = 420;
  return o;
}

// sign_in_ is built from the members auth_, config_ and hooks_, not from the parameters, which
// have been moved from by then. Those members must therefore stay declared before it.
LoginView::LoginView(base::Executor& executor, base::Shared<config::Config> config,
                     base::Shared<auth::AuthState> auth, LoginHooks hooks, QWidget* parent)
    : kit::View(executor, root_style(), parent),
      executor_(executor),
      config_(std::move(config)),
      auth_(std::move(auth)),
      hooks_(std::move(hooks)),
      sign_in_(executor, auth_, config_, hooks_.loopback, WaitLifetime::WithFlow,
               [this] { request_rebuild(); }) {
  set_fills_window(true);
}

LoginView::~LoginView() = default;

void LoginView::refresh_all_windows() const {
  // An empty std::function throws when called, so the hook is tested first.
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
  // The refresh callback is a copy of the hook or a plain lambda and does not capture the view,
  // unlike the close callback beside it.
  std::function<void()> refresh = hooks_.refresh_all_windows;
  if (!refresh) refresh = [] { kit::redraw_all_windows(); };
  sign_in_.start([this] { close_window(); }, std::move(refresh));
}

void LoginView::sign_out() {
  // The window closes last, after the sign-out has been applied with its refresh callback.
  login::apply_sign_out(auth_, config_, [this] { refresh_all_windows(); });
  close_window();
}

void LoginView::render() {
  // Drops the elements of the previous pass, which would otherwise stay beside the new content.
  clear();
  kit::BoxStyle content_style;
  content_style.direction = kit::Direction::Column;
  content_style.gap = 12;
  auto* content = new kit::Box(content_style);

  // Copies the e-mail out, so the borrow ends with this statement and is not held while the
  // elements are built.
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
    if (waiting()) content->add(label(i18n::text("login.waiting_browser"), 14, "muted.foreground"));
    // The address is shown only during a wait. An error is tested separately below, so it can also
    // appear once the wait is over.
    if (waiting() && unopened_page()) content->add(sign_in_page_address(*unopened_page()));
    if (error()) content->add(label(*error(), 14, "danger.background"));
    // The button stays usable while waiting, with another label, and pressing it then calls
    // start_login again.
    content->add(button("device-login",
                        i18n::text(waiting() ? "login.reopen_browser" : "login.open_browser"),
                        kit::ButtonStyle::Primary, [this] { start_login(); }));
  }
  add(content);
}

}  // namespace tq::settings
