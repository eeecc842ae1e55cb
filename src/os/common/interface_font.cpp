#include "os/interface_font.h"

namespace tq::os::common {

// Inter's metrics are close to the Mac's system font, which the windows' widths are drawn for.
// The CJK face is Noto Sans CJK in the region the language writes its characters in (a
// Japanese text keeps its Japanese glyph forms); WenQuanYi Micro Hei stands in where Noto is
// not installed. A family that is not installed is skipped by the font matching.
std::vector<std::string> inter_font_families(std::string_view language) {
  if (language == "ja")
    return {"Inter", "Noto Sans CJK JP", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  if (language.rfind("zh-Hant", 0) == 0)
    return {"Inter", "Noto Sans CJK TC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  return {"Inter", "Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"};
}

}  // namespace tq::os::common
