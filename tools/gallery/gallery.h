#pragma once
// The gallery's registry of named samples. Each sample builds one widget (a kit sample, and as
// later work adds them, a window, page, card or capsule face) for a theme appearance and a
// language; the gallery renders every sample in light and dark, English and Chinese, to PNG.
// A source file adds its samples with a namespace-scope `add_sample` call.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "kit/theme.h"

class QWidget;

namespace tq::gallery {

struct SampleContext {
  base::Executor& executor;
  kit::Appearance appearance;
  // "en" or "zh-Hans".
  std::string locale;

  bool chinese() const { return locale.rfind("zh", 0) == 0; }
  // The text of the language in force.
  std::string text(std::string_view en, std::string_view zh) const {
    return std::string(chinese() ? zh : en);
  }
};

struct Sample {
  std::string name;  // the file name's first part: lower case and dashes
  int width = 640;
  int height = 480;
  // A new top-level widget; the gallery shows it off screen, renders and deletes it.
  std::function<QWidget*(const SampleContext&)> build;
};

// Always true, so a source file can register at namespace scope.
bool add_sample(Sample sample);
const std::vector<Sample>& samples();

}  // namespace tq::gallery
