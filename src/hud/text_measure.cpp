/*
 * Splits, rebuilds and measures UTF-8 text through base::utf8, so that counts and widths go by
 * character and not by byte.
 */
#include "hud/text_measure.h"

#include "base/utf8.h"

namespace tq::text_measure {

std::vector<char32_t> scalars(std::string_view text) {
  const std::u32string chars = base::utf8::code_points(text);
  return std::vector<char32_t>(chars.begin(), chars.end());
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) base::utf8::append_code_point(out, c);
  return out;
}

bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

namespace {

// Reads the text in place: a final text of megabytes is measured without a copy four times its
// size.
template <class F>
void for_each_scalar(std::string_view text, F&& each) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [code, n] = base::utf8::decode_at(text, i);
    each(code);
    // Advances by the bytes just decoded, so a character of several bytes is visited once.
    i += n;
  }
}

}  // namespace

bool is_blank(std::string_view text) { return base::utf8::trim_white_space(text).empty(); }

std::int64_t scalar_count(std::string_view text) {
  return static_cast<std::int64_t>(base::utf8::char_count(text));
}

// "aé" gives 0.55 + 1.0 = 1.55 although it has three bytes; an empty text gives 0.
float width_units(std::string_view text) {
  float units = 0.0f;
  for_each_scalar(text, [&](char32_t c) { units += c < 0x80 ? 0.55f : 1.0f; });
  return units;
}

}  // namespace tq::text_measure
