#include "os/interface_font.h"

namespace tq::os {

// Inter's metrics are close to the Mac's system font, which the windows' widths are drawn for.
// The CJK face is Noto Sans CJK in the region the language writes its characters in (a
// Japanese text keeps its Japanese glyph forms); WenQuanYi Micro Hei stands in where Noto is
// not installed. A family that is not installed is skipped by the font matching.
std::vector<std::string> interface_font_families(std::string_view language) {
  std::vector<std::string> families{"Inter"};
  if (language == "ja") {
    families.insert(families.end(), {"Noto Sans CJK JP", "Noto Sans CJK SC"});
  } else if (language.rfind("zh-Hant", 0) == 0) {
    families.insert(families.end(), {"Noto Sans CJK TC", "Noto Sans CJK SC"});
  } else {
    families.insert(families.end(), {"Noto Sans CJK SC", "Noto Sans CJK JP"});
  }
  families.push_back("WenQuanYi Micro Hei");
  return families;
}

}  // namespace tq::os
