/*
 * Checks how theme sets given as JSON become the colours a widget would read, and how single
 * colour values are parsed and resolved. Text goes in through load_from_text, which yields the
 * names it registered or an error; a light and a dark slot are then pointed at sets by name, and
 * the mode, with the reported system appearance, picks the slot that color() reads. Sets must be
 * loaded before a slot can name them, since an unregistered name is refused. No registry is shared
 * between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/default_themes.h"
#include "kit/theme.h"

namespace tq::kit {
namespace {

// Two partial sets: whatever they leave out comes from the defaults of their mode.
constexpr const char* kPartial = R"({
  "name": "partial",
  "themes": [
    {"name": "Partial Light", "mode": "light",
     "colors": {"background": "#FCFBF7", "selection.background": "#16160F26"}},
    {"name": "Partial Dark", "mode": "dark", "colors": {"background": "#15140F"}}
  ]
})";

TEST(ThemeRegistry, HoldsTheCompleteDefaultSetsFromTheStart) {
  ThemeRegistry r;
  EXPECT_EQ(r.names(), (std::vector<std::string>{"Default Light", "Default Dark"}));
  const ThemeSet* light = r.find(kDefaultLightName);
  const ThemeSet* dark = r.find(kDefaultDarkName);
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(light->colors.size(), 87u);
  EXPECT_EQ(dark->colors.size(), 87u);
  // Checking one direction is enough: both sets have 87 keys, so if every light key is also in the
  // dark set, the keys are the same. A colour added to one default set has to be added to the
  // other, and the counts here raised with it.
  for (const auto& [k, v] : light->colors) EXPECT_TRUE(dark->colors.count(k)) << k;
  // Compares addresses: active() must refer to the registered set itself, and a new registry
  // starts on the light one.
  EXPECT_EQ(&r.active(), light);
  EXPECT_EQ(r.mono_font_family(), "monospace");
}

TEST(ThemeRegistry, LoadedSetsFallBackToTheDefaultsOfTheirMode) {
  ThemeRegistry r;
  auto loaded = r.load_from_text(kPartial);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), (std::vector<std::string>{"Partial Light", "Partial Dark"}));
  const ThemeSet& light = *r.find("Partial Light");
  const ThemeSet& dark = *r.find("Partial Dark");
  const ThemeSet& base_light = *r.find(kDefaultLightName);
  const ThemeSet& base_dark = *r.find(kDefaultDarkName);
  // Six digits mean opaque, so FF is appended; eight digits carry their own alpha, here 26.
  EXPECT_EQ(light.colors.at("background"), Rgba::hex(0xFCFBF7FF));
  EXPECT_EQ(light.colors.at("selection.background"), Rgba::hex(0x16160F26));
  EXPECT_EQ(light.colors.at("foreground"), base_light.colors.at("foreground"));
  EXPECT_EQ(dark.colors.at("foreground"), base_dark.colors.at("foreground"));
  // The dark set gives only its background, so the other 86 colours were filled in from Default
  // Dark.
  EXPECT_EQ(dark.colors.size(), 87u);
  EXPECT_EQ(dark.mode, Appearance::Dark);
}

TEST(ThemeRegistry, RejectsAFaultyDocumentWholeWithItsReason) {
  struct Case {
    const char* document;
    const char* reason;  // a part of the error text
  };
  const Case cases[] = {
      {R"({"name": "x", "themes": [{"name": "Good", "mode": "light", "colors": {}},
          {"name": "Bad", "mode": "dark", "colors": {"border": "#12345"}}]})",
       R"(theme "Bad": colour "border" has the invalid value "#12345")"},
      {R"({"name": "x", "themes": [{"name": "Bad", "mode": "light",
          "colors": {"border": "12345678"}}]})",
       R"(colour "border" has the invalid value "12345678")"},
      {R"({"name": "x", "themes": [{"name": "Bad", "mode": "light",
          "colors": {"border": "#GG0000"}}]})",
       R"(invalid value "#GG0000")"},
      {R"({"name": "x", "themes": [{"name": "Bad", "mode": "light", "colors": {"ring": 3}}]})",
       R"(colour "ring" has the invalid value 3)"},
      {R"({"name": "x", "themes": [{"name": "Bad", "mode": "dim", "colors": {}}]})",
       R"(theme "Bad" has the unknown mode "dim")"},
      {R"({"name": "x", "themes": [{"name": "Bad", "mode": "light"}]})",
       R"(theme "Bad" has no "colors" object)"},
      {R"({"name": "x", "themes": [{"mode": "light", "colors": {}}]})",
       R"(theme 0 has no "name" text)"},
      {R"({"name": "x"})", R"(no "themes" array)"},
      {R"({"themes": []})", R"(no "name" text)"},
      {R"([1, 2])", "not a JSON object"},
      {R"({"name": "x", "themes": [)", "not valid JSON"},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case, so that the count below cannot be changed by an earlier
    // document.
    ThemeRegistry r;
    auto loaded = r.load_from_text(c.document);
    ASSERT_FALSE(loaded.ok()) << c.document;
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos)
        << "error: " << loaded.error() << "\nwanted: " << c.reason;
    // The two are the built-in defaults. In the first case a valid "Good" precedes "Bad":
    // registering sets while still reading would leave three here.
    EXPECT_EQ(r.size(), 2u) << "nothing of a rejected document is registered";
  }
}

TEST(ThemeRegistry, ModesPickTheSlotAndSystemFollowsTheReportedAppearance) {
  ThemeRegistry r;
  ASSERT_TRUE(r.load_from_text(kPartial).ok());
  EXPECT_TRUE(r.set_light_theme("Partial Light"));
  EXPECT_TRUE(r.set_dark_theme("Partial Dark"));
  const Rgba light_bg = Rgba::hex(0xFCFBF7FF);
  const Rgba dark_bg = Rgba::hex(0x15140FFF);

  struct Step {
    ThemeMode mode;
    Appearance system;
    Rgba background;
  };
  // The fixed modes are paired with the opposite system appearance to show that they ignore it.
  // The last step goes back from System to Light while the system is still dark.
  const Step steps[] = {
      {ThemeMode::Light, Appearance::Dark, light_bg},
      {ThemeMode::Dark, Appearance::Light, dark_bg},
      {ThemeMode::System, Appearance::Light, light_bg},
      {ThemeMode::System, Appearance::Dark, dark_bg},
      {ThemeMode::Light, Appearance::Dark, light_bg},
  };
  for (const Step& s : steps) {
    // Reported before the mode changes: in the third step Light arrives while the mode is still
    // Dark, and must be remembered for the switch to System.
    r.set_system_appearance(s.system);
    r.set_mode(s.mode);
    EXPECT_EQ(r.color("background"), s.background);
  }

  // A name that is not registered leaves its slot as it was.
  EXPECT_FALSE(r.set_dark_theme("Catppuccin Mocha"));
  EXPECT_EQ(r.dark_theme().name, "Partial Dark");
  // An unknown key paints nothing through color(), while find_color() lets the caller tell it from
  // a colour that is really transparent.
  EXPECT_EQ(r.color("no.such.key"), Rgba::transparent());
  EXPECT_FALSE(r.find_color("no.such.key"));
}

TEST(ThemeRegistry, ReloadingASetReplacesItAlsoInTheSlotThatHoldsIt) {
  ThemeRegistry r;
  ASSERT_TRUE(r.load_from_text(kPartial).ok());
  ASSERT_TRUE(r.set_light_theme("Partial Light"));
  ASSERT_TRUE(r.load_from_text(R"({"name": "again", "themes": [{"name": "Partial Light",
      "mode": "light", "colors": {"background": "#000000"}}]})")
                  .ok());
  // The slot is not set again after the second load, so it must see the new set by itself.
  EXPECT_EQ(r.color("background"), Rgba::hex(0x000000FF));
  // Two defaults and two partial sets: the reloaded one took the place of its namesake and did not
  // become a fifth.
  EXPECT_EQ(r.size(), 4u);
}

TEST(ColorValue, ParsesSixOrEightHexDigitsAfterTheNumberSign) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> rgba;
  };
  // Seven and nine digits guard the lengths on either side of eight. "#00000000" is a valid colour
  // and must not be mistaken for a failed parse.
  const Case cases[] = {
      {"#FCFBF7", 0xFCFBF7FF},    {"#fcfbf7", 0xFCFBF7FF},      {"#12120C57", 0x12120C57},
      {"#00000000", 0x00000000},  {"#FFF", std::nullopt},       {"FCFBF7", std::nullopt},
      {"#FCFBF7F", std::nullopt}, {"#FCFBF7FFF", std::nullopt}, {"#FCFBFZ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_hex_color(c.text);
    // Stops the test on a mismatch, so that c.rgba surely holds a value where it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.rgba.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->to_hex(), *c.rgba) << c.text;
    }
  }
  EXPECT_EQ(format_hex_color(Rgba::hex(0x16160F26)), "#16160F26");
}

TEST(ColorValue, ThemeKeysResolveWhenUsedWithAlphaMultipliedOrReplaced) {
  ThemeRegistry r;
  ASSERT_TRUE(r.load_from_text(kPartial).ok());
  ASSERT_TRUE(r.set_light_theme("Partial Light"));
  // The key's own alpha is scaled: 0x26 is 38, and 38 / 255 × 0.5 is about 0.075. The comparison
  // is exact, so the expected value is computed in float too.
  EXPECT_EQ(Color::of("selection.background", 0.5f).resolve(r).a, (0x26 / 255.0f) * 0.5f);
  // Here the key's alpha of 26 is discarded, which is why the expected colour can start from an
  // opaque one.
  EXPECT_EQ(Color::with_alpha("selection.background", 0.6f).resolve(r),
            Rgba::hex(0x16160FFF).with_alpha(0.6f));
  EXPECT_EQ(Color(Rgba::black(0.45f)).resolve(r), Rgba::black(0.45f));
}

}  // namespace
}  // namespace tq::kit
