// The desktop a run answers from: the development desktop when the flag or its variable asks,
// the real desktop on a display, the simulated one without; a variable that says neither yes nor
// no stops the start with a message that names it.

#include "app/desktop_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tq::app {
namespace {

// The rows fix the precedence: the flag or an on-value of the variable gives Development whatever
// the display, and only with neither does the display choose between Real and Simulated. So "TRUE"
// without a display is Development, while "off" without one is Simulated.
TEST(DesktopChoice, TheFlagAndTheVariableAskForTheDevelopmentDesktopOnADisplayOrNot) {
  struct Case {
    std::vector<std::string> arguments;
    // Unset and empty are separate inputs, though both count as off: each gives Real on a display.
    std::optional<std::string> variable;
    bool display;
    DesktopKind expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, false, DesktopKind::Simulated},
      {{}, std::nullopt, true, DesktopKind::Real},
      {{"--development-desktop"}, std::nullopt, true, DesktopKind::Development},
      {{"--development-desktop"}, std::nullopt, false, DesktopKind::Development},
      {{"-platform", "xcb", "--development-desktop"}, std::nullopt, true, DesktopKind::Development},
      {{}, "1", true, DesktopKind::Development},
      {{}, "TRUE", false, DesktopKind::Development},
      {{}, "yes", true, DesktopKind::Development},
      {{}, "on", true, DesktopKind::Development},
      {{}, "", true, DesktopKind::Real},
      {{}, "0", true, DesktopKind::Real},
      {{}, "off", false, DesktopKind::Simulated},
      // The flag holds over a variable that says no.
      {{"--development-desktop"}, "false", true, DesktopKind::Development},
      // Another argument is not the flag.
      {{"--development-desktop=0"}, std::nullopt, true, DesktopKind::Real},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> variable;
    // The view borrows the case's own string, which outlives the call. An unset variable stays
    // nullopt instead of turning into an empty string.
    if (c.variable) variable = *c.variable;
    auto kind = choose_desktop(c.arguments, variable, c.display);
    ASSERT_TRUE(kind.ok()) << kind.error();
    EXPECT_EQ(kind.value(), c.expected)
        << "variable " << c.variable.value_or("(unset)") << ", display " << c.display << ", chose "
        << desktop_kind_name(kind.value());
  }
}

// The flag is passed here too, so it does not shield a malformed variable: "false" beside the flag
// is accepted above, "2" beside it is an error. The value " 1" shows that surrounding blanks are
// not trimmed.
TEST(DesktopChoice, AVariableThatIsNeitherOnNorOffIsAnErrorNamingIt) {
  for (const char* value : {"2", "development", " 1"}) {
    auto kind = choose_desktop({"--development-desktop"}, std::string_view(value), true);
    ASSERT_FALSE(kind.ok()) << value;
    EXPECT_EQ(kind.error(), std::string("TALVO_QUORL_DEVELOPMENT_DESKTOP=\"") + value +
                                "\" is neither on (1, true, yes, on) nor off (0, false, no, "
                                "off, empty)");
  }
}

// Two conditions must hold together: a non-empty display, and a platform that is unset or xcb,
// with anything after a colon ignored, as in "xcb:nograb". A -platform argument replaces the
// variable in both directions: "xcb" as argument over "offscreen" as variable gives true, and the
// reverse gives false.
TEST(DesktopChoice, ARunIsOnADisplayWithADisplayAndQtsXcbPlatformOnly) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> platform;
    std::optional<std::string> display;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, ":0", true},
      {{}, "xcb", ":3", true},
      {{}, "xcb:nograb", ":3", true},
      {{}, "offscreen", ":0", false},
      {{}, "minimal", ":0", false},
      {{}, std::nullopt, std::nullopt, false},
      {{}, std::nullopt, "", false},
      {{"-platform", "offscreen"}, "xcb", ":0", false},
      {{"-platform", "xcb"}, "offscreen", ":0", true},
      {{"-platform", "xcb"}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> platform, display;
    if (c.platform) platform = *c.platform;
    if (c.display) display = *c.display;
    EXPECT_EQ(runs_on_display(c.arguments, platform, display), c.expected)
        << "platform " << c.platform.value_or("(unset)") << ", display "
        << c.display.value_or("(unset)");
  }
}

// There are three outcomes. The error row needs a compositor that answers, no X display (unset or
// empty) and a platform that would show windows. With "offscreen" the same missing display is a
// plain false, and so it is when no compositor answers.
TEST(DesktopChoice, AWaylandSessionTakesTheWaylandDesktopAndNeedsXWaylandForItsWindows) {
  struct Case {
    const char* name;
    DesktopKind kind;
    std::optional<std::string> platform;
    std::optional<std::string> display;
    bool compositor;
    // Whether the Wayland desktop is taken; none for an error.
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"the real desktop on XWayland", DesktopKind::Real, std::nullopt, ":1", true, true},
      {"no compositor answers", DesktopKind::Real, std::nullopt, ":1", false, false},
      {"the development desktop", DesktopKind::Development, std::nullopt, ":1", true, false},
      {"no X display", DesktopKind::Simulated, std::nullopt, std::nullopt, true, std::nullopt},
      {"an empty X display", DesktopKind::Simulated, "xcb", "", true, std::nullopt},
      {"no windows asked for", DesktopKind::Simulated, "offscreen", std::nullopt, true, false},
      {"no display, no compositor", DesktopKind::Simulated, std::nullopt, std::nullopt, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> platform, display;
    if (c.platform) platform = *c.platform;
    if (c.display) display = *c.display;
    // The argument list is empty in each case, so the platform comes from the variable alone.
    const auto wanted = wayland_desktop_wanted(c.kind, {}, platform, display, c.compositor);
    // An error case ends here because it has no value to compare. Just the telling part of the
    // message is checked, which leaves the rest free to change.
    if (!c.expected) {
      ASSERT_FALSE(wanted.ok());
      EXPECT_NE(wanted.error().find("without an X display"), std::string::npos) << wanted.error();
      continue;
    }
    ASSERT_TRUE(wanted.ok()) << wanted.error();
    EXPECT_EQ(wanted.value(), *c.expected);
  }
}

}  // namespace
}  // namespace tq::app
