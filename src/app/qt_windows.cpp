/*
 * Opens each window as a top-level widget around a factory-built view and gives the caller a
 * numeric handle instead of the pointer. Handles resolve through a map of QPointers, so once Qt
 * deletes a window its handle finds null and the queries answer false. A second map holds the kind
 * under the same id for retitling. Entries of deleted windows stay in both maps until the next
 * open that gets a view sweeps them.
 */
#include "app/qt_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "kit/window.h"
#include "os/app.h"
#include "os/desktop.h"
#include "os/linux/program_windows.h"

namespace tq::app {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::windows";

}  // namespace

struct QtWindowSystem::Impl {
  ViewFactory factory;
  std::map<std::uint64_t, QPointer<QWidget>> windows;
  std::map<std::uint64_t, hud::WindowKind> kinds;
  // Incremented before use, so the first id is 1 and an old handle never reaches a newer window.
  std::uint64_t next = 0;

  QWidget* find(hud::WindowHandle handle) const {
    auto it = windows.find(handle.id);
    return it == windows.end() ? nullptr : it->second.data();
  }
};

QtWindowSystem::QtWindowSystem(ViewFactory factory) : impl_(std::make_unique<Impl>()) {
  impl_->factory = std::move(factory);
}

QtWindowSystem::~QtWindowSystem() = default;

base::Result<hud::OpenedWindow, std::string> QtWindowSystem::open(
    const hud::WindowOptions& options) {
  Qt::WindowFlags flags =
      Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (options.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (options.resizable) flags |= Qt::WindowMaximizeButtonHint;
  auto* window = new QWidget(nullptr, flags);
  // A closed window is gone: the next open builds a new one with a new view.
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Filled with the theme's background, which the view's rounded corners show.
  if (options.opaque) kit::prepare_framed_window(window);
  if (!options.focus) window->setAttribute(Qt::WA_ShowWithoutActivating);
  if (options.title) window->setWindowTitle(QString::fromStdString(*options.title));

  // A missing factory and one that returns no widget fail alike. Nothing is registered yet, so
  // deleting the window is the whole clean-up.
  BuiltView built = impl_->factory ? impl_->factory(options.kind, window) : BuiltView{};
  if (!built.widget) {
    delete window;
    return base::err(std::string("no view for this window"));
  }
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(built.widget);

  const QSize size(static_cast<int>(options.width), static_cast<int>(options.height));
  window->setMinimumSize(static_cast<int>(options.min_width), static_cast<int>(options.min_height));
  // This stops growth only; shrinking is limited by the minimum above, so the size is fixed only
  // when both are equal.
  if (!options.resizable) window->setMaximumSize(size);
  // An 800x600 window on a 1920x1040 area at the origin lands at (560, 220). Without a primary
  // screen it stays at (0, 0).
  QRect bounds(QPoint(0, 0), size);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    bounds.moveCenter(screen->availableGeometry().center());
  }
  window->setGeometry(bounds);
  if (built.keep) {
    // The connection takes over this reference, so what stands behind the weak ports outlives this
    // call.
    QObject::connect(window, &QObject::destroyed,
                     [keep = std::move(built.keep)]() mutable { keep.reset(); });
  }

  for (auto it = impl_->windows.begin(); it != impl_->windows.end();) {
    if (it->second.isNull()) {
      // The kind goes first, while the iterator that holds its id is still valid.
      impl_->kinds.erase(it->first);
      it = impl_->windows.erase(it);
    } else {
      ++it;
    }
  }
  const std::uint64_t id = ++impl_->next;
  impl_->windows[id] = window;
  impl_->kinds[id] = options.kind;
  if (options.show) {
    // A window opened while the program is hidden brings the program back, as on a Mac.
    if (options.focus) os::desktop().application.unhide();
    window->show();
    if (options.focus) {
      window->raise();
      window->activateWindow();
    }
  }
  TQ_DEBUG(kTarget, "window opened", {{"window", std::string(hud::window_name(options.kind))}});
  hud::OpenedWindow opened;
  opened.handle = hud::WindowHandle{id};
  opened.main = std::move(built.main);
  opened.settings = std::move(built.settings);
  opened.onboarding = std::move(built.onboarding);
  return opened;
}

// A window the program's Hide took off the screen is still open: the next activation brings it
// back, and the Dock icon stays meanwhile, as on a Mac.
bool QtWindowSystem::is_open(hud::WindowHandle handle) const {
  QWidget* w = impl_->find(handle);
  // Qt counts a minimised window as visible, so it is open too.
  return w && (w->isVisible() || os::linux_desktop::hidden_with_program(w));
}

bool QtWindowSystem::activate(hud::WindowHandle handle) {
  QWidget* w = impl_->find(handle);
  // Unhiding comes before the visibility test, which would otherwise turn away a window hidden
  // with the program.
  if (w && os::linux_desktop::hidden_with_program(w)) os::desktop().application.unhide();
  if (!w || !w->isVisible()) return false;
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
  return true;
}

bool QtWindowSystem::is_key(hud::WindowHandle handle) const {
  QWidget* w = impl_->find(handle);
  // Qt reports no active window while another program has the focus, so this is then false.
  return w && QApplication::activeWindow() == w;
}

QWidget* QtWindowSystem::window(hud::WindowHandle handle) const { return impl_->find(handle); }

// Only later opens use the new factory; windows already open keep their views.
void QtWindowSystem::set_factory(ViewFactory factory) { impl_->factory = std::move(factory); }

void QtWindowSystem::retitle(hud::WindowKind kind, const std::string& title) {
  for (const auto& [id, window] : impl_->windows) {
    auto k = impl_->kinds.find(id);
    // Deleted windows not yet swept are still listed, hence the null check.
    if (window && k != impl_->kinds.end() && k->second == kind) {
      window->setWindowTitle(QString::fromStdString(title));
    }
  }
}

}  // namespace tq::app
