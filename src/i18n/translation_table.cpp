/*
 * Finds the locale's position in kLocaleCodes and the key's position in the sorted keys, then
 * reads the text at that pair from the generated rows, which both share the same order.
 */
#include "i18n/translation_table.h"

#include <algorithm>

#include "i18n/translation_data.h"

namespace tq::i18n {

TranslationTable::TranslationTable() : keys_(rows::keys()) {
  for (std::size_t i = 0; i < texts_.size(); ++i) texts_[i] = rows::texts(i);
}

std::optional<std::string_view> TranslationTable::lookup(std::string_view locale,
                                                         std::string_view key) const {
  auto code = std::ranges::find(kLocaleCodes, locale);
  if (code == kLocaleCodes.end()) return std::nullopt;
  auto found = std::ranges::lower_bound(keys_, key);
  // lower_bound stops at the first key not less than the wanted one, so equality still has to be
  // checked.
  if (found == keys_.end() || *found != key) return std::nullopt;
  return texts_[code - kLocaleCodes.begin()][found - keys_.begin()];
}

const TranslationTable& load_translations() {
  static const TranslationTable table;
  return table;
}

}  // namespace tq::i18n
