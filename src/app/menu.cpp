/*
 * Keeps one QAction for each application action and ties it to its handler, shortcut, menu item
 * and the program's windows. install_app_menu sets the shortcuts, puts the actions on existing
 * windows and, through an event filter, on those shown later, then stores what the handlers need
 * and builds the menus. Shortcuts and menu items both end in run_handler. set_app_menus can run
 * again with new texts, because it replaces the menus and reuses the actions. The actions belong
 * to the application object, which must exist first.
 */
#include "app/menu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <map>
#include <utility>

#include "base/fatal.h"
#include "i18n/i18n.h"
#include "os/app.h"
#include "os/desktop.h"

namespace tq::menu {
namespace {

// The product's display name, the same in every language.
constexpr std::string_view kAppMenuTitle = "Talvo Quorl";

struct ActionSpec {
  Action action;
  std::string_view name;
  std::string_view keys;
};

// Each action needs its row here, since spec ends the program for one it cannot find. A new row
// also needs a larger array size.
constexpr std::array<ActionSpec, 5> kSpecs{{
    {Action::Quit, "talvo_quorl_menu::Quit", "cmd-q"},
    {Action::HideApp, "talvo_quorl_menu::HideApp", "cmd-h"},
    {Action::CloseWindow, "talvo_quorl_menu::CloseWindow", "cmd-w"},
    {Action::MinimizeWindow, "talvo_quorl_menu::MinimizeWindow", "cmd-m"},
    {Action::ShowSettings, "talvo_quorl_menu::ShowSettings", "cmd-,"},
}};

const ActionSpec& spec(Action action) {
  for (const ActionSpec& s : kSpecs)
    if (s.action == action) return s;
  base::fatal("unknown application menu action");
}

// What the handlers hold: the command sender of ShowSettings and the HUD window that close and
// minimise leave alone.
struct Handlers {
  // Until install_app_menu sets this, run_handler drops every trigger, so no handler meets an
  // unset sender.
  bool installed = false;
  CommandSender commands;
  WindowHandle hud_window;
};

Handlers& handlers() {
  // Never deleted, so it stays usable for a handler that runs while static objects are being
  // destroyed.
  static Handlers* h = new Handlers();
  return *h;
}

// "cmd-," as a key sequence. "cmd" is the Command key, which Qt calls Control (and shows as ⌘
// on a Mac); "ctrl" is the Control key, Qt's Meta.
QKeySequence parse_keystroke(std::string_view text) {
  QStringList parts;
  std::string_view rest = text;
  std::size_t dash;
  // A dash at the very end is the key itself, not a separator: "cmd--" gives the modifier "cmd"
  // and leaves "-", where the loop stops.
  while ((dash = rest.find('-')) != std::string_view::npos && dash + 1 < rest.size()) {
    const std::string_view modifier = rest.substr(0, dash);
    if (modifier == "cmd") {
      parts << "Ctrl";
    } else if (modifier == "ctrl") {
      parts << "Meta";
    } else if (modifier == "alt") {
      parts << "Alt";
    } else if (modifier == "shift") {
      parts << "Shift";
    } else {
      base::fatal("unknown modifier in key binding", text);
    }
    rest = rest.substr(dash + 1);
  }
  // Named keys are not supported: "cmd-f1" leaves "f1", two characters, and is fatal.
  if (rest.size() != 1) base::fatal("key binding does not end in one key", text);
  parts << QString(QChar(rest.front())).toUpper();
  // "cmd-q" arrives here as "Ctrl+Q" and "cmd-," as "Ctrl+,".
  const QKeySequence seq = QKeySequence::fromString(parts.join('+'), QKeySequence::PortableText);
  if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
    base::fatal("key binding cannot be parsed", text);
  return seq;
}

void quit_app() { QCoreApplication::quit(); }

void hide_app() { os::desktop().application.hide(); }

// The active window, unless it is the HUD window.
QWidget* target_window() {
  QWidget* active = QApplication::activeWindow();
  // Null also covers the case where no window of the program is active; closing and minimising
  // then do nothing.
  if (!active || handlers().hud_window.matches(active)) return nullptr;
  return active;
}

void close_window() {
  if (QWidget* w = target_window()) w->close();
}

void minimize_window() {
  if (QWidget* w = target_window()) w->showMinimized();
}

void show_settings() { (void)handlers().commands.send(AppCommand::OpenSettings); }

void run_handler(Action action) {
  if (!handlers().installed) return;
  switch (action) {
    case Action::Quit:
      return quit_app();
    case Action::HideApp:
      return hide_app();
    case Action::CloseWindow:
      return close_window();
    case Action::MinimizeWindow:
      return minimize_window();
    case Action::ShowSettings:
      return show_settings();
  }
}

// The registered actions, one per name, living as long as the application.
std::map<Action, QPointer<QAction>>& registry() {
  static auto* actions = new std::map<Action, QPointer<QAction>>();
  return *actions;
}

QAction* registered(Action action) {
  QPointer<QAction>& a = registry()[action];
  // Empty on first use, and again if the action was deleted with its application object; either
  // way a new one is made.
  if (!a) {
    a = new QAction(QCoreApplication::instance());
    a->setObjectName(QString::fromUtf8(spec(action).name.data(),
                                       static_cast<qsizetype>(spec(action).name.size())));
    // Without this, Qt on a Mac may move an action to another menu by guessing from its text.
    a->setMenuRole(QAction::NoRole);
    QObject::connect(a, &QAction::triggered, [action] { run_handler(action); });
  }
  return a;
}

// A key binding without a context: Qt dispatches an application-wide shortcut only for an
// action that some visible window carries, so every window of the program carries all five.
bool carries_app_actions(const QWidget* w) {
  // Menus and menu bars can be top-level widgets too, and are left out.
  if (!w->isWindow() || qobject_cast<const QMenu*>(w) || qobject_cast<const QMenuBar*>(w))
    return false;
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip;
}

void attach_actions(QWidget* w) {
  if (!carries_app_actions(w)) return;
  for (Action action : kActions) {
    QAction* a = registered(action);
    // A window shown again comes through here again, so actions it already has are skipped.
    if (!w->actions().contains(a)) w->addAction(a);
  }
}

class WindowWatcher final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Child widgets get Show events as well; attach_actions turns them away.
    if (event->type() == QEvent::Show && watched->isWidgetType())
      attach_actions(static_cast<QWidget*>(watched));
    // The event is only observed: returning true would keep it from the widget.
    return false;
  }
};

}  // namespace

std::string_view action_name(Action action) { return spec(action).name; }

std::optional<Action> action_named(std::string_view name) {
  for (const ActionSpec& s : kSpecs)
    if (s.name == name) return s.action;
  return std::nullopt;
}

std::string_view key_binding(Action action) { return spec(action).keys; }

WindowHandle WindowHandle::of(const QWidget* window) {
  WindowHandle h;
  h.window = window;
  // Records the dynamic type, so the window must be fully constructed: inside a base class
  // constructor this would give the base type.
  if (window) h.root_view = std::type_index(typeid(*window));
  return h;
}

bool WindowHandle::matches(const QWidget* w) const {
  // The type check guards against a reused address: a window of another class created where the
  // old one stood does not match. Only w is dereferenced, never the stored window, and an empty
  // handle matches nothing.
  return window && w == window && std::type_index(typeid(*w)) == root_view;
}

std::vector<Menu> build_app_menus() {
  // Texts are looked up at each build, so a change of language shows only after the menus are
  // built and set again.
  auto item = [](Action action, std::string_view key) { return MenuItem{action, i18n::text(key)}; };
  const MenuItem separator;
  return {
      Menu{std::string(kAppMenuTitle),
           {item(Action::ShowSettings, "menu.settings"), separator,
            item(Action::HideApp, "menu.hide_talvo_quorl"), separator,
            item(Action::Quit, "menu.quit_talvo_quorl")}},
      Menu{i18n::text("menu.file"), {item(Action::CloseWindow, "menu.close_window")}},
      Menu{i18n::text("menu.window"), {item(Action::MinimizeWindow, "menu.minimize")}},
  };
}

void install_app_menu(QApplication& app, CommandSender commands, WindowHandle hud_window) {
  for (Action action : kActions) {
    QAction* a = registered(action);
    a->setShortcut(parse_keystroke(spec(action).keys));
    a->setShortcutContext(Qt::ApplicationShortcut);
  }
  // The static makes the filter go in once, however often this function is called; later calls
  // only renew the shortcuts, handlers and menus.
  static WindowWatcher* watcher = [&app] {
    auto* w = new WindowWatcher(&app);
    app.installEventFilter(w);
    return w;
  }();
  (void)watcher;
  // Windows shown before the filter was in place have had their Show event already.
  for (QWidget* w : QApplication::topLevelWidgets()) attach_actions(w);

  Handlers& h = handlers();
  h.commands = std::move(commands);
  h.hud_window = hud_window;
  h.installed = true;

  set_app_menus(build_app_menus());
}

QMenuBar* app_menu_bar() {
  // Without a parent it is the application's menu bar (the system's, on a Mac). It goes when
  // the event loop ends, while the application that its menus draw with still exists.
  static QPointer<QMenuBar> bar;
  if (!bar) {
    bar = new QMenuBar(nullptr);
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { delete bar.data(); });
  }
  return bar;
}

void set_app_menus(const std::vector<Menu>& menus) {
  QMenuBar* bar = app_menu_bar();
  // Deleting later lets an old menu finish an event it may still be handling. The actions survive,
  // as a menu does not own those added to it.
  for (QMenu* old : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
  bar->clear();
  for (const Menu& m : menus) {
    auto* menu = new QMenu(QString::fromStdString(m.title), bar);
    for (const MenuItem& item : m.items) {
      // An item without an action is a separator, such as the default MenuItem in build_app_menus.
      if (!item.action) {
        menu->addSeparator();
        continue;
      }
      QAction* a = registered(*item.action);
      // The text is set on the shared action, so an action listed twice would show its last text
      // in both places.
      a->setText(QString::fromStdString(item.text));
      menu->addAction(a);
    }
    bar->addMenu(menu);
  }
}

}  // namespace tq::menu
