/*
 * Builds the small widgets that pages assemble into layouts, and paints two of them by hand: a
 * one-icon button and a history row's line. The builders return a bare new pointer, so the caller
 * has to give the result a parent, as pages do by adding it to a box. The two painted elements
 * keep their colors unresolved and resolve them at every paint. The scroll areas instead write
 * theme colors into a style sheet, which has to be composed again when the theme changes.
 */
#include "main_window/elements.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "kit/qt_painter.h"
#include "kit/scroll_area.h"
#include "ui/ui.h"

namespace tq::main_window::el {

kit::Text* text(std::string value, float size, int weight, kit::Color color, kit::TextMode mode) {
  kit::TextStyle style;
  style.font = kit::FontSpec{size, weight, {}};
  style.color = std::move(color);
  style.mode = mode;
  return new kit::Text(std::move(value), style);
}

kit::Text* elided(std::string value, float size, int weight, kit::Color color) {
  kit::Text* t = text(std::move(value), size, weight, std::move(color), kit::TextMode::Elide);
  // Elision needs an item that may get narrower than its text, which the zero minimum width of
  // remaining() allows.
  t->set_item(remaining());
  return t;
}

kit::FlexItem fixed() { return kit::rigid_item(); }

kit::FlexItem fixed(float w, float h) { return kit::fixed_item(w, h); }

kit::FlexItem full_width() { return kit::full_width_item(); }

kit::FlexItem remaining() {
  kit::FlexItem item = kit::fill_item();
  item.min_width = 0;
  return item;
}

kit::Box* box(const kit::BoxStyle& style, const kit::FlexItem& item) {
  auto* b = new kit::Box(style);
  b->set_item(item);
  return b;
}

kit::Box* spacer() { return box({}, kit::fill_item()); }

kit::Box* dot(float size, kit::Color color) {
  kit::BoxStyle s;
  s.radii = kit::Corners::all(9999);
  s.background = std::move(color);
  return box(s, fixed(size, size));
}

kit::Box* icon_button(std::string_view id, std::string_view icon, kit::Color icon_color, float size,
                      float icon_size, float radius, kit::Color hover,
                      std::function<void()> on_click) {
  kit::BoxStyle s = row(0);
  s.justify = kit::Justify::Center;
  s.radii = kit::Corners::all(radius);
  s.pointer_cursor = true;
  s.hover_background = std::move(hover);
  kit::Box* b = box(s, fixed(size, size));
  b->set_id(id);
  b->add(ui::icon(icon, std::move(icon_color), icon_size));
  b->on_click(std::move(on_click));
  return b;
}

namespace {

// The bar's colors are plain text once they are in the style sheet, so restyle() runs at
// construction and again on each theme change.
class PageScroll : public kit::ScrollArea {
 public:
  explicit PageScroll(kit::BoxStyle style) : kit::ScrollArea(std::move(style)) { restyle(); }
  void theme_changed() override { restyle(); }

 private:
  void restyle() {
    // A sheet on the area would cascade to all the content under it, so the area's own is kept
    // empty and only the bar gets one.
    area()->setStyleSheet(QString());
    area()->verticalScrollBar()->setStyleSheet(
        QString(
            "QScrollBar:vertical { background: %1; width: 10px; margin: 2px; }"
            "QScrollBar::handle:vertical { background: %2; border-radius: 3px;"
            " min-height: 24px; }"
            "QScrollBar::handle:vertical:hover { background: %3; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(kit::style_sheet_color(kit::theme().color("scrollbar.background")),
                 kit::style_sheet_color(kit::theme().color("scrollbar.thumb.background")),
                 kit::style_sheet_color(kit::theme().color("scrollbar.thumb.hover.background"))));
  }
};

class ListScroll final : public PageScroll {
 public:
  explicit ListScroll(kit::BoxStyle style) : PageScroll(std::move(style)) {}
  // Zero for every width, so the height has to come from the flex item the caller sets, such as a
  // fill item.
  float height_for_width(float) const override { return 0; }
};

}  // namespace

kit::ScrollArea* page_scroll(kit::BoxStyle style) { return new PageScroll(std::move(style)); }

kit::ScrollArea* list_scroll(kit::BoxStyle style) { return new ListScroll(std::move(style)); }

std::vector<kit::Shadow> small_shadow() {
  return {{0, 1, 3, 0, kit::Rgba::black(0.1f)}, {0, 1, 2, -1, kit::Rgba::black(0.1f)}};
}

std::vector<kit::Shadow> large_shadow() {
  return {{0, 10, 15, -3, kit::Rgba::black(0.1f)}, {0, 4, 6, -4, kit::Rgba::black(0.1f)}};
}

IconButton::IconButton(std::string icon_path, kit::Color icon_color, float size, float icon_size,
                       float radius, kit::Color hover)
    : icon_path_(std::move(icon_path)), icon_color_(std::move(icon_color)), icon_size_(icon_size) {
  kit::BoxStyle s;
  s.radii = kit::Corners::all(radius);
  s.pointer_cursor = true;
  s.hover_background = std::move(hover);
  set_style(s);
  set_item(fixed(size, size));
}

void IconButton::paint(kit::Painter& p) {
  // The box goes first: its hover background would otherwise cover the icon.
  kit::Box::paint(p);
  const kit::RectF b = bounds();
  // Centered in the button's own coordinates: a 13 px icon in a 24 px button starts at (24 - 13) /
  // 2 = 5.5 on both axes.
  const kit::RectF r{(b.w - icon_size_) / 2, (b.h - icon_size_) / 2, icon_size_, icon_size_};
  p.icon({icon_path_, r, icon_color_.resolve().alpha_mul(enabled_alpha())});
}

IconButton* painted_icon_button(std::string_view id, std::string_view icon, kit::Color icon_color,
                                float size, float icon_size, float radius, kit::Color hover,
                                std::function<void()> on_click) {
  auto* b = new IconButton(ui::icon_path(icon), std::move(icon_color), size, icon_size, radius,
                           std::move(hover));
  b->set_id(id);
  b->on_click(std::move(on_click));
  return b;
}

namespace {

constexpr float kTimeWidth = 44;
constexpr float kKindWidth = 10;
constexpr float kGap = 12;
// The text starts at 44 + 12 + 10 + 12 = 78.
constexpr float kTextX = kTimeWidth + kGap + kKindWidth + kGap;

// A function and not a constant, because the family is read from the current theme at each call.
kit::FontSpec time_font() { return {12, 400, kit::theme().mono_font_family()}; }
kit::FontSpec line_font() { return {13.5f, 400, {}}; }

}  // namespace

RowLine::RowLine(std::string time, kit::Color dot, std::string text, std::string color_key)
    : time_(std::move(time)),
      dot_(std::move(dot)),
      text_(std::move(text)),
      color_key_(std::move(color_key)) {}

void RowLine::paint(kit::Painter& p) {
  const kit::RectF b = bounds();
  const kit::TextMetrics& metrics = kit::text_metrics();
  const float alpha = enabled_alpha();
  kit::TextRun time;
  time.text = time_;
  time.font = time_font();
  const float th = metrics.line_height(time.font);
  time.box = {0, (b.h - th) / 2, kTimeWidth, th};
  time.color = kit::key("muted.foreground").resolve().alpha_mul(alpha);
  time.clip = true;
  p.text(time);

  const float d = 6;
  // The dot is centered in its column: 44 + 12 + (10 - 6) / 2 puts its left edge at 58.
  p.quad({{kTimeWidth + kGap + (kKindWidth - d) / 2, (b.h - d) / 2, d, d},
          kit::Corners::all(d / 2),
          dot_.resolve().alpha_mul(alpha),
          {},
          {}});

  kit::TextRun line;
  line.font = line_font();
  const float lh = metrics.line_height(line.font);
  // A line narrower than 78 leaves the text no width rather than a negative one.
  float w = std::max(0.0f, b.w - kTextX);
  // The QPointer turns null when the badge is destroyed. isVisibleTo asks whether the badge itself
  // is hidden, even while the window is not shown. The shared parent is required because the x
  // positions compared below are both relative to it.
  if (badge_ && badge_->isVisibleTo(parentWidget()) && badge_->parentWidget() == parentWidget()) {
    // Subtracting the line's own x gives the badge's place within the line. With the badge at 300
    // and the line at 14, that is 286, and the text gets 286 - 8 - 78 = 200. The clamp keeps the
    // width at zero or more and never beyond the line's end.
    const float badge_x = static_cast<float>(badge_->x() - x());
    w = std::clamp(badge_x - kBadgeGap - kTextX, 0.0f, w);
  }
  // Cut anew at each paint, since the width changes as the badge comes and goes.
  line.text = kit::elide_text(text_, w, line.font, metrics);
  line.box = {kTextX, (b.h - lh) / 2, w, lh};
  line.color = kit::key(color_key_).resolve().alpha_mul(alpha);
  line.clip = true;
  p.text(line);
}

// The badge is not owned here. Only setting it schedules a repaint: whoever later shows, hides or
// moves it has to call update() on this line too, after the layout has placed the badge.
void RowLine::set_badge(QWidget* badge) {
  badge_ = badge;
  update();
}

float RowLine::content_width() const {
  // The text is cut to the width the row gives it; measuring it would only shape it for nothing.
  return kTextX;
}

// The width does not matter for a single line. The taller of the two fonts decides, so neither the
// time nor the text is clipped.
float RowLine::height_for_width(float) const {
  return std::max(kit::text_metrics().line_height(line_font()),
                  kit::text_metrics().line_height(time_font()));
}

}  // namespace tq::main_window::el
