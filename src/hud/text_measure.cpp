#include "hud/text_measure.h"

#include "base/utf8.h"

namespace tq::text_measure {

std::vector<char32_t> scalars(std::string_view text) {
  const std::string valid = base::utf8::to_valid(text);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + k < valid.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) base::utf8::append_code_point(out, c);
  return out;
}

bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

bool is_blank(std::string_view text) {
  for (char32_t c : scalars(text)) {
    if (!is_white_space(c)) return false;
  }
  return true;
}

std::int64_t scalar_count(std::string_view text) {
  return static_cast<std::int64_t>(scalars(text).size());
}

float width_units(std::string_view text) {
  float units = 0.0f;
  for (char32_t c : scalars(text)) units += c < 0x80 ? 0.55f : 1.0f;
  return units;
}

}  // namespace tq::text_measure
