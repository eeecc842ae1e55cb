#include "session/correction.h"

#include "base/utf8.h"

namespace tq::correction {

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

// Decodes the scalar that starts at `pos`; its length in `len`, 0 when the bytes are not UTF-8.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(pos);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xe  ? 3
                  : (b >> 3) == 0x1e ? 4
                                     : 0;
  len = 0;
  if (n == 0 || pos + n > s.size()) return 0;
  char32_t c = n == 1 ? b : (b & (0x7f >> n));
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3f);
  }
  len = n;
  return c;
}

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    char32_t c = decode_at(text, begin, len);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t len = 0;
    char32_t c = decode_at(text, start, len);
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

RouteDecision decide_final_route(std::string_view text, bool is_correction, std::uint8_t target,
                                 std::uint8_t last_auto_inserted, bool has_range,
                                 RangeCheck range_check, KeyboardCheck keyboard_check) {
  std::size_t len = trim_white_space(text).size();
  auto route = [&] {
    if (len == 0) return FinalRoute::Empty;
    if (!is_correction) return target == 2 ? FinalRoute::NotEditableCopiedCard : FinalRoute::Insert;
    if (target == 0 && last_auto_inserted == 1 && has_range) {
      bool safe = range_check.process_matches == 1 && range_check.cursor_at_end &&
                  range_check.range_text_matches;
      return safe ? FinalRoute::ReplaceRange : FinalRoute::CorrectionCopiedCard;
    }
    if (target == 1 && keyboard_check.auto_inserted == 1 && keyboard_check.same_process) {
      return keyboard_check.terminal ? FinalRoute::ReplaceByKeyboardBackspace
                                     : FinalRoute::ReplaceByKeyboardSelect;
    }
    return FinalRoute::CorrectionCopiedCard;
  }();
  return RouteDecision{route, len};
}

}  // namespace tq::correction
