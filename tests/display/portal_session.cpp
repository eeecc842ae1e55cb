/*
 * Starts a private bus and the portal processes on it, then turns each test request into one
 * synchronous D-Bus call to a control object. The constructor picks which process holds that
 * object, the backend or the peer, and stores its bus name in control_name_; the later methods
 * send there and need not know which was picked. Arguments go out as a GVariant tuple, and the
 * reply is copied into standard C++ values before it is released. Failures to connect, to start or
 * to call surface as std::runtime_error.
 */
#include "portal_session.h"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Applies to each child separately, so the Real case, which waits for two, may take up to 40 s.
constexpr auto kStartLimit = 20s;
// Handed to the backend script and written as DBusName in the .portal file; the two must agree or
// the frontend looks for its backend under the wrong name.
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.talvoquorltest";
constexpr const char* kDesktopName = "talvoquorltest";

// Built from nothing but PATH, when it is set, and the bus address, so the caller's other
// variables are not passed on through this map.
std::map<std::string, std::string> env_on(const std::string& address) {
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  return env;
}

// Opens a new connection by address, not GLib's shared session bus, which would follow the test
// process's own environment. The message-bus flag makes GLib register with the bus daemon, which
// calls to a named peer need. The caller owns the returned reference.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    // Copied first, because g_error_free releases the message with the error.
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("the test's bus: " + why);
  }
  return c;
}

// Uses a fresh connection for each call and blocks until the reply or the timeout. A floating
// `args` is consumed by the call, and null sends no arguments. The returned tuple belongs to the
// caller, who must unref it.
GVariant* control_call(const std::string& address, const std::string& name,
                       const std::string& method, GVariant* args, int timeout_ms = 10000) {
  GDBusConnection* c = connect(address);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      c, name.c_str(), "/control", "org.talvoquorl.PortalBackend", method.c_str(), args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  g_object_unref(c);
  if (!reply) {
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("the desktop's " + method + ": " + why);
  }
  return reply;
}

GVariant* byte_array(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string bytes_of(GVariant* array) {
  gsize n = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(array, &n, 1));
  // GLib may give a null pointer for an empty array, so the length decides. Building from pointer
  // and length keeps zero bytes inside the data.
  return n ? std::string(data, n) : std::string();
}

}  // namespace

// The bus comes up first, since its address goes into every child's environment. In the Real case
// the backend must report ready before the frontend starts.
PortalSession::PortalSession(const fs::path& dir, Frontend frontend)
    : bus_(dir / "bus"), frontend_(frontend) {
  const auto env = env_on(bus_.address());
  if (frontend == Frontend::Real) {
    control_name_ = kBackendName;
    backend_ = std::make_unique<ChildProcess>(
        "/usr/bin/python3", env, std::vector<std::string>{TQ_PORTAL_BACKEND, kBackendName});
    if (!backend_->wait_for_output("ready", kStartLimit))
      throw std::runtime_error("the portal backend did not start: " + backend_->output());
    const fs::path portals = dir / "portals";
    fs::create_directories(portals);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the frontend that reads it is started.
    std::ofstream(portals / "talvoquorltest.portal")
        << "[portal]\nDBusName=" << kBackendName
        << "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;"
           "org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn="
        << kDesktopName << "\n";
    auto frontend_env = env;
    frontend_env["XDG_DESKTOP_PORTAL_DIR"] = portals.string();
    frontend_env["XDG_CURRENT_DESKTOP"] = kDesktopName;
    frontend_process_ = std::make_unique<ChildProcess>(TQ_XDG_DESKTOP_PORTAL, frontend_env,
                                                       std::vector<std::string>{"--verbose"});
    if (!frontend_process_->wait_for_output("org.freedesktop.portal.Desktop acquired",
                                            kStartLimit)) {
      throw std::runtime_error("xdg-desktop-portal did not start: " + frontend_process_->output());
    }
  } else {
    // The peer answers control calls under the portal's own bus name, so one process serves both
    // and backend_ stays null.
    control_name_ = "org.freedesktop.portal.Desktop";
    frontend_process_ = std::make_unique<ChildProcess>(
        "/usr/bin/python3", env, std::vector<std::string>{TQ_PORTAL_FRONTEND_PEER});
    if (!frontend_process_->wait_for_output("ready", kStartLimit))
      throw std::runtime_error("the portal peer did not start: " + frontend_process_->output());
  }
}

PortalSession::~PortalSession() {
  // Stops the frontend before the backend it calls; in the Peer case the backend is null and
  // skipped. The bus outlives both, as members are destroyed after this body.
  for (auto* child : {frontend_process_.get(), backend_.get()}) {
    if (!child) continue;
    child->send_signal(SIGTERM);
    (void)child->wait_exit(5s);
  }
}

void PortalSession::set_consent(const std::string& answer) {
  g_variant_unref(
      control_call(address(), control_name_, "SetConsent", g_variant_new("(s)", answer.c_str())));
}

void PortalSession::set_assigned(const std::string& id, const std::string& trigger) {
  g_variant_unref(control_call(address(), control_name_, "SetAssigned",
                               g_variant_new("(ss)", id.c_str(), trigger.c_str())));
}

void PortalSession::close_sessions() {
  g_variant_unref(control_call(address(), control_name_, "CloseSessions", nullptr));
}

void PortalSession::activate(const std::string& id) {
  // The counter is shared with deactivate and raised before use: a first press sends 1, its
  // release 2. The guint64 matters because "t" reads a 64-bit value from the variable arguments.
  g_variant_unref(control_call(address(), control_name_, "Activate",
                               g_variant_new("(st)", id.c_str(), guint64{++timestamp_})));
}

void PortalSession::deactivate(const std::string& id) {
  g_variant_unref(control_call(address(), control_name_, "Deactivate",
                               g_variant_new("(st)", id.c_str(), guint64{++timestamp_})));
}

std::vector<std::pair<int, unsigned>> PortalSession::keys() {
  GVariant* reply = control_call(address(), control_name_, "Keys", nullptr);
  std::vector<std::pair<int, unsigned>> out;
  GVariantIter* iter = nullptr;
  // Allocates an iterator that must be freed separately from the reply.
  g_variant_get(reply, "(a(iu))", &iter);
  gint32 code = 0;
  guint32 state = 0;
  while (g_variant_iter_next(iter, "(iu)", &code, &state)) out.emplace_back(code, state);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

unsigned PortalSession::dialogs() {
  GVariant* reply = control_call(address(), control_name_, "Starts", nullptr);
  guint32 n = 0;
  g_variant_get(reply, "(u)", &n);
  g_variant_unref(reply);
  return n;
}

std::vector<std::string> PortalSession::app_ids() { return strings("AppIds"); }

std::vector<std::string> PortalSession::tokens() { return strings("Tokens"); }

std::vector<std::string> PortalSession::strings(const std::string& method) {
  GVariant* reply = control_call(address(), control_name_, method, nullptr);
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  // The "&s" below lends pointers into the reply, so each string is copied into `out` before the
  // reply is released.
  g_variant_get(reply, "(as)", &iter);
  const gchar* token = nullptr;
  while (g_variant_iter_next(iter, "&s", &token)) out.emplace_back(token);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

void PortalSession::forget_tokens() {
  g_variant_unref(control_call(address(), control_name_, "ForgetTokens", nullptr));
}

void PortalSession::clipboard_copy(const std::vector<std::pair<std::string, std::string>>& formats,
                                   bool before_next_set_selection) {
  GVariantBuilder builder;
  // Naming the type up front lets an empty `formats` still build a valid, empty dictionary.
  // Entries keep the order given.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{say}"));
  for (const auto& [mime, bytes] : formats)
    g_variant_builder_add(&builder, "{s@ay}", mime.c_str(), byte_array(bytes));
  g_variant_unref(
      control_call(address(), control_name_,
                   before_next_set_selection ? "CopyBeforeNextSetSelection" : "ClipboardCopy",
                   g_variant_new("(a{say})", &builder)));
}

std::optional<std::string> PortalSession::clipboard_paste(const std::string& mime) {
  // Longer than the desktop waits for an owning session, so its own "nothing came" is heard.
  GVariant* reply = control_call(address(), control_name_, "ClipboardPaste",
                                 g_variant_new("(s)", mime.c_str()), 15000);
  gboolean ok = FALSE;
  GVariant* data = nullptr;
  // "@ay" hands over a reference of its own whether or not `ok` is true, so `data` is released on
  // both paths. A successful paste of no bytes returns an empty string, not an empty optional.
  g_variant_get(reply, "(b@ay)", &ok, &data);
  std::optional<std::string> out;
  if (ok) out = bytes_of(data);
  g_variant_unref(data);
  g_variant_unref(reply);
  return out;
}

std::pair<std::string, std::vector<std::string>> PortalSession::clipboard_state() {
  GVariant* reply = control_call(address(), control_name_, "ClipboardState", nullptr);
  const gchar* owner = nullptr;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(&sas)", &owner, &iter);
  // Copies `owner`, which points into the reply, while the reply is still held.
  std::pair<std::string, std::vector<std::string>> out{owner, {}};
  const gchar* type = nullptr;
  while (g_variant_iter_next(iter, "&s", &type)) out.second.emplace_back(type);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

std::vector<std::string> PortalSession::clipboard_calls() { return strings("ClipboardCalls"); }

void PortalSession::set_clipboard_allowed(bool allowed) {
  g_variant_unref(control_call(address(), control_name_, "SetClipboardAllowed",
                               g_variant_new("(b)", allowed ? TRUE : FALSE)));
}

}  // namespace tq::test
