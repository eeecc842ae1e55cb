#pragma once
// The flex layout of the widget kit as a pure function: a container's direction, gap, padding,
// justify, align and wrap plus each child's sizes, grow and shrink give every child's rectangle.
// Box calls it with its widgets' measurements; tests call it directly with numbers.

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "kit/geometry.h"

namespace tq::kit {

enum class Direction { Row, Column };
enum class Justify { Start, Center, End, SpaceBetween };
enum class Align { Start, Center, End, Stretch };

// A size: automatic (from the content), in pixels, or a fraction of the parent's content box
// ("full width" is the fraction 1).
struct Length {
  enum class Kind { Auto, Px, Fraction };
  Kind kind = Kind::Auto;
  float value = 0;

  static Length px(float v) { return {Kind::Px, v}; }
  static Length full() { return {Kind::Fraction, 1}; }
  static Length fraction(float f) { return {Kind::Fraction, f}; }
  bool is_auto() const { return kind == Kind::Auto; }
  // Nothing for Auto, and for a fraction of an unknown parent size.
  std::optional<float> resolve(std::optional<float> parent) const;
};

struct FlexContainer {
  Direction direction = Direction::Row;
  float gap = 0;  // between items of a line
  // Between wrapped lines; the gap when not given.
  std::optional<float> line_gap;
  Edges padding;
  Edges border;
  Justify justify = Justify::Start;
  Align align = Align::Stretch;
  bool wrap = false;
};

inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();

// How a parent places a child: its sizes, grow and shrink, margin, and whether it is placed
// outside the flow.
struct FlexItem {
  Length width;
  Length height;
  // The flex basis; Auto takes the size on the main axis, else the content's size.
  Length basis;
  float grow = 0;
  float shrink = 1;
  // Explicit minimums; when absent the automatic minimum of FlexChild applies on the main axis.
  std::optional<float> min_width;
  std::optional<float> min_height;
  float max_width = kUnbounded;
  float max_height = kUnbounded;
  Edges margin;
  std::optional<Align> align_self;
  // Placed against the container's padding box, outside the flow; an absent inset is unset.
  bool absolute = false;
  std::optional<float> left;
  std::optional<float> top;
  std::optional<float> right;
  std::optional<float> bottom;
};

// A child as the layout sees it: how it is placed, and what its content measures.
struct FlexChild {
  FlexItem item;

  // The content's measurements: its widest (single-line) width, its narrowest width (the
  // automatic minimum in a row), and its height, which may depend on the width it gets.
  float content_width = 0;
  float min_content_width = 0;
  float content_height = 0;
  std::function<float(float width)> height_for_width;
  // The automatic minimum height in a column; the content's height when absent (a scroll area
  // gives 0).
  std::optional<float> auto_min_height;

  float height_at(float w) const { return height_for_width ? height_for_width(w) : content_height; }
};

struct FlexResult {
  std::vector<RectF> rects;  // one per child, relative to the container's top-left corner
  SizeF size;                // the container's size: as given, or what its content needs
};

// `width` and `height` are the container's outer size when known.
FlexResult layout_flex(const FlexContainer& container, std::optional<float> width,
                       std::optional<float> height, const std::vector<FlexChild>& children);

// The narrowest width the container can take without overflowing the children's minimums.
float flex_min_content_width(const FlexContainer& container,
                             const std::vector<FlexChild>& children);

}  // namespace tq::kit
