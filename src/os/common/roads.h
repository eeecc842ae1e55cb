#pragma once
// Which road answers each part that differs between the Linux desktops, chosen once at start from
// what the start found of the desktop, with the reason of each choice for the log. The choice
// reaches nothing itself: the facts it asks of the session bus come through the calls it is
// given, asked only where the choice turns on them. The desktop's assembly then puts in the
// chosen roads' parts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/desktop.h"

namespace tq::os {

// The versions of the desktop portals' interfaces; 0 where one is not offered.
struct PortalVersions {
  std::uint32_t remote_desktop = 0;
  std::uint32_t global_shortcuts = 0;
  std::uint32_t clipboard = 0;
};

// What a start found of the desktop it runs on.
struct DesktopFacts {
  // A Wayland compositor answered and the run takes its desktop; false: the X display's alone.
  bool wayland = false;
  // A connection of a moment read the compositor's globals (false: it went between the looks).
  bool globals_read = false;
  // The globals the roads use that the compositor offers, and those it does not, by interface
  // name, as the connection found them.
  std::vector<std::string> found;
  std::vector<std::string> missing;
  // The compositor is KWin, known by the globals only it offers; what of its own protocols is
  // missing there, KWin withheld from a program whose desktop entry does not declare them.
  bool kwin = false;
  // Whether mutter's remote-desktop service is on the session bus, and what the portals offer.
  // Asked only where the choice turns on them: asking the portals starts their connection.
  std::function<bool()> mutter_offered;
  std::function<PortalVersions()> portals;
};

enum class KeysRoad { XTest, VirtualKeyboard, KwinFakeInput, MutterSession, Portal, XWaylandOnly };
enum class ClipboardRoad { X11, DataControl, MutterSession, Portal, XWaylandOnly };
enum class FrontRoad {
  X11,
  ForeignToplevels,
  KwinWindowManagement,
  AccessibilityBus,
  MutterSession,
  XWaylandOnly
};
// The triggers: the program's own key listener and grabs, the compositor's bindings (KDE's custom
// shortcuts on KWin), or the GlobalShortcuts portal beside those bindings.
enum class TriggersRoad { XInput, CompositorBindings, KdeShortcuts, Portal };
enum class PermissionsRoad { X11, MutterSession, Portal };
enum class AccessibilityRoad { AtSpi };

template <typename Road>
struct Chosen {
  Road road;
  // Why this road, for the log.
  std::string reason;
};

struct Roads {
  Desktop::Kind kind;
  Chosen<KeysRoad> keys;
  Chosen<ClipboardRoad> clipboard;
  Chosen<FrontRoad> front;
  Chosen<TriggersRoad> triggers;
  Chosen<PermissionsRoad> permissions;
  Chosen<AccessibilityRoad> accessibility;
  // The protocols and services found and missing, for the log: a road that stands in for a
  // missing protocol takes it off the missing.
  std::vector<std::string> found;
  std::vector<std::string> missing;
  // What KWin keeps back until the installed desktop entry declares it, comma-separated.
  std::string withheld;
  // What the portals offer (all 0 where they were not asked), and whether a run starts them.
  PortalVersions portals;
  bool portals_started;
};

Roads choose_roads(const DesktopFacts& facts);

// Who answers each road's part, in the words of the parts' `answered_by`.
std::string_view answered_by(KeysRoad road);
std::string_view answered_by(ClipboardRoad road);
std::string_view answered_by(FrontRoad road);
std::string_view answered_by(PermissionsRoad road);
std::string_view answered_by(AccessibilityRoad road);
// The triggers' road answers two parts: the key stream and the hot keys.
std::string_view key_stream_answered_by(TriggersRoad road);
std::string_view hot_keys_answered_by(TriggersRoad road);
// The desktop's name for the log.
std::string_view desktop_name(Desktop::Kind kind);

// Every road with its reason, for the "desktop chosen" line.
std::string roads_line(const Roads& roads);

}  // namespace tq::os
