// The road of each part, chosen from what a start found of the desktop: every desktop the README
// names is a row, with what the choice asks of the session bus (only where it turns on it), and
// the Wayland desktop put together from the roads chosen answers each part as that road does.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/common/roads.h"
#include "os/desktop.h"
#include "os/wayland/desktop.h"

namespace tq::os {
namespace {

// Names as the choice meets them in the lists of offered and missing globals. They are compared
// and printed as text, so the spelling must be exact.
constexpr const char* kVk = "zwp_virtual_keyboard_manager_v1";
constexpr const char* kDc = "zwlr_data_control_manager_v1";
constexpr const char* kExtDc = "ext_data_control_manager_v1";
constexpr const char* kTop = "zwlr_foreign_toplevel_manager_v1";
constexpr const char* kFake = "org_kde_kwin_fake_input";
constexpr const char* kWm = "org_kde_plasma_window_management";
// A name on the session bus, not a Wayland global like the ones above. On mutter the choice
// reports it as what was found.
constexpr const char* kMutter = "org.gnome.Mutter.RemoteDesktop";

// What a start finds, with defaults for a Wayland session whose globals were read and which offers
// nothing more. A row therefore states only where its desktop differs.
struct Found {
  bool wayland = true;
  bool globals_read = true;
  std::vector<std::string> found;
  std::vector<std::string> missing;
  bool kwin = false;
  bool mutter = false;
  PortalVersions portals;
};

// The road of each part; every field is of its own type, so a row cannot swap two.
struct Expected {
  Desktop::Kind kind;
  KeysRoad keys;
  ClipboardRoad clipboard;
  FrontRoad front;
  TriggersRoad triggers;
  PermissionsRoad permissions;
};

// Whether the choice asked for mutter's service and for the portals.
struct Asks {
  // Yes or no in the table, checked as exactly one call or none, so asking twice fails as well.
  bool mutter;
  bool portals;
};

struct Row {
  const char* desktop;
  Found facts;
  Expected roads;
  Asks asks;
  // The names KWin withheld, joined by a comma and a space; empty where nothing was withheld.
  std::string withheld;
};

// Counts the questions put to the bus while one set of roads is chosen.
struct Asked {
  int mutter = 0;
  int portals = 0;
};

// Turns a row into the input of the choice. The two bus questions are functions, so the choice
// decides whether to ask them, and each call is counted. They hold their answers by copy but
// `asked` by reference, so the counter must outlive the returned facts.
DesktopFacts facts_of(const Found& f, Asked& asked) {
  return {
      .wayland = f.wayland,
      .globals_read = f.globals_read,
      .found = f.found,
      .missing = f.missing,
      .kwin = f.kwin,
      .mutter_offered =
          [&asked, mutter = f.mutter] {
            ++asked.mutter;
            return mutter;
          },
      .portals =
          [&asked, portals = f.portals] {
            ++asked.portals;
            return portals;
          },
  };
}

// Version 0 means that the portal is not offered, so this is a desktop without any of the three.
constexpr PortalVersions kNoPortals{};
// xdg-desktop-portal 1.16 (this machine's): RemoteDesktop 1, GlobalShortcuts 1, no Clipboard.
constexpr PortalVersions kPortals116{.remote_desktop = 1, .global_shortcuts = 1, .clipboard = 0};
// 1.18 and later: RemoteDesktop 2 with the Clipboard on its session.
constexpr PortalVersions kPortals118{.remote_desktop = 2, .global_shortcuts = 1, .clipboard = 1};
// A Clipboard beside a RemoteDesktop too old to carry it.
constexpr PortalVersions kOldRemoteDesktop{
    .remote_desktop = 1, .global_shortcuts = 0, .clipboard = 1};
// KDE's portal of Plasma 5.27: RemoteDesktop, no GlobalShortcuts.
constexpr PortalVersions kKdePortal{.remote_desktop = 1, .global_shortcuts = 0, .clipboard = 0};

// One row for each desktop, from its facts to its roads. Portal versions decide several of them: a
// Clipboard of 1 beside RemoteDesktop 2 gives Board::Portal, but beside RemoteDesktop 1 the
// clipboard stays XWaylandOnly. GlobalShortcuts 1 gives Triggers::Portal, on KWin too, where
// without it KdeShortcuts is taken. The last row offers kPortals118 and still gets no portal road,
// because its globals were never read.
const std::vector<Row>& rows() {
  using K = Desktop::Kind;
  using Keys = KeysRoad;
  using Board = ClipboardRoad;
  using Front = FrontRoad;
  using Triggers = TriggersRoad;
  using Perm = PermissionsRoad;
  // The globals a desktop without the wlroots protocols lacks. ext data-control is not listed,
  // though it can serve the clipboard as well, as the second wlroots row shows.
  const std::vector<std::string> none = {kVk, kDc, kTop};
  // The same order as the rows' missing list, fake input first, because the joined text is
  // compared as a whole.
  const std::string kwin_withheld = std::string(kFake) + ", " + kWm;
  // clang-format off
  static const std::vector<Row> table = {
      {"X11", {.wayland = false, .globals_read = false},
       {K::X11, Keys::XTest, Board::X11, Front::X11, Triggers::XInput, Perm::X11},
       {.mutter = false, .portals = false}, ""},
      {"sway (wlroots)", {.found = {kVk, kDc, kTop}},
       {K::Wayland, Keys::VirtualKeyboard, Board::DataControl, Front::ForeignToplevels,
        Triggers::CompositorBindings, Perm::X11},
       {.mutter = false, .portals = false}, ""},
      {"wlroots with ext data-control", {.found = {kVk, kExtDc, kTop}},
       {K::Wayland, Keys::VirtualKeyboard, Board::DataControl, Front::ForeignToplevels,
        Triggers::CompositorBindings, Perm::X11},
       {.mutter = false, .portals = false}, ""},
      {"KWin with its grant", {.found = {kDc, kFake, kWm}, .kwin = true, .portals = kKdePortal},
       {K::Kwin, Keys::KwinFakeInput, Board::DataControl, Front::KwinWindowManagement,
        Triggers::KdeShortcuts, Perm::X11},
       {.mutter = false, .portals = true}, ""},
      {"KWin with its grant and GlobalShortcuts",
       {.found = {kDc, kFake, kWm}, .kwin = true, .portals = kPortals116},
       {K::Kwin, Keys::KwinFakeInput, Board::DataControl, Front::KwinWindowManagement,
        Triggers::Portal, Perm::X11},
       {.mutter = false, .portals = true}, ""},
      {"KWin without its grant, no portal", {.found = {kDc}, .missing = {kFake, kWm}, .kwin = true},
       {K::Kwin, Keys::XWaylandOnly, Board::DataControl, Front::AccessibilityBus,
        Triggers::KdeShortcuts, Perm::X11},
       {.mutter = false, .portals = true}, kwin_withheld},
      {"KWin without its grant, the portal's keys",
       {.found = {kDc}, .missing = {kFake, kWm}, .kwin = true, .portals = kKdePortal},
       {K::Kwin, Keys::Portal, Board::DataControl, Front::AccessibilityBus,
        Triggers::KdeShortcuts, Perm::Portal},
       {.mutter = false, .portals = true}, kwin_withheld},
      {"mutter (GNOME)", {.missing = none, .mutter = true, .portals = kKdePortal},
       {K::Mutter, Keys::MutterSession, Board::MutterSession, Front::MutterSession,
        Triggers::CompositorBindings, Perm::MutterSession},
       {.mutter = true, .portals = true}, ""},
      {"mutter with GlobalShortcuts", {.missing = none, .mutter = true, .portals = kPortals118},
       {K::Mutter, Keys::MutterSession, Board::MutterSession, Front::MutterSession,
        Triggers::Portal, Perm::MutterSession},
       {.mutter = true, .portals = true}, ""},
      {"the portals of 1.16", {.missing = none, .portals = kPortals116},
       {K::Wayland, Keys::Portal, Board::XWaylandOnly, Front::XWaylandOnly, Triggers::Portal,
        Perm::Portal},
       {.mutter = true, .portals = true}, ""},
      {"the portals of 1.18", {.missing = none, .portals = kPortals118},
       {K::Wayland, Keys::Portal, Board::Portal, Front::XWaylandOnly, Triggers::Portal,
        Perm::Portal},
       {.mutter = true, .portals = true}, ""},
      {"a Clipboard portal beside a RemoteDesktop of version 1",
       {.missing = none, .portals = kOldRemoteDesktop},
       {K::Wayland, Keys::Portal, Board::XWaylandOnly, Front::XWaylandOnly,
        Triggers::CompositorBindings, Perm::Portal},
       {.mutter = true, .portals = true}, ""},
      {"XWayland only", {.missing = none, .portals = kNoPortals},
       {K::Wayland, Keys::XWaylandOnly, Board::XWaylandOnly, Front::XWaylandOnly,
        Triggers::CompositorBindings, Perm::X11},
       {.mutter = true, .portals = true}, ""},
      {"a compositor gone before its globals were read",
       {.globals_read = false, .portals = kPortals118},
       {K::Wayland, Keys::XWaylandOnly, Board::XWaylandOnly, Front::XWaylandOnly,
        Triggers::CompositorBindings, Perm::X11},
       {.mutter = true, .portals = false}, ""},
  };
  // clang-format on
  return table;
}

// Finds a row by its exact name. An unknown name fails the test but still returns the first row,
// so the caller has something valid to go on with. The reference stays good because the table is
// static.
const Row& row_of(std::string_view desktop) {
  for (const Row& r : rows()) {
    if (r.desktop == desktop) return r;
  }
  ADD_FAILURE() << "no row " << desktop;
  return rows().front();
}

TEST(RoadChoice, EachDesktopTakesItsRoadsAndAsksTheBusOnlyWhereTheChoiceTurnsOnIt) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.desktop);
    // A new counter for each row, so the counts below belong to this choice alone.
    Asked asked;
    const Roads roads = choose_roads(facts_of(row.facts, asked));
    const Expected& e = row.roads;
    EXPECT_EQ(roads.kind, e.kind);
    EXPECT_EQ(roads.keys.road, e.keys);
    EXPECT_EQ(roads.clipboard.road, e.clipboard);
    EXPECT_EQ(roads.front.road, e.front);
    EXPECT_EQ(roads.triggers.road, e.triggers);
    EXPECT_EQ(roads.permissions.road, e.permissions);
    // The same on every desktop, so it is checked here and has no column in the table.
    EXPECT_EQ(roads.accessibility.road, AccessibilityRoad::AtSpi);
    EXPECT_EQ(roads.withheld, row.withheld);
    // Asking costs a bus call, so a desktop that has its answer already must not ask. With sway's
    // three globals neither count moves; KWin asks for the portals but never for mutter.
    EXPECT_EQ(asked.mutter, row.asks.mutter ? 1 : 0);
    EXPECT_EQ(asked.portals, row.asks.portals ? 1 : 0);
    // What the compositor offers and lacks goes to the log as found, but for what a road of the
    // desktop's own stands in for.
    if (roads.kind == Desktop::Kind::Mutter) {
      // The mutter rows list three missing globals and none found. The roads report the reverse,
      // the session's bus name as found and nothing missing, since that session does the work of
      // all three.
      EXPECT_EQ(roads.found, std::vector<std::string>{kMutter});
      EXPECT_TRUE(roads.missing.empty());
    } else {
      EXPECT_EQ(roads.found, row.facts.found);
      EXPECT_EQ(roads.missing, row.facts.missing);
    }
    // The portals start where they offer the keys or the triggers, whichever road is taken.
    const PortalVersions p = row.asks.portals ? row.facts.portals : kNoPortals;
    // KWin with its grant shows the difference between started and taken: RemoteDesktop 1 makes
    // this true while the keys still go through KWin's fake input.
    EXPECT_EQ(roads.portals_started, p.remote_desktop > 0 || p.global_shortcuts > 0);
    // Every choice says why, on the "desktop chosen" line.
    for (const std::string* reason :
         {&roads.keys.reason, &roads.clipboard.reason, &roads.front.reason, &roads.triggers.reason,
          &roads.permissions.reason, &roads.accessibility.reason}) {
      // Only that a reason exists is checked here; the wording is checked for sway in the next
      // test.
      EXPECT_FALSE(reason->empty());
    }
  }
}

TEST(RoadChoice, TheLineNamesEachRoadWithItsReason) {
  Asked asked;
  const Roads roads = choose_roads(facts_of(row_of("sway (wlroots)").facts, asked));
  // The whole line is compared, so the order of the parts, the "; " between them and each reason
  // in brackets are all fixed. A changed wording in the roads has to be changed here too.
  EXPECT_EQ(roads_line(roads),
            "keys: Wayland virtual keyboard (the compositor offers "
            "zwp_virtual_keyboard_manager_v1); clipboard: Wayland data-control (the compositor "
            "offers zwlr_data_control_manager_v1); window in front: Wayland foreign toplevels, X11 "
            "for the rest (the compositor offers zwlr_foreign_toplevel_manager_v1); triggers: "
            "none: the compositor's bindings (Wayland lets no program read every key); "
            "permissions: X11 (XWayland's); accessibility: AT-SPI (the accessibility bus, on "
            "every desktop)");
  // A second choice with the same counter, whose counts this test does not read. Here only the
  // part about the withheld names is looked for, since sway's line has none.
  const Roads kwin =
      choose_roads(facts_of(row_of("KWin without its grant, no portal").facts, asked));
  EXPECT_NE(roads_line(kwin).find("KWin withheld org_kde_kwin_fake_input, "
                                  "org_kde_plasma_window_management"),
            std::string::npos)
      << roads_line(kwin);
}

// The Wayland desktop of each row's roads, as the display tests and the log know its parts.
struct Assembled {
  // Must be the name of a row above, since the facts are looked up by it; this table repeats only
  // what the assembled desktop says of itself.
  const char* desktop;
  std::string name;
  std::string keys, clipboard, front, permissions, hot_keys;
  TriggerBindings bindings;
  std::string withheld;
};

TEST(RoadChoice, TheWaylandDesktopIsPutTogetherFromTheRoadsChosen) {
  // Written out again and not taken from the row, so the text that reaches the desktop is compared
  // with an independent one.
  const std::string kwin_withheld = std::string(kFake) + ", " + kWm;
  const std::vector<Assembled> cases = {
      {"sway (wlroots)", "Wayland", "Wayland virtual keyboard", "Wayland data-control",
       "Wayland foreign toplevels, X11 for the rest", "X11", "none: the compositor's bindings",
       TriggerBindings::CompositorConfiguration, ""},
      {"KWin with its grant", "Wayland (KWin)", "KWin fake input", "Wayland data-control",
       "KWin window management, X11 for the rest", "X11", "none: the compositor's bindings",
       TriggerBindings::KdeShortcuts, ""},
      {"KWin without its grant, no portal", "Wayland (KWin)", "X11 (XWayland windows only)",
       "Wayland data-control", "the accessibility bus, X11 for the rest", "X11",
       "none: the compositor's bindings", TriggerBindings::KdeShortcuts, kwin_withheld},
      // The portal's keys keep what KWin withheld: the WARN and the onboarding's hint say it.
      {"KWin without its grant, the portal's keys", "Wayland (KWin)", "the RemoteDesktop portal",
       "Wayland data-control", "the accessibility bus, X11 for the rest",
       "the RemoteDesktop portal's consent, the shortcuts' binding",
       "none: the compositor's bindings", TriggerBindings::KdeShortcuts, kwin_withheld},
      {"mutter (GNOME)", "Wayland", "mutter's remote-desktop session",
       "mutter's remote-desktop session", "XWayland's active window, else AT-SPI's active frame",
       "X11", "none: the compositor's bindings", TriggerBindings::CompositorConfiguration, ""},
      {"the portals of 1.18", "Wayland", "the RemoteDesktop portal",
       "the Clipboard portal, X11 until it is granted", "X11 (XWayland windows only)",
       "the RemoteDesktop portal's consent, the shortcuts' binding",
       "the GlobalShortcuts portal and the compositor's bindings",
       TriggerBindings::CompositorConfiguration, ""},
      {"XWayland only", "Wayland", "X11 (XWayland windows only)", "X11 (XWayland windows only)",
       "X11 (XWayland windows only)", "X11", "none: the compositor's bindings",
       TriggerBindings::CompositorConfiguration, ""},
  };
  for (const Assembled& c : cases) {
    SCOPED_TRACE(c.desktop);
    Asked asked;
    // The facts go through the real choice first, so a wrong road shows up here as a wrong part
    // name too.
    const Roads roads = choose_roads(facts_of(row_of(c.desktop).facts, asked));
    const Desktop desktop = wayland::assembled_desktop(roads);
    EXPECT_EQ(desktop.kind, roads.kind);
    // No X11 row is among the cases, because assembled_desktop is for the kinds that run under
    // Wayland: plain Wayland, KWin and mutter.
    EXPECT_TRUE(under_wayland(desktop.kind));
    EXPECT_EQ(desktop.name, c.name);
    EXPECT_EQ(desktop.answered_by.synthetic_events, c.keys);
    EXPECT_EQ(desktop.answered_by.pasteboard, c.clipboard);
    EXPECT_EQ(desktop.answered_by.workspace, c.front);
    EXPECT_EQ(desktop.answered_by.permissions, c.permissions);
    EXPECT_EQ(desktop.answered_by.accessibility, "AT-SPI");
    EXPECT_EQ(desktop.answered_by.key_stream, "none: the compositor's bindings");
    // Differs from the key stream's name in one case only, the portals of 1.18, whose
    // GlobalShortcuts portal brings the triggers. The key stream is named the same there as
    // elsewhere.
    EXPECT_EQ(desktop.answered_by.hot_keys, c.hot_keys);
    // Holds for the portal's triggers as well: they arrive as shortcuts, and the program still
    // does not read what the person types.
    EXPECT_FALSE(desktop.key_stream.reads_person_keys());
    // Tells where a trigger is bound. KDE's shortcuts are the answer on KWin, with or without the
    // grant, and the compositor's configuration in the other cases.
    EXPECT_EQ(desktop.key_stream.trigger_bindings(), c.bindings);
    // No manager in any of these cases, the one with the GlobalShortcuts portal included, so a
    // caller must be ready for an empty answer.
    EXPECT_FALSE(desktop.hot_keys.create_manager());
    // The withheld names pass from the roads into the permissions part unchanged, and are empty
    // where nothing was withheld.
    EXPECT_EQ(desktop.permissions.withheld_protocols(), c.withheld);
  }
}

}  // namespace
}  // namespace tq::os
