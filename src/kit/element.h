#pragma once
// The base of every kit widget: a QWidget that paints through kit::Painter, measures itself for
// the flex layout (widest width, narrowest width, height for a width), and carries how its parent
// Box places it (FlexItem) and the drop shadows that parent paints under it.

#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

#include "kit/flex.h"
#include "kit/painter.h"
#include "kit/theme.h"

namespace tq::kit {

// CSS box-shadow: offset, blur, spread (negative shrinks), colour.
struct Shadow {
  float x = 0;
  float y = 0;
  float blur = 0;
  float spread = 0;
  Color color;
};

// "Takes the remaining space" / "an equal share": grow 1, shrink 1, basis 0.
FlexItem fill_item();
// Neither grows nor shrinks, at its own size.
FlexItem rigid_item();
// Neither grows nor shrinks, at a fixed size.
FlexItem fixed_item(float width, float height);
// The parent's whole width.
FlexItem full_width_item();
// Absolute, at inset 0 on every side: covers the parent.
FlexItem cover_item();

class Element : public QWidget {
 public:
  explicit Element(QWidget* parent = nullptr);

  // The element id (the widget's objectName), which tests and views find it by.
  void set_id(std::string_view id);

  FlexItem& item() { return item_; }
  const FlexItem& item() const { return item_; }
  void set_item(const FlexItem& item);

  void set_shadows(std::vector<Shadow> shadows);
  const std::vector<Shadow>& shadows() const { return shadows_; }
  // The outline its shadows follow.
  virtual Corners corner_radii() const { return {}; }

  // Paints the element itself (not its children) in its own coordinates.
  virtual void paint(Painter& painter);

  virtual float content_width() const;
  virtual float min_content_width() const;
  virtual float height_for_width(float width) const;
  // In a column, the height below which it does not shrink; the content's height when absent.
  virtual std::optional<float> auto_min_height() const { return std::nullopt; }

  // Children painted inside a clip (for the display-list walk; the widgets clip themselves).
  virtual bool clips_children() const { return false; }
  virtual RectF clip_rect() const { return bounds(); }
  virtual Corners clip_radii() const { return {}; }

  // Lays out its children at its current size, and theirs, now.
  virtual void layout_now();
  // Called on every element of every window when the theme in force changed.
  virtual void theme_changed() {}

  // The exact rectangle the parent's layout gave it (in the parent's coordinates), while the
  // widget still sits there.
  std::optional<RectF> placed_rect() const;
  void set_placed_rect(const RectF& r);
  // Puts it at `r` and lays out its children there, once: the resize this causes lays out
  // nothing by itself, and neither does the one Qt delivers late when a hidden widget is shown.
  // Where it was laid out at this very rectangle, shown, and nothing inside it changed since, its
  // layout holds and nothing is laid out again: a change in one corner of a window lays out only
  // the elements it reaches.
  void place(const RectF& r);
  // The same for an element whose position its parent widget owns (a scroll area's content).
  void place_size(QSize size);
  // Its own rectangle at (0, 0), with the exact size the layout gave.
  RectF bounds() const;

  // The content changed: forget the measurements up the tree and lay out again on a later turn.
  // Any number of invalidations in one turn give one layout pass of each top element, so
  // building a tree of thousands of elements costs no more than one layout of it.
  void invalidate();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  // What a resize does: lays out again, unless the layout in force was made at this size and
  // nothing changed since (the parent's place() lays out right after, or Qt delivers a resize
  // that happened while the widget was hidden and laid out already).
  void layout_after_resize();
  // While a box shows what it adds (see ShowingAdded), leaves this element's layout to the
  // deferred pass and says so.
  bool defer_while_showing_added();
  // What lays out an element's children again although their own rectangles stay: they moved
  // with it, or the view around them changed size, and a virtual list somewhere below makes its
  // rows by where they stand in the view. While one lives, place() lays out every element again.
  class LayoutEverything {
   public:
    explicit LayoutEverything(bool when = true);
    ~LayoutEverything();
    LayoutEverything(const LayoutEverything&) = delete;
    LayoutEverything& operator=(const LayoutEverything&) = delete;

   private:
    bool active_;
  };
  // Alpha factor for painting: half for a disabled element.
  float enabled_alpha() const { return isEnabled() ? 1.0f : 0.5f; }

  mutable std::optional<float> cached_width_;
  mutable std::optional<float> cached_min_width_;
  mutable std::vector<std::pair<float, float>> cached_heights_;

 private:
  FlexItem item_;
  std::vector<Shadow> shadows_;
  std::optional<RectF> placed_;
  // Waiting in the pass that lays out the top elements changed in this turn.
  bool layout_queued_ = false;
  void laid_out();
  // The bounds of the last layout that nothing has changed since.
  std::optional<RectF> laid_out_for_;
  // That layout happened while the element was shown (a hidden one may have skipped its rows).
  bool laid_out_shown_ = false;
  bool placing_ = false;

  friend class LayoutPass;
};

// The pixel rectangle a widget gets for an exact layout rectangle (edges rounded).
QRect snap_to_pixels(const RectF& r);

// A child of a flex container measured: an element by its own measures, any other widget by its
// size hints.
FlexChild measure_child(const QWidget* widget, const FlexItem& item);

// Marks a widget that a view keeps across rebuilds (inputs, selects, scroll areas): clearing a
// box rescues it instead of deleting it, so its focus, text and scroll position survive.
void keep_across_rebuilds(QWidget* widget);
bool kept_across_rebuilds(const QWidget* widget);

// While it lives, the elements that a box shows as it adds them do not lay themselves out at the
// size they happen to have: the box's layout, which the adding asks for, places them (and if
// none reaches one, the next deferred layout pass lays it out after all).
class ShowingAdded {
 public:
  ShowingAdded();
  ~ShowingAdded();
  ShowingAdded(const ShowingAdded&) = delete;
  ShowingAdded& operator=(const ShowingAdded&) = delete;
};

// Calls theme_changed and repaints every element of every top-level window.
void theme_changed_everywhere();

}  // namespace tq::kit
