/*
 * Checks how a language code becomes one of the four locales, how a key becomes a text in the
 * current locale, and how placeholders in that text are filled. The current locale is state of the
 * whole process, so the tests that call text run init first, and the value from before any init is
 * kept in a constant. Expected texts come mainly from the table through stored, which keeps a
 * reworded translation from breaking tests that are about lookup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "i18n/translation_table.h"
#include "os/preferred_languages.h"

namespace tq {
namespace {

// Taken while the test program loads, before any test can have called init.
const std::pair<std::string, std::string> kAtProcessStart{std::string(i18n::current_locale()),
                                                          i18n::text("menu.window")};

// Scripts the system's preferred languages for one test.
class PreferredLanguages {
 public:
  explicit PreferredLanguages(std::vector<std::string> languages) {
    os::sim::set_preferred_languages(std::move(languages));
  }
  // Clears with nullopt because an empty list would itself be a scripted answer: a system with no
  // preferred language.
  ~PreferredLanguages() { os::sim::set_preferred_languages(std::nullopt); }
  // A copy's destructor would clear the script while the original is still in scope.
  PreferredLanguages(const PreferredLanguages&) = delete;
  PreferredLanguages& operator=(const PreferredLanguages&) = delete;
};

// The locale must be one the table stores and the key must exist, since the optional is
// dereferenced unchecked. The view points into the table, which outlives the call.
std::string_view stored(std::string_view locale, std::string_view key) {
  return *i18n::load_translations().lookup(locale, key);
}

TEST(LookupTest, BeforeInitTheLocaleIsEnglish) {
  EXPECT_EQ(kAtProcessStart.first, "en");
  EXPECT_EQ(kAtProcessStart.second, "Window");
}

TEST(LookupTest, NormalizeCodeMapsEveryCodeToOneOfTheFourLocales) {
  // A system that prefers Japanese tells "the system language" apart from the "zh-Hans" default.
  PreferredLanguages system({"ja-JP"});
  // An empty code takes the default without asking the system, while an unrecognised one takes the
  // system language, here "ja". "yue-Hant" is in the second group: Hant counts after zh, not by
  // itself.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "zh-Hans"},      {"zh-Hant", "zh-Hant"},
      {"ZH-TW", "zh-Hant"}, {"zh-HK", "zh-Hant"},
      {"zh-mo", "zh-Hant"}, {"zh-hant-tw", "zh-Hant"},
      {"zh", "zh-Hans"},    {"zh-CN", "zh-Hans"},
      {"zh-SG", "zh-Hans"}, {"zh-Hans", "zh-Hans"},
      {"en", "en"},         {"en-GB", "en"},
      {"EN-us", "en"},      {"ja-JP", "ja"},
      {"ja", "ja"},         {"fr", "ja"},
      {"x", "ja"},          {"Z", "ja"},
      {"yue-Hant", "ja"},   {"de-DE", "ja"},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(i18n::normalize_code(code), expected) << "\"" << code << "\"";
  }
  // Each locale code is its own normal form, so normalising twice changes nothing.
  for (auto code : i18n::kLocaleCodes) EXPECT_EQ(i18n::normalize_code(code), code);
}

TEST(LookupTest, DetectSystemLanguageLooksOnlyAtTheFirstPreferredLanguage) {
  // An unusable first entry is not skipped: {"de", "en"} gives the default, not "en", and so does
  // an empty string before "ja".
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"zh-Hant-TW"}, "zh-Hant"},
      {{"zh-Hans-CN"}, "zh-Hans"},
      {{"zh-TW"}, "zh-Hant"},
      {{"en-US"}, "en"},
      {{"EN"}, "en"},
      {{"ja-JP"}, "ja"},
      {{"de-DE"}, "zh-Hans"},
      {{"yue-Hant-HK"}, "zh-Hans"},
      {{}, "zh-Hans"},
      {{"de", "en"}, "zh-Hans"},
      {{"e", "en"}, "zh-Hans"},
      {{"", "ja"}, "zh-Hans"},
  };
  for (const auto& [languages, expected] : cases) {
    // Destroyed at the end of each pass, so one row's list cannot reach the next.
    PreferredLanguages system(languages);
    EXPECT_EQ(i18n::detect_system_language(), expected)
        << (languages.empty() ? std::string("(none)") : languages.front());
  }
}

TEST(LookupTest, InitSetsTheNormalisedCodeAndTextsFollowIt) {
  PreferredLanguages system({"en-US"});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ZH-tw", "zh-Hant"}, {"ja-JP", "ja"}, {"fr", "en"}, {"", "zh-Hans"}, {"en", "en"}};
  for (const auto& [code, expected] : cases) {
    i18n::init(code);
    EXPECT_EQ(i18n::current_locale(), expected) << code;
    EXPECT_EQ(i18n::text("menu.file"), stored(expected, "menu.file")) << code;
  }
  // The literal keeps this from being just a comparison of the table with itself.
  i18n::init("zh-Hant");
  EXPECT_EQ(i18n::text("menu.file"), "檔案");
}

TEST(LookupTest, NoKeyOfTheTableIsShownAsItselfInAnyLocale) {
  for (auto locale : i18n::kLocaleCodes) {
    i18n::init(locale);
    for (auto key : i18n::load_translations().keys()) {
      // text answers an unknown key with the key itself, so equality with the stored text shows
      // that the lookup succeeded.
      EXPECT_EQ(i18n::text(key), stored(locale, key)) << locale << " " << key;
    }
  }
}

TEST(LookupTest, FallbackCutsTheLocaleAtItsLastDashAndEndsInSimplifiedChinese) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zh-Hant-TW", "zh-Hant"},  // zh-Hant-TW, zh-Hant
      {"en-x-test", "en"},        // en-x-test, then en-x loses its "-x"
      {"ja-x-x-test", "ja"},      // every trailing "-x" goes
      {"fr-CA", "zh-Hans"},       // fr-CA, fr, then the fallback
      {"zh", "zh-Hans"},         {"en-", "en"}, {"", "zh-Hans"},
      {"EN-GB", "zh-Hans"},  // the chain compares codes exactly; it does not normalise
  };
  // "zh" is not a stored locale and has no dash to cut, so it goes straight to the fallback; "en-"
  // is cut at its dash and leaves "en".
  for (const auto& [locale, expected] : cases) {
    auto found = i18n::translate_with_fallback(locale, "settings.tab_general");
    ASSERT_TRUE(found) << locale;
    // The text handed out is the stored one itself.
    EXPECT_EQ(found->data(), stored(expected, "settings.tab_general").data()) << locale;
  }
}

TEST(LookupTest, AKeyNoLocaleHoldsIsShownAsTheKey) {
  i18n::init("ja");
  for (auto locale : {"en", "ja", "zh-Hans", "zh-Hant", "zh-Hant-TW", "fr"}) {
    // A miss is an empty optional at this level; text is what turns it into the key.
    EXPECT_FALSE(i18n::translate_with_fallback(locale, "hud.no_such_text")) << locale;
  }
  EXPECT_EQ(i18n::text("hud.no_such_text"), "hud.no_such_text");
  EXPECT_EQ(i18n::text("Menu.File"), "Menu.File");
  EXPECT_EQ(i18n::text("hud.no_such_text", {{"msg", "x"}}), "hud.no_such_text");
}

TEST(LookupTest, TextFillsThePlaceholdersItIsGiven) {
  i18n::init("en");
  EXPECT_EQ(i18n::text("settings.update_available_size", {{"version", "0.4.0"}}),
            "Version 0.4.0 is available (%{size} MB).");
  // Values are matched by name, so the order of the pairs need not follow the text.
  EXPECT_EQ(i18n::text("settings.update_available_size", {{"size", "12"}, {"version", "0.4.0"}}),
            "Version 0.4.0 is available (12 MB).");
  EXPECT_EQ(i18n::text("settings.downloading", {{"pct", "42"}}), "Downloading 42%");
  // An e-mail address that looks like a placeholder is inserted as it is, not filled again.
  EXPECT_EQ(i18n::text("common.signed_in_as", {{"email", "a%{email}b@example.com"}}),
            "Signed in: a%{email}b@example.com");
  // A value whose name the text lacks is ignored, and the placeholder without a value stays
  // visible.
  EXPECT_EQ(i18n::text("hud.speaking", {{"language", "Korean"}}), "Speaking %{lang}");
  EXPECT_EQ(i18n::text("settings.downloading"), "Downloading %{pct}%");
  i18n::init("ja");
  EXPECT_EQ(i18n::text("history.date_full", {{"y", "2026"}, {"m", "3"}, {"d", "5"}}),
            "2026年3月5日");
}

TEST(LookupTest, FillingIsOneLeftToRightPass) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // In "%{%{a}}" the first opener reaches the nearest brace and gives the unknown name "%{a", so
  // it is kept as text; the scan then still finds the inner "%{a}", giving "%{A}". Names are not
  // trimmed, so "%{ a}" does not match "a".
  const Case cases[] = {
      {"%{a}%{a}", "AA"},           {"%{a}%{b}", "AB"}, {"%{b}", "B"},    {"%{c}", "%{c}"},
      {"%{%{a}}", "%{A}"},          {"%{a", "%{a"},     {"100%", "100%"}, {"%{}", "%{}"},
      {"{a}%a%{ a}", "{a}%a%{ a}"}, {"%{a}%", "A%"},
  };
  for (const auto& c : cases) {
    // "a" is given twice, and the first value wins.
    EXPECT_EQ(i18n::fill_placeholders(c.text, {{"a", "A"}, {"b", "B"}, {"a", "second"}}),
              c.expected)
        << c.text;
  }
  EXPECT_EQ(i18n::fill_placeholders("%{a}", {{"a", "%{b}"}, {"b", "B"}}), "%{b}");
}

TEST(LookupTest, ReplacingTheLocaleWhileAnotherThreadReadsItNeverTears) {
  i18n::init("ja");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) i18n::init(i % 2 ? "ja" : "zh-Hant");
    done = true;
  });
  const auto ja = stored("ja", "menu.window");
  const auto hant = stored("zh-Hant", "menu.window");
  int reads = 0;
  std::string torn;
  // At least 100 reads are made even if the writer finishes first. The locale and the text are
  // checked separately, because an init may fall between the two calls and make them differ
  // rightly.
  while (torn.empty() && (!done || reads < 100)) {
    auto locale = i18n::current_locale();
    auto shown = i18n::text("menu.window");
    if (locale != "ja" && locale != "zh-Hant") torn = std::string(locale);
    if (shown != ja && shown != hant) torn = shown;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, "");
}

}  // namespace
}  // namespace tq
