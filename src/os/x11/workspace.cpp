// The running applications as an X11 desktop shows them: the frontmost one is the active window
// (the window manager's _NET_ACTIVE_WINDOW, else the input focus walked up to its top-level
// client), its process is _NET_WM_PID, its window type whether it is a regular application, its
// bundle identifier the window class (WM_CLASS res_class) and its name the desktop entry's (the
// application's .desktop file, as the desktop's menus and task bars name it), else the class.
// The program's own windows are this process.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"
#include "os/linux/screens.h"
#include "os/x11/parts.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tq::os::x11 {
namespace {

struct Connection {
  std::mutex mutex;
  Display* display = nullptr;
  bool tried = false;
};

Connection& connection() {
  static Connection c;
  return c;
}

// A window that is gone between two requests raises BadWindow: that is an answer, not a fault.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The caller holds the connection's mutex.
Display* display_locked() {
  auto& c = connection();
  if (!c.tried) {
    c.tried = true;
    c.display = XOpenDisplay(nullptr);
    if (c.display) XSetErrorHandler(ignore_error);
  }
  return c.display;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (format == 8) text = std::string(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

// The top-level client of `w`: the window itself or the nearest ancestor with WM_STATE.
Window client_of(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  for (int depth = 0; w && w != root && depth < 32; ++depth) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success) {
      if (data) XFree(data);
      if (type != 0) return w;
    }
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_return, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    w = parent;
  }
  return 0;
}

// The window's kind as the window manager takes it: the first type of _NET_WM_WINDOW_TYPE it
// knows. A desktop, a dock or panel, a toolbar, a menu, a splash screen or a notification is
// no application to dictate into.
ActivationPolicy policy_of(Display* d, Window w) {
  static constexpr const char* kKnown[] = {
      "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_SPLASH",        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
      "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
      "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_COMBO",
      "_NET_WM_WINDOW_TYPE_DND",           "_NET_WM_WINDOW_TYPE_NORMAL"};
  // The first six of kKnown.
  constexpr std::size_t kNotRegular = 6;
  Atom known[std::size(kKnown)];
  XInternAtoms(d, const_cast<char**>(kKnown), static_cast<int>(std::size(kKnown)), False, known);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 32, False, XA_ATOM,
                         &type, &format, &count, &after, &data) != Success ||
      !data) {
    return ActivationPolicy::Regular;
  }
  ActivationPolicy policy = ActivationPolicy::Regular;
  if (format == 32) {
    const auto* types = reinterpret_cast<const unsigned long*>(data);
    const auto first = std::find_if(types, types + count, [&](unsigned long t) {
      return std::find(std::begin(known), std::end(known), t) != std::end(known);
    });
    if (first != types + count &&
        std::find(known, known + kNotRegular, *first) != known + kNotRegular) {
      policy = ActivationPolicy::Accessory;
    }
  }
  XFree(data);
  return policy;
}

std::optional<ActiveWindow> describe(Display* d, Window w) {
  if (!w) return std::nullopt;
  auto pid = cardinal_property(d, w, "_NET_WM_PID");
  if (!pid || *pid == 0) return std::nullopt;
  ActiveWindow window;
  window.pid = static_cast<int>(*pid);
  window.policy = policy_of(d, w);
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class && *hint.res_class) window.window_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  window.title = text_property(d, w, "_NET_WM_NAME");
  if (!window.title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      window.title = name;
      XFree(name);
    }
  }
  return window;
}

Window active_locked(Display* d) {
  const Window root = DefaultRootWindow(d);
  // Some window managers (openbox under Xvfb among them) leave it at 0.
  if (auto active = cardinal_property(d, root, "_NET_ACTIVE_WINDOW"); active && *active) {
    return static_cast<Window>(*active);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == 0) return 0;
  return client_of(d, focus);
}

// One application entry of a desktop entry file, the keys the name needs.
struct Entry {
  std::optional<std::string> name;
  std::optional<std::string> wm_class;
  // The data folder's place in the search order.
  std::size_t folder = 0;
};

// A value with the escapes the desktop entry format gives a string.
std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += value[i];
        break;
    }
  }
  return out;
}

// None for a file that is no shown application: one the person or the system hid (Hidden), a
// link or a directory entry.
std::optional<Entry> read_entry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Entry entry;
  bool in_main_group = false;
  bool application = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text = base::utf8::trim_white_space(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    const auto equals = text.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = base::utf8::trim_white_space(text.substr(0, equals));
    const std::string value = unescaped(base::utf8::trim_white_space(text.substr(equals + 1)));
    if (key == "Name") {
      entry.name = value;
    } else if (key == "StartupWMClass") {
      entry.wm_class = value;
    } else if (key == "Type") {
      application = value == "Application";
    } else if (key == "Hidden" && value == "true") {
      return std::nullopt;
    }
  }
  if (!application) return std::nullopt;
  return entry;
}

// The entries of the data folders by desktop file id (the path under "applications" with "-"
// for "/"): the first folder that has an id gives it.
std::map<std::string, Entry> entries_of(const std::vector<std::filesystem::path>& dirs) {
  namespace fs = std::filesystem;
  std::map<std::string, Entry> entries;
  std::set<std::string> seen;
  for (std::size_t folder = 0; folder < dirs.size(); ++folder) {
    const fs::path apps = dirs[folder] / "applications";
    std::error_code error;
    fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() != ".desktop" || !it->is_regular_file(error)) continue;
      std::string id = it->path().lexically_relative(apps).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;
      if (auto entry = read_entry(it->path())) {
        entry->folder = folder;
        entries.emplace(id, std::move(*entry));
      }
    }
  }
  return entries;
}

std::optional<std::string> name_in(const std::map<std::string, Entry>& entries,
                                   std::string_view window_class) {
  // Of several entries for the class, the person's own before the system's.
  const Entry* claimed = nullptr;
  for (const auto& [id, entry] : entries) {
    if (entry.wm_class != window_class || !entry.name) continue;
    if (!claimed || entry.folder < claimed->folder) claimed = &entry;
  }
  if (claimed) return claimed->name;
  const std::string lower = base::ascii_lowered(window_class);
  for (const std::string& id : {std::string(window_class) + ".desktop", lower + ".desktop"}) {
    if (auto found = entries.find(id); found != entries.end() && found->second.name) {
      return found->second.name;
    }
  }
  return std::nullopt;
}

// The folders' entries, read again when one of the folders changed.
struct EntryCache {
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> stamp;
  std::map<std::string, Entry> entries;
};

EntryCache& entry_cache() {
  static EntryCache cache;
  return cache;
}

std::optional<std::string> cached_name(std::string_view window_class) {
  const auto dirs = data_dirs();
  std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> stamp;
  for (const auto& dir : dirs) {
    std::error_code error;
    stamp.emplace_back(dir, std::filesystem::last_write_time(dir / "applications", error));
  }
  auto& cache = entry_cache();
  std::lock_guard lock(cache.mutex);
  if (stamp != cache.stamp) {
    cache.entries = entries_of(dirs);
    cache.stamp = std::move(stamp);
  }
  return name_in(cache.entries, window_class);
}

RunningApplication application_of(const ActiveWindow& window) {
  RunningApplication app;
  app.pid = window.pid;
  app.bundle_identifier = window.window_class;
  app.activation_policy = window.policy;
  if (window.window_class) {
    app.localized_name = cached_name(*window.window_class);
    if (!app.localized_name) app.localized_name = window.window_class;
  }
  return app;
}

std::optional<RunningApplication> frontmost() {
  auto window = active_window();
  if (!window) return std::nullopt;
  return application_of(*window);
}

std::optional<RunningApplication> by_pid(int pid) {
  if (pid <= 0) return std::nullopt;
  if (auto window = window_of(pid)) return application_of(*window);
  // A process without a window of its own (a background tool, one that ended) is no running
  // application of the desktop.
  return std::nullopt;
}

int own_process_id() { return ::getpid(); }

base::Result<std::filesystem::path, std::string> own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::err(ec.message());
  return exe;
}

}  // namespace

std::optional<ActiveWindow> active_window() {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return std::nullopt;
  return describe(d, active_locked(d));
}

std::optional<ActiveWindow> window_of(int pid) {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return std::nullopt;
  if (auto active = describe(d, active_locked(d)); active && active->pid == pid) return active;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<ActiveWindow> found;
  const auto* windows = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    auto window = describe(d, static_cast<Window>(windows[i]));
    if (window && window->pid == pid) found = window;
  }
  XFree(data);
  return found;
}

std::vector<std::filesystem::path> data_dirs() {
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home == '/') {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    dirs.push_back(std::filesystem::path(user) / ".local/share");
  }
  const char* list = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = list && *list ? list : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Relative folders are invalid in the list and would depend on the working directory.
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(std::string(dir));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

std::optional<std::string> desktop_entry_name(std::string_view window_class,
                                              const std::vector<std::filesystem::path>& dirs) {
  return name_in(entries_of(dirs), window_class);
}

WorkspacePart workspace_part() {
  return {frontmost, by_pid, own_process_id, own_executable,
          &linux_desktop::primary_screen_visible_frame};
}

}  // namespace tq::os::x11
