#pragma once
// The hint pill above the capsule: one line of text (a receipt of the words heard so far, or the
// controller's standing hint) in the capsule's palette, and the small window that holds it.

#include <string>

#include "base/executor.h"
#include "capsule/capsule_paint.h"
#include "kit/view.h"

namespace tq::capsule_window {

struct HintColors {
  kit::Rgba fill;
  kit::Rgba text;
  kit::Rgba border;
  friend bool operator==(const HintColors&, const HintColors&) = default;
};
HintColors hint_colors(config::AppearanceMode appearance, bool window_dark);

class HintView final : public kit::View {
 public:
  HintView(base::Executor& executor, std::string text, config::AppearanceMode appearance,
           QWidget* parent = nullptr);
  const std::string& text() const { return text_; }
  void set_text(std::string text);

 protected:
  void render() override;

 private:
  std::string text_;
  config::AppearanceMode appearance_;
};

}  // namespace tq::capsule_window
