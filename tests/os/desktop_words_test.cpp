// The words of a Linux desktop: the key labels by the names its keyboards give them, a chord with
// a plus between its keys, and its own texts in place of those that name a Mac, each in all four
// languages with the placeholders of the text it stands for. The simulation keeps a Mac's.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/key_set.h"
#include "i18n/i18n.h"
#include "i18n/translation_table.h"
#include "os/desktop.h"
#include "os/desktop_words.h"
#include "os/sim/desktop.h"
#include "os/x11/parts.h"
#include "support/linux_words.h"

namespace tq::os {
namespace {

using config::keycode_label;
using config::KeySet;

// The simulation with a Linux desktop's words, for the test's lifetime; the simulation alone
// after it, and the language it found.
class LinuxWords : public ::testing::Test {
 protected:
  LinuxWords() : language_(i18n::current_locale()) {}
  ~LinuxWords() override { i18n::init(language_); }

 private:
  std::string language_;
  test::LinuxWords words_;
};

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto i = text.find("%{"); i != std::string_view::npos; i = text.find("%{", i + 2)) {
    const auto close = text.find('}', i);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(i + 2, close - i - 2));
  }
  return names;
}

TEST_F(LinuxWords, ModifiersAreNamedWithTheirSideInEachLanguage) {
  struct Case {
    std::uint16_t code;
    const char* en;
    const char* zh;  // Simplified and Traditional Chinese, and Japanese, write the side alike
  };
  const Case cases[] = {
      {54, "Right Super", "右 Super"},
      {55, "Left Super", "左 Super"},
      {56, "Left Shift", "左 Shift"},
      {60, "Right Shift", "右 Shift"},
      {58, "Left Alt", "左 Alt"},
      {61, "Right Alt", "右 Alt"},
      {59, "Left Ctrl", "左 Ctrl"},
      {62, "Right Ctrl", "右 Ctrl"},
      {63, "Menu", "Menu"},
  };
  for (const char* language : {"en", "zh-Hans", "zh-Hant", "ja"}) {
    i18n::init(language);
    for (const Case& c : cases) {
      EXPECT_EQ(keycode_label(c.code), std::string_view(language) == "en" ? c.en : c.zh)
          << language << " " << c.code;
    }
  }
}

TEST_F(LinuxWords, NamedKeysTakeTheirLinuxNamesAndTheRestStayAsOnAMac) {
  struct Case {
    std::uint16_t code;
    const char* label;
  };
  const Case cases[] = {
      // The named keys, by the Mac's code of the key in the same place.
      {36, "Return"},
      {48, "Tab"},
      {49, "Space"},
      {51, "BackSpace"},
      {53, "Escape"},
      {117, "Delete"},
      {115, "Home"},
      {119, "End"},
      {116, "Page Up"},
      {121, "Page Down"},
      // The arrows, letters, digits, punctuation and function keys as everywhere.
      {123, "←"},
      {124, "→"},
      {125, "↓"},
      {126, "↑"},
      {0, "A"},
      {40, "K"},
      {29, "0"},
      {25, "9"},
      {42, "\\"},
      {50, "`"},
      {122, "F1"},
      {90, "F20"},
  };
  for (const char* language : {"en", "zh-Hans", "zh-Hant", "ja"}) {
    i18n::init(language);
    for (const Case& c : cases) EXPECT_EQ(keycode_label(c.code), c.label) << language << c.code;
  }
  // A key without a name of its own is the language's unknown key, as on a Mac.
  i18n::init("en");
  EXPECT_EQ(keycode_label(57), "Key 57");
  i18n::init("zh-Hans");
  EXPECT_EQ(keycode_label(57), "键57");
}

TEST_F(LinuxWords, AChordJoinsItsKeysWithAPlusInTheirLabelOrder) {
  i18n::init("en");
  const KeySet correction = KeySet::from_codes({61, 54});
  EXPECT_EQ(correction.labels(), (std::vector<std::string>{"Right Super", "Right Alt"}));
  EXPECT_EQ(correction.label(), "Right Super + Right Alt");
  EXPECT_EQ(KeySet::from_codes({40, 55, 56}).label(), "Left Super + Left Shift + K");
  EXPECT_EQ(KeySet::from_codes({54}).label(), "Right Super");
  EXPECT_EQ(KeySet().label(), "");
  i18n::init("zh-Hans");
  EXPECT_EQ(correction.label(), "右 Super + 右 Alt");
}

TEST_F(LinuxWords, EachTextNamingAMacHasOneOfItsOwnInEveryLanguage) {
  const auto& table = i18n::load_translations();
  const auto pairs = x11::words_text_keys();
  ASSERT_FALSE(pairs.empty());
  for (const x11::TextKeyPair& pair : pairs) {
    SCOPED_TRACE(std::string(pair.mac));
    EXPECT_EQ(desktop().words.text_key(pair.mac), pair.here);
    EXPECT_NE(pair.mac, pair.here);
    for (std::string_view locale : i18n::kLocaleCodes) {
      const auto mac = table.lookup(locale, pair.mac);
      const auto here = table.lookup(locale, pair.here);
      ASSERT_TRUE(mac) << locale;
      ASSERT_TRUE(here) << locale;
      EXPECT_NE(*here, *mac) << locale;
      EXPECT_EQ(placeholder_names(*here), placeholder_names(*mac)) << locale;
    }
    // Nothing of a Mac's is named in the desktop's own text.
    const std::string_view english = *table.lookup("en", pair.here);
    EXPECT_EQ(english.find("Mac"), std::string_view::npos) << english;
    EXPECT_EQ(english.find("System Settings"), std::string_view::npos) << english;
  }
  // The texts that name no Mac stay as they are.
  EXPECT_EQ(desktop().words.text_key("home.headline"), "home.headline");
  EXPECT_EQ(desktop().words.text_key("no.such_key"), "no.such_key");
}

TEST(SimulatedWords, TheSimulationKeepsAMacsLabelsAndTexts) {
  install_desktop(sim::simulated_desktop());
  const std::string language(i18n::current_locale());
  i18n::init("en");
  EXPECT_EQ(keycode_label(54), "R⌘");
  EXPECT_EQ(keycode_label(63), "fn");
  EXPECT_EQ(keycode_label(36), "⏎");
  EXPECT_EQ(KeySet::from_codes({54, 61}).label(), "R⌘R⌥");
  for (const x11::TextKeyPair& pair : x11::words_text_keys()) {
    EXPECT_EQ(desktop().words.text_key(pair.mac), pair.mac);
  }
  EXPECT_EQ(desktop().words.chord_separator(), "");
  i18n::init(language);
}

}  // namespace
}  // namespace tq::os
