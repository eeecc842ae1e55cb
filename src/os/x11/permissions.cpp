// The display's grants, asked on a connection of their own: the keys' connection belongs to the
// paste, and the key listener's to its thread.

#include "os/x11/permissions.h"

#include <mutex>

#include "base/log.h"
#include "os/x11/atspi_status.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace tq::os::x11 {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";

struct Cached {
  std::mutex mutex;
  std::optional<DisplayGrants> grants;
};

Cached& cached() {
  static Cached c;
  return c;
}

std::optional<DisplayGrants> probe(const std::optional<std::string>& display_name) {
  Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (!display) return std::nullopt;
  DisplayGrants grants;
  int event = 0, error = 0, major = 0, minor = 0;
  grants.keys_can_be_posted = XTestQueryExtension(display, &event, &error, &major, &minor);
  int opcode = 0;
  int xi_major = 2, xi_minor = 0;
  grants.keys_can_be_read = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
                            XIQueryVersion(display, &xi_major, &xi_minor) == Success &&
                            xi_major >= 2;
  XCloseDisplay(display);
  return grants;
}

// $DISPLAY's grants. A display that could not be opened is asked again at the next call, one
// that answered never again: its extensions stay what they are until it ends, and the poll of
// the permissions asks every 600 ms.
DisplayGrants display_grants() {
  auto& c = cached();
  std::lock_guard lock(c.mutex);
  if (c.grants) return *c.grants;
  c.grants = probe(std::nullopt);
  if (!c.grants) return {};
  TQ_INFO(kTarget, "display permissions",
          {{"key_events", c.grants->keys_can_be_read ? "granted" : "not granted"},
           {"synthetic_keys", c.grants->keys_can_be_posted ? "granted" : "not granted"}});
  return *c.grants;
}

bool trusted() { return display_grants().keys_can_be_posted; }

// X11 shows no prompt for either: what the display offers is all there is to grant, so the
// prompt variants answer the state, and a person who lacks it needs another display (or a
// trusted connection to it), which no dialog of ours can give.
bool trusted_with_prompt() {
  const bool granted = trusted();
  TQ_DEBUG(kTarget, "accessibility trust asked with its prompt: X11 has none, the display answers",
           {{"granted", granted}});
  return granted;
}

bool key_events_readable() { return display_grants().keys_can_be_read; }

void request_key_events() {}

bool applications_readable() { return atspi::toolkit_accessibility_enabled(); }

bool make_applications_readable() { return atspi::enable_toolkit_accessibility(); }

}  // namespace

DisplayGrants probe_display_grants(const std::optional<std::string>& display_name) {
  return probe(display_name).value_or(DisplayGrants{});
}

PermissionsPart permissions_part() {
  return {&trusted,
          &trusted_with_prompt,
          &key_events_readable,
          &request_key_events,
          &applications_readable,
          &make_applications_readable};
}

}  // namespace tq::os::x11
