/*
 * Checks the translation table as data: complete in each locale, sorted, consistent in its
 * placeholders, and in the right script. Most tests walk the table's keys and look each one up by
 * locale, with helpers that extract placeholder names and decode characters for comparison. The
 * last tests pin exact lookup and the sharing of stored texts, which lookups elsewhere rely on
 * when they return views.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "i18n/translation_table.h"

namespace tq {
namespace {

using i18n::kLocaleCodes;
using i18n::load_translations;

// Names are kept in text order with repeats, so comparing two results also compares order:
// "%{y}/%{m}" gives y, m. An opener that is not closed ends the scan.
std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto i = text.find("%{"); i != std::string_view::npos; i = text.find("%{", i + 2)) {
    auto close = text.find('}', i);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(i + 2, close - i - 2));
  }
  return names;
}

// Decodes UTF-8 (already checked valid) into code points.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length, and the mask below keeps its payload bits. For E8 AE BE the
    // length is 3 and the mask 0x0F, so cp goes 0x8, 0x22E, 0x8BBE.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

TEST(TranslationTableTest, EveryKeyHasATextInEveryLocaleWithTheSamePlaceholders) {
  const auto& table = load_translations();
  // Adding or removing a key means changing this total and the count of its area in the next test.
  ASSERT_EQ(table.keys().size(), 292u);
  for (auto key : table.keys()) {
    SCOPED_TRACE(std::string(key));
    auto english = table.lookup("en", key);
    ASSERT_TRUE(english);
    for (auto locale : kLocaleCodes) {
      auto stored = table.lookup(locale, key);
      ASSERT_TRUE(stored) << locale;
      EXPECT_FALSE(stored->empty()) << locale;
      EXPECT_TRUE(base::utf8::is_valid(*stored)) << locale;
      // A name misspelt in one locale would get no value from the caller and be shown raw as
      // "%{...}".
      EXPECT_EQ(placeholder_names(*stored), placeholder_names(*english)) << locale;
      // Whatever the locale, a key of the table never falls back to being shown as itself.
      EXPECT_EQ(i18n::translate_with_fallback(locale, key), stored) << locale;
    }
  }
}

TEST(TranslationTableTest, KeysAreSortedWellFormedAndSplitIntoTheListedAreas) {
  const auto& table = load_translations();
  std::map<std::string, int> per_area;
  std::string_view previous;
  for (auto key : table.keys()) {
    // Strictly less, so duplicates fail as well as disorder. The empty start value makes an empty
    // first key fail too.
    EXPECT_LT(previous, key);
    previous = key;
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_."), std::string_view::npos) << key;
    auto dots = std::count(key.begin(), key.end(), '.');
    EXPECT_EQ(dots, key.starts_with("onboarding.step.") ? 2 : 1) << key;
    // The area is the part before the first dot: "settings.tab_general" counts towards "settings".
    ++per_area[std::string(key.substr(0, key.find('.')))];
  }
  const std::map<std::string, int> expected{
      {"appearance", 3}, {"card", 30},       {"cleanup", 2}, {"common", 18},   {"dict", 21},
      {"error", 7},      {"history", 18},    {"home", 20},   {"hud", 14},      {"key", 5},
      {"kind", 3},       {"lang", 7},        {"login", 8},   {"menu", 7},      {"menubar", 12},
      {"nav", 4},        {"onboarding", 44}, {"quota", 2},   {"settings", 57}, {"sidebar", 1},
      {"toast", 9}};
  EXPECT_EQ(per_area, expected);
}

// English keeps to ASCII and a few marks; Japanese and Chinese use full-width punctuation.
// Simplified and Traditional Chinese each stay in their own script: the pairs below are the
// same characters in the two scripts, and each side may only use its own form.
TEST(TranslationTableTest, EachLocaleKeepsToItsScriptAndPunctuation) {
  const std::u32string english_marks = U"—…→·✓✕";
  // Paired by position with the list below, 设 with 設. A character written alike in both scripts
  // must stay out, or neither side could use it. Japanese is not held to these lists, as it uses
  // forms from both, such as 断 and 語.
  const std::u32string simplified =
      U"设说语录词开关这为们时间发个动网络请复击点输键连线断务应响试败无该认识别权监听写历记条后于"
      U"启览储态确误册际验资讯";
  const std::u32string traditional =
      U"設說語錄詞開關這為們時間發個動網絡請複擊點輸鍵連線斷務應響試敗無該認識別權監聽寫歷記條後於"
      U"啟覽儲態確誤冊際驗資訊";
  // Catches a character added to one list without its partner.
  ASSERT_EQ(simplified.size(), traditional.size());
  const auto& table = load_translations();
  for (auto key : table.keys()) {
    SCOPED_TRACE(std::string(key));
    for (char32_t c : code_points(*table.lookup("en", key))) {
      // The range leaves out control characters, so a tab or line break in an English text fails.
      EXPECT_TRUE((c >= 0x20 && c < 0x7F) || english_marks.find(c) != std::u32string::npos)
          << "en has U+" << std::hex << static_cast<unsigned>(c);
    }
    for (auto locale : {"ja", "zh-Hans", "zh-Hant"}) {
      auto stored = *table.lookup(locale, key);
      // A byte search is enough here: the bytes of multi-byte UTF-8 characters are all 0x80 or
      // above and cannot match these ASCII marks.
      EXPECT_EQ(stored.find_first_of(",:;()!?\""), std::string_view::npos) << locale;
    }
    EXPECT_EQ(table.lookup("ja", key)->find("，"), std::string_view::npos);
    for (char32_t c : code_points(*table.lookup("zh-Hans", key))) {
      EXPECT_EQ(traditional.find(c), std::u32string::npos)
          << "zh-Hans has traditional U+" << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : code_points(*table.lookup("zh-Hant", key))) {
      EXPECT_EQ(simplified.find(c), std::u32string::npos)
          << "zh-Hant has simplified U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

struct StoredRow {
  std::string_view key;
  std::string_view locale;
  std::string_view text;
};

TEST(TranslationTableTest, StoredTextsMatchTheProductsWordingByteForByte) {
  // Written out by hand, so a deliberate change of one of these wordings has to be made here too.
  const StoredRow rows[] = {
      {"settings.downloading", "en", "Downloading %{pct}%"},
      {"settings.downloading", "ja", "ダウンロード中 %{pct}%"},
      {"settings.downloading", "zh-Hans", "下载中 %{pct}%"},
      {"settings.downloading", "zh-Hant", "下載中 %{pct}%"},
      {"history.date_full", "en", "%{y}/%{m}/%{d}"},
      {"history.date_full", "ja", "%{y}年%{m}月%{d}日"},
      {"history.date_full", "zh-Hans", "%{y} 年 %{m} 月 %{d} 日"},
      {"history.date_full", "zh-Hant", "%{y} 年 %{m} 月 %{d} 日"},
      {"onboarding.signed_in_desc", "en", "%{email} · Click \"Next\" to continue."},
      {"onboarding.signed_in_desc", "zh-Hant", "%{email} · 點按「下一步」繼續。"},
      {"card.err_im_body", "ja",
       "「システム設定 → プライバシーとセキュリティ → 入力監視」で Talvo Quorl "
       "を許可すると、ショートカットを使えます。"},
      {"common.signed_in_as", "ja", "ログイン中：%{email}"},
      {"cleanup.llm", "zh-Hans", "AI 精修（准）"},
      {"error.network", "zh-Hant", "網路錯誤：%{msg}"},
      {"home.duration_hm", "en", "h %{m}m"},
      {"settings.row_receipt", "ja", "受信の確認"},
      {"menu.minimize", "zh-Hant", "縮到最小"},
  };
  const auto& table = load_translations();
  for (const auto& row : rows) {
    // Compares the optional itself, so a missing text is reported as a mismatch instead of being
    // dereferenced.
    EXPECT_EQ(table.lookup(row.locale, row.key), row.text) << row.key << " " << row.locale;
  }
}

TEST(TranslationTableTest, KeysAndLocalesAreComparedByteForByte) {
  const auto& table = load_translations();
  ASSERT_TRUE(table.lookup("en", "menu.file"));
  EXPECT_FALSE(table.lookup("en", "Menu.file"));
  EXPECT_FALSE(table.lookup("en", "menu.File"));
  EXPECT_FALSE(table.lookup("en", "menu.file "));
  // lookup neither normalises nor falls back: "EN" and "zh" miss here, though normalize_code would
  // accept both.
  EXPECT_FALSE(table.lookup("EN", "menu.file"));
  EXPECT_FALSE(table.lookup("zh-hans", "menu.file"));
  EXPECT_FALSE(table.lookup("zh", "menu.file"));
}

TEST(TranslationTableTest, TheTableIsOneObjectWhoseTextsAreHandedOutWithoutCopies) {
  const auto& table = load_translations();
  EXPECT_EQ(&table, &load_translations());
  auto first = table.lookup("ja", "menu.window");
  auto again = table.lookup("ja", "menu.window");
  ASSERT_TRUE(first && again);
  // Compares addresses, not characters, so an equal copy would fail.
  EXPECT_EQ(first->data(), again->data());
  // "ja-JP" is not stored, so it is cut to "ja" and reaches the same text.
  EXPECT_EQ(i18n::translate_with_fallback("ja-JP", "menu.window")->data(), first->data());
}

}  // namespace
}  // namespace tq
