/*
 * Measures, decodes, repairs and writes UTF-8. sequence_at classifies the bytes at an offset, and
 * the walking loops advance by its result, directly or through decode_at; as that length is at
 * least 1, they end on broken bytes too. char_start and utf16_len test bit patterns alone and do
 * not validate.
 */
#include "base/utf8.h"

namespace tq::base::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid sequence starting at i, or the length of the maximal invalid subpart
// negated (at least 1).
int sequence_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could start just overlong forms; like stray continuation
  // bytes and F5 upwards they end in -1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Four lead bytes narrow the second byte: E0 and F0 to shut out overlong forms, ED to shut out
    // surrogates, F4 to stop at U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // k is the count of good bytes so far, lead included: E2 82 41 fails at k = 2 and gives -2, so
    // 41 is then read as a character of its own.
    if (i + k >= s.size()) return -k;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

// Controls of the plain-text rule (plain_text).
bool is_control_to_remove(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}
}  // namespace

std::string plain_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, len] = decode_at(s, i);
    if (!is_control_to_remove(c)) append_code_point(out, c);
    i += len;
  }
  return out;
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int n = sequence_at(s, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int n = sequence_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      append_code_point(out, kReplacement);
      i += -n;
    }
  }
  return out;
}

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const int n = sequence_at(s, i);
  if (n < 0) return {kReplacement, static_cast<std::size_t>(-n)};
  const auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) return {b, 1};
  // The mask keeps the lead byte's payload: for E2 82 AC, n is 3 and the mask 0x0F, so cp goes
  // 0x2, 0x82, 0x20AC.
  char32_t cp = b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, static_cast<std::size_t>(n)};
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [c, len] = decode_at(s, i);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).second;
  return n;
}

std::size_t offset_of_char(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < n && i < s.size(); ++seen) i += decode_at(s, i).second;
  return i;
}

std::size_t char_start(std::string_view s, std::size_t at) {
  // An offset at or past the end comes back unchanged, since there is no byte to test.
  for (int k = 0;
       k < 3 && at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
       ++k) {
    --at;
  }
  return at;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view valid) {
  std::size_t begin = 0;
  while (begin < valid.size()) {
    auto [c, len] = decode_at(valid, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  // end moves past characters that are not white space, so inner spaces stay and trailing ones
  // drop in one forward walk. Text of white space alone gives an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < valid.size();) {
    auto [c, len] = decode_at(valid, i);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return valid.substr(begin, end - begin);
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t utf16_len(std::string_view s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    // Continuation bytes are skipped, so lead bytes are counted; F0 and above encode code points
    // beyond U+FFFF, which take a surrogate pair.
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace tq::base::utf8
