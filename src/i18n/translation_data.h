#pragma once
// The rows of the translation table, generated at build time from locales/*.json: the keys in
// ascending byte order, and for each locale of kLocaleCodes its texts in the same order.

#include <cstddef>
#include <span>
#include <string_view>

namespace tq::i18n::rows {

std::span<const std::string_view> keys();
// `locale` is an index into kLocaleCodes; texts(locale)[i] is the text of keys()[i].
std::span<const std::string_view> texts(std::size_t locale);

}  // namespace tq::i18n::rows
