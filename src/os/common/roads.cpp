/*
 * Turns the facts found about a desktop into one road for each part, with the reason beside it,
 * and puts those roads into words for the log. An X display gets a fixed answer; for Wayland,
 * look() first reduces the facts to a small record that the choosers read. The keys are chosen
 * before the clipboard and the permissions, because both of those follow the keys' road. No state
 * is kept between calls, and the only calls out to the desktop are the two callbacks in the facts,
 * which look() makes at most once each per choice.
 */
#include "os/common/roads.h"

#include <algorithm>

namespace tq::os {
namespace {

constexpr std::string_view kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr std::string_view kDataControl = "zwlr_data_control_manager_v1";
constexpr std::string_view kExtDataControl = "ext_data_control_manager_v1";
constexpr std::string_view kToplevels = "zwlr_foreign_toplevel_manager_v1";
constexpr std::string_view kKwinFakeInput = "org_kde_kwin_fake_input";
constexpr std::string_view kKwinWindowManagement = "org_kde_plasma_window_management";
constexpr std::string_view kMutterService = "org.gnome.Mutter.RemoteDesktop";

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Two names "a" and "b" give "a, b"; no names give an empty string, which the callers read as
// nothing withheld.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string version(std::string_view portal, std::uint32_t v) {
  return std::string(portal) + " portal, version " + std::to_string(v);
}

// The Wayland facts the choice turns on, in the order it looks at them.
struct Wayland {
  bool virtual_keyboard;
  // The name of the interface to use, kept for the reason text; empty when the compositor offers
  // neither of the two.
  std::string data_control;
  bool toplevels;
  bool fake_input;
  bool window_management;
  bool mutter;
  // Stays all zeros when the portals were not asked, so a zero version means both "not offered"
  // and "not asked".
  PortalVersions portals;
};

// Makes the calls that may reach the session bus, so the choosers after it only compare values. A
// callback left unset counts as an absent service.
Wayland look(const DesktopFacts& facts) {
  // The last two fields start as false and zeros because whether to ask for them depends on the
  // fields filled here. When both data-control interfaces are offered, the ext one wins.
  Wayland w{
      .virtual_keyboard = has(facts.found, kVirtualKeyboard),
      .data_control = has(facts.found, kExtDataControl) ? std::string(kExtDataControl)
                      : has(facts.found, kDataControl)  ? std::string(kDataControl)
                                                        : std::string(),
      .toplevels = has(facts.found, kToplevels),
      .fake_input = has(facts.found, kKwinFakeInput),
      .window_management = has(facts.found, kKwinWindowManagement),
      .mutter = false,
      .portals = {},
  };
  // GNOME's own road, where the compositor gives neither the keys nor the clipboard: its service
  // on the bus is asked only then.
  w.mutter = !w.virtual_keyboard && w.data_control.empty() && !facts.kwin && facts.mutter_offered &&
             facts.mutter_offered();
  // The portals serve a compositor without a virtual keyboard for clients (GNOME, KDE).
  if (facts.globals_read && !w.virtual_keyboard && facts.portals) w.portals = facts.portals();
  return w;
}

// A desktop's own road for the keys (mutter's session, KWin's fake input, a virtual keyboard),
// where one answers, comes before the portal: its consent dialog is for the desktops that offer
// nothing else.
Chosen<KeysRoad> keys_of(const DesktopFacts& facts, const Wayland& w, const std::string& withheld) {
  // The order of these tests is the order of preference. This one can't hold together with a
  // virtual keyboard, since look() asks for the service only without one.
  if (w.mutter)
    return {KeysRoad::MutterSession,
            "no virtual keyboard for clients; " + std::string(kMutterService) + " on the bus"};
  if (w.fake_input) return {KeysRoad::KwinFakeInput, "KWin offers " + std::string(kKwinFakeInput)};
  // Comes after fake input, so a compositor that offers both is driven through fake input.
  if (w.virtual_keyboard)
    return {KeysRoad::VirtualKeyboard, "the compositor offers " + std::string(kVirtualKeyboard)};
  // Nonzero only if look() asked the portals, which needs the globals read and no virtual
  // keyboard.
  if (w.portals.remote_desktop)
    return {KeysRoad::Portal, "no keys of the compositor's own; the " +
                                  version("RemoteDesktop", w.portals.remote_desktop)};
  // Tested before the KWin case: with unread globals the portals were not asked either, so a
  // reason that calls the RemoteDesktop portal absent would claim too much.
  if (!facts.globals_read)
    return {KeysRoad::XWaylandOnly, "the compositor's globals could not be read"};
  // The withheld list can name both KWin protocols here; if it is empty, the text falls back to
  // the fake input name, which is known not to have been found.
  if (facts.kwin)
    return {KeysRoad::XWaylandOnly,
            "KWin withheld " + (withheld.empty() ? std::string(kKwinFakeInput) : withheld) +
                ", and there is no RemoteDesktop portal"};
  return {KeysRoad::XWaylandOnly,
          "no virtual keyboard, no session of the compositor's, no RemoteDesktop portal"};
}

// Takes the road already chosen for the keys, because two of the possible clipboards live inside
// the keys' session and exist only if that session does.
Chosen<ClipboardRoad> clipboard_of(const Wayland& w, KeysRoad keys) {
  if (w.mutter) return {ClipboardRoad::MutterSession, "the keys' session carries it"};
  if (!w.data_control.empty())
    return {ClipboardRoad::DataControl, "the compositor offers " + w.data_control};
  // The clipboard goes with the keys' session, which can take it only from version 2.
  if (keys == KeysRoad::Portal && w.portals.clipboard && w.portals.remote_desktop >= 2)
    return {ClipboardRoad::Portal,
            "on the keys' session: the " + version("Clipboard", w.portals.clipboard)};
  // Reached only when the version test above failed: Clipboard 1 with RemoteDesktop 1 ends here,
  // while Clipboard 1 with RemoteDesktop 2 has already taken the portal. It is kept apart from the
  // last return so that the log names the version as the cause.
  if (keys == KeysRoad::Portal && w.portals.clipboard)
    return {ClipboardRoad::XWaylandOnly,
            "the Clipboard portal needs a RemoteDesktop portal of version 2"};
  return {ClipboardRoad::XWaylandOnly, "no data-control, no session that carries the clipboard"};
}

// Independent of the keys' road except under mutter, where one flag decides both.
Chosen<FrontRoad> front_of(const DesktopFacts& facts, const Wayland& w) {
  if (w.mutter)
    return {FrontRoad::MutterSession, "GNOME names no native window in front to a client"};
  if (w.toplevels)
    return {FrontRoad::ForeignToplevels, "the compositor offers " + std::string(kToplevels)};
  if (w.window_management)
    return {FrontRoad::KwinWindowManagement, "KWin offers " + std::string(kKwinWindowManagement)};
  // KWin gets here only without its window management protocol, so the accessibility bus is its
  // fallback; other compositors fall through to XWayland.
  if (facts.kwin)
    return {FrontRoad::AccessibilityBus,
            "KWin withheld " + std::string(kKwinWindowManagement) + ": AT-SPI's active frame"};
  return {FrontRoad::XWaylandOnly, "no toplevels, no window management"};
}

Chosen<TriggersRoad> triggers_of(const DesktopFacts& facts, const Wayland& w) {
  // Wins over KDE's shortcuts on KWin too. As the portals are asked only without a virtual
  // keyboard, a compositor that has one never takes this road.
  if (w.portals.global_shortcuts)
    return {TriggersRoad::Portal, "the " + version("GlobalShortcuts", w.portals.global_shortcuts)};
  if (facts.kwin)
    return {TriggersRoad::KdeShortcuts, "Wayland lets no program read every key; KDE's shortcuts"};
  return {TriggersRoad::CompositorBindings, "Wayland lets no program read every key"};
}

// Follows the keys' road. The withheld protocols change only the reason, never the road, and go
// unmentioned when the keys come from a portal.
Chosen<PermissionsRoad> permissions_of(KeysRoad keys, const std::string& withheld) {
  if (keys == KeysRoad::Portal) return {PermissionsRoad::Portal, "the keys are the portal's"};
  if (keys == KeysRoad::MutterSession)
    return {PermissionsRoad::MutterSession, "the keys are the session's"};
  if (!withheld.empty()) return {PermissionsRoad::X11, "XWayland's, and what KWin withheld"};
  return {PermissionsRoad::X11, "XWayland's"};
}

}  // namespace

// Both callbacks in the facts may run inside this call, on the caller's thread, so it can take as
// long as they do.
Roads choose_roads(const DesktopFacts& facts) {
  // Without Wayland neither callback is called, and the found and missing lists of the facts are
  // dropped from the result.
  if (!facts.wayland) {
    const std::string reason = "an X display, no Wayland compositor";
    return {
        .kind = Desktop::Kind::X11,
        .keys = {KeysRoad::XTest, reason},
        .clipboard = {ClipboardRoad::X11, reason},
        .front = {FrontRoad::X11, reason},
        .triggers = {TriggersRoad::XInput, reason},
        .permissions = {PermissionsRoad::X11, reason},
        .accessibility = {AccessibilityRoad::AtSpi, "the accessibility bus"},
        .found = {},
        .missing = {},
        .withheld = {},
        .portals = {},
        .portals_started = false,
    };
  }
  const Wayland w = look(facts);
  std::vector<std::string> withheld;
  // A missing KDE protocol counts as withheld only on KWin; on another compositor it simply stays
  // in the missing list.
  if (facts.kwin) {
    for (const auto& name : facts.missing) {
      if (name == kKwinFakeInput || name == kKwinWindowManagement) withheld.push_back(name);
    }
  }
  // Copies, since the facts are const and the mutter case below edits both lists.
  std::vector<std::string> found = facts.found;
  std::vector<std::string> missing = facts.missing;
  if (w.mutter) {
    found.emplace_back(kMutterService);
    std::erase_if(missing, [](const std::string& name) {
      return name == kVirtualKeyboard || name == kDataControl || name == kToplevels;
    });
  }
  // Computed ahead of the record because two of its other fields are derived from the road chosen
  // here.
  const auto keys = keys_of(facts, w, joined(withheld));
  // KWin and mutter can't both hold, as look() never asks for mutter's service on KWin. A
  // compositor that is neither gets the plain Wayland kind.
  return {
      .kind = facts.kwin ? Desktop::Kind::Kwin
              : w.mutter ? Desktop::Kind::Mutter
                         : Desktop::Kind::Wayland,
      .keys = keys,
      .clipboard = clipboard_of(w, keys.road),
      .front = front_of(facts, w),
      .triggers = triggers_of(facts, w),
      .permissions = permissions_of(keys.road, joined(withheld)),
      .accessibility = {AccessibilityRoad::AtSpi, "the accessibility bus, on every desktop"},
      .found = std::move(found),
      .missing = std::move(missing),
      .withheld = joined(withheld),
      .portals = w.portals,
      .portals_started = w.portals.remote_desktop || w.portals.global_shortcuts,
  };
}

// The switches here have no default, so a compiler that warns about unhandled enumerators will
// point out a newly added road; until it gets a case, it would be reported with the text after the
// switch.
std::string_view answered_by(KeysRoad road) {
  switch (road) {
    case KeysRoad::XTest:
      return "X11";
    case KeysRoad::VirtualKeyboard:
      return "Wayland virtual keyboard";
    case KeysRoad::KwinFakeInput:
      return "KWin fake input";
    case KeysRoad::MutterSession:
      return "mutter's remote-desktop session";
    case KeysRoad::Portal:
      return "the RemoteDesktop portal";
    case KeysRoad::XWaylandOnly:
      break;
  }
  return "X11 (XWayland windows only)";
}

std::string_view answered_by(ClipboardRoad road) {
  switch (road) {
    case ClipboardRoad::X11:
      return "X11";
    case ClipboardRoad::DataControl:
      return "Wayland data-control";
    case ClipboardRoad::MutterSession:
      return "mutter's remote-desktop session";
    case ClipboardRoad::Portal:
      return "the Clipboard portal, X11 until it is granted";
    case ClipboardRoad::XWaylandOnly:
      break;
  }
  return "X11 (XWayland windows only)";
}

std::string_view answered_by(FrontRoad road) {
  switch (road) {
    case FrontRoad::X11:
      return "X11";
    case FrontRoad::ForeignToplevels:
      return "Wayland foreign toplevels, X11 for the rest";
    case FrontRoad::KwinWindowManagement:
      return "KWin window management, X11 for the rest";
    case FrontRoad::AccessibilityBus:
      return "the accessibility bus, X11 for the rest";
    case FrontRoad::MutterSession:
      return "XWayland's active window, else AT-SPI's active frame";
    case FrontRoad::XWaylandOnly:
      break;
  }
  return "X11 (XWayland windows only)";
}

std::string_view answered_by(PermissionsRoad road) {
  // mutter's session answers the trust; the rest, as everywhere but the portal's, is X11's.
  if (road == PermissionsRoad::Portal)
    return "the RemoteDesktop portal's consent, the shortcuts' binding";
  return "X11";
}

std::string_view answered_by(AccessibilityRoad) { return "AT-SPI"; }

// The portal counts as "none" here: it delivers triggers, not a stream of every key, so only the X
// display's road has one.
std::string_view key_stream_answered_by(TriggersRoad road) {
  return road == TriggersRoad::XInput ? "XInput 2" : "none: the compositor's bindings";
}

// The same road can answer differently from the key stream: with the portal, hot keys have an
// answer while the stream has none.
std::string_view hot_keys_answered_by(TriggersRoad road) {
  switch (road) {
    case TriggersRoad::XInput:
      return "XInput 2, grabbed";
    case TriggersRoad::Portal:
      return "the GlobalShortcuts portal and the compositor's bindings";
    case TriggersRoad::CompositorBindings:
    case TriggersRoad::KdeShortcuts:
      break;
  }
  return "none: the compositor's bindings";
}

// Mutter shares the plain Wayland name, so this text alone does not tell the two apart; the kind
// does.
std::string_view desktop_name(Desktop::Kind kind) {
  switch (kind) {
    case Desktop::Kind::Simulated:
      return "simulated";
    case Desktop::Kind::X11:
      return "X11";
    case Desktop::Kind::Kwin:
      return "Wayland (KWin)";
    case Desktop::Kind::Wayland:
    case Desktop::Kind::Mutter:
      break;
  }
  return "Wayland";
}

// Parts are joined with "; ", so an X display's line begins "keys: X11 (an X display, no Wayland
// compositor); clipboard: X11 (".
std::string roads_line(const Roads& roads) {
  std::string out;
  const auto add = [&](std::string_view part, std::string_view by, const std::string& reason) {
    out += (out.empty() ? "" : "; ") + std::string(part) + ": " + std::string(by) + " (" + reason +
           ")";
  };
  add("keys", answered_by(roads.keys.road), roads.keys.reason);
  add("clipboard", answered_by(roads.clipboard.road), roads.clipboard.reason);
  add("window in front", answered_by(roads.front.road), roads.front.reason);
  // The triggers are described by their hot keys' answer; the key stream's answer does not appear
  // in this line.
  add("triggers", hot_keys_answered_by(roads.triggers.road), roads.triggers.reason);
  add("permissions", answered_by(roads.permissions.road), roads.permissions.reason);
  add("accessibility", answered_by(roads.accessibility.road), roads.accessibility.reason);
  return out;
}

}  // namespace tq::os
