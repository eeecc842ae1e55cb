#include "kit/text_layout.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace tq::kit {
namespace {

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

// The end of the piece starting at `pos`, up to the next break opportunity; a piece keeps its
// trailing spaces.
std::size_t segment_end(std::string_view paragraph, std::size_t pos) {
  bool after_space = false;
  bool after_cjk = false;
  for (std::size_t i = pos; i < paragraph.size();) {
    const auto [code, n] = base::utf8::decode_at(paragraph, i);
    const bool space = is_space(code);
    const bool closing = is_closing(code);
    const bool cjk = is_cjk(code) && !closing;
    if (i > pos && !space && !closing && (after_space || after_cjk || cjk)) return i;
    after_space = space;
    after_cjk = cjk || (closing && is_cjk(code));
    i += n;
  }
  return paragraph.size();
}

// Without its trailing spaces, ideographic ones too, however they mix.
std::string_view trim_end(std::string_view s) {
  while (true) {
    if (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
      s.remove_suffix(1);
    } else if (s.ends_with("\u3000")) {
      s.remove_suffix(3);
    } else {
      return s;
    }
  }
}

// Calls `each` with every paragraph (the text between line feeds) until it answers false.
template <class F>
bool for_each_paragraph(std::string_view text, F&& each) {
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return each(text.substr(start));
    if (!each(text.substr(start, nl - start))) return false;
    start = nl + 1;
  }
}

// Longer pieces are measured in parts of at most this many bytes: shaping a text costs in step
// with its length, and a piece this long is wider than any window, where the few pixels the
// joins between the parts may lose do not change what is shown.
constexpr std::size_t kMeasuredWhole = 1024;

float measure(std::string_view s, const FontSpec& font, const TextMetrics& metrics) {
  if (s.size() <= kMeasuredWhole) return metrics.advance(s, font);
  float width = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = std::min(s.size(), i + kMeasuredWhole);
    if (end < s.size()) end = std::max(i + 1, base::utf8::char_start(s, end));
    width += metrics.advance(s.substr(i, end - i), font);
    i = end;
  }
  return width;
}

// The longest prefix of whole characters that fits with the ellipsis, followed by it (`force`),
// or, when not forced, the text itself where it fits whole. A long text is measured by growing
// prefixes, each twice the last, until one is wider than the line: the cut lies inside it, so no
// more than about twice what the line shows is ever measured.
std::string elide(std::string_view text, float width, const FontSpec& font,
                  const TextMetrics& metrics, bool force) {
  std::vector<std::size_t> ends;  // the end of each character decoded so far
  std::size_t decoded = 0;
  for (std::size_t probe = 256;; probe *= 2) {
    while (decoded < text.size() && decoded < probe) {
      decoded += base::utf8::decode_at(text, decoded).second;
      ends.push_back(decoded);
    }
    if (decoded >= text.size()) {
      if (!force && measure(text, font, metrics) <= width) return std::string(text);
      break;
    }
    if (measure(text.substr(0, decoded), font, metrics) > width) break;
  }
  auto prefix = [&](std::size_t n) { return trim_end(text.substr(0, n == 0 ? 0 : ends[n - 1])); };
  // The longest prefix that fits with the ellipsis, found by halving.
  std::size_t lo = 0;
  std::size_t hi = ends.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::string candidate = std::string(prefix(mid)) + std::string(kEllipsis);
    if (measure(candidate, font, metrics) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return std::string(prefix(lo)) + std::string(kEllipsis);
}

// Greedy line breaking in one pass. Each piece is measured once on its own, and a line's width is
// the sum of its pieces; only where that sum comes within an em of the line's end is the line
// itself measured, so kerning across the joins decides a break just as measuring every
// candidate line would, at the cost of a line or two per line rather than one per piece.
class Wrapper {
 public:
  Wrapper(float width, const FontSpec& font, const TextMetrics& metrics, std::size_t max_lines)
      : width_(width), font_(font), metrics_(metrics), max_lines_(max_lines) {}

  std::vector<std::string> run(std::string_view text) {
    const bool whole = for_each_paragraph(
        text, [this](std::string_view paragraph) { return wrap_paragraph(paragraph); });
    // Lines were left over: the last one shown ends with an ellipsis, taking in what of the
    // paragraph's rest still fits.
    if (!whole && !lines_.empty()) {
      lines_.back() = elide(last_paragraph_.substr(last_begin_), width_, font_, metrics_, true);
    }
    return std::move(lines_);
  }

 private:
  struct Line {
    std::size_t begin = 0;
    float full = 0;     // with its trailing spaces
    float trimmed = 0;  // without them, as it is shown
  };

  float measure(std::string_view s) const { return kit::measure(s, font_, metrics_); }

  // Whether the line [begin, end) of `paragraph` fits, the width `estimate` gives it being the sum
  // of its pieces; `exact` is set to the better of the two.
  bool fits(std::string_view paragraph, std::size_t begin, std::size_t end, float estimate,
            float& exact) const {
    exact = estimate;
    if (estimate <= width_ - font_.size) return true;
    exact = measure(trim_end(paragraph.substr(begin, end - begin)));
    return exact <= width_;
  }

  // False once the lines allowed are all taken.
  bool emit(std::string_view paragraph, std::size_t begin, std::size_t end) {
    if (max_lines_ != 0 && lines_.size() == max_lines_) return false;
    lines_.emplace_back(trim_end(paragraph.substr(begin, end - begin)));
    last_paragraph_ = paragraph;
    last_begin_ = begin;
    return true;
  }

  bool wrap_paragraph(std::string_view paragraph) {
    Line line;
    bool open = false;
    for (std::size_t pos = 0; pos < paragraph.size();) {
      const std::size_t end = segment_end(paragraph, pos);
      const std::string_view piece = paragraph.substr(pos, end - pos);
      const std::string_view shown = trim_end(piece);
      const float shown_w = shown.empty() ? 0 : measure(shown);
      const float spaces_w = shown.size() < piece.size() ? measure(piece.substr(shown.size())) : 0;
      bool fresh = !open;
      if (open) {
        float exact = 0;
        const float estimate = shown.empty() ? line.trimmed : line.full + shown_w;
        if (fits(paragraph, line.begin, end, estimate, exact)) {
          line.full = shown.empty() ? line.full + spaces_w : exact + spaces_w;
          line.trimmed = exact;
        } else {
          if (!emit(paragraph, line.begin, pos)) return false;
          fresh = true;
        }
      }
      if (fresh) {
        line = {pos, shown_w + spaces_w, shown_w};
        open = true;
        // A piece wider than the line is cut between characters.
        if (line.trimmed > width_ && !cut_between_characters(paragraph, end, line)) return false;
      }
      pos = end;
    }
    return emit(paragraph, line.begin, paragraph.size());
  }

  // Lays the piece [line.begin, end) out character by character; `line` becomes its last line.
  bool cut_between_characters(std::string_view paragraph, std::size_t end, Line& line) {
    Line head{line.begin, 0, 0};
    for (std::size_t i = line.begin; i < end;) {
      const auto [code, n] = base::utf8::decode_at(paragraph, i);
      const bool space = is_space(code);
      const float w = metrics_.advance(paragraph.substr(i, n), font_);
      float exact = 0;
      if (i == head.begin) {
        head.full = w;
        head.trimmed = space ? 0 : w;
      } else if (fits(paragraph, head.begin, i + n, space ? head.trimmed : head.full + w, exact)) {
        head.full = space ? head.full + w : exact;
        head.trimmed = exact;
      } else {
        if (!emit(paragraph, head.begin, i)) return false;
        head = {i, w, space ? 0 : w};
      }
      i += n;
    }
    line = head;
    return true;
  }

  float width_;
  const FontSpec& font_;
  const TextMetrics& metrics_;
  std::size_t max_lines_;
  std::vector<std::string> lines_;
  std::string_view last_paragraph_;
  std::size_t last_begin_ = 0;
};

}  // namespace

std::string elide_text(std::string_view text, float width, const FontSpec& font,
                       const TextMetrics& metrics) {
  return elide(text, width, font, metrics, false);
}

FittedLine fit_line(std::string_view text, float width, const FontSpec& font, float min_size,
                    const TextMetrics& metrics) {
  const float full = measure(text, font, metrics);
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
      if (measure(text, fitted, metrics) <= width) return {std::string(text), fitted};
      if (size <= min_size) break;
      size = std::max(min_size, size - kStep);
    }
  }
  return {elide_text(text, width, fitted, metrics), fitted};
}

std::vector<std::string> wrap_text(std::string_view text, float width, const FontSpec& font,
                                   const TextMetrics& metrics, std::size_t max_lines) {
  return Wrapper(width, font, metrics, max_lines).run(text);
}

float unbreakable_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics) {
  float widest = 0;
  for_each_paragraph(text, [&](std::string_view paragraph) {
    for (std::size_t pos = 0; pos < paragraph.size();) {
      const std::size_t end = segment_end(paragraph, pos);
      widest = std::max(widest, measure(trim_end(paragraph.substr(pos, end - pos)), font, metrics));
      pos = end;
    }
    return true;
  });
  return widest;
}

float single_line_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics) {
  float widest = 0;
  for_each_paragraph(text, [&](std::string_view paragraph) {
    widest = std::max(widest, measure(paragraph, font, metrics));
    return true;
  });
  return widest;
}

std::string shown_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = 0;
  while (true) {
    const std::size_t n = base::utf8::decode_at(text, end).second;
    if (end + n > max_bytes) break;
    end += n;
  }
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

}  // namespace tq::kit
