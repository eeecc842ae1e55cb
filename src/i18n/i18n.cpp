/*
 * Turns a key into the text to show in the current interface language. text() reads the
 * process-wide locale index, translate_with_fallback() searches the table from that locale through
 * its shorter forms to kFallbackLocale, and fill_placeholders() puts the caller's values in.
 * init() replaces the index with the one normalize_code() settles on, which consults the system's
 * preferred languages when the requested code names no known family.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "base/ascii.h"
#include "i18n/translation_table.h"
#include "os/desktop.h"
#include "os/preferred_languages.h"

namespace tq::i18n {
namespace {

constexpr std::size_t kEnglish = 0;
static_assert(kLocaleCodes[kEnglish] == "en");

// An index into kLocaleCodes, so a reader always sees one whole code, never half of a change.
std::atomic<std::size_t> g_current{kEnglish};

// An unknown code would give kLocaleCodes.size(), one past the last index. init() passes only
// results of normalize_code(), which are always members of the array.
std::size_t index_of(std::string_view code) {
  return static_cast<std::size_t>(std::ranges::find(kLocaleCodes, code) - kLocaleCodes.begin());
}

// The language family rules shared by normalize_code and detect_system_language. Only the first
// two letters decide the family, so "yue-Hant-HK" is no Chinese here.
std::optional<std::string_view> family_of(std::string_view lower) {
  if (lower.starts_with("zh")) {
    // "zh-hant-cn" and "zh-hk" match a mark and give "zh-Hant"; a bare "zh" or "zh-cn" matches
    // none and gives "zh-Hans".
    for (std::string_view mark : {"hant", "-tw", "-hk", "-mo"}) {
      if (lower.find(mark) != std::string_view::npos) return kLocaleCodes[3];
    }
    return kLocaleCodes[2];
  }
  if (lower.starts_with("ja")) return kLocaleCodes[1];
  if (lower.starts_with("en")) return kLocaleCodes[0];
  return std::nullopt;
}

}  // namespace

std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        // For "%{n} left", i is 0 and close is 3, so the name is the one character at 2 and
        // scanning resumes at 4.
        auto name = text.substr(i + 2, close - i - 2);
        auto given = std::ranges::find(values, name, &Placeholder::first);
        if (given != values.end()) {
          out += given->second;
          i = close + 1;
          continue;
        }
      }
    }
    // An unknown name also lands here and gives up just its "%", so in "%{a %{b}" the inner "%{b}"
    // is still found and filled.
    out += text[i];
    ++i;
  }
  return out;
}

std::string text(std::string_view key, std::initializer_list<Placeholder> values) {
  auto found = translate_with_fallback(current_locale(), key);
  std::string_view stored = found ? *found : key;
  if (values.size() == 0) return std::string(stored);
  return fill_placeholders(stored, values);
}

std::optional<std::string_view> translate_with_fallback(std::string_view locale,
                                                        std::string_view key) {
  const auto& table = load_translations();
  if (auto found = table.lookup(locale, key)) return found;
  std::string_view candidate = locale;
  // Each round cuts at the last dash: "zh-Hant-HK" is followed by "zh-Hant", then "zh". A code
  // without a dash goes straight to the fallback locale.
  for (auto dash = candidate.rfind('-'); dash != std::string_view::npos;
       dash = candidate.rfind('-')) {
    candidate = candidate.substr(0, dash);
    // A private-use singleton left at the end ("en-x" from "en-x-test") is no locale of its own.
    while (candidate.ends_with("-x")) candidate.remove_suffix(2);
    if (auto found = table.lookup(candidate, key)) return found;
  }
  return table.lookup(kFallbackLocale, key);
}

std::string_view normalize_code(std::string_view code) {
  if (code.empty()) return kFallbackLocale;
  auto lower = base::ascii_lowered(code);
  if (lower.size() == 1) return detect_system_language();
  if (auto family = family_of(lower)) return *family;
  return detect_system_language();
}

std::string_view detect_system_language() {
  auto languages = os::desktop().languages.preferred();
  if (languages.empty()) return kFallbackLocale;
  // Only the first preferred language counts: "fr" ahead of "en" gives the fallback locale, not
  // English.
  auto lower = base::ascii_lowered(languages.front());
  if (lower.size() <= 1) return kFallbackLocale;
  return family_of(lower).value_or(kFallbackLocale);
}

void init(std::string_view code) { g_current.store(index_of(normalize_code(code))); }

std::string_view current_locale() { return kLocaleCodes[g_current.load()]; }

}  // namespace tq::i18n
