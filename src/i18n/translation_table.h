#pragma once
// The translation table: the text of every text key in the four interface locales, compiled into
// the program. It is never changed, and every text it hands out lives as long as the process.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tq::i18n {

inline constexpr std::array<std::string_view, 4> kLocaleCodes{"en", "ja", "zh-Hans", "zh-Hant"};
// The locale that ends every fallback chain.
inline constexpr std::string_view kFallbackLocale = "zh-Hans";

class TranslationTable {
 public:
  TranslationTable();

  // The stored text of (locale, key); locale and key are compared byte for byte.
  std::optional<std::string_view> lookup(std::string_view locale, std::string_view key) const;
  // Every key, in ascending byte order.
  std::span<const std::string_view> keys() const { return keys_; }

 private:
  std::span<const std::string_view> keys_;
  std::array<std::span<const std::string_view>, kLocaleCodes.size()> texts_;
};

// The one table of the process, made on first use from any thread.
const TranslationTable& load_translations();

}  // namespace tq::i18n
