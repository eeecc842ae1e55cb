/*
 * Checks how the insertion code reads the focus out of a simulated accessibility tree: the class
 * it gives the focused element, the log line it writes, the time it may lose to a hung
 * application, and the page URL it finds above an element. Smaller tables check splitting text at
 * a UTF-16 offset and recognising browsers. A table that needs a desktop calls fresh_desktop() for
 * each case, builds its tree, and then calls the code under test. focus_element() leaves the
 * application and window in app_ and window_, which belong to the current case's desktop and must
 * be filled again after each reset.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "os/desktop.h"
#include "os/workspace.h"
#include "support/log_capture.h"

namespace tq::test {
namespace {

using insertion::FocusClass;
using insertion::FocusSnapshot;
using insertion::TextRange;
using std::chrono::milliseconds;

// The expected log lines spell this number out as 4242, so the two must change together.
constexpr int kApp = 4242;

// The members are public because the tables' lambdas reach them through a FocusTest&, which
// protected access from a derived test class would not allow.
class FocusTest : public DesktopTest {
 public:
  // An application in front whose focused element has `role`, inside a window.
  std::shared_ptr<os::sim::AxNode> focus_element(
      const std::string& role, int pid = kApp, std::string bundle = "com.example.notes",
      os::ActivationPolicy policy = os::ActivationPolicy::Regular) {
    os::RunningApplication running;
    running.pid = pid;
    running.bundle_identifier = std::move(bundle);
    running.localized_name = "Notes";
    running.activation_policy = policy;
    os::sim::workspace().add_application(running);
    os::sim::workspace().set_frontmost(pid);
    app_ = os::sim::accessibility().application(pid);
    window_ = app_->add_child("AXWindow");
    window_->set("AXTitle", "Draft");
    auto element = window_->add_child(role);
    // The focused element and the focused window are set separately, so a case can clear one and
    // keep the other.
    app_->focus(element);
    app_->focus_window(window_);
    return element;
  }

  std::vector<std::string> focus_lines(const LogCapture& logs) const {
    std::vector<std::string> out;
    for (const auto& m : logs.messages_starting_with("focus:")) out.push_back(m);
    return out;
  }

  std::shared_ptr<os::sim::AxApplication> app_;
  std::shared_ptr<os::sim::AxNode> window_;
};

// The role comes before the bundle here, while FocusSnapshot is filled with the bundle first. Both
// are optional strings, so swapping them in a call would still compile.
FocusSnapshot snapshot(FocusClass c, std::optional<int> pid = std::nullopt,
                       std::optional<std::string> role = std::nullopt,
                       std::optional<std::string> bundle = std::nullopt,
                       std::optional<TextRange> range = std::nullopt) {
  return FocusSnapshot{c, pid, std::move(bundle), std::move(role), range};
}

TEST_F(FocusTest, TheFocusIsClassifiedByTrustOwnershipTerminalRoleAndSettability) {
  // Read once, although each case gets a new desktop: the table relies on the program's own
  // process id being the same in all of them.
  const int own = os::desktop().workspace.own_pid();
  struct Case {
    const char* name;
    std::function<void(FocusTest&)> arrange;
    FocusSnapshot expected;
    std::string line;
  };
  // The cases also show which check wins. Our own window holds a text field and is still not
  // editable, and a terminal's text area with a settable value is still insert-only. The bundle
  // identifier is expected in the insert-only snapshots alone; the others leave it empty even
  // where the application has one.
  const Case cases[] = {
      {"not trusted",
       [](FocusTest& t) {
         t.focus_element("AXTextArea");
         os::sim::world().set_accessibility_trusted(false);
       },
       snapshot(FocusClass::NotEditable), "focus: Accessibility not granted → not editable"},
      {"our own window", [own](FocusTest& t) { t.focus_element("AXTextField", own); },
       snapshot(FocusClass::NotEditable, own), "focus: Talvo Quorl's own window → not editable"},
      {"a terminal with a settable value",
       [](FocusTest& t) {
         t.focus_element("AXTextArea", kApp, "com.apple.Terminal")->set_settable("AXValue", true);
       },
       snapshot(FocusClass::InsertOnly, kApp, "AXTextArea", "com.apple.Terminal"),
       "focus: role=Some(\"AXTextArea\") pid=Some(4242) bundle_id=Some(\"com.apple.Terminal\") "
       "(terminal) → insert-only"},
      {"a settable static text",
       [](FocusTest& t) {
         // The range {2, 0} must arrive unchanged in the snapshot and appear as Some((2, 0)) in
         // the log line.
         t.focus_element("AXStaticText")
             ->set_settable("AXValue", true)
             .set("AXSelectedTextRange", os::AxRange{2, 0});
       },
       snapshot(FocusClass::Editable, kApp, "AXStaticText", std::nullopt, TextRange{2, 0}),
       "focus: role=Some(\"AXStaticText\") pid=Some(4242) settable=true "
       "selected_range=Some((2, 0)) → editable"},
      {"a text field without a settable value",
       [](FocusTest& t) { t.focus_element("AXTextField"); },
       snapshot(FocusClass::Editable, kApp, "AXTextField"),
       "focus: role=Some(\"AXTextField\") pid=Some(4242) settable=false selected_range=None → "
       "editable"},
      {"a negative selected range is none",
       [](FocusTest& t) {
         // The location -1 drops the range but not the class: the text area stays editable.
         t.focus_element("AXTextArea")->set("AXSelectedTextRange", os::AxRange{-1, 0});
       },
       snapshot(FocusClass::Editable, kApp, "AXTextArea"),
       "focus: role=Some(\"AXTextArea\") pid=Some(4242) settable=false selected_range=None → "
       "editable"},
      {"a button", [](FocusTest& t) { t.focus_element("AXButton"); },
       snapshot(FocusClass::NotEditable, kApp, "AXButton"),
       "focus: role=Some(\"AXButton\") pid=Some(4242) settable=false → not editable"},
      {"a window of the frontmost application", [](FocusTest& t) { t.focus_element("AXWindow"); },
       snapshot(FocusClass::InsertOnly, kApp, "AXWindow", "com.example.notes"),
       "focus: role=Some(\"AXWindow\") pid=Some(4242) (container, no control) → frontmost "
       "external app = true"},
      {"an application element with no regular application in front",
       [](FocusTest& t) {
         // The accessory policy makes the difference from the window case above. Both roles are
         // containers, but here no regular application is in front, so the result is not editable
         // rather than insert-only.
         t.focus_element("AXApplication", kApp, "com.example.agent",
                         os::ActivationPolicy::Accessory);
       },
       snapshot(FocusClass::NotEditable, kApp, "AXApplication"),
       "focus: role=Some(\"AXApplication\") pid=Some(4242) (container, no control) → frontmost "
       "external app = false"},
      {"an element whose process cannot be told",
       [](FocusTest& t) { t.focus_element("AXTextArea")->fail_pid(os::kAxErrorFailure); },
       snapshot(FocusClass::Editable, std::nullopt, "AXTextArea"),
       "focus: role=Some(\"AXTextArea\") pid=None settable=false selected_range=None → editable"},
      {"a blank focus with a focused window",
       [](FocusTest& t) {
         t.focus_element("AXTextArea");
         // The element goes but the window focus stays, and that is enough for insert-only.
         t.app_->focus(nullptr);
       },
       snapshot(FocusClass::InsertOnly, kApp, std::nullopt, "com.example.notes"),
       "focus: AX focus blank → frontmost external app pid=4242 "
       "bundle_id=Some(\"com.example.notes\") with focused window → insert-only"},
      {"a blank focus without a window",
       [](FocusTest& t) {
         t.focus_element("AXTextArea");
         t.app_->focus(nullptr);
         // With the window focus cleared too, the application is still in front and named in the
         // log line, but the result falls to not editable.
         t.app_->focus_window(nullptr);
       },
       snapshot(FocusClass::NotEditable),
       "focus: AX focus blank, frontmost app pid=4242 bundle_id=Some(\"com.example.notes\") has "
       "no focused window → not editable"},
      {"nothing in front", [](FocusTest&) {}, snapshot(FocusClass::NotEditable),
       "focus: AX focus blank → no external frontmost app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    c.arrange(*this);
    // Capturing starts after the arrangement, so the comparison covers what focus_snapshot() logs.
    // Comparing whole lists also catches a second or a missing line.
    LogCapture logs;
    EXPECT_EQ(insertion::focus_snapshot(), c.expected);
    EXPECT_EQ(focus_lines(logs), std::vector<std::string>{c.line});
  }
  // After the whole table the time-out is still one second and was set a single time, so neither a
  // snapshot nor a fresh desktop sets it again.
  EXPECT_EQ(os::sim::accessibility().messaging_timeout(), 1.0f);
  EXPECT_EQ(os::sim::accessibility().messaging_timeout_sets(), 1);
}

TEST_F(FocusTest, TheApplicationsFocusIsTheFallbackForTheSystemWideFocus) {
  focus_element("AXTextArea");
  // Only the system-wide read fails; the application still knows its focused element, and the
  // process id and role must come from there.
  os::sim::accessibility().system_wide()->fail_reads("AXFocusedUIElement", os::kAxErrorNoValue);
  auto focused = insertion::system_focused_element();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->pid, kApp);
  EXPECT_EQ(focused->role, "AXTextArea");
  // The fallback covers a failed read, not a missing system-wide element: without that element
  // there is no answer, though the application still has a focus.
  os::sim::accessibility().fail_system_wide_creation(1);
  EXPECT_FALSE(insertion::system_focused_element());
}

TEST_F(FocusTest, AHungApplicationCostsAtMostTheMessagingTimeOutPerCall) {
  struct Case {
    const char* name;
    milliseconds hang;
    FocusClass snapshot;
    bool answers;
  };
  // The two delays lie on either side of the one-second time-out. At 500 ms each call waits and
  // gets its answer; at 3000 ms each call gives up after one second, so the focus cannot be read
  // and counts as not editable. Five calls of at most one second give the bound of five seconds
  // below.
  const Case cases[] = {
      {"slow but answering", milliseconds(500), FocusClass::Editable, true},
      {"hung", milliseconds(3000), FocusClass::NotEditable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    focus_element("AXTextArea");
    app_->hang(c.hang);
    EXPECT_EQ(insertion::focus_snapshot().focus_class, c.snapshot);
    // At most two attribute writes, two focus reads and the window read.
    EXPECT_LE(os::sim::blocking_clock().slept(), std::chrono::seconds(5));

    // The snapshot has already spent time on this clock, so the single read below is measured as a
    // difference: 500 ms for the slow application, one second for the hung one.
    const base::Duration before = os::sim::blocking_clock().slept();
    auto role = insertion::ax_string_attribute(os::desktop().accessibility.create_application(kApp),
                                               "AXRole");
    EXPECT_EQ(role.has_value(), c.answers);
    EXPECT_EQ(os::sim::blocking_clock().slept() - before,
              c.answers ? c.hang : std::chrono::seconds(1));
  }
}

TEST_F(FocusTest, EnhancedAccessibilityIsTriedOncePerProcessAndPausesOnlyAfterASuccess) {
  struct Case {
    const char* name;
    std::vector<std::string> declined;
    milliseconds pause;
  };
  // One accepted attribute is enough for the 30 ms pause; when both are declined there is nothing
  // to wait for.
  const Case cases[] = {
      {"both accepted", {}, milliseconds(30)},
      {"one declined", {"AXManualAccessibility"}, milliseconds(30)},
      {"both declined", {"AXEnhancedUserInterface", "AXManualAccessibility"}, milliseconds(0)},
  };
  // The set of switched-on processes lives as long as this process: a fresh id each time.
  static int next_pid = 9100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    const int pid = ++next_pid;
    auto app = os::sim::accessibility().application(pid);
    for (const auto& attribute : c.declined) {
      app->fail_writes(attribute, os::kAxErrorAttributeUnsupported);
    }
    LogCapture logs;
    insertion::enable_app_accessibility(pid);
    // A declined write is not counted, so the three cases expect 2, 1 and 0 writes.
    EXPECT_EQ(app->writes().size(), 2 - c.declined.size());
    EXPECT_EQ(os::sim::blocking_clock().slept(), c.pause);
    for (const auto& attribute : c.declined) {
      EXPECT_EQ(logs.messages_starting_with("edit tracking: " + attribute),
                std::vector<std::string>{"edit tracking: " + attribute +
                                         " for pid=" + std::to_string(pid) + " declined (-25205)"});
    }
    // Nothing is tried again, not even what was declined.
    app->fail_writes("AXEnhancedUserInterface", os::kAxSuccess);
    // Both writes would now succeed, so another attempt would raise the count of writes. Unchanged
    // totals show that the second call did nothing, even where both were declined the first time.
    app->fail_writes("AXManualAccessibility", os::kAxSuccess);
    insertion::enable_app_accessibility(pid);
    EXPECT_EQ(app->writes().size(), 2 - c.declined.size());
    EXPECT_EQ(os::sim::blocking_clock().slept(), c.pause);
  }
}

TEST(SplitAtUtf16Offset, SplitsAtTheFirstCharacterBoundaryAtOrAfterTheOffset) {
  // A letter, an emoji outside the Basic Multilingual Plane, a letter: four code units.
  const std::string text = "a😀b";
  struct Case {
    std::optional<std::int64_t> offset;
    std::string before;
  };
  // The letter a is unit 0, the emoji units 1 and 2, and b unit 3. Offset 2 falls inside the
  // emoji's surrogate pair and moves forward to 3, so the emoji stays whole in the first part. No
  // offset, a negative one and one past the end all put the whole text in the first part.
  const Case cases[] = {
      {std::nullopt, "a😀b"}, {-1, "a😀b"}, {0, ""}, {1, "a"}, {2, "a😀"}, {3, "a😀"}, {4, "a😀b"},
      {99, "a😀b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset ? std::to_string(*c.offset) : "none");
    auto [before, after] = insertion::split_at_utf16_offset(text, c.offset);
    EXPECT_EQ(before, c.before);
    // Whatever the offset, the two parts must join up to the original text, with no byte lost or
    // repeated.
    EXPECT_EQ(before + after, text);
  }
}

TEST(BrowserBundle, IsAByteWisePrefixTestAgainstTheKnownBrowsers) {
  struct Case {
    const char* bundle;
    bool browser;
  };
  // A longer identifier matches when it begins with a known one, as the Safari preview does. One
  // letter short, or in other capitals, it does not.
  const Case cases[] = {
      {"com.apple.Safari", true},
      {"com.apple.SafariTechnologyPreview", true},
      {"com.google.Chrome.canary", true},
      {"org.mozilla.firefoxdeveloperedition", true},
      {"com.openai.atlas", true},
      {"com.apple.Safar", false},
      {"COM.APPLE.SAFARI", false},
      {"com.example.notes", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(insertion::is_browser_bundle(c.bundle), c.browser) << c.bundle;
}

// On an X11 desktop the identifier is the window's class, as each browser spells it.
TEST(BrowserBundle, KnowsTheBrowsersOfAnX11DesktopByTheirWindowClass) {
  struct Case {
    const char* window_class;
    bool browser;
  };
  // Case matters here as well: Chromium is accepted in both spellings, while FIREFOX is not.
  const Case cases[] = {
      {"firefox", true},        {"firefox-esr", true},    {"Chromium", true},
      {"chromium", true},       {"Google-chrome", true},  {"Brave-browser", true},
      {"Vivaldi-stable", true}, {"Microsoft-edge", true}, {"org.gnome.Epiphany", true},
      {"XTerm", false},         {"Gedit", false},         {"FIREFOX", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(insertion::is_browser_bundle(c.window_class), c.browser) << c.window_class;
}

TEST_F(FocusTest, ThePageUrlIsTheNearestWebAreasWithinFortyElements) {
  struct Case {
    const char* name;
    int depth;  // elements between the web area and the field
    bool with_url;
    std::optional<std::string> url;
  };
  // The limit counts the starting element as the first. With a depth of 39 the web area is the
  // 40th element and its URL is found; with 40 it is the 41st and there is no URL.
  const Case cases[] = {
      {"field in the page", 1, true, "https://example.com/page"},
      {"web area is the 40th element", 39, true, "https://example.com/page"},
      {"web area is the 41st element", 40, true, std::nullopt},
      {"web area without a URL", 1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    // Called for the application and window_, under which the page is built. The group it focuses
    // is not the element asked about.
    focus_element("AXGroup", kApp, "com.google.Chrome");
    // Above the web area, one that has a URL: the walk never goes past the first web area.
    auto outer = window_->add_child("AXWebArea");
    outer->set("AXURL", os::AxUrl{"https://outer.example.com/"});
    auto area = outer->add_child("AXWebArea");
    if (c.with_url) area->set("AXURL", os::AxUrl{"https://example.com/page"});
    auto node = area;
    // Each group hangs below the one before, and the last becomes the field where the walk starts,
    // so the depth includes the field itself.
    for (int i = 0; i < c.depth; ++i) node = node->add_child("AXGroup");
    EXPECT_EQ(insertion::page_url_for_element(node->element()), c.url);
  }
}

}  // namespace
}  // namespace tq::test
