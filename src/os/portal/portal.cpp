// The portals through GIO's D-Bus on a connection of the program's own: a session the portal
// makes lives as long as the connection that asked for it, and the portal answers a session's
// calls only from that connection. The connection, its signal subscriptions and the requests'
// chains belong to one thread with a GLib main loop of its own; the keys are typed from the
// paste's thread by calls that wait for their answer.
//
// A portal call that asks the desktop something returns a Request handle at once and answers
// later with the Request's Response signal on that handle. The handle's path is known before the
// call (the caller's unique name and the call's handle_token), so the Response is subscribed to
// first and cannot be missed.

#include "os/portal/portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "os/common/gio_helpers.h"

namespace tq::os::portal {
namespace {

constexpr std::string_view kLog = "talvo_quorl_client::portal";
constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";
constexpr std::uint32_t kKeyboard = 1;
// Until the person revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// A restore token is the desktop's own short text; anything else in the file is not one.
constexpr std::size_t kTokenLimit = 4096;
constexpr int kKeyCallTimeoutMs = 5000;
constexpr int kClipboardCallTimeoutMs = 5000;
// A paste that has not told its end by then is taken as over: the session is opened again.
constexpr auto kPasteLimit = std::chrono::seconds(5);
// A desktop starts its portal on the first call to it (D-Bus activation), which loads its
// backends: the first question may wait for that.
constexpr int kStartTimeoutMs = 5000;

std::uint64_t monotonic_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

struct Bus {
  std::once_flag once;
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;
  // The unique name as a request path writes it (":1.42" → "1_42").
  std::string sender;
  Offered offered;
  std::uint64_t next_token = 0;

  std::mutex mutex;
  std::condition_variable changed;
  // Counts the changes the portal's thread made, for a waiter to see one it did not look at.
  std::uint64_t generation = 0;

  // RemoteDesktop, under the mutex.
  std::filesystem::path token_file;
  Consent consent = Consent::NotAsked;
  std::string remote_session;
  bool starting = false;
  bool chord_held = false;
  bool paste = false;
  std::chrono::steady_clock::time_point paste_since;
  // A session the desktop closed under a chord or a paste, opened again once they are over.
  bool reopen_later = false;
  guint closed_subscription = 0;

  // The clipboard, under the mutex.
  bool clipboard_wanted = false;
  bool clipboard_enabled = false;
  // The session being made: the desktop may tell its selection before its Start returns.
  std::string pending_session;
  OwnerChanged owner_changed = nullptr;
  Transfer transfer = nullptr;
  Reset reset = nullptr;

  // GlobalShortcuts, under the mutex.
  std::string shortcut_session;
  bool shortcut_session_opening = false;
  // A binding asked for while the session was being opened, made once it is.
  bool bind_when_open = false;
  std::vector<Shortcut> wanted;
  std::vector<AssignedShortcut> assigned;
  ShortcutHandler handler;
};

Bus& bus() {
  static auto* b = new Bus();
  return *b;
}

void notify_changed() {
  {
    std::lock_guard lock(bus().mutex);
    ++bus().generation;
  }
  bus().changed.notify_all();
}

// Runs `work` on the portal's thread.
void on_portal_thread(std::function<void()> work) { run_on(bus().context, std::move(work)); }

std::uint32_t interface_version(GDBusConnection* connection, const char* interface) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kStartTimeoutMs, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return 0;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::uint32_t version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// A host program is known to the portal by the desktop entry it was started from, where the
// portal can tell; a portal with the host Registry takes the entry's name from the program
// itself, before its first other call, so that a run from a terminal is the same program too.
void register_identity(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kBusName, kObjectPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(sa{sv})", TQ_BUNDLE_IDENTIFIER, &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kStartTimeoutMs, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    TQ_INFO(kLog, "the desktop portals know the program by its desktop entry",
            {{"app_id", TQ_BUNDLE_IDENTIFIER}});
    return;
  }
  TQ_DEBUG(kLog,
           "the desktop portals have no host registry: they know the program as its start tells",
           {{"error", error->message}});
  g_error_free(error);
}

void connect_once() {
  Bus& b = bus();
  std::call_once(b.once, [&b] {
    b.context = g_main_context_new();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      b.connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!b.connection) {
      TQ_INFO(kLog, "no session bus: the desktop portals are not reachable",
              {{"error", error ? error->message : "none"}});
      if (error) g_error_free(error);
      return;
    }
    // The connection ending must not end the program.
    g_dbus_connection_set_exit_on_close(b.connection, FALSE);
    std::string unique = g_dbus_connection_get_unique_name(b.connection);
    if (!unique.empty() && unique[0] == ':') unique.erase(0, 1);
    std::replace(unique.begin(), unique.end(), '.', '_');
    b.sender = unique;
    register_identity(b.connection);
    b.offered.remote_desktop = interface_version(b.connection, kRemoteDesktop);
    b.offered.global_shortcuts = interface_version(b.connection, kGlobalShortcuts);
    b.offered.clipboard = interface_version(b.connection, kClipboard);
    TQ_INFO(kLog, "desktop portals",
            {{"remote_desktop", b.offered.remote_desktop},
             {"global_shortcuts", b.offered.global_shortcuts},
             {"clipboard", b.offered.clipboard}});
    std::thread([context = b.context] {
      base::set_thread_name("talvo-quorl-portal");
      g_main_context_push_thread_default(context);
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  });
}

std::string new_token() {
  return "talvoquorl" + std::to_string(::getpid()) + "_" + std::to_string(++bus().next_token);
}

using Answer = std::function<void(std::uint32_t response, GVariant* results)>;

struct PendingRequest {
  guint subscription = 0;
  Answer answer;
};

// On the portal's thread: calls `method` with `arguments` (its options vardict last, built by
// `options`, to which the handle_token is added) and hands its Response to `answer`. A call the
// frontend refuses at once answers 2 (the portals' "other error") with no results.
void request(const char* interface, const char* method, GVariantBuilder* arguments,
             GVariantBuilder* options, Answer answer) {
  Bus& b = bus();
  const std::string token = new_token();
  const std::string path = std::string(kObjectPath) + "/request/" + b.sender + "/" + token;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add_value(arguments, g_variant_builder_end(options));
  auto* pending = new PendingRequest{0, std::move(answer)};
  pending->subscription = g_dbus_connection_signal_subscribe(
      b.connection, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto* p = static_cast<PendingRequest*>(data);
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        g_dbus_connection_signal_unsubscribe(connection, p->subscription);
        Answer answer = std::move(p->answer);
        delete p;
        answer(response, results);
        g_variant_unref(results);
      },
      pending, nullptr);
  struct Call {
    guint subscription;
    PendingRequest* pending;
    std::string method;
  };
  g_dbus_connection_call(
      b.connection, kBusName, kObjectPath, interface, method, g_variant_builder_end(arguments),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        TQ_WARN(kLog, "the portal refused a call",
                {{"method", call->method}, {"error", error->message}});
        g_error_free(error);
        g_dbus_connection_signal_unsubscribe(G_DBUS_CONNECTION(source), call->subscription);
        Answer answer = std::move(call->pending->answer);
        delete call->pending;
        GVariant* empty = g_variant_ref_sink(g_variant_new("a{sv}", nullptr));
        answer(2, empty);
        g_variant_unref(empty);
      },
      new Call{pending->subscription, pending, method});
}

std::optional<std::string> lookup_string(GVariant* results, const char* key) {
  const gchar* value = nullptr;
  if (results && g_variant_lookup(results, key, "&s", &value)) return std::string(value);
  if (results && g_variant_lookup(results, key, "&o", &value)) return std::string(value);
  return std::nullopt;
}

// --- The restore token -------------------------------------------------------------------------

bool plausible_token(const std::string& text) {
  if (text.empty() || text.size() > kTokenLimit) return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// Under the mutex.
std::optional<std::string> read_token_locked() {
  const Bus& b = bus();
  if (b.token_file.empty()) return std::nullopt;
  auto text = base::read_small_file(b.token_file, false);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (!plausible_token(*text)) {
    TQ_WARN(kLog, "the kept remote-desktop token is not one: the desktop asks again",
            {{"path", b.token_file.string()}});
    return std::nullopt;
  }
  return text;
}

void write_token_locked(const std::string& token) {
  const Bus& b = bus();
  if (b.token_file.empty() || !plausible_token(token)) return;
  if (auto created = base::create_private_dir(b.token_file.parent_path()); !created) {
    TQ_WARN(kLog, "the remote-desktop token cannot be kept", {{"error", created.error()}});
    return;
  }
  if (auto written = base::write_file_atomic(b.token_file, token); !written) {
    TQ_WARN(kLog, "the remote-desktop token cannot be kept", {{"error", written.error()}});
  }
}

void remove_token_locked() {
  const Bus& b = bus();
  if (b.token_file.empty()) return;
  std::error_code ec;
  std::filesystem::remove(b.token_file, ec);
}

// Beside the token: that the person granted the consent once, for a portal that keeps no
// token, whose next run starts its session at once rather than wait for a button.
std::filesystem::path granted_file_locked() {
  const Bus& b = bus();
  if (b.token_file.empty()) return {};
  return b.token_file.parent_path() / "remote-desktop-granted";
}

void note_granted_locked(bool granted) {
  const auto path = granted_file_locked();
  if (path.empty()) return;
  if (!granted) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  if (auto created = base::create_private_dir(path.parent_path()); !created) return;
  if (auto written = base::write_file_atomic(path, "granted\n"); !written) {
    TQ_WARN(kLog, "the remote-interaction consent cannot be noted", {{"error", written.error()}});
  }
}

// --- RemoteDesktop -----------------------------------------------------------------------------

void start_on_portal_thread();

// The selection the program held went with its session.
void tell_reset() {
  Reset reset = nullptr;
  {
    std::lock_guard lock(bus().mutex);
    reset = bus().reset;
  }
  if (reset) reset();
}

// Under the mutex: whether a reopen now would come under a chord or a paste.
bool reopen_held_locked(const Bus& b) {
  return b.chord_held ||
         (b.paste && std::chrono::steady_clock::now() - b.paste_since < kPasteLimit);
}

// Opens the session that the desktop closed under a chord or a paste, once both are over.
void reopen_if_due() {
  Bus& b = bus();
  {
    std::lock_guard lock(b.mutex);
    if (!b.reopen_later || reopen_held_locked(b)) return;
    b.reopen_later = false;
  }
  start_on_portal_thread();
}

void not_granted(const std::string& why) {
  Bus& b = bus();
  bool had_clipboard = false;
  {
    std::lock_guard lock(b.mutex);
    had_clipboard = b.clipboard_enabled;
    b.consent = Consent::NotGranted;
    b.starting = false;
    b.remote_session.clear();
    b.pending_session.clear();
    b.clipboard_enabled = false;
  }
  TQ_WARN(kLog, "remote interaction not granted: no keys reach other windows", {{"why", why}});
  if (had_clipboard) tell_reset();
  notify_changed();
}

// On the portal's thread: a session that will not run is closed, its Closed no longer heard.
void end_session(const std::string& session) {
  Bus& b = bus();
  {
    std::lock_guard lock(b.mutex);
    if (b.closed_subscription)
      g_dbus_connection_signal_unsubscribe(b.connection, b.closed_subscription);
    b.closed_subscription = 0;
  }
  g_dbus_connection_call(b.connection, kBusName, session.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void session_closed(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                    const gchar*, GVariant*, gpointer) {
  Bus& b = bus();
  bool reopen_now = false;
  {
    std::lock_guard lock(b.mutex);
    if (b.closed_subscription)
      g_dbus_connection_signal_unsubscribe(connection, b.closed_subscription);
    b.closed_subscription = 0;
    // Only a running session is opened again: one closed while it was being started was refused
    // (the frontend closes it then), and asking again would show the dialog in a loop.
    if (b.remote_session.empty()) return;
    b.remote_session.clear();
    b.clipboard_enabled = false;
    b.consent = Consent::NotAsked;
    // Reopened at once unless a chord is being typed or a paste is under way: its dialog would
    // take the focus from the paste's target, and its selection would not be the paste's; that
    // take gives the copied card instead.
    if (reopen_held_locked(b)) {
      b.reopen_later = true;
    } else {
      reopen_now = true;
    }
  }
  TQ_WARN(kLog, "the desktop closed the remote-interaction session: it is opened again",
          {{"now", reopen_now}});
  tell_reset();
  notify_changed();
  if (reopen_now) {
    start_on_portal_thread();
  } else {
    // A paste that never tells its end does not keep the session closed for good.
    GSource* source = g_timeout_source_new_seconds(1);
    g_source_set_callback(
        source,
        [](gpointer) -> gboolean {
          reopen_if_due();
          std::lock_guard lock(bus().mutex);
          return bus().reopen_later ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(source, b.context);
    g_source_unref(source);
  }
}

void started(const std::string& session, bool used_token, std::uint32_t response,
             GVariant* results) {
  Bus& b = bus();
  if (response != 0) {
    {
      std::lock_guard lock(b.mutex);
      // A refusal ends what the token stood for; a stale token is not offered again.
      remove_token_locked();
      note_granted_locked(false);
    }
    end_session(session);
    not_granted(response == 1 ? "the person refused remote interaction"
                              : "the desktop ended the consent request");
    return;
  }
  guint32 devices = 0;
  if (!g_variant_lookup(results, "devices", "u", &devices) || !(devices & kKeyboard)) {
    end_session(session);
    not_granted("the desktop granted no keyboard");
    return;
  }
  const auto token = lookup_string(results, "restore_token");
  gboolean clipboard = FALSE;
  if (!g_variant_lookup(results, "clipboard_enabled", "b", &clipboard)) clipboard = FALSE;
  bool wanted = false;
  {
    std::lock_guard lock(b.mutex);
    wanted = b.clipboard_wanted;
    b.clipboard_enabled = wanted && clipboard;
    // Each Start's token replaces the kept one: the desktop may have made the old one unusable.
    if (token) {
      write_token_locked(*token);
    } else if (used_token) {
      remove_token_locked();
    }
    note_granted_locked(true);
    b.remote_session = session;
    b.pending_session.clear();
  }
  if (wanted && !clipboard) {
    TQ_WARN(kLog, "the desktop gave the session no clipboard: XWayland's serves the pastes");
  }
  // The session's first key may be lost while its keyboard appears: a lone Shift goes first,
  // before the consent is told, so that no paste's keys can go in among it.
  (void)notify_key(42, true);
  (void)notify_key(42, false);
  {
    std::lock_guard lock(b.mutex);
    b.consent = Consent::Granted;
    b.starting = false;
  }
  TQ_INFO(kLog, "remote interaction granted",
          {{"restored", used_token},
           {"token_kept", token.has_value()},
           {"clipboard", wanted && clipboard}});
  notify_changed();
}

// --- The clipboard ---------------------------------------------------------------------------

// Whether a clipboard signal is of the program's session (or the one being made).
bool own_session_locked(const Bus& b, std::string_view session) {
  return (!b.remote_session.empty() && b.remote_session == session) ||
         (!b.pending_session.empty() && b.pending_session == session);
}

std::vector<std::string> string_list(GVariant* options, const char* key) {
  std::vector<std::string> out;
  GVariant* list = options ? g_variant_lookup_value(options, key, G_VARIANT_TYPE("as")) : nullptr;
  if (!list) return out;
  GVariantIter iter;
  const gchar* item = nullptr;
  g_variant_iter_init(&iter, list);
  while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
  g_variant_unref(list);
  return out;
}

void clipboard_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* parameters, gpointer) {
  Bus& b = bus();
  const std::string_view name = signal;
  if (name == "SelectionOwnerChanged" &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) {
    const gchar* session = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &session, &options);
    OwnerChanged owner_changed = nullptr;
    {
      std::lock_guard lock(b.mutex);
      if (own_session_locked(b, session)) owner_changed = b.owner_changed;
    }
    gboolean own = FALSE;
    if (!g_variant_lookup(options, "session_is_owner", "b", &own)) own = FALSE;
    auto mimes = string_list(options, "mime_types");
    g_variant_unref(options);
    if (owner_changed) owner_changed(std::move(mimes), own);
  } else if (name == "SelectionTransfer" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)"))) {
    const gchar* session = nullptr;
    const gchar* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&o&su)", &session, &mime, &serial);
    Transfer transfer = nullptr;
    {
      std::lock_guard lock(b.mutex);
      if (own_session_locked(b, session)) transfer = b.transfer;
    }
    // A request of a session that is not the program's now is that session's to answer.
    if (transfer) transfer(mime, serial);
  }
}

// On the portal's thread: asks for the session's clipboard where the program wants it (only
// possible before the session's Start), then goes on with `then`, granted or not.
void request_clipboard_then(const std::string& session, std::function<void()> then) {
  Bus& b = bus();
  {
    std::lock_guard lock(b.mutex);
    if (!b.clipboard_wanted) return then();
  }
  static std::once_flag subscribed;
  std::call_once(subscribed, [&b] {
    for (const char* name : {"SelectionOwnerChanged", "SelectionTransfer"}) {
      g_dbus_connection_signal_subscribe(b.connection, kBusName, kClipboard, name, kObjectPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, clipboard_signal,
                                         nullptr, nullptr);
    }
  });
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_call(
      b.connection, kBusName, kObjectPath, kClipboard, "RequestClipboard",
      g_variant_new("(oa{sv})", session.c_str(), &options), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kClipboardCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          TQ_WARN(kLog, "the portal refused the session's clipboard: XWayland's serves the pastes",
                  {{"error", error->message}});
          g_error_free(error);
        }
        (*then)();
      },
      new std::function<void()>(std::move(then)));
}

void start_on_portal_thread() {
  Bus& b = bus();
  {
    std::lock_guard lock(b.mutex);
    if (b.starting || !b.remote_session.empty()) return;
    b.starting = true;
    b.consent = Consent::Asking;
  }
  notify_changed();
  on_portal_thread([] {
    const std::string session_token = new_token();
    GVariantBuilder arguments, options;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    request(kRemoteDesktop, "CreateSession", &arguments, &options,
            [](std::uint32_t response, GVariant* results) {
              Bus& b = bus();
              const auto session = lookup_string(results, "session_handle");
              if (response != 0 || !session) {
                not_granted("the desktop made no remote-interaction session");
                return;
              }
              bool clipboard = false;
              {
                std::lock_guard lock(b.mutex);
                b.closed_subscription = g_dbus_connection_signal_subscribe(
                    b.connection, kBusName, "org.freedesktop.portal.Session", "Closed",
                    session->c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, session_closed, nullptr,
                    nullptr);
                b.pending_session = *session;
                clipboard = b.clipboard_wanted;
              }
              // A new session holds no selection of the program's.
              if (clipboard) tell_reset();
              std::optional<std::string> token;
              {
                std::lock_guard lock(b.mutex);
                token = read_token_locked();
              }
              GVariantBuilder arguments, options;
              g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
              g_variant_builder_add(&arguments, "o", session->c_str());
              g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
              g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
              // A frontend of version 1 ignores these two; from version 2 the consent is kept.
              g_variant_builder_add(&options, "{sv}", "persist_mode",
                                    g_variant_new_uint32(kPersistUntilRevoked));
              if (token) {
                g_variant_builder_add(&options, "{sv}", "restore_token",
                                      g_variant_new_string(token->c_str()));
              }
              const bool used_token = token.has_value();
              request(kRemoteDesktop, "SelectDevices", &arguments, &options,
                      [session = *session, used_token](std::uint32_t response, GVariant*) {
                        if (response != 0) {
                          end_session(session);
                          not_granted("the desktop offers no keyboard to this program");
                          return;
                        }
                        request_clipboard_then(session, [session, used_token] {
                          GVariantBuilder arguments, options;
                          g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
                          g_variant_builder_add(&arguments, "o", session.c_str());
                          // No window of the program's own is the dialog's parent: its windows
                          // are XWayland's, which the portal cannot name.
                          g_variant_builder_add(&arguments, "s", "");
                          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                          request(kRemoteDesktop, "Start", &arguments, &options,
                                  [session, used_token](std::uint32_t response, GVariant* results) {
                                    started(session, used_token, response, results);
                                  });
                        });
                      });
            });
  });
}

// --- GlobalShortcuts ---------------------------------------------------------------------------

std::vector<AssignedShortcut> read_shortcuts(GVariant* results) {
  std::vector<AssignedShortcut> out;
  GVariant* list =
      results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    AssignedShortcut shortcut;
    shortcut.id = id;
    if (auto trigger = lookup_string(properties, "trigger_description"))
      shortcut.trigger_description = *trigger;
    out.push_back(std::move(shortcut));
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return out;
}

void shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* signal, GVariant* parameters, gpointer) {
  const std::uint64_t at = monotonic_ns();
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  guint64 timestamp = 0;
  GVariant* options = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
  g_variant_unref(options);
  ShortcutHandler handler;
  {
    std::lock_guard lock(bus().mutex);
    if (bus().shortcut_session != session) return;
    handler = bus().handler;
  }
  if (handler) handler(id, std::string_view(signal) == "Activated", at);
}

void shortcuts_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  GVariant* list = g_variant_get_child_value(parameters, 1);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", list);
  GVariant* dict = g_variant_ref_sink(g_variant_builder_end(&results));
  auto assigned = read_shortcuts(dict);
  g_variant_unref(dict);
  g_variant_unref(list);
  {
    std::lock_guard lock(bus().mutex);
    bus().assigned = std::move(assigned);
  }
  TQ_INFO(kLog, "the desktop changed the program's shortcuts");
  notify_changed();
}

void bind_on_portal_thread(bool ask) {
  Bus& b = bus();
  std::string session;
  std::vector<Shortcut> wanted;
  {
    std::lock_guard lock(b.mutex);
    session = b.shortcut_session;
    wanted = b.wanted;
  }
  GVariantBuilder arguments, options;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
  g_variant_builder_add(&arguments, "o", session.c_str());
  if (ask) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Shortcut& s : wanted) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "description",
                            g_variant_new_string(s.description.c_str()));
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(s.preferred_trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
    }
    g_variant_builder_add_value(&arguments, g_variant_builder_end(&list));
    g_variant_builder_add(&arguments, "s", "");
  }
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  request(kGlobalShortcuts, ask ? "BindShortcuts" : "ListShortcuts", &arguments, &options,
          [ask](std::uint32_t response, GVariant* results) {
            auto assigned =
                response == 0 ? read_shortcuts(results) : std::vector<AssignedShortcut>();
            {
              std::lock_guard lock(bus().mutex);
              bus().assigned = std::move(assigned);
            }
            if (response != 0 && ask) {
              TQ_WARN(kLog, "the desktop bound none of the program's shortcuts",
                      {{"response", response}});
            } else {
              TQ_INFO(kLog,
                      ask ? "the desktop bound the program's shortcuts"
                          : "the desktop's shortcuts for the program",
                      {{"bound", shortcuts_bound()}});
            }
            notify_changed();
          });
}

}  // namespace

Offered offered() {
  connect_once();
  return bus().offered;
}

void set_token_file(std::filesystem::path path) {
  std::lock_guard lock(bus().mutex);
  bus().token_file = std::move(path);
}

bool token_kept() {
  std::lock_guard lock(bus().mutex);
  return read_token_locked().has_value();
}

bool granted_before() {
  std::lock_guard lock(bus().mutex);
  const auto path = granted_file_locked();
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void start_remote_desktop() {
  if (!offered().remote_desktop) return;
  start_on_portal_thread();
}

Consent consent() {
  std::lock_guard lock(bus().mutex);
  return bus().consent;
}

std::optional<std::string> keys_unavailable() {
  if (!offered().remote_desktop) return "the desktop portal offers no RemoteDesktop";
  switch (consent()) {
    case Consent::Granted:
      return std::nullopt;
    case Consent::NotAsked:
      return "remote interaction was not asked for yet";
    case Consent::Asking:
      return "remote interaction is being asked for";
    case Consent::NotGranted:
      break;
  }
  return "remote interaction is not granted";
}

base::Result<void, std::string> notify_key(int evdev_code, bool down) {
  Bus& b = bus();
  std::string session;
  {
    std::lock_guard lock(b.mutex);
    session = b.remote_session;
  }
  if (session.empty() || !b.connection)
    return base::err(std::string("no remote-interaction session"));
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      b.connection, kBusName, kObjectPath, kRemoteDesktop, "NotifyKeyboardKeycode",
      g_variant_new("(oa{sv}iu)", session.c_str(), &options, evdev_code, down ? 1u : 0u), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kKeyCallTimeoutMs, nullptr, &error);
  if (!reply) {
    std::string why = error->message;
    g_error_free(error);
    return base::err(why);
  }
  g_variant_unref(reply);
  return {};
}

void set_chord_held(bool held) {
  {
    std::lock_guard lock(bus().mutex);
    bus().chord_held = held;
  }
  if (!held) reopen_if_due();
}

void paste_began() {
  std::lock_guard lock(bus().mutex);
  bus().paste = true;
  bus().paste_since = std::chrono::steady_clock::now();
}

void paste_ended() {
  {
    std::lock_guard lock(bus().mutex);
    bus().paste = false;
  }
  reopen_if_due();
}

void set_clipboard_wanted(bool wanted) {
  std::lock_guard lock(bus().mutex);
  bus().clipboard_wanted = wanted;
}

std::optional<std::string> clipboard_unavailable() {
  if (!offered().clipboard) return "the desktop portal offers no Clipboard";
  if (auto why = keys_unavailable()) return why;
  std::lock_guard lock(bus().mutex);
  if (!bus().clipboard_wanted) return "the session was not asked for the clipboard";
  if (!bus().clipboard_enabled) return "the desktop gave the session no clipboard";
  return std::nullopt;
}

void after_clipboard_events(std::function<void()> then) { on_portal_thread(std::move(then)); }

void set_clipboard_events(OwnerChanged owner_changed, Transfer transfer, Reset reset) {
  std::lock_guard lock(bus().mutex);
  bus().owner_changed = owner_changed;
  bus().transfer = transfer;
  bus().reset = reset;
}

namespace {

// The session whose clipboard the calls go to; empty while it has none.
std::string clipboard_session() {
  std::lock_guard lock(bus().mutex);
  return bus().clipboard_enabled ? bus().remote_session : std::string();
}

// A Clipboard call that answers with a pipe; -1 when none came.
int fd_call(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus().connection, kBusName, kObjectPath, kClipboard, method, parameters,
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kClipboardCallTimeoutMs, nullptr,
      &fds, nullptr, &error);
  if (!reply) {
    TQ_INFO(kLog, std::string("the Clipboard portal refused ") + method,
            {{"error", error->message}});
    g_error_free(error);
    return -1;
  }
  return take_answered_fd(reply, fds);
}

bool plain_call(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus().connection, kBusName, kObjectPath, kClipboard, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kClipboardCallTimeoutMs, nullptr, &error);
  if (!reply) {
    TQ_INFO(kLog, std::string("the Clipboard portal refused ") + method,
            {{"error", error->message}});
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

int selection_read(const std::string& mime) {
  const std::string session = clipboard_session();
  if (session.empty()) return -1;
  return fd_call("SelectionRead", g_variant_new("(os)", session.c_str(), mime.c_str()));
}

bool set_selection(const std::vector<std::string>& mimes) {
  const std::string session = clipboard_session();
  if (session.empty()) return false;
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& m : mimes) g_variant_builder_add(&types, "s", m.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
  return plain_call("SetSelection", g_variant_new("(oa{sv})", session.c_str(), &options));
}

int selection_write(std::uint32_t serial) {
  const std::string session = clipboard_session();
  if (session.empty()) return -1;
  return fd_call("SelectionWrite", g_variant_new("(ou)", session.c_str(), serial));
}

void selection_write_done(std::uint32_t serial, bool success) {
  const std::string session = clipboard_session();
  if (session.empty()) return;
  (void)plain_call("SelectionWriteDone",
                   g_variant_new("(oub)", session.c_str(), serial, success ? TRUE : FALSE));
}

void bind_shortcuts(std::vector<Shortcut> shortcuts, bool ask) {
  if (!offered().global_shortcuts) return;
  Bus& b = bus();
  {
    std::lock_guard lock(b.mutex);
    b.wanted = std::move(shortcuts);
  }
  on_portal_thread([ask] {
    Bus& b = bus();
    {
      std::lock_guard lock(b.mutex);
      if (!b.shortcut_session.empty()) {
        bind_on_portal_thread(ask);
        return;
      }
      if (b.shortcut_session_opening) {
        b.bind_when_open = b.bind_when_open || ask;
        return;
      }
      b.shortcut_session_opening = true;
      b.bind_when_open = ask;
    }
    static std::once_flag subscribed;
    std::call_once(subscribed, [&b] {
      for (const char* name : {"Activated", "Deactivated"}) {
        g_dbus_connection_signal_subscribe(b.connection, kBusName, kGlobalShortcuts, name,
                                           kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           shortcut_signal, nullptr, nullptr);
      }
      g_dbus_connection_signal_subscribe(
          b.connection, kBusName, kGlobalShortcuts, "ShortcutsChanged", kObjectPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, shortcuts_changed, nullptr, nullptr);
    });
    const std::string session_token = new_token();
    GVariantBuilder arguments, options;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    request(kGlobalShortcuts, "CreateSession", &arguments, &options,
            [](std::uint32_t response, GVariant* results) {
              const auto session = lookup_string(results, "session_handle");
              bool ask = false;
              {
                std::lock_guard lock(bus().mutex);
                bus().shortcut_session_opening = false;
                ask = bus().bind_when_open;
                bus().bind_when_open = false;
                if (response == 0 && session) bus().shortcut_session = *session;
              }
              if (response != 0 || !session) {
                TQ_WARN(kLog, "the desktop made no shortcuts session", {{"response", response}});
                notify_changed();
                return;
              }
              bind_on_portal_thread(ask);
            });
  });
}

bool shortcuts_bound() {
  std::lock_guard lock(bus().mutex);
  const Bus& b = bus();
  if (b.wanted.empty()) return false;
  return std::all_of(b.wanted.begin(), b.wanted.end(), [&b](const Shortcut& s) {
    return std::any_of(b.assigned.begin(), b.assigned.end(),
                       [&s](const AssignedShortcut& a) { return a.id == s.id; });
  });
}

std::vector<AssignedShortcut> assigned_shortcuts() {
  std::lock_guard lock(bus().mutex);
  return bus().assigned;
}

bool shortcuts_dialog_offered() { return offered().global_shortcuts >= 2; }

bool open_shortcuts_dialog() {
  if (!shortcuts_dialog_offered()) return false;
  std::string session;
  {
    std::lock_guard lock(bus().mutex);
    session = bus().shortcut_session;
  }
  if (session.empty()) return false;
  on_portal_thread([session] {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_call(bus().connection, kBusName, kObjectPath, kGlobalShortcuts,
                           "ConfigureShortcuts",
                           g_variant_new("(osa{sv})", session.c_str(), "", &options), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  });
  return true;
}

void set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(bus().mutex);
  bus().handler = std::move(handler);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  Bus& b = bus();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(b.mutex);
      seen = b.generation;
    }
    if (done()) return true;
    std::unique_lock lock(b.mutex);
    if (!b.changed.wait_until(lock, deadline, [&] { return b.generation != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

}  // namespace tq::os::portal
