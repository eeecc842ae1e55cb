// The shared group and row blocks, and the selects' tables of items and values.

#include "settings/settings_rows.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "i18n/i18n.h"
#include "kit/select.h"
#include "settings/settings_fixture.h"
#include "settings/settings_options.h"

namespace tq::settings {
namespace {

using test_support::settings_app;

// Checks the settings' building blocks by reading back the widget trees they return: texts, styles
// and, for a row, the rectangles of its layout, with no window shown. A group holds its caption
// first and its card second, so the card is item 1; the cast is unchecked and relies on that
// order. The option tests go from stored values to item positions and from shown labels back to
// values. Labels depend on the current language, so the tests that compare them set it first.
kit::Box* card_of(kit::Box* group) { return static_cast<kit::Box*>(group->items().at(1)); }

TEST(SettingsGroup, RowsArePartedByOneDividerBetweenEachTwo) {
  settings_app();
  // No row and a single row need no divider; three rows need two.
  for (int rows : {0, 1, 3}) {
    std::vector<kit::Element*> elements;
    for (int i = 0; i < rows; ++i) elements.push_back(row("title", std::nullopt, new kit::Box()));
    std::unique_ptr<kit::Box> g(group("Caption", elements));
    ASSERT_EQ(g->items().size(), 2u);
    auto* caption = static_cast<kit::Text*>(g->items()[0]);
    EXPECT_EQ(caption->text(), "Caption");
    EXPECT_EQ(caption->style().font.size, 11);
    EXPECT_EQ(caption->style().font.weight, 600);
    EXPECT_EQ(caption->style().color.key, "muted.foreground");
    kit::Box* card = card_of(g.get());
    EXPECT_EQ(card->style().background.key, "secondary.background");
    EXPECT_EQ(card->style().radii, kit::Corners::all(11));
    EXPECT_TRUE(card->style().clip);
    // The guard matters for zero rows, where rows - 1 is -1 and would turn into a huge unsigned
    // number. Three rows give 2 dividers and 5 items, with the dividers at positions 1 and 3.
    const std::size_t dividers = rows > 1 ? rows - 1 : 0;
    ASSERT_EQ(card->items().size(), rows + dividers) << rows;
    for (std::size_t i = 1; i < card->items().size(); i += 2) {
      auto* divider = static_cast<kit::Box*>(card->items()[i]);
      EXPECT_EQ(divider->style().background.key, "border");
      EXPECT_EQ(divider->item().height.value, 1);
    }
  }
}

TEST(SettingsRow, ALongSubtitleWrapsWhileTheControlKeepsItsSizeAtTheRight) {
  settings_app();
  auto* control = fixed_slot(200, new kit::Select({"Automatic"}, 0));
  // Two runs of 80 letters with a single space between them: too long for one line beside the
  // control, and with one natural place to break.
  std::string subtitle_text(80, 'x');
  subtitle_text += ' ';
  subtitle_text.append(80, 'y');
  std::unique_ptr<kit::Box> r(row("Appearance", subtitle_text, control));
  r->resize(500, 200);
  r->layout_now();
  const auto rects = r->child_rects(500, r->height_for_width(500));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[1].w, 200) << "the control keeps its width";
  // The right edge is 500 - 16 = 484, so the control starts at 284. The text column has to end by
  // 268, which leaves a gap of at least 16; the 0.01 allows for float rounding.
  EXPECT_FLOAT_EQ(rects[1].right(), 500 - 16) << "at the right edge, inside the padding";
  EXPECT_LE(rects[0].right(), rects[1].x - 16 + 0.01f);
  auto* left = static_cast<kit::Box*>(r->items()[0]);
  auto* subtitle = static_cast<kit::Text*>(left->items()[1]);
  EXPECT_GT(subtitle->lines(rects[0].w).size(), 1u) << "the subtitle wraps";

  std::unique_ptr<kit::Box> bare(row("Version", std::nullopt, new kit::Box()));
  // Without a subtitle the left column holds one item, not a second empty one that would push the
  // title off centre.
  EXPECT_EQ(static_cast<kit::Box*>(bare->items()[0])->items().size(), 1u) << "title alone";
  EXPECT_EQ(bare->style().align, kit::Align::Center);
  EXPECT_EQ(bare->style().justify, kit::Justify::SpaceBetween);
  EXPECT_EQ(bare->style().padding, kit::Edges::symmetric(13, 16));
}

TEST(SettingsPermissionStatus, GrantedIsGreenAndAnythingElseRed) {
  settings_app();
  i18n::init("en");
  for (bool granted : {true, false}) {
    std::unique_ptr<kit::Box> chip(permission_status(granted));
    // One colour key serves both parts: the chip's background uses it at 0.12 alpha, the text in
    // full.
    const std::string color = granted ? "success.background" : "danger.background";
    EXPECT_EQ(chip->style().background.key, color);
    EXPECT_FLOAT_EQ(chip->style().background.resolve().a, 0.12f);
    auto* text = static_cast<kit::Text*>(chip->items().at(0));
    EXPECT_EQ(text->text(), granted ? "Granted" : "Not granted");
    EXPECT_EQ(text->style().color.key, color);
    EXPECT_EQ(chip->style().padding, kit::Edges::symmetric(2, 9));
  }
}

// Values with no match still select an item. "pt" falls to the first target, and "EN" to interface
// language 0, which is Simplified Chinese and not English, because languages compare with case.
TEST(SettingsOptions, StoredValuesSelectTheirItems) {
  EXPECT_EQ(theme_index("gruvbox"), 5u);
  EXPECT_EQ(theme_index("GRUVBOX"), 5u) << "ids compare without ASCII case";
  EXPECT_EQ(theme_index("nord"), 0u);
  EXPECT_EQ(appearance_index(config::AppearanceMode::Auto), 0u);
  EXPECT_EQ(appearance_index(config::AppearanceMode::Dark), 1u);
  EXPECT_EQ(appearance_index(config::AppearanceMode::Light), 2u);
  // A value outside the enum has to give a valid position as well; it ends up on Light.
  EXPECT_EQ(appearance_index(static_cast<config::AppearanceMode>(7)), 2u);
  EXPECT_EQ(interface_language_index("zh-Hant"), 1u);
  EXPECT_EQ(interface_language_index("ja"), 3u);
  EXPECT_EQ(interface_language_index("EN"), 0u) << "languages compare exactly";
  EXPECT_EQ(translation_target_index("es"), 6u);
  EXPECT_EQ(translation_target_index("pt"), 0u);
  EXPECT_EQ(cleanup_style_index("asr"), 0u);
  EXPECT_EQ(cleanup_style_index("ASR"), 1u);
}

TEST(SettingsOptions, ConfirmedLabelsMapBackInTheLanguageOfTheMoment) {
  i18n::init("en");
  EXPECT_EQ(theme_for_label("Solarized"), "solarized");
  // Labels have to match exactly, although theme ids ignore case.
  EXPECT_EQ(theme_for_label("solarized"), std::nullopt);
  EXPECT_EQ(language_for_label("繁體中文"), "zh-Hant");
  EXPECT_EQ(appearance_for_label("Dark"), config::AppearanceMode::Dark);
  EXPECT_EQ(translation_target_for_label("Korean"), "ko");
  EXPECT_EQ(cleanup_style_for_label("Instant (fast)"), "asr");
  i18n::init("ja");
  EXPECT_EQ(appearance_for_label("Dark"), std::nullopt) << "English labels no longer match";
  // Takes the label from the current list, so the round trip holds in whatever language is active.
  EXPECT_EQ(appearance_for_label(appearance_items()[1]), config::AppearanceMode::Dark);
  EXPECT_EQ(translation_target_for_label(translation_target_items()[3]), "ko");
  EXPECT_EQ(cleanup_style_for_label(cleanup_style_items()[1]), "llm");
  EXPECT_EQ(theme_items().size(), 8u);
  EXPECT_EQ(interface_language_items(),
            (std::vector<std::string>{"简体中文", "繁體中文", "English", "日本語"}));
  // The language is global to the process, so it is put back for the tests that run afterwards.
  i18n::init("en");
}

}  // namespace
}  // namespace tq::settings
