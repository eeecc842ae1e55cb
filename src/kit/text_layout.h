#pragma once
// Line breaking and eliding for the kit's Text, as pure functions over a measuring interface:
// the Qt font metrics in the program, a fixed-advance measure in tests, so wrapped heights and
// elided strings are checked exactly.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kit/painter.h"

namespace tq::kit {

class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // The width of one line of UTF-8 text.
  virtual float advance(std::string_view text, const FontSpec& font) const = 0;
  virtual float line_height(const FontSpec& font) const = 0;
};

inline constexpr std::string_view kEllipsis = "\u2026";

// The text itself when it fits `width`; else the longest prefix of whole characters followed by
// an ellipsis that fits (the ellipsis alone when nothing else does).
std::string elide_text(std::string_view text, float width, const FontSpec& font,
                       const TextMetrics& metrics);

// One line fitted to a box of a fixed width: the text whole in the largest font from `font`'s
// size down to `min_size` in which it fits, or, where it does not fit even at `min_size`, cut
// with an ellipsis at that size.
struct FittedLine {
  std::string text;
  FontSpec font;
  friend bool operator==(const FittedLine&, const FittedLine&) = default;
};
FittedLine fit_line(std::string_view text, float width, const FontSpec& font, float min_size,
                    const TextMetrics& metrics);

// The lines of `text` laid into `width`: breaks at line feeds, after spaces and around CJK
// characters (closing punctuation stays with the character before it); a word wider than the
// line is broken between characters. Spaces at the end of a line are dropped. With `max_lines`
// (0: no limit) at most that many, the last one ending with an ellipsis where the text goes on;
// the work is then in step with the lines given, however long the text.
std::vector<std::string> wrap_text(std::string_view text, float width, const FontSpec& font,
                                   const TextMetrics& metrics, std::size_t max_lines = 0);

// The width of the widest piece that cannot be broken: the narrowest a wrapping text gets.
float unbreakable_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics);

// The width of the widest line when nothing wraps (line feeds still break).
float single_line_width(std::string_view text, const FontSpec& font, const TextMetrics& metrics);

// What a view holds of a text it shows only the start of: the text itself when it has at most
// `max_bytes`, else its longest prefix of whole characters within them and an ellipsis.
std::string shown_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace tq::kit
