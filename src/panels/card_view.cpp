/*
 * Builds the card window from a CardSpec and turns clicks and key presses into AppCommands.
 * render() stacks a header, a scrolling body and a row of buttons, all rebuilt from spec_ on each
 * call except the scroll area, which body_ keeps. A button's click reaches on_action() through the
 * callback given to action_row(), a key reaches on_key() through keyPressEvent(), and both end in
 * send(). The view copies no text itself: it sends Copy and leaves the work to whoever receives
 * the command.
 */
#include "panels/card_view.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <cstddef>
#include <utility>

#include "i18n/i18n.h"
#include "kit/scroll_area.h"
#include "kit/text.h"
#include "kit/text_layout.h"
#include "panels/panel_look.h"
#include "system/insertion.h"

namespace tq::card {

namespace {

using feedback::CardTone;
using panels::panel_text;

// The card's ground, and its window's outline where the display does not compose.
constexpr float kCardRadius = 12;
constexpr std::uint32_t kCopiedTitle = 0xFAF7F0FF;
constexpr std::uint32_t kAlertTitle = 0xE8604FFF;
constexpr std::uint32_t kCopiedBody = 0xFAF7F0EB;
constexpr std::uint32_t kBody = 0xFAF7F0BF;
constexpr std::uint32_t kDetail = 0xFAF7F073;
constexpr std::uint32_t kCopiedTint = 0xFAF7F00F;
// The body scrolls through the start of a long text, as many lines as ten heights of the card
// show, the last one ending with an ellipsis; its Copy button gives the whole text. The bytes
// kept are more than those lines hold.
constexpr std::size_t kBodyLines = 100;
// Cutting by bytes first spares the layout from shaping a very long text just to drop it: 8192
// bytes over 100 lines is about 81 bytes a line.
constexpr std::size_t kBodyBytes = 8 * 1024;

// The minimum width of 0 lets an item be narrower than its text, so that the text elides or wraps
// at the card's width instead of pushing past it.
kit::FlexItem full_width() {
  kit::FlexItem item;
  item.width = kit::Length::full();
  item.min_width = 0;
  return item;
}

// Like the other builders here, returns a new box without a parent; the caller has to add it to
// one.
kit::Box* header(const feedback::CardSpec& spec) {
  kit::BoxStyle s;
  s.direction = kit::Direction::Column;
  s.gap = 2;
  auto* box = new kit::Box(s);
  box->set_item(full_width());
  auto* title =
      panel_text(spec.title, 12, 500, spec.tone == CardTone::Copied ? kCopiedTitle : kAlertTitle,
                 kit::TextMode::Elide);
  title->set_item(full_width());
  box->add(title);
  return box;
}

kit::Box* body_column(const feedback::CardSpec& spec) {
  const bool copied = spec.tone == CardTone::Copied;
  kit::BoxStyle s;
  s.direction = kit::Direction::Column;
  s.gap = 6;
  // Only a copied text gets the tinted, padded box; with any other tone the body stands directly
  // on the card's ground.
  if (copied) {
    s.padding = kit::Edges::symmetric(8, 10);
    s.radii = kit::Corners::all(8);
    s.background = kit::Rgba::hex(kCopiedTint);
  }
  auto* column = new kit::Box(s);
  column->set_item(full_width());
  auto* body = panel_text(kit::shown_prefix(spec.body, kBodyBytes), 12, 400,
                          copied ? kCopiedBody : kBody, kit::TextMode::Wrap);
  // set_style() takes a whole style, so the limit is set on a copy of the current one, which keeps
  // the size, weight and colour panel_text() gave.
  kit::TextStyle body_style = body->style();
  body_style.max_lines = kBodyLines;
  body->set_style(body_style);
  body->set_item(full_width());
  column->add(body);
  // The detail is optional and, unlike the body, is neither cut to a byte count nor limited in
  // lines.
  if (spec.detail) {
    auto* detail = panel_text(*spec.detail, 10.5f, 400, kDetail, kit::TextMode::Wrap);
    detail->set_item(full_width());
    column->add(detail);
  }
  return column;
}

kit::Box* button_row() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.justify = kit::Justify::End;
  s.gap = 6;
  auto* row = new kit::Box(s);
  row->set_item(full_width());
  return row;
}

}  // namespace

// Both kinds that open settings share one label. The switch has no default, so a new kind needs
// its own case or its button gets an empty label.
std::string action_label(const CardAction& action) {
  switch (action.kind) {
    case CardAction::Kind::Copy:
      return i18n::text("card.copy");
    case CardAction::Kind::Close:
      return i18n::text("card.close");
    case CardAction::Kind::Retry:
      return i18n::text("card.retry");
    case CardAction::Kind::OpenHistory:
      return i18n::text("card.open_history");
    case CardAction::Kind::OpenSystemPane:
    case CardAction::Kind::OpenSettings:
      return i18n::text("card.open_settings");
  }
  return {};
}

// `index` only forms the button's id, while `primary` chooses between a filled and an outlined
// look. `on_action` must hold a function, since the click calls it unchecked.
kit::Box* action_row(std::uint32_t index, const CardAction& action, bool primary,
                     std::function<void(const CardAction&)> on_action) {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  s.padding = kit::Edges::symmetric(0, primary ? 12 : 10);
  s.radii = kit::Corners::all(panels::kFullyRounded);
  s.justify = kit::Justify::Center;
  s.align = kit::Align::Center;
  s.pointer_cursor = true;
  if (primary) {
    s.background = kit::Rgba::hex(panels::kMessage);
  } else {
    s.border_widths = kit::Edges::all(1);
    s.border = kit::Rgba::hex(panels::kOutline);
  }
  auto* button = new kit::Box(s);
  button->set_id("card-action-" + std::to_string(index));
  kit::FlexItem item;
  item.height = kit::Length::px(24);
  item.grow = 0;
  item.shrink = 0;
  button->set_item(item);
  button->add(panel_text(action_label(action), 11, primary ? 500 : 400,
                         primary ? panels::kGround : panels::kMessage));
  // The action is captured by value, so the button does not depend on the caller's reference
  // staying valid.
  button->on_click([action, on_action = std::move(on_action)] { on_action(action); });
  return button;
}

// Only the window, id and focus are set up here; the contents come with render(). Without a sender
// the card still shows, but its commands go nowhere.
QuorlCardView::QuorlCardView(base::Executor& executor, feedback::CardSpec spec,
                             std::optional<CommandSender> sender, QWidget* parent)
    : kit::View(executor, {}, parent), spec_(std::move(spec)), sender_(std::move(sender)) {
  panels::prepare_panel_window(this, kCardRadius);
  set_id(kKeyContext);
  // The focused card takes the keys typed while its window is key.
  setFocusPolicy(Qt::StrongFocus);
}

void QuorlCardView::send(AppCommand command) {
  // A controller that is gone drops the command; the button does nothing else.
  if (sender_) static_cast<void>(sender_->send(command));
}

void QuorlCardView::on_action(const CardAction& action) {
  switch (action.kind) {
    case CardAction::Kind::Copy:
      send(AppCommand::Copy);
      return;
    case CardAction::Kind::Close:
      send(AppCommand::Cancel);
      return;
    case CardAction::Kind::Retry:
      // The command carries the history entry stored in the action, so the retry applies to that
      // entry.
      send(AppCommand::retry_history(action.entry));
      return;
    case CardAction::Kind::OpenHistory:
      send(AppCommand::OpenHistory);
      return;
    case CardAction::Kind::OpenSystemPane:
      // The pane is opened by a direct call, not a command, so this works without a sender too;
      // the card is then cancelled whichever pane it was.
      switch (action.pane) {
        case SystemPane::Microphone:
          insertion::open_microphone_settings();
          break;
        case SystemPane::InputMonitoring:
          insertion::open_input_monitoring_settings();
          break;
        case SystemPane::Accessibility:
          insertion::open_accessibility_settings();
          break;
      }
      send(AppCommand::Cancel);
      return;
    case CardAction::Kind::OpenSettings:
      // Cancel first, so the card is gone before the settings window opens.
      send(AppCommand::Cancel);
      send(AppCommand::OpenSettings);
      return;
  }
}

// Escape counts with any modifiers, but "c" needs the command flag, so a plain "c" does nothing.
void QuorlCardView::on_key(const KeyDown& event) {
  if (event.key == "escape") {
    send(AppCommand::Cancel);
  } else if (event.key == "c" && event.command) {
    send(AppCommand::Copy);
  }
}

void QuorlCardView::keyPressEvent(QKeyEvent* event) {
  // Escape needs its own branch: QKeySequence would name it "Esc", which lowered is "esc" and not
  // the "escape" that on_key() compares with.
  if (event->key() == Qt::Key_Escape) {
    on_key({"escape", false});
  } else if (event->matches(QKeySequence::Copy)) {
    on_key({"c", true});
  } else {
    // Control with a key that is not the platform's copy shortcut still arrives with the flag set:
    // Ctrl+Shift+C becomes "c" with command and copies as well.
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    on_key({QKeySequence(event->key()).toString().toLower().toStdString(), command});
  }
  // Accepted even when on_key() ignored the key, so no key press goes on to a parent widget.
  event->accept();
}

void QuorlCardView::render() {
  kit::BoxStyle root = panels::ground_style(kit::Direction::Column, kCardRadius);
  root.padding = kit::Edges::symmetric(12, 14);
  root.gap = 8;
  set_style(root);
  clear();

  add(header(spec_));

  // Made on the first render only and added again after each clear(), so the same scroll area
  // serves every rebuild.
  if (!body_) {
    body_ = keep(new kit::ScrollArea());
    body_->set_id("card-body");
    kit::FlexItem item = kit::fill_item();
    item.width = kit::Length::full();
    item.min_width = 0;
    // Lets a long body shrink and scroll within the card rather than push the buttons out.
    item.min_height = 0;
    body_->set_item(item);
  }
  kit::Box* content = body_->content();
  kit::BoxStyle content_style;
  content_style.direction = kit::Direction::Column;
  content->set_style(content_style);
  // The content box lives on with the scroll area, so the previous body has to go or each render
  // would add another.
  content->clear();
  content->add(body_column(spec_));
  add(body_);

  kit::Box* row = add(button_row());
  auto act = [this](const CardAction& action) { on_action(action); };
  for (std::size_t i = 0; i < spec_.actions.size(); ++i) {
    // Ids here start at 1 because 0 belongs to the primary button, which is added last: two
    // actions give card-action-1, card-action-2, card-action-0 in row order.
    row->add(action_row(static_cast<std::uint32_t>(i + 1), spec_.actions[i], false, act));
  }
  row->add(action_row(0, spec_.primary, true, act));
}

}  // namespace tq::card
