#include "kit/text_layout.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace tq::kit {
namespace {

struct Char {
  std::string_view bytes;
  char32_t code = 0;
};

std::vector<Char> split_chars(std::string_view text) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto [code, n] = base::utf8::decode_at(text, i);
    out.push_back({text.substr(i, n), code});
    i += n;
  }
  return out;
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FFFF);
}

// Characters that never start a line.
bool is_closing(char32_t c) {
  switch (c) {
    case U'\u3001':  // 、
    case U'\u3002':  // 。
    case U'\uFF0C':  // ，
    case U'\uFF0E':
    case U'\uFF1A':  // ：
    case U'\uFF1B':  // ；
    case U'\uFF01':  // ！
    case U'\uFF1F':  // ？
    case U'\uFF09':  // ）
    case U'\u300D':  // 」
    case U'\u300F':  // 』
    case U'\u3009':
    case U'\u300B':
    case U'\u2026':  // …
    case U'!':
    case U'?':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U')':
      return true;
    default:
      return false;
  }
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

// Pieces between break opportunities; each keeps its trailing spaces.
std::vector<std::string> segments(std::string_view paragraph) {
  std::vector<std::string> out;
  std::string current;
  bool after_space = false;
  bool after_cjk = false;
  for (const Char& ch : split_chars(paragraph)) {
    const bool space = is_space(ch.code);
    const bool cjk = is_cjk(ch.code) && !is_closing(ch.code);
    const bool closing = is_closing(ch.code);
    if (!current.empty() && !space && !closing && (after_space || after_cjk || cjk)) {
      out.push_back(std::move(current));
      current.clear();
    }
    current.append(ch.bytes);
    after_space = space;
    after_cjk = cjk || (closing && is_cjk(ch.code));
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() >= 3 && s.substr(s.size() - 3) == "\u3000") s.remove_suffix(3);
  return s;
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::string elide_text(std::string_view text, float width, const FontSpec& font,
                       const TextMetrics& metrics) {
  if (metrics.advance(text, font) <= width) return std::string(text);
  const std::vector<Char> chars = split_chars(text);
  // The longest prefix that fits with the ellipsis, found by halving.
  std::size_t lo = 0;
  std::size_t hi = chars.size();
  auto prefix = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.append(chars[i].bytes);
    return s;
  };
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    std::string candidate = std::string(trim_end(prefix(mid))) + std::string(kEllipsis);
    if (metrics.advance(candidate, font) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return std::string(trim_end(prefix(lo))) + std::string(kEllipsis);
}

FittedLine fit_line(std::string_view text, float width, const FontSpec& font, float min_size,
                    const TextMetrics& metrics) {
  const float full = metrics.advance(text, font);
  if (full <= width) return {std::string(text), font};
  FontSpec fitted = font;
  fitted.size = std::min(font.size, min_size);
  if (min_size < font.size && full > 0) {
    // A line's width grows about in step with the size; the fonts' hinting makes it a little
    // uneven, so the size that step gives is checked and lowered by small steps.
    constexpr float kStep = 0.05f;
    float size = std::max(min_size, font.size * width / full);
    while (true) {
      fitted.size = size;
      if (metrics.advance(text, fitted) <= width) return {std::string(text), fitted};
      if (size <= min_size) break;
      size = std::max(min_size, size - kStep);
    }
  }
  return {elide_text(text, width, fitted, metrics), fitted};
}

std::vector<std::string> wrap_text(std::string_view text, float width, const FontSpec& font,
                                   const TextMetrics& metrics) {
  std::vector<std::string> lines;
  for (std::string_view para : paragraphs(text)) {
    std::string line;
    for (const std::string& seg : segments(para)) {
      std::string candidate = line + seg;
      if (line.empty() || metrics.advance(trim_end(candidate), font) <= width) {
        line = std::move(candidate);
      } else {
        lines.emplace_back(trim_end(line));
        line = seg;
      }
      // A piece wider than the line is cut between characters.
      while (metrics.advance(trim_end(line), font) > width) {
        const std::vector<Char> chars = split_chars(line);
        std::string head;
        std::size_t used = 0;
        for (const Char& ch : chars) {
          std::string next = head + std::string(ch.bytes);
          if (!head.empty() && metrics.advance(trim_end(next), font) > width) break;
          head = std::move(next);
          ++used;
        }
        if (used >= chars.size()) break;
        lines.emplace_back(trim_end(head));
        line = std::string(line.substr(head.size()));
      }
    }
    lines.emplace_back(trim_end(line));
  }
  return lines;
}

float unbreakable_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics) {
  float widest = 0;
  for (std::string_view para : paragraphs(text))
    for (const std::string& seg : segments(para))
      widest = std::max(widest, metrics.advance(trim_end(seg), font));
  return widest;
}

float single_line_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics) {
  float widest = 0;
  for (std::string_view para : paragraphs(text))
    widest = std::max(widest, metrics.advance(para, font));
  return widest;
}

}  // namespace tq::kit
