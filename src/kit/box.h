#pragma once
// Box, the kit's flex container: a row or column with gap, padding, justify, align and wrap,
// painted with a background, borders, rounded corners, a hover tint, and the drop shadows of its
// children; it can clip its children to its rounded padding box and place children absolutely
// (an overlay covering it). Overlay is the dimmed scrim a modal sits on.

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>

#include "kit/element.h"

namespace tq::kit {

struct BoxStyle {
  Direction direction = Direction::Row;
  float gap = 0;
  std::optional<float> line_gap;
  Edges padding;
  Justify justify = Justify::Start;
  Align align = Align::Stretch;
  bool wrap = false;
  Color background;
  // The background while the pointer is over the box.
  Color hover_background;
  Edges border_widths;
  Color border;
  Corners radii;
  // Children are clipped to the rounded padding box (overflow hidden).
  bool clip = false;
  bool pointer_cursor = false;
};

class Box : public Element {
 public:
  explicit Box(BoxStyle style = {}, QWidget* parent = nullptr);
  ~Box() override;

  const BoxStyle& style() const { return style_; }
  void set_style(const BoxStyle& style);

  // Adds an element; it is placed by its own item(). Returns the element.
  template <class E>
  E* add(E* element) {
    add_widget(element, std::nullopt);
    return element;
  }
  // Adds any widget, placed by `item`.
  QWidget* add(QWidget* widget, const FlexItem& item) {
    add_widget(widget, item);
    return widget;
  }
  // Takes a child out of the layout (the widget is left to the caller, hidden).
  void remove(QWidget* widget);
  // Drops every child. Widgets kept across rebuilds, also those deeper down, are rescued: they
  // stay with this box, hidden unless added again before the next layout.
  void clear();
  std::vector<QWidget*> items() const;

  // A left click (press and release inside); a left press. A box with either, or that blocks
  // the mouse, keeps presses from reaching what lies under it.
  void on_click(std::function<void()> handler);
  void on_mouse_down(std::function<void()> handler);
  void set_blocks_mouse(bool blocks);
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }

  // Gives the hover to what lies under the pointer now. Qt tells widgets that the pointer entered
  // or left them as the pointer moves, or as a widget is shown or hidden under it, not as a
  // layout moves them: a box shown under a still pointer and then laid out elsewhere would keep
  // its hover tint, and the one laid out under it would show none, until the pointer moved. The
  // deferred layout pass calls this when it is done; only windows the pointer is in are looked
  // at, and nothing happens while a button is held.
  static void follow_pointer();

  // The rectangles of the children as the layout puts them at this size.
  std::vector<RectF> child_rects(float width, float height) const;

  void paint(Painter& painter) override;
  float content_width() const override;
  float min_content_width() const override;
  float height_for_width(float width) const override;
  Corners corner_radii() const override { return style_.radii; }
  bool clips_children() const override { return style_.clip; }
  RectF clip_rect() const override;
  Corners clip_radii() const override;
  void layout_now() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // The background in force (hovered or not); Button refines it.
  virtual Color current_background() const;

 private:
  struct Child {
    QPointer<QWidget> widget;
    std::optional<FlexItem> item;  // for widgets that are not elements
  };
  void add_widget(QWidget* widget, std::optional<FlexItem> item);
  void forget(QWidget* widget);
  FlexContainer container() const;
  std::vector<FlexChild> flex_children(std::vector<QWidget*>* widgets) const;
  void update_mask();

  BoxStyle style_;
  std::vector<Child> children_;
  std::vector<QPointer<QWidget>> rescued_;
  std::function<void()> on_click_;
  std::function<void()> on_mouse_down_;
  bool blocks_mouse_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  // The children shown at the last layout.
  std::size_t laid_out_children_ = 0;
  std::shared_ptr<bool> alive_;
};

// A scrim over its whole parent (absolute, inset 0), dimming what lies under it and centring its
// child; it takes every press, and a left press on the scrim itself (not on the child, which
// blocks the mouse) calls the dismiss handler.
class Overlay : public Box {
 public:
  explicit Overlay(Color scrim = Rgba::black(0.45f), QWidget* parent = nullptr);
  void on_dismiss(std::function<void()> handler) { on_mouse_down(std::move(handler)); }
};

}  // namespace tq::kit
