/*
 * Tests how the bundled palettes get into a kit::ThemeRegistry and how theme::apply_theme then
 * fills its light and dark slots and sets its mode. Sets have to be loaded before apply_theme can
 * use them, since one that is not registered changes no slot. Tests that load palettes use a
 * registry of their own, except the window test, which needs the process-wide kit::theme() and
 * puts it back itself. The application's forced appearance and the simulated system's are shared
 * too, so the fixture resets both after each test.
 */
#include "app/theme.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kit/box.h"
#include "kit/default_themes.h"
#include "kit/paint_tree.h"
#include "kit/theme.h"
#include "os/appearance.h"
#include "os/desktop.h"
#include "support/log_capture.h"

namespace tq {
namespace {

using config::AppearanceMode;

using test::qt_app;

QJsonObject parse_object(std::string_view text) {
  return QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
      .object();
}

// The colour keys of the kit's own light set: every key a palette can set.
std::set<std::string> kit_colour_keys() {
  const QJsonObject doc = parse_object(kit::default_theme_document());
  std::set<std::string> keys;
  for (const QString& k : doc["themes"].toArray().first().toObject()["colors"].toObject().keys())
    keys.insert(k.toStdString());
  return keys;
}

kit::Rgba hex(std::string_view text) { return kit::parse_hex_color(text).value(); }

// Clears what outlives a test: nullopt stops forcing an appearance on the application, and the
// simulated system goes back to light. kit::theme() is not reset here, so a test that changes it
// has to do that.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { qt_app(); }
  void TearDown() override {
    os::desktop().application.set_appearance(std::nullopt);
    os::sim::set_system_appearance(os::Appearance::Light);
  }
};

TEST_F(ThemeTest, TheSevenBundledPalettesLoadEveryColourSetInOrder) {
  std::vector<std::string> short_names;
  for (const auto& doc : theme::bundled_palettes()) short_names.emplace_back(doc.short_name);
  EXPECT_EQ(short_names, (std::vector<std::string>{"talvo-quorl", "ayu", "catppuccin", "everforest",
                                                   "gruvbox", "molokai", "solarized"}));

  kit::ThemeRegistry registry;
  // Has to exist before the load: a rejected palette shows up only as a warning and as missing
  // sets.
  test::LogCapture logs;
  theme::load_all_themes(registry);
  EXPECT_TRUE(logs.at_level(log::Level::Warn).empty());

  struct Set {
    const char* name;
    kit::Appearance mode;
  };
  const Set sets[] = {
      {"Talvo Quorl Light", kit::Appearance::Light},   {"Talvo Quorl Dark", kit::Appearance::Dark},
      {"Ayu Light", kit::Appearance::Light},           {"Ayu Dark", kit::Appearance::Dark},
      {"Catppuccin Latte", kit::Appearance::Light},    {"Catppuccin Frappe", kit::Appearance::Dark},
      {"Catppuccin Macchiato", kit::Appearance::Dark}, {"Catppuccin Mocha", kit::Appearance::Dark},
      {"Everforest Light", kit::Appearance::Light},    {"Everforest Dark", kit::Appearance::Dark},
      {"Gruvbox Light", kit::Appearance::Light},       {"Gruvbox Dark", kit::Appearance::Dark},
      {"Molokai Light", kit::Appearance::Light},       {"Molokai Dark", kit::Appearance::Dark},
      {"Solarized Light", kit::Appearance::Light},     {"Solarized Dark", kit::Appearance::Dark},
  };
  // names() gives the kit's two sets first, then those of each palette in bundle order: 2 + 16 =
  // 18 names.
  std::vector<std::string> expected_order{std::string(kit::kDefaultLightName),
                                          std::string(kit::kDefaultDarkName)};
  for (const Set& s : sets) {
    const kit::ThemeSet* set = registry.find(s.name);
    ASSERT_NE(set, nullptr) << s.name;
    EXPECT_EQ(set->mode, s.mode) << s.name;
    expected_order.emplace_back(s.name);
  }
  EXPECT_EQ(registry.names(), expected_order);
}

// A key a palette leaves out would silently show the kit's default colour in that theme.
TEST_F(ThemeTest, EveryBundledColourSetGivesEveryColourKeyAValidValue) {
  const std::set<std::string> keys = kit_colour_keys();
  // Stops the test if the kit's document gave no keys, or another number than expected. A key
  // added to the kit needs this count raised and a value in each bundled set.
  ASSERT_EQ(keys.size(), 87u);
  for (const auto& doc : theme::bundled_palettes()) {
    const QJsonObject root = parse_object(doc.text);
    ASSERT_FALSE(root.isEmpty()) << doc.short_name;
    for (const QJsonValue& t : root["themes"].toArray()) {
      const QJsonObject colors = t.toObject()["colors"].toObject();
      const std::string name = t.toObject()["name"].toString().toStdString();
      std::set<std::string> given;
      for (auto it = colors.begin(); it != colors.end(); ++it) {
        given.insert(it.key().toStdString());
        EXPECT_TRUE(kit::parse_hex_color(it.value().toString().toStdString()))
            << name << " " << it.key().toStdString();
      }
      // Equality works both ways: a key left out fails, and so does a misspelt one that the kit
      // does not know.
      EXPECT_EQ(given, keys) << name;
    }
    EXPECT_EQ(doc.text.back(), '\n') << doc.short_name;
  }
}

// One rule ties the dark set's colours to the light set's ".light" variants; the other makes the
// selection the primary colour at a fixed alpha. A change to one set may therefore need a change
// to the other.
TEST_F(ThemeTest, TheProgramsOwnPaletteHasItsValuesAndKeepsItsTwoRules) {
  kit::ThemeRegistry registry;
  theme::load_all_themes(registry);
  const kit::ThemeSet& light = *registry.find("Talvo Quorl Light");
  const kit::ThemeSet& dark = *registry.find("Talvo Quorl Dark");

  struct Row {
    const char* key;
    const char* light;
    const char* dark;
  };
  const Row rows[] = {
      {"background", "#FCFBF7", "#15140F"},
      {"tab.active.foreground", "#111110", "#ECEBE3"},
      {"table.active.border", "#DCDBD6", "#34332B"},
      {"drag_border", "#16160F", "#ECEBE3"},
      {"selection.background", "#16160F26", "#ECEBE326"},
      {"tab_bar.segmented.background", "#F1F0EC", "#1B1A14"},
      {"primary.active.background", "#080807", "#DCDACF"},
      {"danger.foreground", "#FFFFFF", "#18120F"},
      {"table.row.border", "#E7E6E1B3", "#2B2A23B3"},
      {"tab.background", "#00000000", "#00000000"},
      {"scrollbar.thumb.hover.background", "#14140E40", "#ECEBE340"},
      {"overlay", "#12120C57", "#00000059"},
      {"base.cyan.light", "#6FB0B0", "#92C7C7"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(light.colors.at(r.key), hex(r.light)) << r.key;
    EXPECT_EQ(dark.colors.at(r.key), hex(r.dark)) << r.key;
  }

  for (const char* c : {"red", "green", "yellow", "blue", "magenta", "cyan"}) {
    const std::string base = std::string("base.") + c;
    EXPECT_EQ(dark.colors.at(base), light.colors.at(base + ".light")) << base;
  }
  const std::pair<const char*, const char*> status[] = {
      {"danger", "red"}, {"success", "green"}, {"warning", "yellow"}, {"info", "blue"}};
  // The dark "danger.background" has to equal the light set's "base.red.light", which by the loop
  // above is also the dark "base.red".
  for (auto [kind, colour] : status) {
    EXPECT_EQ(dark.colors.at(std::string(kind) + ".background"),
              light.colors.at(std::string("base.") + colour + ".light"))
        << kind;
  }
  // 0x26 is 38, so the alpha is 38/255, about 0.15. With the light selection at #16160F26, the
  // light primary background has to be #16160F.
  for (const kit::ThemeSet* set : {&light, &dark}) {
    EXPECT_EQ(set->colors.at("selection.background"),
              set->colors.at("primary.background").with_alpha(0x26 / 255.0f))
        << set->name;
  }
}

TEST_F(ThemeTest, ARejectedPaletteIsReportedAndTheOthersStillLoad) {
  const auto bundled = theme::bundled_palettes();
  // The broken palette stands between two good ones, so the second shows that loading goes on
  // after a failure. Only its dark set has a bad digit, the G, yet its valid light set must stay
  // out too: a palette is registered whole or not at all.
  const std::vector<theme::PaletteDocument> documents{
      bundled[0],
      {"broken", R"({"name":"Broken","themes":[
          {"name":"Broken Light","mode":"light","colors":{"background":"#FCFBF7"}},
          {"name":"Broken Dark","mode":"dark","colors":{"background":"#12345G"}}]})"},
      bundled[4],
  };
  kit::ThemeRegistry registry;
  test::LogCapture logs;
  theme::load_palettes(registry, documents);

  const auto warnings = logs.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "talvo_quorl_client::theme");
  const std::string prefix = "theme: failed to load bundled palette broken: ";
  EXPECT_EQ(warnings[0].message.substr(0, prefix.size()), prefix) << warnings[0].message;
  EXPECT_NE(warnings[0].message.find("#12345G"), std::string::npos) << warnings[0].message;

  EXPECT_EQ(registry.find("Broken Light"), nullptr);
  EXPECT_EQ(registry.find("Broken Dark"), nullptr);
  EXPECT_NE(registry.find("Talvo Quorl Dark"), nullptr);
  EXPECT_NE(registry.find("Gruvbox Light"), nullptr);
}

// An id that names no preset gives the program's own one. Spaces are not trimmed, and "Default
// Dark" is the name of a colour set, not a preset's id, so they fall back too.
TEST_F(ThemeTest, APresetIsFoundByItsIdIgnoringOnlyTheCaseOfAsciiLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"gruvbox", "gruvbox"},
      {"Gruvbox", "gruvbox"},
      {"GRUVBOX", "gruvbox"},
      {"MacOS", "macos"},
      {"solarized", "solarized"},
      {"talvo-quorl", "talvo-quorl"},
      {"gruvbox ", "talvo-quorl"},
      {" gruvbox", "talvo-quorl"},
      {"", "talvo-quorl"},
      {"nord", "talvo-quorl"},
      {"Default Dark", "talvo-quorl"},
      // Only A-Z fold: a dotless i or full-width letters name no preset.
      {"catppucc\xC4\xB1n", "talvo-quorl"},
      {"\xEF\xBC\xA1yu", "talvo-quorl"},
  };
  for (auto [id, expected] : cases)
    EXPECT_EQ(theme::preset_for(id).id, expected) << '"' << id << '"';
}

TEST_F(ThemeTest, EveryPresetAppliesInLightDarkAndTheSystemsMode) {
  struct Preset {
    const char* id;
    const char* light;
    const char* dark;
  };
  // "macos" uses the kit's own sets and needs no palette. Catppuccin has three dark sets, of which
  // its preset takes Mocha.
  const Preset presets[] = {
      {"talvo-quorl", "Talvo Quorl Light", "Talvo Quorl Dark"},
      {"macos", "Default Light", "Default Dark"},
      {"ayu", "Ayu Light", "Ayu Dark"},
      {"catppuccin", "Catppuccin Latte", "Catppuccin Mocha"},
      {"everforest", "Everforest Light", "Everforest Dark"},
      {"gruvbox", "Gruvbox Light", "Gruvbox Dark"},
      {"molokai", "Molokai Light", "Molokai Dark"},
      {"solarized", "Solarized Light", "Solarized Dark"},
      {"no-such-theme", "Talvo Quorl Light", "Talvo Quorl Dark"},
  };
  struct Mode {
    AppearanceMode mode;
    os::Appearance system;
    bool dark;
    std::optional<os::Appearance> forced;
    kit::ThemeMode kit_mode;
  };
  // In the first two rows the system shows the opposite of the chosen mode, so the choice has to
  // win. In Auto nothing is forced, and the system decides which set is active.
  const Mode modes[] = {
      {AppearanceMode::Light, os::Appearance::Dark, false, os::Appearance::Light,
       kit::ThemeMode::Light},
      {AppearanceMode::Dark, os::Appearance::Light, true, os::Appearance::Dark,
       kit::ThemeMode::Dark},
      {AppearanceMode::Auto, os::Appearance::Light, false, std::nullopt, kit::ThemeMode::System},
      {AppearanceMode::Auto, os::Appearance::Dark, true, std::nullopt, kit::ThemeMode::System},
  };
  // Fails when a preset is added, since the table above then needs a row for it: eight presets and
  // one unknown id make nine rows.
  EXPECT_EQ(theme::PRESETS.size(), 8u);
  kit::ThemeRegistry registry;
  theme::load_all_themes(registry);
  for (const Preset& p : presets) {
    for (const Mode& m : modes) {
      // Set first, so that Auto finds the system's appearance when the theme is applied. The
      // registry carries over between the 9 x 4 = 36 rounds, so each call must replace what the
      // last one left.
      os::sim::set_system_appearance(m.system);
      theme::apply_theme(p.id, m.mode, registry);
      const std::string expected = m.dark ? p.dark : p.light;
      EXPECT_EQ(registry.active().name, expected)
          << p.id << " mode " << static_cast<int>(m.mode) << " system dark "
          << (m.system == os::Appearance::Dark);
      // Both slots are filled whatever the mode, which only picks the active one.
      EXPECT_EQ(registry.light_theme().name, p.light) << p.id;
      EXPECT_EQ(registry.dark_theme().name, p.dark) << p.id;
      EXPECT_EQ(registry.mode(), m.kit_mode);
      EXPECT_EQ(os::desktop().application.appearance(), m.forced);
    }
  }
}

TEST_F(ThemeTest, ASetThatIsNotRegisteredLeavesItsSlotAsItWas) {
  kit::ThemeRegistry registry;  // the kit's own sets only: no palette loaded
  theme::apply_theme("gruvbox", AppearanceMode::Dark, registry);
  // The mode changes even though "Gruvbox Dark" is missing: the active set is the dark slot's,
  // still the kit's own.
  EXPECT_EQ(registry.active().name, kit::kDefaultDarkName);

  // Loads the first document alone, so "ayu" below names a known preset whose sets are absent, and
  // the slots keep the sets of the call before it.
  theme::load_palettes(registry, theme::bundled_palettes().subspan(0, 1));
  theme::apply_theme("talvo-quorl", AppearanceMode::Light, registry);
  theme::apply_theme("ayu", AppearanceMode::Light, registry);
  EXPECT_EQ(registry.light_theme().name, "Talvo Quorl Light");
  EXPECT_EQ(registry.dark_theme().name, "Talvo Quorl Dark");
}

// What a window shows: the element repaints with the theme in force, without being rebuilt.
TEST_F(ThemeTest, SwitchingFromDarkToAutoWhileTheSystemIsLightTurnsWindowsLightAtOnce) {
  kit::ThemeRegistry& registry = kit::theme();
  theme::load_all_themes(registry);
  os::sim::set_system_appearance(os::Appearance::Light);
  kit::BoxStyle style;
  style.background = kit::key("background");
  kit::Box window(style);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.resize(40, 30);
  window.show();
  kit::layout_tree(&window);

  // grab() paints the widget anew on each call, so no event loop has to run between a change and a
  // look. Pixel (20, 15) is the middle of 40 x 30, and QColor::name() writes lower case, hence
  // "#15140f" for #15140F.
  auto centre = [&] { return window.grab().toImage().pixelColor(20, 15).name().toStdString(); };
  theme::apply_theme("talvo-quorl", AppearanceMode::Dark, registry);
  EXPECT_EQ(centre(), "#15140f");
  theme::apply_theme("talvo-quorl", AppearanceMode::Auto, registry);
  EXPECT_EQ(centre(), "#fcfbf7");
  EXPECT_EQ(os::desktop().application.appearance(), std::nullopt);
  theme::apply_theme("gruvbox", AppearanceMode::Auto, registry);
  EXPECT_EQ(centre(), "#fbf1c7");

  // Sets the shared registry's mode to light; the two calls after it return the slots to the kit's
  // own sets. The loaded palettes stay registered.
  theme::apply_theme("talvo-quorl", AppearanceMode::Light, registry);
  registry.set_light_theme(kit::kDefaultLightName);
  registry.set_dark_theme(kit::kDefaultDarkName);
}

}  // namespace
}  // namespace tq
