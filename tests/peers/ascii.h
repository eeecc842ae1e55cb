#pragma once
// Text comparison the peers share.

#include <cstddef>
#include <string_view>

namespace tq::peers {

// Equal but for the case of ASCII letters: HTTP header names, the dictionary's terms.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace tq::peers
