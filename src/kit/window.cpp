#include "kit/window.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <algorithm>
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

// Cuts its window's outline again at each change of size.
class RoundedOutline final : public QObject {
 public:
  static constexpr const char* kName = "tq-rounded-outline";
  RoundedOutline(QWidget* window, float radius) : QObject(window), radius_(radius) {
    setObjectName(kName);
    window->installEventFilter(this);
    apply(window);
  }
  void set_radius(float radius, QWidget* window) {
    radius_ = radius;
    apply(window);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  void apply(QWidget* window) const {
    const QRect r = window->rect();
    if (r.isEmpty() || window->testAttribute(Qt::WA_TranslucentBackground)) {
      window->clearMask();
      return;
    }
    const qreal radius = std::min<qreal>(radius_, std::min(r.width(), r.height()) / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

  float radius_;
};

}  // namespace

void round_window_outline(QWidget* window, float radius) {
  if (auto* outline = dynamic_cast<RoundedOutline*>(
          window->findChild<QObject*>(RoundedOutline::kName, Qt::FindDirectChildrenOnly))) {
    outline->set_radius(radius, window);
    return;
  }
  new RoundedOutline(window, radius);
}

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
