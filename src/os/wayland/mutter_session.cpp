/*
 * Keeps one remote-desktop session with mutter open and carries key and clipboard calls to it.
 * start() makes a thread with its own GLib main context, and each attempt runs there as a one-shot
 * source: try_now() decides whether to try, try_open() does the D-Bus work, and a failure or a
 * loss queues the next attempt through schedule_try(). Callers on other threads reach the session
 * through use_open(), which lends a counted reference, so their calls block without the lock. The
 * mutex in State guards what both sides share; the callbacks in SelectionEvents are copied out and
 * run after it is released.
 */
#include "os/wayland/mutter_session.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "os/common/gio_helpers.h"

namespace tq::os::wayland::mutter {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kMutterLog = "talvo_quorl_client::wayland";

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kPath[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kInterface[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";
// Refused, or ended under a paste: asked again after this long.
constexpr auto kRetry = 5s;
// A call mutter does not answer within this long is taken as refused.
constexpr int kCallTimeoutMs = 5000;
// An evdev key code, pressed and released once by try_open() as the session's opening key.
constexpr std::uint32_t kLeftShift = 42;

// Guarded by the mutex, apart from the context: that is written once, before the thread exists, so
// schedule_try() reads it without locking.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  // Set when an attempt has finished, whether it succeeded or failed; start() and
  // reopen_for_write() wait on it, and the latter clears it first.
  bool first_try_done = false;
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;
  std::string session;
  // True from a complete opening until lost(). The connection can be set while this is false, both
  // during an opening and after a loss, so the pointer alone does not say that the session can be
  // used.
  bool open = false;
  // The outcome of the last finished attempt. Losing an open session leaves it as it was, which
  // lets reopen_for_write() tell a lost session from a refused one.
  bool refused = false;
  // Keeps a run of failed attempts to one warning; a success clears it, so a later run warns
  // again.
  bool warned = false;
  // Starts with a text, so that unavailable() has a reason to give before the first attempt ends.
  std::string why = "the remote-desktop session is not open yet";
  // Holds attempts back only while paste_since is less than kRetry old, so a paste whose end is
  // not reported cannot hold them back for good.
  bool paste = false;
  Clock::time_point paste_since;
  SelectionEvents events;
  std::vector<guint> subscriptions;
};

State& state() {
  // Never destroyed, because the detached thread may still use it while the program's statics are
  // torn down.
  static State* s = new State();
  return *s;
}

// Owns the GError a GLib call may fill. GLib wants the pointer to be null on each call, so one
// Error can serve several calls only as long as none of them has failed.
struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string text() const { return error ? error->message : "no answer"; }
};

// A reference to the connection for a call off the lock; none while the session is not open.
struct Use {
  GDBusConnection* connection = nullptr;
  std::string session;
  ~Use() {
    if (connection) g_object_unref(connection);
  }
};

// The reference is taken under the lock, so a reopening on the session's thread can drop the
// shared connection while a caller is still inside a call on its own reference.
Use use_open() {
  Use use;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.open || !s.connection) return use;
  use.connection = static_cast<GDBusConnection*>(g_object_ref(s.connection));
  use.session = s.session;
  return use;
}

// Blocks for up to kCallTimeoutMs, so it is not called with the lock held. The caller must unref a
// non-null result; a null `reply` accepts an answer of whatever type.
GVariant* call(GDBusConnection* connection, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply, Error& error) {
  return g_dbus_connection_call_sync(connection, kService, path.c_str(), interface, method,
                                     parameters, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out());
}

// Only success matters here, so the answer's contents are discarded. The caller has already
// checked that `use` holds a connection.
bool session_call(const Use& use, const char* method, GVariant* parameters) {
  Error error;
  GVariant* reply =
      call(use.connection, use.session, kSessionInterface, method, parameters, nullptr, error);
  if (!reply) {
    TQ_INFO(kMutterLog,
            std::string("mutter's remote-desktop session refused ") + method + ": " + error.text());
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The pipe a call answered with as its only value; -1 when none.
int fd_call(const Use& use, const char* method, GVariant* parameters) {
  if (!use.connection) return -1;
  Error error;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      use.connection, kService, use.session.c_str(), kSessionInterface, method, parameters,
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr,
      error.out());
  if (!reply) {
    TQ_INFO(kMutterLog,
            std::string("mutter's remote-desktop session refused ") + method + ": " + error.text());
    return -1;
  }
  // The answer's "h" is an index into the list of descriptors and not a descriptor itself, so both
  // are passed on.
  return take_answered_fd(reply, fds);
}

void schedule_try(std::chrono::milliseconds after);

// ---- signals, on the session's thread ------------------------------------------------------

void lost(const std::string& why) {
  auto& s = state();
  SelectionEvents events;
  {
    std::lock_guard lock(s.mutex);
    // A loss can be reported twice, by the Closed signal and by the connection's own "closed". The
    // second report finds the session no longer open, so the reset and the new attempt happen
    // once.
    if (!s.open) return;
    s.open = false;
    s.why = why;
    // Copied, because a callback may call back into functions that take this mutex, which is not
    // recursive.
    events = s.events;
  }
  TQ_INFO(kMutterLog, why + ": the remote-desktop session is opened again");
  if (events.reset) events.reset();
  bool paste = false;
  {
    std::lock_guard lock(s.mutex);
    // A paste that began 2 s ago puts the attempt off by the full 5 s; one that began 6 s ago no
    // longer counts, and the attempt is queued at once.
    paste = s.paste && Clock::now() - s.paste_since < kRetry;
  }
  // Under a paste a new session's keyboard would lose the chord's first key: later.
  schedule_try(paste ? std::chrono::duration_cast<std::chrono::milliseconds>(kRetry) : 0ms);
}

void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer) {
  auto& s = state();
  SelectionEvents events;
  {
    std::lock_guard lock(s.mutex);
    // The path check drops signals still queued from an earlier session after a new one has
    // opened.
    if (!s.open || s.session != path) return;
    events = s.events;
  }
  const std::string_view name = signal;
  if (name == "Closed") {
    lost("mutter closed the remote-desktop session");
  } else if (name == "SelectionOwnerChanged" && events.owner_changed) {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> mimes;
    // Stays FALSE when the options carry no "session-is-owner", so the selection then counts as
    // someone else's.
    gboolean own = FALSE;
    // mutter 43 sends the types as a tuple of one array ("(as)").
    if (GVariant* types = g_variant_lookup_value(options, "mime-types", nullptr)) {
      GVariant* array = g_variant_is_of_type(types, G_VARIANT_TYPE("(as)"))
                            ? g_variant_get_child_value(types, 0)
                            : g_variant_ref(types);
      // Types in another form leave the list empty, and the change of owner is still told.
      if (g_variant_is_of_type(array, G_VARIANT_TYPE("as"))) {
        GVariantIter iter;
        const gchar* type = nullptr;
        g_variant_iter_init(&iter, array);
        while (g_variant_iter_next(&iter, "&s", &type)) mimes.emplace_back(type);
      }
      // The "&s" strings pointed into this array; they have been copied into `mimes` by now, so it
      // can be released.
      g_variant_unref(array);
      g_variant_unref(types);
    }
    g_variant_lookup(options, "session-is-owner", "b", &own);
    g_variant_unref(options);
    events.owner_changed(std::move(mimes), own);
  } else if (name == "SelectionTransfer" && events.transfer) {
    const gchar* mime = nullptr;
    guint32 serial = 0;
    // "&su" lends the string without copying it, so `mime` is valid only while `parameters` lives.
    g_variant_get(parameters, "(&su)", &mime, &serial);
    events.transfer(mime ? mime : "", serial);
  }
}

void on_connection_closed(GDBusConnection* connection, gboolean, GError*, gpointer) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // Ignores a connection that has already been dropped or replaced, whose end must not close the
    // current session.
    if (s.connection != connection) return;
  }
  lost("the D-Bus connection of the remote-desktop session was cut");
}

// ---- opening, on the session's thread ------------------------------------------------------

void drop_connection_locked(State& s) {
  if (!s.connection) return;
  for (guint id : s.subscriptions) g_dbus_connection_signal_unsubscribe(s.connection, id);
  s.subscriptions.clear();
  // Removed before the close, so that closing the connection here is not reported back as a loss.
  g_signal_handlers_disconnect_by_func(s.connection,
                                       reinterpret_cast<gpointer>(on_connection_closed), nullptr);
  g_dbus_connection_close(s.connection, nullptr, nullptr, nullptr);
  g_object_unref(s.connection);
  s.connection = nullptr;
}

// Runs on the session's thread without the lock and returns the reason for a failure, or none.
// Each failure returns at once, so the one Error is still empty whenever a call reuses it.
std::optional<std::string> try_open() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    drop_connection_locked(s);
  }
  Error error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!address) return "no session bus: " + error.text();
  // A connection of the session's own: the session lives exactly as long as it.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  g_free(address);
  if (!connection) return "the session bus does not answer: " + error.text();
  // Losing the bus must not end the process; on_connection_closed() handles it instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  GVariant* created = call(connection, kPath, kInterface, "CreateSession", nullptr, "(o)", error);
  if (!created) {
    g_object_unref(connection);
    return "mutter refused the remote-desktop session: " + error.text();
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  // "&o" points into `created`, so the path is copied before that is released.
  const std::string session = path;
  g_variant_unref(created);

  std::vector<guint> subscriptions;
  // Subscribed before Start and EnableClipboard so that no early signal is missed. This thread
  // dispatches the signals, so one that arrives during the opening waits until this function has
  // returned; by then `open` is set and on_signal() lets it through.
  for (const char* signal : {"Closed", "SelectionOwnerChanged", "SelectionTransfer"}) {
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, kService, kSessionInterface, signal, session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr));
  }
  g_signal_connect(connection, "closed", G_CALLBACK(on_connection_closed), nullptr);
  {
    std::lock_guard lock(s.mutex);
    // Stored before the session is usable so that a refusal below can be undone with
    // drop_connection_locked(). While `open` is false, use_open() still lends nothing.
    s.connection = connection;
    s.subscriptions = std::move(subscriptions);
    s.session = session;
  }
  for (const char* method : {"Start", "EnableClipboard"}) {
    // EnableClipboard takes a dictionary of options, sent empty here; Start takes no arguments.
    GVariant* parameters = std::string_view(method) == "EnableClipboard"
                               ? g_variant_new_parsed("(@a{sv} {},)")
                               : nullptr;
    GVariant* reply =
        call(connection, session, kSessionInterface, method, parameters, nullptr, error);
    if (!reply) {
      std::lock_guard lock(s.mutex);
      drop_connection_locked(s);
      return std::string("mutter refused the remote-desktop session's ") + method + ": " +
             error.text();
    }
    g_variant_unref(reply);
  }
  SelectionEvents events;
  {
    std::lock_guard lock(s.mutex);
    // Must come before the Shift below, since send_keycode() sends nothing while the session is
    // not open. The lock is released first because send_keycode() takes it again.
    s.open = true;
    events = s.events;
  }
  // The session's keyboard appears with its first key, which it loses: a harmless one first.
  send_keycode(kLeftShift, true);
  send_keycode(kLeftShift, false);
  if (events.reset) events.reset();
  return std::nullopt;
}

// Each source runs once, and a further attempt is a new source made by schedule_try().
gboolean try_now(gpointer) {
  auto& s = state();
  {
    std::unique_lock lock(s.mutex);
    // Several attempts can be queued together, such as a 5 s timer and one from
    // reopen_for_write(). Whichever runs after the session has opened only wakes the waiters and
    // leaves the session alone.
    if (s.open) {
      s.first_try_done = true;
      lock.unlock();
      s.changed.notify_all();
      return G_SOURCE_REMOVE;
    }
    // Under a paste the session waits for the next clipboard write, or for the paste to be old.
    if (s.paste && Clock::now() - s.paste_since < kRetry) {
      // Can be called under the lock because schedule_try() does not take it. The attempt has not
      // been made, so first_try_done stays as it is.
      schedule_try(std::chrono::duration_cast<std::chrono::milliseconds>(kRetry));
      return G_SOURCE_REMOVE;
    }
  }
  // Called without the lock, which try_open() takes several times and which must stay free during
  // its blocking calls.
  const auto why = try_open();
  bool warn = false;
  {
    std::lock_guard lock(s.mutex);
    if (why) {
      s.why = *why;
      warn = !s.warned;
      s.warned = true;
    } else {
      s.warned = false;
    }
  }
  if (why) {
    if (warn) {
      TQ_WARN(kMutterLog, *why +
                              "; until it opens, each take gives the copied card; asked again "
                              "every 5 s");
    }
    schedule_try(std::chrono::duration_cast<std::chrono::milliseconds>(kRetry));
  } else {
    TQ_INFO(kMutterLog, "mutter's remote-desktop session is open");
  }
  // Told after the log, so that what the first answer said is written when the desktop's choice
  // is.
  {
    std::lock_guard lock(s.mutex);
    // Set together with first_try_done, so a woken waiter that calls refused() reads the result of
    // this attempt.
    s.refused = why.has_value();
    s.first_try_done = true;
  }
  s.changed.notify_all();
  return G_SOURCE_REMOVE;
}

// May be called from another thread, as reopen_for_write() does: attaching a source wakes the
// context, and the attempt itself runs on the session's thread. Zero gives an idle source, 5000 a
// timer of 5 s.
void schedule_try(std::chrono::milliseconds after) {
  auto& s = state();
  GSource* source = after.count() > 0 ? g_timeout_source_new(static_cast<guint>(after.count()))
                                      : g_idle_source_new();
  g_source_set_callback(source, try_now, nullptr, nullptr);
  g_source_attach(source, s.context);
  // The context holds its own reference once the source is attached.
  g_source_unref(source);
}

}  // namespace

// Asks over the process's shared bus connection, so it works before start(). NameHasOwner only
// looks at the current owner and does not launch the service; a failed call counts as not offered.
bool offered() {
  Error error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, error.out());
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

void start() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // A second call returns at once, without waiting for the first attempt.
    if (s.started) return;
    s.started = true;
    s.context = g_main_context_new();
  }
  std::thread([context = s.context] {
    pthread_setname_np(pthread_self(), "talvo-quorl-mutt");
    // GDBus delivers signals to the context that is the thread's default when the subscription is
    // made, so this must come before the first attempt.
    g_main_context_push_thread_default(context);
    schedule_try(0ms);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
  }).detach();
  // The desktop's choice is logged with what the first answer was.
  std::unique_lock lock(s.mutex);
  // Waits for the first answer, good or bad, for at most 10 s; after that the caller goes on and
  // the thread keeps trying.
  s.changed.wait_for(lock, 10s, [&] { return s.first_try_done; });
}

std::optional<std::string> unavailable() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.open) return std::nullopt;
  return s.why;
}

bool refused() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.refused;
}

void paste_began() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.paste = true;
  s.paste_since = Clock::now();
}

// Queues no attempt itself: a session lost during the paste comes back with the timer already set,
// or with reopen_for_write().
void paste_ended() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.paste = false;
}

// Must not be called on the session's thread: the attempt it waits for runs there, so the wait
// would last the full 10 s.
void reopen_for_write() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // After a refusal the 5 s timer is already asking again, so a clipboard write is not held up
    // for another answer.
    if (s.open || !s.started || s.refused) return;
    // Otherwise try_now() would still see a recent paste and put the attempt off by 5 s.
    s.paste = false;
    // Cleared before the attempt is queued, so the wait below cannot end on an earlier attempt's
    // result.
    s.first_try_done = false;
  }
  schedule_try(0ms);
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, 10s, [&] { return s.first_try_done; });
}

// True means that the key was handed to the connection, not that mutter accepted it.
bool send_keycode(std::uint32_t code, bool down) {
  const Use use = use_open();
  if (!use.connection) return false;
  // Not waited for: the calls of one connection reach mutter in their order.
  g_dbus_connection_call(use.connection, kService, use.session.c_str(), kSessionInterface,
                         "NotifyKeyboardKeycode", g_variant_new("(ub)", code, down ? TRUE : FALSE),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                         nullptr);
  return true;
}

int selection_read(const std::string& mime) {
  return fd_call(use_open(), "SelectionRead", g_variant_new("(s)", mime.c_str()));
}

bool set_selection(const std::vector<std::string>& mimes) {
  const Use use = use_open();
  if (!use.connection) return false;
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& m : mimes) g_variant_builder_add(&types, "s", m.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  // The builder is passed by address, and g_variant_new() ends it and takes its contents.
  return session_call(use, "SetSelection", g_variant_new("(a{sv})", &options));
}

int selection_write(std::uint32_t serial) {
  return fd_call(use_open(), "SelectionWrite", g_variant_new("(u)", serial));
}

void selection_write_done(std::uint32_t serial, bool success) {
  const Use use = use_open();
  if (use.connection)
    session_call(use, "SelectionWriteDone", g_variant_new("(ub)", serial, success ? TRUE : FALSE));
}

// Before start() there is no context to queue on, so `then` runs at once on the caller's thread.
void after_events(std::function<void()> then) {
  auto& s = state();
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(s.mutex);
    context = s.context;
  }
  if (!context) return then();
  run_on(context, std::move(then));
}

void set_clipboard_events(const SelectionEvents& events) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Signals work on a copy taken when they arrive, so callbacks replaced here may still finish a
  // call already under way.
  s.events = events;
}

}  // namespace tq::os::wayland::mutter
