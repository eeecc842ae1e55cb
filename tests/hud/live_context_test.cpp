/*
 * Runs the real context capture against a simulated desktop, once for an ordinary chat application
 * and once for a blacklisted one. Both passes build the same window, take a first capture of the
 * focused field, and feed it to the follow-up capture, which adds the text around the field. The
 * two records are then compared by content and by the status noted for their stages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context/context.h"
#include "hud/live_ports.h"
#include "os/workspace.h"
#include "system/desktop_fixture.h"

namespace tq::test {
namespace {

using context_capture::DictationContext;

constexpr int kApp = 6262;

// Gives a stage that left no entry the text "(missing)", so a test can tell a stage that was not
// recorded from one that ran and reported a status.
std::string status_of(const DictationContext& record, const std::string& stage) {
  const auto& quality = record.context_metadata.context_quality;
  auto it = quality.find(stage);
  return it == quality.end() ? "(missing)" : it->second.status;
}

class LiveContextTest : public DesktopTest {
 protected:
  // A frontmost application whose window shows a line of text above a text area with the caret
  // after "ask ".
  void open_app(const std::string& bundle_id) {
    // The application is registered and brought to the front before its accessibility tree is
    // filled in under the same pid. Capture starts from the frontmost application and follows its
    // focused window and focused element, so both focus calls are needed.
    os::RunningApplication running;
    running.pid = kApp;
    running.bundle_identifier = bundle_id;
    running.localized_name = "Chat";
    os::sim::workspace().add_application(running);
    os::sim::workspace().set_frontmost(kApp);
    auto app = os::sim::accessibility().application(kApp);
    auto window = app->add_child("AXWindow");
    window->set("AXTitle", "General");
    app->focus_window(window);
    window->add_child("AXStaticText")->set("AXValue", "Weekly sync with the Orbit team");
    auto field = window->add_child("AXTextArea");
    field->set("AXValue", "ask Orbit about it");
    // Location 4 with length 0 is a caret and not a selection. "ask " is four characters long, so
    // the text splits into "ask " and "Orbit about it".
    field->set("AXSelectedTextRange", os::AxRange{4, 0});
    app->focus(field);
  }

  hud::LiveContext context_;
  // "Orbit" occurs in the window's text and in the field, "Nebula" in neither, and the captures
  // must put "Orbit" in front.
  const std::vector<std::string> terms_{"Orbit", "Nebula"};
};

TEST_F(LiveContextTest, BothPhasesReadTheFrontmostFieldAndABlacklistedAppIsBlocked) {
  struct Case {
    std::string bundle_id;
    bool blocked;
  };
  for (const Case& c : {Case{"com.example.chat", false}, Case{"com.Tencent.XinWeChat", true}}) {
    SCOPED_TRACE(c.bundle_id);
    // Both cases use the same pid, so the desktop is emptied first. Otherwise the second pass
    // could find the first application's window.
    fresh_desktop();
    open_app(c.bundle_id);

    const hud::FirstPhaseCapture first = context_.capture_first(terms_, executor_.wall_now());
    const DictationContext& one = first.context;
    EXPECT_EQ(one.active_application.app_name, "Chat");
    EXPECT_EQ(one.active_application.app_identifier, c.bundle_id);
    EXPECT_EQ(one.active_application.window_title, "General");
    EXPECT_EQ(one.text_insertion_point.accessibility_role, "AXTextArea");
    // The field itself is sent even for a blacklisted application.
    const auto& cursor = one.text_insertion_point.cursor_state;
    EXPECT_EQ(cursor.text_before_cursor, "ask ");
    EXPECT_EQ(cursor.text_after_cursor, "Orbit about it");
    EXPECT_EQ(cursor.cursor_position, 4);
    EXPECT_EQ(one.context_metadata.is_text_capture_blocked_by_blacklist, c.blocked);
    EXPECT_EQ(status_of(one, "cursor_input"), "success");
    // The first phase has to record a terms stage, with whatever status. The follow-up below must
    // report success for it.
    EXPECT_NE(status_of(one, "terms"), "(missing)");
    ASSERT_FALSE(first.glossary_order.empty());
    EXPECT_EQ(first.glossary_order.front(), "Orbit");
    // Text outside the field is left to the follow-up, so it is absent here for both applications.
    EXPECT_FALSE(one.visible_text);

    // Takes the first capture as input, so it must come second and on the same desktop.
    const DictationContext two = context_.capture_follow_up(first, terms_, executor_.wall_now());
    EXPECT_EQ(two.text_insertion_point.cursor_state.text_before_cursor, "ask ");
    EXPECT_EQ(two.context_metadata.is_text_capture_blocked_by_blacklist, c.blocked);
    EXPECT_EQ(status_of(two, "terms"), "success");
    if (c.blocked) {
      // A blocked stage is recorded as such and leaves its value empty, so a reader of the record
      // can tell a refusal from a window without text.
      EXPECT_EQ(status_of(two, "visible_text"), "blocked");
      EXPECT_EQ(status_of(two, "surrounding_context"), "blocked");
      EXPECT_FALSE(two.visible_text);
      EXPECT_EQ(two.text_insertion_point.surrounding_context.text_before_input_area, "");
    } else {
      EXPECT_EQ(status_of(two, "visible_text"), "success");
      ASSERT_TRUE(two.visible_text);
      // Visible text may contain more than this line, so a search is enough here. The text before
      // the input area must equal the line exactly.
      EXPECT_NE(two.visible_text->find("Weekly sync with the Orbit team"), std::string::npos);
      EXPECT_EQ(status_of(two, "surrounding_context"), "success");
      EXPECT_EQ(two.text_insertion_point.surrounding_context.text_before_input_area,
                "Weekly sync with the Orbit team");
    }
    ASSERT_FALSE(two.terms.empty());
    EXPECT_EQ(two.terms.front(), "Orbit");
  }
}

}  // namespace
}  // namespace tq::test
