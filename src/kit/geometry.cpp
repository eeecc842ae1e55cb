/*
 * Arithmetic on rectangles and corner radii, and conversion of colours between float channels,
 * packed 0xRRGGBBAA integers and hex text. Parsing and formatting both go through the packed form,
 * so text carries eight bits per channel.
 */
#include "kit/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tq::kit {

// The centre stays put even when the size stops at zero: width 10 with d = -8 gives width 0 at x +
// 5.
RectF RectF::outset(float d) const {
  const float nw = std::max(0.0f, w + 2 * d);
  const float nh = std::max(0.0f, h + 2 * d);
  return {x + (w - nw) / 2, y + (h - nh) / 2, nw, nh};
}

// Rectangles that don't meet give a zero width or height, not a negative one.
RectF RectF::intersected(const RectF& o) const {
  const float l = std::max(x, o.x);
  const float t = std::max(y, o.y);
  const float r = std::min(right(), o.right());
  const float b = std::min(bottom(), o.bottom());
  return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
}

Corners Corners::grown(float d) const {
  auto g = [d](float r) { return std::max(0.0f, r + d); };
  return {g(top_left), g(top_right), g(bottom_right), g(bottom_left)};
}

Corners Corners::clamped(float w, float h) const {
  // Kept at zero or above because std::clamp needs its upper bound not to be below its lower one.
  const float limit = std::max(0.0f, std::min(w, h) / 2);
  auto c = [limit](float r) { return std::clamp(r, 0.0f, limit); };
  return {c(top_left), c(top_right), c(bottom_right), c(bottom_left)};
}

Rgba Rgba::hex(std::uint32_t rgba) {
  auto ch = [rgba](int shift) { return static_cast<float>((rgba >> shift) & 0xFF) / 255.0f; };
  return {ch(24), ch(16), ch(8), ch(0)};
}

std::uint32_t Rgba::to_hex() const {
  auto ch = [](float v) {
    // Rounds to the nearest step, so 0.5 becomes 127.5 and then 128.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  return ch(r) << 24 | ch(g) << 16 | ch(b) << 8 | ch(a);
}

std::optional<Rgba> parse_hex_color(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(1)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // Six digits leave the alpha byte out; opaque is appended, so #102030 becomes 0x102030FF.
  if (text.size() == 7) value = value << 8 | 0xFF;
  return Rgba::hex(value);
}

std::string format_hex_color(const Rgba& c) {
  // Holds '#', eight digits and the terminating zero.
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(c.to_hex()));
  return buf;
}

}  // namespace tq::kit
