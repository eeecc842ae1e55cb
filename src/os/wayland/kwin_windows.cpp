// The window in front on KWin, through its window management: every window's app_id, title,
// process and states as KWin tells them, on the session's connection and its events' thread.
// KWin names a window by its desktop entry's name where it knows the entry, else by the
// application's own app_id (an XWayland window's is its WM_CLASS class). Its process is KWin's
// word too, so an application that is not on the accessibility bus (a terminal, Chromium) is
// named all the same.

#include <wayland-client.h>

#include <algorithm>
#include <map>
#include <set>

#include "os/wayland/kwin.h"
#include "plasma-window-management-client.h"

namespace tq::os::wayland {
namespace {

// Globals no other compositor offers: KWin's own effects and output management, offered to
// every client (sway offers KDE's decoration and idle protocols, so those do not tell).
const std::set<std::string_view> kKwinOnly = {
    "org_kde_kwin_blur_manager",    "org_kde_kwin_contrast_manager",
    "org_kde_kwin_slide_manager",   "org_kde_kwin_shadow_manager",
    "kde_output_device_v2",         "kde_output_management_v2",
    "org_kde_kwin_appmenu_manager", "org_kde_plasma_virtual_desktop_management",
};

// The version bound: 16 is what KWin 5.27 offers and what these descriptions carry.
constexpr std::uint32_t kWindowManagementVersion = 16;

struct WindowState {
  Toplevel shown;
  bool active = false;
};

struct Windows {
  bool seen = false;
  std::set<std::string> offered;
  org_kde_plasma_window_management* manager = nullptr;
  std::uint32_t version = 0;
  std::map<org_kde_plasma_window*, WindowState> windows;
};

Windows& kwin() {
  static Windows* w = new Windows();
  return *w;
}

WindowState* state_of(org_kde_plasma_window* window) {
  auto it = kwin().windows.find(window);
  return it == kwin().windows.end() ? nullptr : &it->second;
}

void window_title(void*, org_kde_plasma_window* w, const char* title) {
  if (auto* s = state_of(w)) s->shown.title = title ? title : "";
}
void window_app_id(void*, org_kde_plasma_window* w, const char* app_id) {
  if (auto* s = state_of(w)) s->shown.app_id = app_id ? app_id : "";
}
void window_state(void*, org_kde_plasma_window* w, std::uint32_t flags) {
  if (auto* s = state_of(w)) s->active = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
}
void window_pid(void*, org_kde_plasma_window* w, std::uint32_t pid) {
  if (auto* s = state_of(w)) s->shown.pid = static_cast<int>(pid);
}
void window_unmapped(void*, org_kde_plasma_window* w) {
  kwin().windows.erase(w);
  org_kde_plasma_window_destroy(w);
}
void window_int(void*, org_kde_plasma_window*, std::int32_t) {}
void window_string(void*, org_kde_plasma_window*, const char*) {}
void window_none(void*, org_kde_plasma_window*) {}
void window_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void window_geometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t,
                     std::uint32_t) {}
void window_menu(void*, org_kde_plasma_window*, const char*, const char*) {}

const org_kde_plasma_window_listener kWindowListener = {
    .title_changed = window_title,
    .app_id_changed = window_app_id,
    .state_changed = window_state,
    .virtual_desktop_changed = window_int,
    .themed_icon_name_changed = window_string,
    .unmapped = window_unmapped,
    .initial_state = window_none,
    .parent_window = window_parent,
    .geometry = window_geometry,
    .icon_changed = window_none,
    .pid_changed = window_pid,
    .virtual_desktop_entered = window_string,
    .virtual_desktop_left = window_string,
    .application_menu = window_menu,
    .activity_entered = window_string,
    .activity_left = window_string,
    .resource_name_changed = window_string,
};

void watch(org_kde_plasma_window* window) {
  kwin().windows[window] = {};
  kwin().windows[window].shown.window = next_window_number_locked();
  org_kde_plasma_window_add_listener(window, &kWindowListener, nullptr);
}

void manager_show_desktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
// Before the window with its uuid came (version 13), the window by its number alone.
void manager_window(void*, org_kde_plasma_window_management* m, std::uint32_t id) {
  if (kwin().version >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION) return;
  watch(org_kde_plasma_window_management_get_window(m, id));
}
void manager_window_with_uuid(void*, org_kde_plasma_window_management* m, std::uint32_t,
                              const char* uuid) {
  watch(org_kde_plasma_window_management_get_window_by_uuid(m, uuid));
}
void manager_stacking(void*, org_kde_plasma_window_management*, wl_array*) {}
void manager_stacking_uuid(void*, org_kde_plasma_window_management*, const char*) {}

const org_kde_plasma_window_management_listener kManagementListener = {
    .show_desktop_changed = manager_show_desktop,
    .window = manager_window,
    .stacking_order_changed = manager_stacking,
    .stacking_order_uuid_changed = manager_stacking_uuid,
    .window_with_uuid = manager_window_with_uuid,
};

}  // namespace

bool kwin_global_locked(wl_registry* registry, std::uint32_t name, std::string_view interface,
                        std::uint32_t version) {
  auto& k = kwin();
  k.offered.insert(std::string(interface));
  if (kKwinOnly.contains(interface)) k.seen = true;
  if (interface != kKwinWindowManagement || k.manager) return false;
  k.version = std::min(version, kWindowManagementVersion);
  k.manager = static_cast<org_kde_plasma_window_management*>(
      wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, k.version));
  org_kde_plasma_window_management_add_listener(k.manager, &kManagementListener, nullptr);
  return true;
}

bool kwin_seen_locked() { return kwin().seen; }

bool kwin_only_global(std::string_view interface) { return kKwinOnly.contains(interface); }

bool kwin_offers_locked(std::string_view interface) {
  return kwin().offered.contains(std::string(interface));
}

std::optional<Toplevel> kwin_active_window_locked() {
  for (const auto& [window, state] : kwin().windows) {
    if (state.active) return state.shown;
  }
  return std::nullopt;
}

void kwin_lost_locked() {
  auto& k = kwin();
  // The connection's objects went with it.
  k.windows.clear();
  k.manager = nullptr;
  k.offered.clear();
}

}  // namespace tq::os::wayland
