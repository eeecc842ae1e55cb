#pragma once
// Shared by the kit's tests: the one QApplication (offscreen), and a text measure with a fixed
// advance per character so text geometry does not depend on the installed fonts.

#include <memory>

#include "kit/text_layout.h"

class QApplication;

namespace tq::test {

QApplication& kit_app();

// 0.55 of the font size for a character below U+0080, the font size for any other; lines are
// 1.25 font sizes high.
class FixedMetrics final : public kit::TextMetrics {
 public:
  float advance(std::string_view text, const kit::FontSpec& font) const override;
  float line_height(const kit::FontSpec& font) const override { return font.size * 1.25f; }
};

// Installs FixedMetrics for every Text while it lives.
class FixedMetricsScope {
 public:
  FixedMetricsScope();
  ~FixedMetricsScope();
};

}  // namespace tq::test
