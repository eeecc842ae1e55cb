// The session's own languages, which a desktop without a list of its own answers with: the fuzz
// programs take this file alone, without any desktop.

#include "os/preferred_languages.h"

#include <string_view>

#include "base/env.h"

namespace tq::os::common {
namespace {

// The language of the C locale: a system always has a first language, and the one that plain
// locale speaks is English.
constexpr std::string_view kPlainLocaleLanguage = "en";

// A POSIX locale name ("zh_TW.UTF-8", "sr_RS@latin") as a language identifier ("zh-TW",
// "sr-RS"); nothing for the C locale ("C", "C.UTF-8", "POSIX"), which names no language.
std::optional<std::string> identifier_of(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string id(name);
  for (char& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

}  // namespace

// What a desktop session prefers, as gettext reads it: the locale that governs messages
// (LC_ALL, else LC_MESSAGES, else LANG; none set is the C locale), and while that is not the C
// locale, the LANGUAGE priority list ahead of it when the list names any language.
std::vector<std::string> session_languages() {
  std::optional<std::string> messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = base::env_text(name);
    if (value && !value->empty()) {
      messages = std::move(value);
      break;
    }
  }
  std::optional<std::string> locale = messages ? identifier_of(*messages) : std::nullopt;
  if (!locale) return {std::string(kPlainLocaleLanguage)};
  std::vector<std::string> out;
  if (auto list = base::env_text("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      if (auto id = identifier_of(rest.substr(0, colon))) out.push_back(std::move(*id));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  if (out.empty()) out.push_back(std::move(*locale));
  return out;
}

}  // namespace tq::os::common
