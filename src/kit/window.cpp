/*
 * Gives top-level windows their background and outline: see-through where the display composes,
 * otherwise filled with an opaque theme colour. A filled window carries its theme key as a
 * property, which a theme refresh reads back to fill it again. The composition check and the flag
 * for unfocused windows are shared settings read when a window is prepared, so changing them later
 * leaves earlier windows as they were.
 */
#include "kit/window.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "kit/qt_painter.h"
#include "kit/theme.h"

namespace tq::kit {
namespace {

// The theme key a prepared opaque window is filled with.
constexpr const char* kBackgroundProperty = "tq_kit_window_background";

// An empty function means that no check was installed, and display_composes() then answers true.
std::function<bool()>& composition_check() {
  static auto* check = new std::function<bool()>();
  return *check;
}

QColor opaque_color(std::string_view key) {
  const Rgba c = theme().color(key);
  // A colour with alpha over nothing would be drawn over black: the window shows it opaque.
  return QColor::fromRgbF(c.r, c.g, c.b, 1.0f);
}

// The key is stored beside the colour because the palette keeps only the resolved value, from
// which a later theme's colour could not be found.
void fill(QWidget* window, std::string_view key) {
  window->setProperty(kBackgroundProperty, QString::fromUtf8(key.data(), key.size()));
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, opaque_color(key));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
}

std::function<void(const std::string&)>& menu_look() {
  static auto* apply = new std::function<void(const std::string&)>();
  return *apply;
}

QString css_color(std::string_view key) { return style_sheet_color(theme().color(key)); }

std::atomic<bool>& unfocused_unmanaged() {
  static std::atomic<bool> unmanaged{false};
  return unmanaged;
}

// Cuts its window's outline again at each change of size.
class RoundedOutline final : public QObject {
 public:
  static constexpr const char* kName = "tq-rounded-outline";
  RoundedOutline(QWidget* window, float radius) : QObject(window), radius_(radius) {
    // round_window_outline() finds this object by its name, so a window gets one filter however
    // often it is rounded. The window is also its parent and deletes it.
    setObjectName(kName);
    window->installEventFilter(this);
    apply(window);
  }
  void set_radius(float radius, QWidget* window) {
    radius_ = radius;
    apply(window);
  }

  // The filter is installed on its own window alone, so the cast holds. Returning false lets the
  // window handle the event as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  void apply(QWidget* window) const {
    const QRect r = window->rect();
    // A translucent window shows its corners through alpha, so a mask set while it was opaque is
    // taken off.
    if (r.isEmpty() || window->testAttribute(Qt::WA_TranslucentBackground)) {
      window->clearMask();
      return;
    }
    // The radius is held to half the shorter side: 12 on a window of 100 by 16 becomes 8.
    const qreal radius = std::min<qreal>(radius_, std::min(r.width(), r.height()) / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

  float radius_;
};

}  // namespace

void round_window_outline(QWidget* window, float radius) {
  // The class has no Q_OBJECT, so findChild() cannot search for its type; it searches by name and
  // the cast confirms the type. Only direct children count, so a nested widget's outline is not
  // taken for this window's.
  if (auto* outline = dynamic_cast<RoundedOutline*>(
          window->findChild<QObject*>(RoundedOutline::kName, Qt::FindDirectChildrenOnly))) {
    outline->set_radius(radius, window);
    return;
  }
  new RoundedOutline(window, radius);
}

void set_unfocused_windows_unmanaged(bool unmanaged) { unfocused_unmanaged() = unmanaged; }

// Changing a window flag makes Qt hide a window that is already shown, so this belongs before
// show().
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
  // Turning this on makes Qt set WA_NoSystemBackground too, but turning it off does not clear that
  // one, so the opaque branch does.
  window->setAttribute(Qt::WA_TranslucentBackground, translucent);
  if (translucent) {
    // An invalid QVariant removes the property, and refresh_window_backgrounds() then passes this
    // window over.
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
  if (const auto& apply = menu_look()) apply(menu_style_sheet(false));
}

std::string menu_style_sheet(bool rounded) {
  // The first arg() call fills %1 to %5 together. Each later call fills the lowest number left, so
  // the radius must come before the disabled colour: %6, then %7.
  return QString(
             "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: %6px; "
             "padding: 4px; }"
             "QMenu::item { padding: 6px 12px 6px 24px; border-radius: 6px; }"
             "QMenu::item:selected { background: %4; color: %5; }"
             "QMenu::item:disabled { color: %7; }"
             "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }")
      .arg(css_color("popover.background"), css_color("popover.foreground"), css_color("border"),
           css_color("accent.background"), css_color("accent.foreground"))
      .arg(rounded ? 8 : 0)
      .arg(css_color("muted.foreground"))
      .toStdString();
}

// The callback runs at once with the current colours and again at each background refresh. An
// empty function ends the updates.
void follow_menu_look(std::function<void(const std::string& style_sheet)> apply) {
  menu_look() = std::move(apply);
  if (menu_look()) menu_look()(menu_style_sheet(false));
}

}  // namespace tq::kit
