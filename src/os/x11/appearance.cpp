// The system's appearance on a Linux desktop: the colour scheme of the desktop's Settings portal
// ("color-scheme" of "org.freedesktop.appearance": 1 dark, 2 light, 0 no preference), else
// GNOME's own setting ("color-scheme" of "org.gnome.desktop.interface"), else light. One thread
// of its own ("talvo-quorl-look") keeps both on a GLib main context of its own and hears their
// changes; a change reaches the program's windows as the system's theme change does, on the main
// thread, where the windows that follow the system take the new appearance.

// First: Qt's keyword macros (signals) would break GLib's headers.
#include <gio/gio.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/qt_executor.h"
#include "base/thread_name.h"
#include "os/x11/atspi_status.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
// A portal that does not answer costs the start this much, once.
constexpr int kReadLimitMs = 500;

// What the desktop says; none for no preference.
struct Schemes {
  std::optional<Appearance> portal;
  std::optional<Appearance> gnome;
};

Appearance chosen(const Schemes& s) {
  if (s.portal) return *s.portal;
  if (s.gnome) return *s.gnome;
  return Appearance::Light;
}

const char* name_of(Appearance a) { return a == Appearance::Dark ? "dark" : "light"; }

class Watcher {
 public:
  static Watcher& get() {
    // Never freed: the thread runs until the process ends.
    static Watcher* watcher = new Watcher();
    return *watcher;
  }

  Appearance current() const { return current_.load(); }

 private:
  Watcher() {
    std::thread([this] { main(); }).detach();
    std::unique_lock lock(mutex_);
    // The thread's own reads are bounded, so this is too.
    ready_cv_.wait(lock, [this] { return ready_; });
  }

  void main() {
    base::set_thread_name("talvo-quorl-look");
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    connect_portal();
    connect_gnome();
    update(false);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    for (;;) g_main_context_iteration(context, TRUE);
  }

  void connect_portal() {
    const auto address = atspi::session_bus_address();
    if (!address) return;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      if (error) g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Subscribed before the first read, so no change falls between the two.
    g_dbus_connection_signal_subscribe(bus_, kPortal, kSettings, "SettingChanged", kPortalPath,
                                       kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, &Watcher::on_portal,
                                       this, nullptr);
    schemes_.portal = read_portal();
  }

  static std::optional<Appearance> from_portal_value(GVariant* value) {
    // Read answers a variant in a variant; ReadOne and the signal one variant.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    std::optional<Appearance> scheme;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      const guint32 n = g_variant_get_uint32(value);
      if (n == 1) scheme = Appearance::Dark;
      if (n == 2) scheme = Appearance::Light;
    }
    if (value) g_variant_unref(value);
    return scheme;
  }

  std::optional<Appearance> read_portal() {
    for (const char* method : {"ReadOne", "Read"}) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
          G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadLimitMs, nullptr, &error);
      if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return from_portal_value(value);
      }
      // An older portal has only Read; any other failure is the portal's answer.
      const bool unknown_method =
          error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      if (error) g_error_free(error);
      if (!unknown_method) break;
    }
    return std::nullopt;
  }

  static void on_portal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
      auto* watcher = static_cast<Watcher*>(self);
      watcher->schemes_.portal = from_portal_value(value);
      watcher->update(true);
    } else if (value) {
      g_variant_unref(value);
    }
  }

  void connect_gnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeSchema, TRUE);
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    // Asking a schema for a key it lacks would end the process.
    if (!has_key) return;
    gnome_ = g_settings_new(kGnomeSchema);
    g_signal_connect(gnome_, "changed::color-scheme", G_CALLBACK(&Watcher::on_gnome), this);
    schemes_.gnome = read_gnome();
  }

  std::optional<Appearance> read_gnome() {
    gchar* value = g_settings_get_string(gnome_, kKey);
    std::optional<Appearance> scheme;
    if (g_strcmp0(value, "prefer-dark") == 0) scheme = Appearance::Dark;
    if (g_strcmp0(value, "prefer-light") == 0) scheme = Appearance::Light;
    g_free(value);
    return scheme;
  }

  static void on_gnome(GSettings*, const gchar*, gpointer self) {
    auto* watcher = static_cast<Watcher*>(self);
    watcher->schemes_.gnome = watcher->read_gnome();
    watcher->update(true);
  }

  void update(bool tell) {
    const Appearance now = chosen(schemes_);
    const Appearance before = current_.exchange(now);
    if (!tell) {
      TQ_INFO(kTarget, "appearance: the desktop's colour scheme", {{"appearance", name_of(now)}});
      return;
    }
    if (before == now) return;
    TQ_INFO(kTarget, "appearance: the desktop's colour scheme changed",
            {{"appearance", name_of(now)}});
    tell_windows();
  }

  // As the system's theme change reaches them: each window hears it, and those that follow the
  // system read the appearance again.
  void tell_windows() {
    if (!QCoreApplication::instance()) return;
    main_loop_.post([] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        QEvent changed(QEvent::ThemeChange);
        QCoreApplication::sendEvent(window, &changed);
      }
    });
  }

  // The windows are told on the main thread through an executor of its own (the watcher is made
  // there), never through a functor in Qt's queue: Qt hands that over under a lock
  // ThreadSanitizer cannot see, which took the functor made on this thread for a race.
  base::QtExecutor main_loop_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::atomic<Appearance> current_{Appearance::Light};
  // The watcher's thread alone touches these after the start.
  Schemes schemes_;
  GDBusConnection* bus_ = nullptr;
  GSettings* gnome_ = nullptr;
};

Appearance desktop_appearance() { return Watcher::get().current(); }

}  // namespace

AppearancePart appearance_part() { return {&desktop_appearance}; }

}  // namespace tq::os::x11
