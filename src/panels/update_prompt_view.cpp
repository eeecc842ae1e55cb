#include "panels/update_prompt_view.h"

#include <utility>

#include "kit/text.h"
#include "panels/panel_look.h"
#include "ui/ui.h"

namespace tq::panels {

UpdatePromptView::UpdatePromptView(base::Executor& executor, std::string text,
                                   std::optional<CommandSender> sender, QWidget* parent)
    : kit::View(executor, {}, parent), text_(std::move(text)), sender_(std::move(sender)) {
  prepare_panel_window(this, kFullyRounded);
}

kit::Box* UpdatePromptView::round_button(const char* id, bool filled, AppCommand command) {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.justify = kit::Justify::Center;
  s.radii = kit::Corners::all(kFullyRounded);
  s.pointer_cursor = true;
  if (filled) {
    s.background = kit::Rgba::hex(kWarmWhite);
  } else {
    s.border_widths = kit::Edges::all(1);
    s.border = kit::Rgba::hex(kOutline);
  }
  auto* button = new kit::Box(s);
  button->set_id(id);
  button->set_item(kit::fixed_item(25, 25));
  button->add(filled ? ui::icon("toast-update", kit::Rgba::hex(kGround), 12)
                     : ui::icon("toast-close", kit::Rgba::hex(kWarmWhite), 10));
  // A second click before the controller reacts sends the command again.
  button->on_click([this, command] {
    if (sender_) static_cast<void>(sender_->send(command));
  });
  return button;
}

void UpdatePromptView::render() {
  kit::BoxStyle root = ground_style(kit::Direction::Row, kFullyRounded);
  root.align = kit::Align::Center;
  root.padding = kit::Edges::symmetric(0, 3);
  root.gap = 9;
  set_style(root);
  clear();
  add(round_button("defer-update", false, AppCommand::DeferUpdate));
  // The text takes the room between the buttons, so each button keeps 3 px to its end of the
  // pill; a text too long for the pill is cut with an ellipsis.
  kit::TextStyle ts;
  ts.font = kit::FontSpec{11.5f, 400, {}};
  ts.color = kit::Rgba::hex(kMessage);
  ts.mode = kit::TextMode::Elide;
  ts.align = kit::TextAlign::Center;
  auto* text = add(new kit::Text(text_, ts));
  text->set_id("update-prompt-message");
  kit::FlexItem item = kit::fill_item();
  item.min_width = 0;
  text->set_item(item);
  add(round_button("restart-update", true, AppCommand::RestartUpdate));
}

}  // namespace tq::panels
