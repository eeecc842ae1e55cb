/*
 * Draws the two toast pills as a row: the message first, then an action button or a count badge if
 * there is one. The constructors keep the data and shape the window; render() builds the children
 * from that data and may run again, since it clears the old ones first. Both views share pill()
 * and message(), so their texts and ends look alike.
 */
#include "panels/toast_view.h"

#include <utility>

#include "kit/text.h"
#include "panels/panel_look.h"

namespace tq::panels {

namespace {

constexpr float kMessageSize = 11.5f;
constexpr std::uint32_t kBadgeFill = 0xFAF7F01F;
constexpr std::uint32_t kBadgeText = 0xFAF7F0CC;

kit::BoxStyle pill(kit::Justify justify, float gap) {
  kit::BoxStyle s = ground_style(kit::Direction::Row, kFullyRounded);
  s.align = kit::Align::Center;
  s.justify = justify;
  s.padding = kit::Edges::symmetric(0, 14);
  s.gap = gap;
  return s;
}

// The message keeps its one line; a text wider than its pill is cut with an ellipsis.
kit::Text* message(const std::string& text) {
  auto* t = panel_text(text, kMessageSize, 400, kMessage, kit::TextMode::Elide);
  t->set_id("toast-message");
  kit::FlexItem item;
  // A flex item does not normally shrink below its content; a minimum of 0 lets a long text become
  // narrower than itself, which the ellipsis needs.
  item.min_width = 0;
  t->set_item(item);
  return t;
}

kit::Box* action_button(const hud::ToastAction& action, std::optional<CommandSender> sender) {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.justify = kit::Justify::Center;
  s.padding = kit::Edges::symmetric(0, 8);
  s.radii = kit::Corners::all(kFullyRounded);
  s.border_widths = kit::Edges::all(1);
  s.border = kit::Rgba::hex(kOutline);
  s.pointer_cursor = true;
  auto* button = new kit::Box(s);
  button->set_id("toast-action");
  kit::FlexItem item;
  item.height = kit::Length::px(20);
  // The button keeps its full width, so in a tight pill the message is what gives way.
  item.shrink = 0;
  button->set_item(item);
  button->add(panel_text(action.label, 10.5f, 500, kMessage));
  // The handler holds its own copies of the command and the sender, so it does not depend on the
  // references passed in here. Without a sender a click does nothing.
  button->on_click([command = action.command, sender = std::move(sender)] {
    if (sender) static_cast<void>(sender->send(command));
  });
  return button;
}

}  // namespace

ToastView::ToastView(base::Executor& executor, std::string text,
                     std::optional<hud::ToastAction> action, std::optional<CommandSender> sender,
                     QWidget* parent)
    : kit::View(executor, {}, parent),
      text_(std::move(text)),
      action_(std::move(action)),
      sender_(std::move(sender)) {
  prepare_panel_window(this, kFullyRounded);
}

void ToastView::render() {
  // The gap matters just when a button follows the message.
  set_style(pill(kit::Justify::SpaceBetween, action_ ? 8.0f : 0.0f));
  clear();
  add(message(text_));
  if (action_) add(action_button(*action_, sender_));
}

TermsToastView::TermsToastView(base::Executor& executor, std::string text,
                               std::optional<std::uint32_t> more, QWidget* parent)
    : kit::View(executor, {}, parent), text_(std::move(text)), more_(more) {
  prepare_panel_window(this, kFullyRounded);
}

void TermsToastView::render() {
  set_style(pill(kit::Justify::Center, 6));
  clear();
  add(message(text_));
  // This tests whether a count was given, not its value: a count of 0 would still draw "+0".
  if (!more_) return;
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.justify = kit::Justify::Center;
  s.padding = kit::Edges::symmetric(0, 7);
  s.radii = kit::Corners::all(kFullyRounded);
  s.background = kit::Rgba::hex(kBadgeFill);
  auto* badge = add(new kit::Box(s));
  badge->set_id("terms-more");
  kit::FlexItem item;
  item.height = kit::Length::px(18);
  item.shrink = 0;
  badge->set_item(item);
  badge->add(panel_text("+" + std::to_string(*more_), 10.5f, 400, kBadgeText));
}

}  // namespace tq::panels
