#pragma once
// The user's preferred languages as the system lists them (Foundation's preferredLanguages):
// language identifiers such as "zh-Hant-TW", most preferred first. The interface language
// follows the first of them when the settings name none.

#include <optional>
#include <string>
#include <vector>

namespace tq::os {

// The user's preferred languages.
struct LanguagesPart {
  std::vector<std::string> (*preferred)();
};

}  // namespace tq::os

namespace tq::os::common {

// The list the session's own locale settings give, as gettext reads them: what a desktop
// without a list of its own answers (X11; the simulation while unscripted).
std::vector<std::string> session_languages();

}  // namespace tq::os::common

namespace tq::os::sim {

// Scripts the list the simulated desktop answers with; nullopt goes back to the list it derives
// from the session's own locale settings.
void set_preferred_languages(std::optional<std::vector<std::string>> languages);

}  // namespace tq::os::sim
