/*
 * Checks what is read from the focused text field of the frontmost application, on a simulated
 * desktop. Each test launches an application, sets the text, caret or page address, and reads one
 * snapshot. The result is either the text split at the caret with details of its application, or
 * nothing when the access, the window or the blacklist forbids it. A blacklist refusal also leaves
 * a log line, which the tests compare word for word.
 */
#include "context/field_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "os/workspace.h"
#include "support/log_capture.h"
#include "system/desktop_fixture.h"

namespace tq::test {
namespace {

using insertion::FieldSnapshot;

constexpr int kSnapshotApp = 4242;

class FieldSnapshotTest : public DesktopTest {
 public:
  // Notes in front, with an element of `role` focused in its window instead of its field.
  std::shared_ptr<os::sim::AxNode> notes_element(const std::string& role) {
    // The launch already provides a text field; moving the focus to the new element makes the read
    // see that element and whatever attributes a test gives it.
    auto notes = os::sim::launch_text_app(kSnapshotApp, "com.example.notes", "Notes");
    auto element = notes.window->add_child(role);
    notes.app->focus(element);
    return element;
  }

  // A browser whose focused field sits in a page.
  std::shared_ptr<os::sim::TextField> browser_field(const std::string& url) {
    // The page address sits on the web area around the field, not on the field itself, and the
    // host in the blacklist log line comes from it.
    auto browser = os::sim::launch_text_app(kSnapshotApp, "com.google.Chrome", "Chrome");
    auto area = browser.window->add_child("AXWebArea");
    area->set("AXURL", os::AxUrl{url});
    auto field = area->add<os::sim::TextField>("AXTextArea", "page text");
    browser.app->focus(field);
    return field;
  }
};

TEST_F(FieldSnapshotTest, TheFieldIsSplitAtTheCaretWithItsApplication) {
  auto app =
      os::sim::launch_text_app(kSnapshotApp, "com.example.notes", "Notes", "AXTextArea", "Draft");
  app.field->set_text("héllo 😀 world");
  // Offsets count UTF-16 units: five letters, a space and two units for the emoji make 8, so the
  // caret falls right after the emoji. The three selected units stay in after_cursor, which starts
  // at the beginning of the selection.
  app.field->select({8, 3});
  auto field = insertion::read_field_snapshot();
  ASSERT_TRUE(field);
  FieldSnapshot expected;
  expected.full_text = "héllo 😀 world";
  expected.before_cursor = "héllo 😀";
  expected.after_cursor = " world";
  expected.role = "AXTextArea";
  expected.bundle_id = "com.example.notes";
  expected.pid = kSnapshotApp;
  expected.app_name = "Notes";
  expected.window_title = "Draft";
  EXPECT_EQ(*field, expected);
  EXPECT_EQ(field->clone(), expected);
}

TEST_F(FieldSnapshotTest, ALongFieldIsCutToTenThousandCharacters) {
  auto app = os::sim::launch_text_app(kSnapshotApp, "com.example.notes", "Notes");
  std::string text;
  // Alternating one-byte and two-byte characters tells a cut by characters from a cut by bytes:
  // 10,000 characters are 5,000 + 2 × 5,000 = 15,000 bytes. The caret at 11,000 lies beyond the
  // cut, so everything kept counts as before it.
  for (int i = 0; i < 12'000; ++i) text += i % 2 ? "é" : "a";
  app.field->set_text(text);
  app.field->select({11'000, 0});
  auto field = insertion::read_field_snapshot();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->full_text, text.substr(0, 15'000));
  EXPECT_EQ(field->before_cursor, field->full_text);
  EXPECT_EQ(field->after_cursor, "");
}

TEST_F(FieldSnapshotTest, TextThatIsNotValidUtf8IsRepaired) {
  auto element = notes_element("AXTextArea");
  // The byte FF cannot occur in UTF-8, so it comes back as U+FFFD, which is EF BF BD.
  element->set("AXValue", std::string("ok\xff"));
  auto field = insertion::read_field_snapshot();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->full_text, "ok\xEF\xBF\xBD");
}

TEST_F(FieldSnapshotTest, NothingIsReadWithoutTrustInOurOwnWindowOrOnTheBlacklist) {
  struct Case {
    const char* name;
    std::function<void(FieldSnapshotTest&)> arrange;
    std::optional<std::string> line;
  };
  // Cases without a line must be refused without that log message. The log shows the bundle id as
  // the application spells it, although the match ignores letter case.
  const Case cases[] = {
      {"not trusted",
       [](auto&) {
         os::sim::launch_text_app(kSnapshotApp, "com.example.notes", "Notes");
         os::sim::world().set_accessibility_trusted(false);
       },
       std::nullopt},
      {"our own window",
       [](auto&) {
         os::sim::launch_text_app(os::desktop().workspace.own_pid(), "com.talvoquorl.app",
                                  "Talvo Quorl");
       },
       std::nullopt},
      {"no value", [](auto& t) { t.notes_element("AXButton"); }, std::nullopt},
      {"a blacklisted application in another letter case",
       [](auto&) { os::sim::launch_text_app(kSnapshotApp, "com.tencent.xinWeChat", "WeChat"); },
       "edit tracking: bundle_id=Some(\"com.tencent.xinWeChat\") host=None is blacklisted → no "
       "snapshot"},
      {"a blacklisted page",
       [](auto& t) { t.browser_field("https://docs.google.com/document/d/abc/edit"); },
       "edit tracking: bundle_id=Some(\"com.google.Chrome\") host=Some(\"docs.google.com\") is "
       "blacklisted → no snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own desktop: the first one withdraws the accessibility trust, which
    // would otherwise make all later cases pass for the wrong reason.
    fresh_desktop();
    c.arrange(*this);
    LogCapture logs;
    EXPECT_FALSE(insertion::read_field_snapshot());
    auto lines = logs.messages_starting_with("edit tracking: bundle_id=");
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
  }
}

TEST_F(FieldSnapshotTest, APageOffTheBlacklistIsReadAndItsUrlIsNotKept) {
  // This is the same host as the blacklisted page above but another path, so the host alone does
  // not decide.
  browser_field("https://docs.google.com/spreadsheets/d/abc");
  auto field = insertion::read_field_snapshot();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->full_text, "page text");
  EXPECT_EQ(field->bundle_id, "com.google.Chrome");
}

}  // namespace
}  // namespace tq::test
