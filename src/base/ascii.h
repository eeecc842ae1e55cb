#pragma once
// ASCII case for the names the program compares (roles, application ids, log levels, locale
// codes, URL schemes, settings values): only A to Z change, whatever the process's locale, so a
// locale-aware rule never turns one name into another.

#include <string>
#include <string_view>

namespace tq::base {

char ascii_lower(char c);
std::string ascii_lowered(std::string_view s);
// Equal when lowered as above.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tq::base
