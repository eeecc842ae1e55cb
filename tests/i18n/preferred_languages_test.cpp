/*
 * Checks where the simulated desktop gets the list of preferred languages: from a scripted list if
 * one is set, otherwise from the locale environment variables. The script is shared by the whole
 * process and hides the environment, so the first test clears it before reading anything.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/preferred_languages.h"
#include "support/temp_home.h"

namespace tq {
namespace {

// nullopt leaves the variable unset, which is a different case from setting it to "".
struct EnvCase {
  std::optional<std::string> language, lc_all, lc_messages, lang;
  std::vector<std::string> expected;
};

void apply(test::EnvGuard& env, const char* name, const std::optional<std::string>& value) {
  if (value) {
    env.set(name, *value);
  } else {
    // Unset explicitly, so that a value from the shell running the tests cannot decide the case.
    env.unset(name);
  }
}

TEST(PreferredLanguagesTest, TheSimulatedDesktopDerivesTheListFromTheLocaleEnvironment) {
  os::sim::set_preferred_languages(std::nullopt);
  const std::nullopt_t none = std::nullopt;
  // LC_ALL outranks LC_MESSAGES, which outranks LANG, and an empty value counts as unset. LANGUAGE
  // replaces the result unless that locale is C. "sr_RS.UTF-8@latin" loses all from the dot on and
  // swaps its underscore for a dash: "sr-RS".
  const EnvCase cases[] = {
      {"zh_TW.UTF-8:en_US:ja", "de_DE.UTF-8", none, "fr_FR.UTF-8", {"zh-TW", "en-US", "ja"}},
      {"", none, none, "de_DE.UTF-8", {"de-DE"}},
      {"C", none, none, "ja_JP.UTF-8", {"ja-JP"}},
      {none, "", "ja_JP.eucJP", "en_US.UTF-8", {"ja-JP"}},
      {none, "sr_RS.UTF-8@latin", "ja_JP", none, {"sr-RS"}},
      {none, none, none, "zh_Hant_HK", {"zh-Hant-HK"}},
      // The C locale speaks English, and gettext reads no LANGUAGE list under it.
      {none, none, none, "C.UTF-8", {"en"}},
      {none, none, "POSIX", "en_US.UTF-8", {"en"}},
      {none, none, none, none, {"en"}},
      {"ja_JP:zh_TW", none, none, "C", {"en"}},
      {"ja_JP:zh_TW", none, none, none, {"en"}},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    apply(env, "LANGUAGE", c.language);
    apply(env, "LC_ALL", c.lc_all);
    apply(env, "LC_MESSAGES", c.lc_messages);
    apply(env, "LANG", c.lang);
    EXPECT_EQ(os::desktop().languages.preferred(), c.expected)
        << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " "
        << c.lc_messages.value_or("-") << " " << c.lang.value_or("-");
  }
}

TEST(PreferredLanguagesTest, AScriptedListWinsUntilItIsCleared) {
  test::EnvGuard env;
  env.unset("LANGUAGE");
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.set("LANG", "zh_TW.UTF-8");
  os::sim::set_preferred_languages(std::vector<std::string>{"en-GB", "ja-JP"});
  EXPECT_EQ(os::desktop().languages.preferred(), (std::vector<std::string>{"en-GB", "ja-JP"}));
  EXPECT_EQ(i18n::detect_system_language(), "en");
  os::sim::set_preferred_languages(std::nullopt);
  EXPECT_EQ(os::desktop().languages.preferred(), (std::vector<std::string>{"zh-TW"}));
  // The whole path: "zh_TW.UTF-8" becomes "zh-TW", which is detected as "zh-Hant".
  EXPECT_EQ(i18n::detect_system_language(), "zh-Hant");
}

}  // namespace
}  // namespace tq
