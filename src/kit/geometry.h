#pragma once
// Plain values the widget kit lays out and paints with: float points, sizes, rectangles, edges,
// corner radii and RGBA colours. Qt-free, so models and tests can build and compare them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::kit {

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct SizeF {
  float w = 0;
  float h = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct RectF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  float right() const { return x + w; }
  float bottom() const { return y + h; }
  PointF center() const { return {x + w / 2, y + h / 2}; }
  RectF translated(float dx, float dy) const { return {x + dx, y + dy, w, h}; }
  // Grows every side by `d` (a negative `d` shrinks; the size never goes below zero).
  RectF outset(float d) const;
  RectF intersected(const RectF& o) const;
  bool contains(PointF p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  friend bool operator==(const RectF&, const RectF&) = default;
};

// Lengths on the four sides of a box (padding, margins, border widths).
struct Edges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;

  static Edges all(float v) { return {v, v, v, v}; }
  // CSS order: vertical, then horizontal.
  static Edges symmetric(float vertical, float horizontal) {
    return {vertical, horizontal, vertical, horizontal};
  }
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
  bool empty() const { return top == 0 && right == 0 && bottom == 0 && left == 0; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;

  static Corners all(float r) { return {r, r, r, r}; }
  // Each radius moved by `d`, never below zero (a shadow's spread grows its corners).
  Corners grown(float d) const;
  // Each radius limited to half the shorter side, as a rounded rectangle can hold.
  Corners clamped(float w, float h) const;
  bool empty() const {
    return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0;
  }
  friend bool operator==(const Corners&, const Corners&) = default;
};

// Straight (not premultiplied) colour, each channel 0..1; alpha stays a float because the
// views multiply alphas.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;

  // 0xRRGGBBAA.
  static Rgba hex(std::uint32_t rgba);
  static Rgba black(float alpha = 1) { return {0, 0, 0, alpha}; }
  static Rgba white(float alpha = 1) { return {1, 1, 1, alpha}; }
  static Rgba transparent() { return {}; }
  // The same hue with its alpha replaced.
  Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // The same hue with its alpha multiplied.
  Rgba alpha_mul(float k) const { return {r, g, b, a * k}; }
  std::uint32_t to_hex() const;
  bool visible() const { return a > 0; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" or "#RRGGBBAA" (upper or lower case); nothing for any other text.
std::optional<Rgba> parse_hex_color(std::string_view text);
// "#RRGGBBAA", upper case.
std::string format_hex_color(const Rgba& c);

}  // namespace tq::kit
