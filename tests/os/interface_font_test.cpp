/*
 * Checks the ordered font family list the installed desktop gives for a language tag, and then
 * that the machine has those fonts. The first test compares whole lists, so the order counts too;
 * the second starts the suite's Qt application before it asks the font database, which needs one.
 */
#include "os/interface_font.h"

#include "os/desktop.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include <string>
#include <vector>

#include "os_test_app.h"

namespace tq::os {
namespace {

using Families = std::vector<std::string>;

TEST(InterfaceFont, InterFirstThenTheCjkFaceOfTheLanguagesScript) {
  const struct {
    const char* language;
    Families families;
  } cases[] = {
      {"en", {"Inter", "Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"zh-Hans", {"Inter", "Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
      {"zh-Hant", {"Inter", "Noto Sans CJK TC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
      {"ja", {"Inter", "Noto Sans CJK JP", "Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
      {"", {"Inter", "Noto Sans CJK SC", "Noto Sans CJK JP", "WenQuanYi Micro Hei"}},
  };
  for (const auto& c : cases) {
    // An empty tag is a valid input and gets the same list as "en".
    EXPECT_EQ(desktop().interface_font.families(c.language), c.families) << c.language;
  }
}

// The setup installs them: without Inter the windows fall back to a much wider font, and their
// widths no longer hold.
TEST(InterfaceFont, EveryFamilyOfItIsInstalled) {
  test_support::os_app();
  for (const char* language : {"en", "ja", "zh-Hant"}) {
    for (const std::string& family : desktop().interface_font.families(language)) {
      EXPECT_TRUE(QFontDatabase::hasFamily(QString::fromStdString(family))) << family;
    }
  }
  // QFont keeps the name it was asked for; QFontInfo tells which font Qt matched, so a substitute
  // shows here.
  const QFont inter(QStringLiteral("Inter"));
  EXPECT_EQ(QFontInfo(inter).family(), QStringLiteral("Inter"));
}

}  // namespace
}  // namespace tq::os
