#pragma once
// Text put into XML or HTML that the program writes (a launch agent's property list, the page
// that sends the browser on to the sign-in page).

#include <string>
#include <string_view>

namespace tq::base {

// The characters markup gives a meaning to, escaped, so that any text stays one string of text
// in an element or a quoted attribute.
inline std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tq::base
