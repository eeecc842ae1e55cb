#include "gallery.h"

#include <QVBoxLayout>
#include <QWidget>

#include "app/theme.h"
#include "kit/theme.h"

namespace tq::gallery {
namespace {

std::vector<Sample>& registry() {
  static std::vector<Sample> all;
  return all;
}

}  // namespace

bool add_sample(Sample sample) {
  registry().push_back(std::move(sample));
  return true;
}

const std::vector<Sample>& samples() { return registry(); }

void use_program_theme() {
  const theme::ThemePreset& preset = theme::PRESETS.front();
  kit::theme().set_light_theme(preset.light_theme);
  kit::theme().set_dark_theme(preset.dark_theme);
}

QWidget* in_window(QWidget* view) {
  // As the program's window system holds a view: an opaque window filled with its palette's
  // colour, the view filling it at every size.
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view);
  return window;
}

}  // namespace tq::gallery
