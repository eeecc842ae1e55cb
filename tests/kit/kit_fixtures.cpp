/*
 * Measures text by walking UTF-8 lead bytes and installs that measure for the life of a scope
 * object.
 */
#include "kit_fixtures.h"

#include "kit/text.h"
#include "support/offscreen_app.h"

namespace tq::test {

QApplication& kit_app() { return offscreen_app<kBareApp>("tests_kit"); }

float FixedMetrics::advance(std::string_view text, const kit::FontSpec& font) const {
  float w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    w += lead < 0x80 ? 0.55f * font.size : font.size;
    // A three-byte character is stepped over whole and counted once.
    i += n;
  }
  return w;
}

FixedMetricsScope::FixedMetricsScope() { kit::set_text_metrics(std::make_shared<FixedMetrics>()); }
// Sets null, not the earlier measure, so scopes must not nest.
FixedMetricsScope::~FixedMetricsScope() { kit::set_text_metrics(nullptr); }

}  // namespace tq::test
