#pragma once
// Every text the user sees comes from here: a dotted key looked up in the current interface
// language, with a fallback chain that ends in Simplified Chinese and the key itself when no
// locale holds it. The interface language is one process-wide value, read and replaced whole.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tq::i18n {

using Placeholder = std::pair<std::string_view, std::string_view>;

// The key's text in the current locale, with "%{name}" placeholders filled from `values`.
std::string text(std::string_view key, std::initializer_list<Placeholder> values = {});

// Fills the "%{name}" placeholders of an already looked-up text in one left-to-right pass:
// inserted values are not scanned again, and a placeholder with no given value stays as written.
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> values);

// The stored text itself (not a copy), tried for the locale, its shorter forms and "zh-Hans".
std::optional<std::string_view> translate_with_fallback(std::string_view locale,
                                                        std::string_view key);
// One of "en", "ja", "zh-Hans", "zh-Hant".
std::string_view normalize_code(std::string_view code);
std::string_view detect_system_language();
// Sets the current locale to normalize_code(code); safe from any thread.
void init(std::string_view code);
// "en" until init first runs; afterwards always one of the four codes.
std::string_view current_locale();

}  // namespace tq::i18n
