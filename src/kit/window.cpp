#include "kit/window.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <string>
#include <utility>

#include "kit/theme.h"

namespace tq::kit {
namespace {

// The theme key a prepared opaque window is filled with.
constexpr const char* kBackgroundProperty = "tq_kit_window_background";

std::function<bool()>& composition_check() {
  static auto* check = new std::function<bool()>();
  return *check;
}

QColor opaque_color(std::string_view key) {
  const Rgba c = theme().color(key);
  // A colour with alpha over nothing would be drawn over black: the window shows it opaque.
  return QColor::fromRgbF(c.r, c.g, c.b, 1.0f);
}

void fill(QWidget* window, std::string_view key) {
  window->setProperty(kBackgroundProperty, QString::fromUtf8(key.data(), key.size()));
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, opaque_color(key));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
}

std::atomic<bool>& unfocused_unmanaged() {
  static std::atomic<bool> unmanaged{false};
  return unmanaged;
}

}  // namespace

void set_unfocused_windows_unmanaged(bool unmanaged) { unfocused_unmanaged() = unmanaged; }

void keep_unfocused(QWidget* window) {
  if (unfocused_unmanaged()) window->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
}

void set_composition_check(std::function<bool()> composes) {
  composition_check() = std::move(composes);
}

bool display_composes() {
  const auto& check = composition_check();
  return !check || check();
}

bool prepare_frameless_window(QWidget* window, std::string_view background_key) {
  const bool translucent = display_composes();
  window->setAttribute(Qt::WA_TranslucentBackground, translucent);
  if (translucent) {
    window->setProperty(kBackgroundProperty, QVariant());
    window->setAutoFillBackground(false);
  } else {
    // An opaque window repaints what lies under its children itself.
    window->setAttribute(Qt::WA_NoSystemBackground, false);
    fill(window, background_key);
  }
  return translucent;
}

void prepare_framed_window(QWidget* window) { fill(window, "background"); }

void refresh_window_backgrounds() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const QVariant key = window->property(kBackgroundProperty);
    if (!key.isValid() || window->testAttribute(Qt::WA_TranslucentBackground)) continue;
    fill(window, key.toString().toStdString());
  }
}

}  // namespace tq::kit
