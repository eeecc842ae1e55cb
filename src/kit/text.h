#pragma once
// Text: one line clipped, one line cut with an ellipsis, or wrapped to its width with the height
// that takes (height-for-width), painted as one text run per line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/element.h"
#include "kit/text_layout.h"

namespace tq::kit {

enum class TextMode { Line, Elide, Wrap };

struct TextStyle {
  FontSpec font;
  Color color = key("foreground");
  TextMode mode = TextMode::Line;
  TextAlign align = TextAlign::Left;
  // The height of each line; the font's own when absent.
  std::optional<float> line_height;
  // Wrap: at most this many lines, the last one ending with an ellipsis where the text goes on
  // (0: as many as the text takes).
  std::size_t max_lines = 0;
};

class Text : public Element {
 public:
  explicit Text(std::string text = {}, TextStyle style = {}, QWidget* parent = nullptr);

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  const TextStyle& style() const { return style_; }
  void set_style(const TextStyle& style);

  // The lines as painted at `width`.
  std::vector<std::string> lines(float width) const;
  float line_height() const;

  void paint(Painter& painter) override;
  float content_width() const override;
  float min_content_width() const override;
  float height_for_width(float width) const override;

 private:
  const std::vector<std::string>& laid_out(float width) const;

  std::string text_;
  TextStyle style_;
  // The lines of an elided or wrapped text at the width last laid out or painted (and the
  // measure's generation they were made in): a paint lays out no text again.
  struct Laid {
    float width = 0;
    std::uint64_t generation = 0;
    std::vector<std::string> lines;
  };
  mutable std::optional<Laid> cached_lines_;
};

// How every Text measures: the Qt font metrics unless replaced (tests use a fixed advance).
const TextMetrics& text_metrics();
void set_text_metrics(std::shared_ptr<const TextMetrics> metrics);
// What the Qt measure keeps of the texts it measured, in bytes (the texts and their entries): a
// budget of a few megabytes, whatever and however much was measured.
std::size_t kept_measure_bytes();

// The families of the system's interface font, which a FontSpec without a family draws in: the
// first for Latin text, the next for the scripts it lacks. Also the font of the application's
// own Qt widgets (inputs, menus). Texts built after the call measure in it.
void set_interface_font(const std::vector<std::string>& families);

}  // namespace tq::kit
