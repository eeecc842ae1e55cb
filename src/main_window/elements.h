#pragma once
// Small builders the main window's pages share: texts, boxes, flex items, icon buttons and the
// two-layer shadows, so each page reads as its layout.

#include <QPointer>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/text.h"

namespace tq::kit {
class ScrollArea;
}

namespace tq::main_window::el {

kit::Text* text(std::string value, float size, int weight, kit::Color color,
                kit::TextMode mode = kit::TextMode::Line);
// One line cut with an ellipsis, taking the remaining width.
kit::Text* elided(std::string value, float size, int weight, kit::Color color);

using kit::column;
using kit::row;

kit::FlexItem fixed();
kit::FlexItem fixed(float w, float h);
kit::FlexItem full_width();
// Grow 1, shrink 1, basis 0, minimum width 0.
kit::FlexItem remaining();

kit::Box* box(const kit::BoxStyle& style, const kit::FlexItem& item);
kit::Box* spacer();
// A fully rounded dot.
kit::Box* dot(float size, kit::Color color);

// A square button holding one icon, with a hover tint; `on_click` runs on a click.
kit::Box* icon_button(std::string_view id, std::string_view icon, kit::Color icon_color, float size,
                      float icon_size, float radius, kit::Color hover,
                      std::function<void()> on_click);

// A scroll area whose style sheet reaches only its scroll bar. Qt gives every widget under a
// style sheet the style sheet's style, which makes each widget added to a page of hundreds of
// rows pay for polishing: the pages' content stays on the plain style.
kit::ScrollArea* page_scroll(kit::BoxStyle style);
// A page scroll area that asks for no height of its own: a list scrolling inside its page keeps
// the page at the window's height and takes what is left.
kit::ScrollArea* list_scroll(kit::BoxStyle style);

// Black at alpha 0.1, offset 1 down with blur 3; and offset 1 down, blur 2, spread -1.
std::vector<kit::Shadow> small_shadow();
// Black at alpha 0.1: offset 10 down, blur 15, spread -3; offset 4 down, blur 6, spread -4.
std::vector<kit::Shadow> large_shadow();

// A button that paints its one icon itself (one widget instead of two): rows of long lists use
// it.
class IconButton final : public kit::Box {
 public:
  IconButton(std::string icon_path, kit::Color icon_color, float size, float icon_size,
             float radius, kit::Color hover);
  const std::string& icon_path() const { return icon_path_; }
  void paint(kit::Painter& painter) override;

 private:
  std::string icon_path_;
  kit::Color icon_color_;
  float icon_size_;
};

IconButton* painted_icon_button(std::string_view id, std::string_view icon, kit::Color icon_color,
                                float size, float icon_size, float radius, kit::Color hover,
                                std::function<void()> on_click);

// One history row's time, kind dot and text, painted by one element: the time in a 44 px column,
// a 6 px dot centred in a 10 px column, then the text on one line cut with an ellipsis, with
// 12 px between the three.
class RowLine final : public kit::Element {
 public:
  // Between the text's end and a badge beside it.
  static constexpr float kBadgeGap = 8;

  RowLine(std::string time, kit::Color dot, std::string text, std::string color_key);
  const std::string& time() const { return time_; }
  const std::string& text() const { return text_; }
  const std::string& color_key() const { return color_key_; }
  // A sibling placed over the line's right end (the row's source badge): while it is shown, the
  // text ends with its ellipsis kBadgeGap before it rather than under it.
  void set_badge(QWidget* badge);

  void paint(kit::Painter& painter) override;
  float content_width() const override;
  float min_content_width() const override { return 0; }
  float height_for_width(float width) const override;

 private:
  std::string time_;
  kit::Color dot_;
  std::string text_;
  std::string color_key_;
  QPointer<QWidget> badge_;
};

}  // namespace tq::main_window::el
