#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tq::kit
