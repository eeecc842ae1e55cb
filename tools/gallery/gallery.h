#pragma once
// The gallery's registry of named samples. Each sample builds one widget (a kit sample, a window,
// page, card or capsule face) for a theme appearance and a language; the gallery renders every
// sample in light and dark, English and Chinese (and Japanese where a sample asks), at its size
// and at its window's minimum size, to PNG; a sample that shows a key's label or a text a Linux
// desktop words otherwise also with that desktop's words, in English and Chinese. A source file
// adds its samples with a namespace-scope `add_sample` call.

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
  // "en", "zh-Hans" or "ja".
  std::string locale;
  // Drawn with a Linux desktop's words (its key names, "this computer") instead of a Mac's.
  bool linux_words = false;

  bool chinese() const { return locale.rfind("zh", 0) == 0; }
  // The text of the language in force (English for Japanese).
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
  // The window's minimum size, when it is smaller: the sample is rendered at both sizes, and
  // checked at widths in between.
  int min_width = 0;
  int min_height = 0;
  // Rendered in Japanese as well.
  bool japanese = false;
  // Rendered with a Linux desktop's words as well: the sample shows a key's label or a text
  // such a desktop words otherwise.
  bool linux_words = false;
};

// The program's own theme (its default preset) in the registry's slots, as start-up sets it: for
// samples of the program's windows. The gallery starts every sample in the kit's own slots, so a
// sample that draws the program's windows asks for its theme.
void use_program_theme();

// `view` in a top-level window as the program opens one, so what shows around a rounded view is
// what a person sees there.
QWidget* in_window(QWidget* view);

// Always true, so a source file can register at namespace scope.
bool add_sample(Sample sample);
const std::vector<Sample>& samples();

}  // namespace tq::gallery
