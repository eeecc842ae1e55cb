/*
 * Copies environment values into owned strings; an unset name gives nullopt, while a set but empty
 * one gives an empty string.
 */
#include "base/env.h"

#include <cstdlib>

#include "base/utf8.h"

namespace tq::base {

std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_raw(name);
  if (!v || !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

}  // namespace tq::base
