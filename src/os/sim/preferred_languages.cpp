#include "os/preferred_languages.h"

#include <mutex>
#include <string_view>

#include "base/env.h"

namespace tq::os {
namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_scripted;

// A POSIX locale name ("zh_TW.UTF-8", "sr_RS@latin") as a language identifier ("zh-TW",
// "sr-RS"); the C locale names no language at all.
void append_identifier(std::vector<std::string>& out, std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return;
  std::string id(name);
  for (char& c : id) {
    if (c == '_') c = '-';
  }
  out.push_back(std::move(id));
}

// What a desktop session prefers: the LANGUAGE priority list when it names any language, else
// the one locale that governs messages.
std::vector<std::string> from_environment() {
  std::vector<std::string> out;
  if (auto list = base::env_text("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      append_identifier(out, rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    if (!out.empty()) return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = base::env_text(name);
    if (value && !value->empty()) {
      append_identifier(out, *value);
      break;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> preferred_languages() {
  std::lock_guard lock(g_mutex);
  if (g_scripted) return *g_scripted;
  return from_environment();
}

namespace sim {

void set_preferred_languages(std::optional<std::vector<std::string>> languages) {
  std::lock_guard lock(g_mutex);
  g_scripted = std::move(languages);
}

}  // namespace sim
}  // namespace tq::os
