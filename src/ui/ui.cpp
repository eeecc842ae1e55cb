/*
 * Builds small element trees out of kit boxes, texts and icons. The private helpers supply the
 * common card look, text styling and key chip, and the public functions combine them and add
 * layout. Elements are created with new and either handed to a parent's add or returned as raw
 * pointers; nothing here deletes them. The capsule card nests three steps: a frame made from fixed
 * levels, an element showing that frame, and a card that puts it beside two lines of text and a
 * button.
 */
#include "ui/ui.h"

#include <array>
#include <chrono>

#include "capsule/capsule_element.h"
#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/text.h"
#include "os/desktop.h"

namespace tq::ui {

namespace {

using kit::Box;
using kit::BoxStyle;
using kit::key;

// capsule_preview_frame feeds these in 48 ms apart, so the 30 levels span 29 * 48 = 1392 ms.
// Changing their number means changing the snapshot time and clock_s there too.
constexpr std::array<float, 30> kPreviewLevels = {
    0.24f, 0.42f, 0.66f, 0.88f, 0.52f, 0.30f, 0.18f, 0.00f, 0.00f, 0.34f,
    0.58f, 0.76f, 0.48f, 0.26f, 0.62f, 0.92f, 0.70f, 0.40f, 0.16f, 0.00f,
    0.38f, 0.64f, 0.82f, 0.55f, 0.28f, 0.50f, 0.72f, 0.44f, 0.20f, 0.00f};

// Sets only radius, background and border; callers add direction, gap and padding to the returned
// copy.
BoxStyle card_style(float radius) {
  BoxStyle s;
  s.radii = kit::Corners::all(radius);
  s.background = key("secondary.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  return s;
}

kit::Text* text(std::string value, float size, int weight, kit::Color color) {
  kit::TextStyle style;
  style.font = kit::FontSpec{size, weight, {}};
  style.color = std::move(color);
  return new kit::Text(std::move(value), style);
}

// Works on a copy and changes only the mode, so font and colour survive when a caller passes a
// text's own style through it and sets the result back.
kit::TextStyle wrapped(kit::TextStyle style) {
  style.mode = kit::TextMode::Wrap;
  return style;
}

Box* chip(std::string label) {
  BoxStyle s = card_style(5);
  s.padding = kit::Edges::symmetric(1, 6);
  auto* box = new Box(s);
  box->set_item(kit::rigid_item());
  kit::TextStyle style;
  // The font family is read from the theme while the chip is being built.
  style.font = kit::FontSpec{12, 400, kit::theme().mono_font_family()};
  style.color = key("foreground");
  box->add(new kit::Text(std::move(label), style));
  return box;
}

}  // namespace

// The name goes into the path as it is; whether such an icon exists is not checked here.
std::string icon_path(std::string_view name) {
  return "talvo-quorl/icons/" + std::string(name) + ".svg";
}

// Lengths are fractions of `s`, so the mark keeps its proportions at any size; only the border
// from card_style stays 1 wide. At s = 40 the corner radius is 10.8 and the gap 4.2.
Box* brand_mark(float s) {
  BoxStyle style = card_style(0.27f * s);
  style.direction = kit::Direction::Column;
  style.align = kit::Align::Start;
  style.justify = kit::Justify::Center;
  style.padding = kit::Edges::symmetric(0, 0.19f * s);
  style.gap = 0.105f * s;
  auto* mark = new Box(style);
  mark->set_item(kit::fixed_item(s, s));
  const struct {
    float width;
    float alpha;
  } bars[] = {{0.625f, 1.0f}, {0.41f, 0.6f}, {0.25f, 0.3f}};
  for (const auto& b : bars) {
    BoxStyle bar;
    bar.radii = kit::Corners::all(9999);
    bar.background = kit::Color::with_alpha("primary.background", b.alpha);
    auto* box = new Box(bar);
    // Bar widths are fractions of the whole mark, not of the space inside its padding: at s = 40
    // they are 25, 16.4 and 10, each 4.68 high.
    box->set_item(kit::fixed_item(b.width * s, 0.117f * s));
    mark->add(box);
  }
  return mark;
}

kit::Icon* icon(std::string_view name, kit::Color color, float size) {
  auto* i = new kit::Icon(icon_path(name), size, std::move(color));
  // The layout slot gets the same size as the drawing, so the icon takes up an exact square in its
  // row.
  i->set_item(kit::fixed_item(size, size));
  return i;
}

// Sets its own style instead of using card_style because its background is the muted one.
Box* lock_note(std::string value) {
  BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.gap = 11;
  s.padding = kit::Edges::symmetric(12, 16);
  s.radii = kit::Corners::all(11);
  s.background = key("muted.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  auto* row = new Box(s);
  row->set_item(kit::full_width_item());
  row->add(icon("lock", key("muted.foreground"), 16));
  // Wraps between words in a narrow window rather than running past the note's edge.
  kit::Text* note = text(std::move(value), 12.5f, 400, key("muted.foreground"));
  note->set_style(wrapped(note->style()));
  note->set_item(kit::fill_item());
  row->add(note);
  return row;
}

Box* section_title(std::string_view icon_name, std::string title) {
  BoxStyle s;
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.gap = 8;
  auto* row = new Box(s);
  kit::FlexItem item;
  // The margin sits on the row's item, outside the row, and so separates the title from what
  // follows it.
  item.margin.bottom = 2;
  row->set_item(item);
  row->add(icon(icon_name, key("foreground"), 16));
  row->add(text(std::move(title), 13, 600, key("foreground")));
  return row;
}

Box* stat_card(std::string value, std::optional<std::string> unit, std::string label) {
  BoxStyle s = card_style(11);
  s.direction = kit::Direction::Column;
  s.gap = 7;
  s.padding = kit::Edges::symmetric(15, 16);
  auto* card = new Box(s);
  card->set_item(kit::fill_item());
  BoxStyle row_style;
  row_style.direction = kit::Direction::Row;
  // Aligned to the end so that the 13-point unit sits at the lower edge of the 24-point value and
  // not at its middle. Without a unit the row holds the value alone.
  row_style.align = kit::Align::End;
  row_style.gap = 3;
  auto* row = new Box(row_style);
  row->add(text(std::move(value), 24, 500, key("foreground")));
  if (unit) row->add(text(std::move(*unit), 13, 500, key("muted.foreground")));
  card->add(row);
  card->add(text(std::move(label), 12, 400, key("muted.foreground")));
  return card;
}

Box* key_chip(std::string label) { return chip(std::move(label)); }
// Copies the label, so the caller's characters need not outlive the call.
Box* keycap(std::string_view label) { return chip(std::string(label)); }

capsule::CapsuleFrame capsule_preview_frame() {
  capsule::VoiceQuorlHistory history;
  for (std::size_t i = 0; i < kPreviewLevels.size(); ++i) {
    // Times run upwards from 0, and the same level serves as both readings.
    history.observe(std::chrono::milliseconds(48 * i), kPreviewLevels[i], kPreviewLevels[i]);
  }
  capsule::CapsuleFrame f;
  // 1 s + 392 ms is the time of the last level, and clock_s below names the same moment. No real
  // clock is read, so the preview stands still.
  f.snapshot = history.snapshot(std::chrono::seconds(1) + std::chrono::nanoseconds(392'000'000));
  f.progress = 0;
  f.clock_s = 1.392f;
  f.hover = 0;
  f.buttons = capsule::ButtonSet::CancelConfirm;
  f.hover_zone = capsule::HoverZone::None;
  f.dot_style = capsule::DotStyle::Pulse;
  f.exit_style = capsule::ExitStyle::Blank;
  f.mode = capsule::TraceMode::Capturing;
  return f;
}

Box* capsule_preview(std::string_view id, config::AppearanceMode appearance) {
  auto* box = new Box();
  box->set_item(kit::fixed_item(90, 31));
  auto* element = new capsule_window::CapsuleElement(
      capsule_window::LiveFace{capsule_preview_frame()}, appearance);
  // The id goes on the capsule element, not on the fixed-size box around it that is returned.
  element->set_id(id);
  box->add(element);
  return box;
}

// The texts and the desktop's key capability are looked up while the card is built, so a later
// change of language shows only in a new card.
Box* capsule_cue_card(std::string_view id, config::AppearanceMode appearance,
                      std::optional<CommandSender> sender) {
  BoxStyle s = card_style(16);
  s.direction = kit::Direction::Row;
  s.align = kit::Align::Center;
  s.gap = 18;
  s.padding = kit::Edges::symmetric(18, 22);
  auto* card = new Box(s);
  card->set_item(kit::full_width_item());
  card->add(capsule_preview(id, appearance));

  BoxStyle column_style;
  column_style.direction = kit::Direction::Column;
  column_style.gap = 3;
  auto* column = new Box(column_style);
  kit::FlexItem grow = kit::fill_item();
  // Lets the column become narrower than its text, so that the lines wrap instead of pushing the
  // button out of the card.
  grow.min_width = 0;
  column->set_item(grow);
  // Wrapped: the window's fonts may be wider than the texts were written for.
  for (auto* line : {text(i18n::text("home.capsule_hint"), 14, 500, key("foreground")),
                     // Escape cancels only where the program can hear it: not where the desktop
                     // keeps the keys and its bindings give the triggers.
                     text(i18n::text(os::desktop().key_stream.reads_person_keys()
                                         ? "home.capsule_actions"
                                         : "home.capsule_actions_no_esc"),
                          12.5f, 400, key("muted.foreground"))}) {
    // text() leaves the wrap mode unset, so it is added to both lines here.
    line->set_style(wrapped(line->style()));
    column->add(line);
  }
  card->add(column);

  auto* demo = new kit::Button(i18n::text("home.demo_record"), kit::ButtonStyle::Primary,
                               kit::ButtonSize::Small);
  demo->set_id("capsule-cue-demo");
  demo->set_icon(icon_path("mic"));
  // The handler owns the sender, which keeps it usable after this function returns. Without a
  // sender the button is still shown but a click does nothing; the result of a send is
  // deliberately dropped.
  demo->on_click([sender = std::move(sender)] {
    if (sender) static_cast<void>(sender->send(AppCommand::ToggleDictation));
  });
  card->add(demo);
  return card;
}

}  // namespace tq::ui
