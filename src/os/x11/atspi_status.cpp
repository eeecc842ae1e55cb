#include "os/x11/atspi_status.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/log.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tq::os::x11::atspi {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";
constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The poll of the permissions asks every 600 ms on the main thread: a launcher that hangs costs
// it this much, never GLib's default 25 s.
constexpr int kReadLimitMs = 500;
// A launcher that has to be started first takes longer; only the person's click waits this.
constexpr int kSwitchLimitMs = 5000;

// A connection of our own, made once; none when the session has no bus.
GDBusConnection* session_bus() {
  static std::mutex mutex;
  static GDBusConnection* bus = nullptr;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (tried) return bus;
  tried = true;
  const auto address = session_bus_address();
  if (!address) {
    TQ_INFO(kTarget, "toolkit accessibility: no session bus; other applications cannot be read");
    return nullptr;
  }
  GError* error = nullptr;
  bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    TQ_INFO(kTarget, "toolkit accessibility: the session bus did not answer",
            {{"error", error ? error->message : "unknown"}});
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// The property's value, or the reason there is none.
std::optional<bool> read_enabled(GDBusConnection* bus, GDBusCallFlags flags, int limit_ms,
                                 std::string* reason) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kLauncher, kLauncherPath, kProperties, "Get",
                                  g_variant_new("(ss)", kStatus, "IsEnabled"),
                                  G_VARIANT_TYPE("(v)"), flags, limit_ms, nullptr, &error);
  if (!reply) {
    if (reason) *reason = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> enabled;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    enabled = g_variant_get_boolean(value) != FALSE;
  else if (reason)
    *reason = "IsEnabled is not a boolean";
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

// The accessibility bus's address as its launcher gives it (starting the bus where it has not
// yet), or the reason there is none.
std::optional<std::string> bus_address(GDBusConnection* bus, int limit_ms, std::string* reason) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kLauncher, kLauncherPath, kLauncher, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms, nullptr, &error);
  if (!reply) {
    *reason = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::optional<std::string> address;
  if (text && *text) address = text;
  g_variant_unref(reply);
  if (!address) *reason = "the launcher gave an empty address";
  return address;
}

// The root window's "AT_SPI_BUS" (a Latin-1 string of at most 512 bytes, as Qt 5 reads it).
std::optional<std::string> read_root_address(Display* display, Atom atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 128, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<std::string> address;
  if (type == XA_STRING && format == 8) address.emplace(reinterpret_cast<char*>(data), count);
  XFree(data);
  return address;
}

// Names the accessibility bus on the display's root window where it is missing or names
// another bus; one log line either way.
void publish_address_on_display(GDBusConnection* bus, int limit_ms) {
  std::string reason;
  const std::optional<std::string> address = bus_address(bus, limit_ms, &reason);
  if (!address || address->size() > 512) {
    TQ_INFO(kTarget, "accessibility bus not named on the display; Qt 5 applications cannot be read",
            {{"error", address ? "the address is too long" : reason}});
    return;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    TQ_INFO(kTarget, "accessibility bus not named on the display: the display did not answer");
    return;
  }
  const Atom atom = XInternAtom(display, "AT_SPI_BUS", False);
  if (read_root_address(display, atom) != address) {
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address->data()),
                    static_cast<int>(address->size()));
    XSync(display, False);
    TQ_INFO(kTarget,
            "accessibility bus named on the display: Qt 5 applications started from now on can "
            "be read");
  }
  XCloseDisplay(display);
}

// Once a run, the first time toolkit accessibility is found on (a grant of an earlier run
// persists, but the bus and its address are new with every session); `limit_ms` bounds the
// launcher's answer.
void publish_once(GDBusConnection* bus, int limit_ms) {
  static std::mutex mutex;
  static bool published = false;
  std::lock_guard lock(mutex);
  if (published) return;
  published = true;
  publish_address_on_display(bus, limit_ms);
}

}  // namespace

std::optional<std::string> session_bus_address() {
  if (auto address = base::env_raw("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
    return address;
  const auto runtime = base::env_raw("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  const std::string socket = *runtime + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

bool toolkit_accessibility_enabled() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  // Never started for a look: a launcher that is not running means the bus is not there.
  const bool on =
      read_enabled(bus, G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadLimitMs, nullptr).value_or(false);
  if (on) publish_once(bus, kReadLimitMs);
  return on;
}

bool enable_toolkit_accessibility() {
  GDBusConnection* bus = session_bus();
  if (!bus) {
    TQ_WARN(kTarget, "toolkit accessibility not switched on: the session has no bus");
    return false;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kLauncher, kLauncherPath, kProperties, "Set",
      g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kSwitchLimitMs, nullptr, &error);
  if (!reply) {
    TQ_WARN(kTarget, "toolkit accessibility not switched on: the accessibility bus did not take it",
            {{"error", error ? error->message : "no reply"}});
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  std::string reason;
  const bool on =
      read_enabled(bus, G_DBUS_CALL_FLAGS_NONE, kSwitchLimitMs, &reason).value_or(false);
  if (!on) {
    TQ_WARN(kTarget, "toolkit accessibility not switched on: the accessibility bus still reads off",
            {{"error", reason.empty() ? "IsEnabled is false" : reason}});
    return false;
  }
  TQ_INFO(kTarget,
          "toolkit accessibility switched on for this session and kept in the desktop's "
          "settings; applications already running may need a restart before they can be read");
  publish_once(bus, kSwitchLimitMs);
  return true;
}

}  // namespace tq::os::x11::atspi
