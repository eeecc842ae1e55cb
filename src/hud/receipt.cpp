/*
 * Reduces a growing text to its last few characters for a narrow line. The work is done on code
 * points: trailing separators are stripped, the start of the last clause is found, then a walk
 * back from the end stops when the estimated width or the number of wide characters is used up. A
 * cut inside a word drops the rest of that word if white space follows, and a leading ellipsis
 * tells that something was left out.
 */
#include "hud/receipt.h"

#include <vector>

#include "hud/text_measure.h"

namespace tq::receipt {
namespace {

// Ten ASCII characters fit (57.75) and an eleventh does not (63.525). Four wide characters (42)
// leave room for three ASCII ones (59.325). The leading ellipsis is not counted.
constexpr float kMaxWidth = 61.5f;
constexpr float kAsciiWidth = 10.5f * 0.55f;
constexpr float kOtherWidth = 10.5f;
constexpr int kMaxWide = 4;

bool is_separator(char32_t c) {
  if (text_measure::is_white_space(c)) return true;
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x00B7:
    case 0x2014:
    case 0x2026:
    case 0x3001:
    case 0x3002:
    case 0x300A:
    case 0x300B:
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
      return true;
    default:
      return false;
  }
}

bool is_full_width_clause_mark(char32_t c) {
  return c == 0xFF01 || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0xFF1F || c == 0x3002;
}

// The ASCII colon is not among these, though its full-width form does end a clause.
bool is_ascii_clause_mark(char32_t c) {
  return c == '!' || c == ',' || c == '.' || c == ';' || c == '?';
}

bool is_wide(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// Letters and digits: ASCII ones, and any non-ASCII character that is neither a separator nor
// white space (the word edge only matters between characters that are not wide).
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return !is_separator(c);
}

}  // namespace

std::optional<std::string> tail(std::string_view text) {
  std::vector<char32_t> chars = text_measure::scalars(text);
  while (!chars.empty() && is_separator(chars.back())) chars.pop_back();
  if (chars.empty()) return std::nullopt;

  std::size_t offset = 0;
  // The last match wins. An ASCII mark needs white space after it, so "3.14" stays whole while
  // "Hello, world" gives offset 6; a full-width mark counts by itself.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (is_full_width_clause_mark(chars[i])) {
      offset = i + 1;
    } else if (is_ascii_clause_mark(chars[i]) && i + 1 < chars.size() &&
               text_measure::is_white_space(chars[i + 1])) {
      offset = i + 1;
    }
  }
  std::size_t begin = offset;
  while (begin < chars.size() && text_measure::is_white_space(chars[begin])) ++begin;
  std::vector<char32_t> clause(chars.begin() + static_cast<std::ptrdiff_t>(begin), chars.end());
  if (clause.empty()) return std::nullopt;

  float width = 0.0f;
  int wide = 0;
  std::size_t keep_from = clause.size();
  bool cut = false;
  while (keep_from > 0) {
    const char32_t c = clause[keep_from - 1];
    const float w = c < 0x80 ? kAsciiWidth : kOtherWidth;
    if (width + w > kMaxWidth || (is_wide(c) && wide == kMaxWide)) {
      cut = true;
      break;
    }
    width += w;
    if (is_wide(c)) ++wide;
    --keep_from;
  }
  std::vector<char32_t> kept(clause.begin() + static_cast<std::ptrdiff_t>(keep_from), clause.end());
  if (cut && !kept.empty()) {
    // A cut leaves the loop with keep_from above zero, so there is a character to the left.
    const char32_t left = clause[keep_from - 1];
    const char32_t first = kept.front();
    if (is_alphanumeric(left) && is_alphanumeric(first) && !is_wide(left) && !is_wide(first)) {
      // "conferences now" is first cut to "rences now" and ends as "now". A single long word has
      // no white space to cut at and stays shortened in its middle.
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (text_measure::is_white_space(kept[i])) {
          kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i + 1));
          break;
        }
      }
    }
  }
  std::string out = text_measure::encode(kept);
  if (cut || offset != 0) out = "\u2026" + out;
  return out;
}

}  // namespace tq::receipt
