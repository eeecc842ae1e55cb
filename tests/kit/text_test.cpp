#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

#include "kit/box.h"
#include "kit/paint_tree.h"
#include "kit/qt_painter.h"
#include "kit/recording_painter.h"
#include "kit/text.h"
#include "kit/text_layout.h"
#include "kit_fixtures.h"

namespace tq::kit {
namespace {

using test::FixedMetrics;

const FontSpec k10{10, 400, {}};

TEST(TextLayout, ElidesToTheLongestPrefixThatFitsWithTheEllipsis) {
  struct Case {
    const char* text;
    float width;
    const char* want;
  };
  // ASCII advances 5.5, other characters and the ellipsis 10.
  const Case cases[] = {
      {"Hello world", 60.5f, "Hello world"},  // exactly fits
      {"Hello world", 60, "Hello wor…"},      // 9 × 5.5 + 10 = 59.5
      {"Hello world", 40, "Hello…"},          // the space before the cut is dropped
      {"Hello world", 30, "Hel…"},
      {"Hello world", 12, "…"},
      {"Hello world", 3, "…"},
      {"你好世界", 25, "你…"},
      {"你好世界", 40, "你好世界"},
      {"", 0, ""},
  };
  const FixedMetrics m;
  for (const Case& c : cases) EXPECT_EQ(elide_text(c.text, c.width, k10, m), c.want) << c.text;
}

// A label of a box that never grows: smaller until it fits, down to the floor, and only then cut.
TEST(TextLayout, FitsALineBySizeDownToTheFloorThenWithAnEllipsis) {
  const FixedMetrics m;  // 0.55 of the size an ASCII character, the size any other
  const FontSpec label{10, 500, {}};
  struct Case {
    const char* text;
    float width;
    float min_size;
    const char* want;
    float size;  // the size it fits at
  };
  const Case cases[] = {
      {"Error", 40, 8, "Error", 10},                 // 27.5: fits as it is
      {"Cancelled", 41.25f, 8, "Cancelled", 8.33f},  // 49.5 at 10; 41.25 at 8.33
      {"Cancelled", 40, 8.2f, "Cancell…", 8.2f},     // 40.6 at the floor; 7 × 4.51 + 8.2 = 39.8
      {"Cancelled", 39, 8, "Cancell…", 8},           // 39.6 at the floor; 7 × 4.4 + 8 = 38.8
      {"キャンセルしました", 41.2f, 8, "キャンセ…", 8},  // 4 × 8 + 8 = 40
      {"Cancelled", 41.25f, 12, "Cance…", 10},           // a floor above the size: cut at the size
      {"Cancelled", 0, 8, "…", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(" in ") + std::to_string(c.width));
    const FittedLine fitted = fit_line(c.text, c.width, label, c.min_size, m);
    EXPECT_EQ(fitted.text, c.want);
    EXPECT_NEAR(fitted.font.size, c.size, 0.051f) << "the largest size that fits, within a step";
    EXPECT_EQ(fitted.font.weight, 500);
    if (c.width > 0) {
      EXPECT_LE(m.advance(fitted.text, fitted.font), c.width);
    }
  }
}

TEST(TextLayout, WrapsAtSpacesAroundCjkAndInsideOverlongWords) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"alpha beta gamma", 60, {"alpha beta", "gamma"}},
      {"alpha beta gamma", 200, {"alpha beta gamma"}},
      {"alpha   beta", 30, {"alpha", "beta"}},
      {"你好，世界", 25, {"你", "好，", "世界"}},
      {"按住右⌘说话 then release", 60, {"按住右⌘说话", "then", "release"}},
      {"abcdefghij", 22, {"abcd", "efgh", "ij"}},
      {"one\ntwo", 200, {"one", "two"}},
      {"", 100, {""}},
  };
  const FixedMetrics m;
  for (const Case& c : cases) EXPECT_EQ(wrap_text(c.text, c.width, k10, m), c.lines) << c.text;
}

TEST(TextLayout, NarrowestWrappingWidthIsTheWidestUnbreakablePiece) {
  const FixedMetrics m;
  EXPECT_FLOAT_EQ(unbreakable_width("a bbbb cc", k10, m), 22);
  EXPECT_FLOAT_EQ(unbreakable_width("中文字", k10, m), 10);
  EXPECT_FLOAT_EQ(single_line_width("ab\nabcd", k10, m), 22);
}

// The line breaking as it was first written, one measure of every candidate line (dropping every
// space at a line's end): the one in a single pass must break where it breaks.
std::vector<std::string> wrap_by_every_candidate(std::string_view text, float width,
                                                 const FontSpec& font, const TextMetrics& m) {
  auto trim = [](std::string_view s) {
    while (s.ends_with(' ') || s.ends_with('\t') || s.ends_with("\u3000"))
      s.remove_suffix(s.ends_with("\u3000") ? 3 : 1);
    return std::string(s);
  };
  auto is_space = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; };
  auto is_closing = [](char32_t c) {
    return std::u32string_view(U"、。，．：；！？）」』〉》…!?,.:;)").find(c) !=
           std::u32string_view::npos;
  };
  auto is_cjk = [](char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x2FFFF);
  };
  auto chars = [](std::string_view s) {
    std::vector<std::pair<char32_t, std::string>> out;
    for (std::size_t i = 0; i < s.size();) {
      const auto [c, n] = base::utf8::decode_at(s, i);
      out.emplace_back(c, std::string(s.substr(i, n)));
      i += n;
    }
    return out;
  };
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view para =
        text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    std::vector<std::string> segs;
    std::string cur;
    bool after_space = false;
    bool after_cjk = false;
    for (const auto& [c, bytes] : chars(para)) {
      const bool space = is_space(c);
      const bool closing = is_closing(c);
      const bool cjk = is_cjk(c) && !closing;
      if (!cur.empty() && !space && !closing && (after_space || after_cjk || cjk)) {
        segs.push_back(std::move(cur));
        cur.clear();
      }
      cur += bytes;
      after_space = space;
      after_cjk = cjk || (closing && is_cjk(c));
    }
    if (!cur.empty()) segs.push_back(std::move(cur));
    std::string line;
    for (const std::string& seg : segs) {
      std::string candidate = line + seg;
      if (line.empty() || m.advance(trim(candidate), font) <= width) {
        line = std::move(candidate);
      } else {
        lines.push_back(trim(line));
        line = seg;
      }
      while (m.advance(trim(line), font) > width) {
        std::string head;
        std::size_t used = 0;
        const auto cs = chars(line);
        for (const auto& [c, bytes] : cs) {
          std::string next = head + bytes;
          if (!head.empty() && m.advance(trim(next), font) > width) break;
          head = std::move(next);
          ++used;
        }
        if (used >= cs.size()) break;
        lines.push_back(trim(head));
        line = line.substr(head.size());
      }
    }
    lines.push_back(trim(line));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// FixedMetrics with kerning: some pairs of characters, also across the joins of the pieces a
// line is broken into, sit closer than their two advances, as in the interface's fonts.
class KernedMetrics final : public TextMetrics {
 public:
  float advance(std::string_view text, const FontSpec& font) const override {
    float w = fixed_.advance(text, font);
    for (std::string_view pair : {"AV", "To", "\xE5\xA5\xBD\xE4\xB8\x96" /* 好世 */, ", "}) {
      for (auto at = text.find(pair); at != std::string_view::npos; at = text.find(pair, at + 1))
        w -= 0.08f * font.size;
    }
    return w;
  }
  float line_height(const FontSpec& font) const override { return fixed_.line_height(font); }

 private:
  FixedMetrics fixed_;
};

TEST(TextLayout, BreaksWhereMeasuringEveryCandidateLineBreaks) {
  const std::vector<std::string> words = {
      "AVA",    "To",        "you,",   "你好世界", "。",
      "a",      "quarterly", "report", "  ",       "x",
      "\t",     "Tokyo",     "好，",   "世",       "abcdefghijklmnopqrstuvwxyz",
      "\n",     "す",        "。」",   "AV",       "\u3000",
      "Hello,", "world!"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  const FixedMetrics fixed;
  const KernedMetrics kerned;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = 1 + round % 40;
    for (int i = 0; i < n; ++i) {
      text += words[pick(random)];
      if (random() % 3 != 0) text += ' ';
    }
    for (float width : {4.f, 22.f, 60.f, 137.5f, 400.f}) {
      for (const TextMetrics* m :
           {static_cast<const TextMetrics*>(&fixed), static_cast<const TextMetrics*>(&kerned)}) {
        EXPECT_EQ(wrap_text(text, width, k10, *m), wrap_by_every_candidate(text, width, k10, *m))
            << "\"" << text << "\" in " << width;
      }
    }
  }
}

TEST(TextLayout, AtMostTheLinesAskedTheLastEndingWithAnEllipsisWhereTheTextGoesOn) {
  struct Case {
    const char* text;
    float width;
    std::size_t max_lines;
    std::vector<std::string> lines;
  };
  // ASCII advances 5.5, other characters and the ellipsis 10.
  const Case cases[] = {
      {"alpha beta gamma delta", 60, 2, {"alpha beta", "gamma del…"}},  // 9 × 5.5 + 10
      {"alpha beta gamma delta", 60, 3, {"alpha beta", "gamma", "delta"}},
      {"alpha beta gamma delta", 60, 0, {"alpha beta", "gamma", "delta"}},
      {"one\ntwo\nthree", 100, 2, {"one", "two…"}},
      {"one\ntwo", 100, 2, {"one", "two"}},
      {"one\n", 100, 1, {"one…"}},
      {"你好世界你好", 25, 1, {"你…"}},
      {"abcdefghij", 22, 2, {"abcd", "ef…"}},
      {"", 100, 1, {""}},
  };
  const FixedMetrics m;
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_text(c.text, c.width, k10, m, c.max_lines), c.lines)
        << c.text << " in " << c.max_lines;
  }
}

// Counts what is measured: the bytes, and the longest text measured at once.
class CountingMetrics final : public TextMetrics {
 public:
  float advance(std::string_view text, const FontSpec& font) const override {
    bytes += text.size();
    longest = std::max(longest, text.size());
    return fixed_.advance(text, font);
  }
  float line_height(const FontSpec& font) const override { return fixed_.line_height(font); }
  mutable std::size_t bytes = 0;
  mutable std::size_t longest = 0;

 private:
  FixedMetrics fixed_;
};

std::string sentences(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "Dictated sentence, 一句话，one of many in a long take. ";
  text.resize(base::utf8::char_start(text, bytes));
  return text;
}

// Each piece of a text is measured about once, whatever its length, and none longer than a
// window's line at once: 10 KB and 1 MB cost the same per byte. With a limit of lines, and when
// eliding, only the start of a text is measured at all.
TEST(TextLayout, MeasuresInStepWithTheTextAndOnlyWhatIsShown) {
  for (std::size_t size : {std::size_t{10'000}, std::size_t{1'000'000}}) {
    const std::string text = sentences(size);
    SCOPED_TRACE(size);
    CountingMetrics wrap;
    const auto lines = wrap_text(text, 300, k10, wrap);
    EXPECT_GT(lines.size(), size / 100);
    EXPECT_LE(wrap.bytes, 4 * size);
    EXPECT_LE(wrap.longest, 1024u);

    CountingMetrics widths;
    (void)unbreakable_width(text, k10, widths);
    (void)single_line_width(text, k10, widths);
    EXPECT_LE(widths.bytes, 3 * size);
    EXPECT_LE(widths.longest, 1024u);

    CountingMetrics shown;
    EXPECT_EQ(wrap_text(text, 300, k10, shown, 20).size(), 20u);
    (void)elide_text(text, 300, k10, shown);
    EXPECT_LE(shown.bytes, 40'000u);
  }
  // One word of a megabyte: cut between characters, each line measured as it fills.
  const std::string word(1'000'000, 'x');
  CountingMetrics m;
  const auto lines = wrap_text(word, 55, k10, m);
  ASSERT_EQ(lines.size(), 100'000u);
  EXPECT_EQ(lines.back(), "xxxxxxxxxx");
  EXPECT_LE(m.bytes, 5 * word.size());
  EXPECT_LE(m.longest, 1024u);
}

TEST(TextLayout, AShownPrefixEndsOnAWholeCharacterWithAnEllipsis) {
  EXPECT_EQ(shown_prefix("short", 5), "short");
  EXPECT_EQ(shown_prefix("longer", 5), "longe…");
  EXPECT_EQ(shown_prefix("你好世界", 7), "你好…");  // three bytes a character
  EXPECT_EQ(shown_prefix("你好世界", 12), "你好世界");
  EXPECT_EQ(shown_prefix("", 0), "");
}

class TextElementTest : public ::testing::Test {
 protected:
  TextElementTest() { test::kit_app(); }
  test::FixedMetricsScope metrics_;
};

TEST_F(TextElementTest, WrappedTextGivesItsHeightForAWidthAndPaintsOneRunPerLine) {
  TextStyle style;
  style.font = k10;
  style.mode = TextMode::Wrap;
  Text text("alpha beta gamma", style);
  EXPECT_FLOAT_EQ(text.line_height(), 12.5f);
  EXPECT_FLOAT_EQ(text.height_for_width(200), 12.5f);
  EXPECT_FLOAT_EQ(text.height_for_width(60), 25);
  EXPECT_FLOAT_EQ(text.min_content_width(), 27.5f);

  // In a settings-like row the subtitle column shares the width left by the control, and the
  // row takes the subtitle's wrapped height.
  BoxStyle row_style;
  row_style.gap = 16;
  row_style.align = Align::Center;
  row_style.padding = Edges::symmetric(13, 16);
  Box row(row_style);
  auto* label = row.add(new Text("alpha beta gamma", style));
  FlexItem grow = fill_item();
  grow.min_width = 0;
  label->set_item(grow);
  auto* control = row.add(new Box());
  control->set_item(fixed_item(36, 20));
  EXPECT_FLOAT_EQ(row.height_for_width(32 + 16 + 36 + 60), 26 + 25);

  row.resize(32 + 16 + 36 + 60, 51);
  row.layout_now();
  RecordingPainter p;
  paint_tree(&row, p);
  const auto runs = p.all<TextRun>();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "alpha beta");
  EXPECT_EQ(runs[1].text, "gamma");
  EXPECT_FLOAT_EQ(runs[0].box.x, 16);
  EXPECT_FLOAT_EQ(runs[0].box.y, 13);
  EXPECT_FLOAT_EQ(runs[1].box.y, 13 + 12.5f);
  EXPECT_FLOAT_EQ(runs[1].box.w, 60);
}

TEST_F(TextElementTest, AWrappedTextWithALimitOfLinesIsAsHighAsThemAndPaintsNoMore) {
  TextStyle style;
  style.font = k10;
  style.mode = TextMode::Wrap;
  style.max_lines = 2;
  Text text("alpha beta gamma delta", style);
  EXPECT_FLOAT_EQ(text.height_for_width(60), 25);
  text.resize(60, 25);
  RecordingPainter p;
  text.paint(p);
  const auto runs = p.all<TextRun>();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "alpha beta");
  EXPECT_EQ(runs[1].text, "gamma del…");
  style.max_lines = 0;
  text.set_style(style);
  EXPECT_FLOAT_EQ(text.height_for_width(60), 37.5f);
}

TEST_F(TextElementTest, ElidedTextShrinksToZeroAndPaintsTheCutString) {
  TextStyle style;
  style.font = k10;
  style.mode = TextMode::Elide;
  BoxStyle bs;
  Box row(bs);
  auto* t = row.add(new Text("someone@example.com", style));
  FlexItem it = fill_item();
  it.min_width = 0;
  t->set_item(it);
  EXPECT_FLOAT_EQ(t->min_content_width(), 0);
  row.resize(60, 20);
  row.layout_now();
  RecordingPainter p;
  paint_tree(&row, p);
  const auto runs = p.all<TextRun>();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "someone@e…");  // 9 × 5.5 + 10 = 59.5 ≤ 60
  EXPECT_TRUE(runs[0].clip);
  EXPECT_FLOAT_EQ(runs[0].box.w, 60);
}

// The program's own measure, in the interface font given: what was measured in the font before
// is not kept, and the application's Qt widgets take the font too.
TEST(InterfaceFont, TextsMeasureInTheFamiliesGivenFromTheNextMeasureOn) {
  test::kit_app();
  const QFont saved = QGuiApplication::font();
  const FontSpec brand{19, 600, {}};
  auto measured_in = [&](const char* family) {
    QFont f(QString::fromLatin1(family));
    f.setPointSizeF(19 * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    f.setWeight(QFont::DemiBold);
    return static_cast<float>(QFontMetricsF(f).horizontalAdvance("Talvo Quorl"));
  };
  set_interface_font({"DejaVu Sans"});
  EXPECT_FLOAT_EQ(text_metrics().advance("Talvo Quorl", brand), measured_in("DejaVu Sans"));
  set_interface_font({"Inter", "Noto Sans CJK SC"});
  EXPECT_FLOAT_EQ(text_metrics().advance("Talvo Quorl", brand), measured_in("Inter"));
  EXPECT_NE(measured_in("Inter"), measured_in("DejaVu Sans"));
  EXPECT_EQ(QGuiApplication::font().families(), (QStringList{"Inter", "Noto Sans CJK SC"}));
  set_interface_font({saved.family().toStdString()});
}

// A line box of a fractional height loses the bottom of its descenders wherever a widget's edges
// round it down to the pixel, so the measure gives whole pixels, never less than the font needs.
TEST(InterfaceFont, LineHeightsAreWholePixelsThatHoldTheFontsLine) {
  test::kit_app();
  const QFont saved = QGuiApplication::font();
  set_interface_font({"Inter", "Noto Sans CJK SC"});
  for (float size : {10.35f, 12.5f, 13.5f, 14.5f, 19.f}) {
    const FontSpec spec{size, 400, {}};
    const float h = text_metrics().line_height(spec);
    EXPECT_FLOAT_EQ(h, std::round(h)) << size;
    EXPECT_GE(h, static_cast<float>(QFontMetricsF(make_font(spec)).height())) << size;
    EXPECT_LT(h, static_cast<float>(QFontMetricsF(make_font(spec)).height()) + 1) << size;
  }
  set_interface_font({saved.family().toStdString()});
}

// The Qt measure keeps what it measured by size: many long texts and one of megabytes leave it
// within its budget.
TEST(InterfaceFont, TheMeasureKeepsNoMoreThanItsBudgetWhateverItMeasured) {
  test::kit_app();
  const FontSpec body{13.5f, 400, {}};
  std::string text(4000, 'a');
  for (int i = 0; i < 700; ++i) {
    text.replace(0, std::to_string(i).size(), std::to_string(i));
    (void)text_metrics().advance(text, body);
  }
  EXPECT_GT(kept_measure_bytes(), 100'000u);
  EXPECT_LE(kept_measure_bytes(), std::size_t{2} << 20);
  const std::size_t before = kept_measure_bytes();
  (void)text_metrics().advance(std::string(5'000'000, 'b'), body);
  EXPECT_LE(kept_measure_bytes(), before + 4096) << "a text of megabytes is not kept";
}

}  // namespace
}  // namespace tq::kit
