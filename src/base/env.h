#pragma once
// Reading the environment: raw bytes where a path is meant (HOME), checked UTF-8 where text is
// meant (endpoint overrides, NO_COLOR): a value that is not valid UTF-8 counts as not set.

#include <optional>
#include <string>

namespace tq::base {

std::optional<std::string> env_raw(const char* name);
std::optional<std::string> env_text(const char* name);

}  // namespace tq::base
