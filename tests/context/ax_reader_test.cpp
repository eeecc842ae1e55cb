/*
 * Runs AxReader against a simulated desktop: a test builds an accessibility tree for the front
 * application, asks the reader for text, the focused input or the focused app, and checks the
 * value or the CaptureError. SetUp makes the usual scene, a chat application in front with one
 * focused window. Text walks are bounded by size and time: reaching a size bound keeps what was
 * gathered, while passing the deadline throws it away. The last test stands apart and checks the
 * machine description with kernel queries passed in.
 */
#include "context/ax_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "os/preferred_languages.h"
#include "os/workspace.h"
#include "system/desktop_fixture.h"

namespace tq::test {
namespace {

using context_capture::CaptureError;
using std::chrono::milliseconds;

constexpr int kReaderApp = 5151;

class AxReaderTest : public DesktopTest {
 public:
  void SetUp() override {
    DesktopTest::SetUp();
    run_chat();
    app_ = os::sim::accessibility().application(kReaderApp);
    window_ = app_->add_child("AXWindow");
    window_->set("AXTitle", "General");
    app_->focus_window(window_);
  }

  // The chat application runs in front.
  static void run_chat() {
    // Tests call this again after fresh_desktop(), which drops the application along with the
    // rest.
    os::RunningApplication running;
    running.pid = kReaderApp;
    running.bundle_identifier = "com.example.chat";
    running.localized_name = "Chat";
    os::sim::workspace().add_application(running);
    os::sim::workspace().set_frontmost(kReaderApp);
  }

  std::shared_ptr<os::sim::AxNode> text(const std::shared_ptr<os::sim::AxNode>& parent,
                                        const std::string& value,
                                        const std::string& role = "AXStaticText") {
    auto node = parent->add_child(role);
    node->set("AXValue", value);
    return node;
  }

  ax_reader::AxReader reader_;
  std::shared_ptr<os::sim::AxApplication> app_;
  std::shared_ptr<os::sim::AxNode> window_;
};

// The walk goes in document order, reading text from static text, headings and links. A button
// gives nothing and a toolbar hides what is inside it, while a group is passed through: its
// children count, its own value does not.
TEST_F(AxReaderTest, VisibleTextTakesTextRolesSkipsControlsAndDropsRepeatsInARow) {
  text(window_, "Hello");
  text(window_, "Hello");  // the same text twice in a row counts once
  window_->add_child("AXButton")->set("AXTitle", "A very long button title");
  auto toolbar = window_->add_child("AXToolbar");
  text(toolbar, "inside a toolbar");
  auto blank = text(window_, "   ");
  // A value of only spaces is passed over for the title, which is trimmed.
  blank->set("AXTitle", "  word ");
  auto group = window_->add_child("AXGroup");
  group->set("AXValue", "a group has no text of its own");
  group->add_child("AXHeading")->set("AXDescription", "Heading");
  text(group, "Hello");  // separated from the first by other parts: collected again
  text(window_, "tail", "AXLink");

  auto visible = reader_.visible_text(10'000, milliseconds(500));
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible.value(), "Hello\nword\nHeading\nHello\ntail");
}

TEST_F(AxReaderTest, VisibleTextStopsAtItsCharacterNodeAndDepthBudgets) {
  for (int i = 0; i < 10; ++i) text(window_, "0123456789" + std::to_string(i));
  // Each part is 11 characters, so the running total is 11, 22, then 33, which passes 25.
  auto chars = reader_.visible_text(25, milliseconds(500));
  ASSERT_TRUE(chars);
  // The part that crosses the budget is kept whole; the next one is not read.
  EXPECT_EQ(chars.value(), "01234567890\n01234567891\n01234567892");

  fresh_desktop();
  run_chat();
  app_ = os::sim::accessibility().application(kReaderApp);
  window_ = app_->add_child("AXWindow");
  app_->focus_window(window_);
  for (int i = 0; i < 3'100; ++i) text(window_, "t" + std::to_string(i));
  // The character budget is far above the text, at most 5 characters for each of 3,100 nodes, so
  // that the node limit is what stops the walk.
  auto nodes = reader_.visible_text(1'000'000, milliseconds(500));
  ASSERT_TRUE(nodes);
  // The window itself is the first of the 3,000 nodes.
  EXPECT_TRUE(nodes.value().ends_with("\nt2998"));

  fresh_desktop();
  run_chat();
  app_ = os::sim::accessibility().application(kReaderApp);
  window_ = app_->add_child("AXWindow");
  app_->focus_window(window_);
  auto level = window_;
  // The window is depth 1, so a text inside the group at depth 23 is at 24, the last level read;
  // each label gives the text's own depth.
  for (int depth = 2; depth <= 26; ++depth) {
    level = level->add_child("AXGroup");
    text(level, "depth " + std::to_string(depth + 1));
  }
  auto deep = reader_.visible_text(10'000, milliseconds(500));
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep.value().ends_with("\ndepth 24")) << deep.value();
}

TEST_F(AxReaderTest, AWalkPastItsDeadlineIsATimeoutAndItsTextIsDiscarded) {
  // With the window that is 2,501 nodes, under the 3,000 limit, so only the deadline can end the
  // walk. At 0.1 ms a read the 500 ms are gone after 5,000 reads, or two a node.
  for (int i = 0; i < 2'500; ++i) text(window_, "line " + std::to_string(i));
  app_->hang(std::chrono::microseconds(100));  // every read a little slow
  auto visible = reader_.visible_text(1'000'000, milliseconds(500));
  ASSERT_FALSE(visible);
  EXPECT_EQ(visible.error(), CaptureError::Timeout);
}

// An empty walk, missing permission and no front application all give the same error. The tree
// gets text before trust is withdrawn, and trust is restored before the front application is
// cleared, so each step has a single cause.
TEST_F(AxReaderTest, NothingToReadIsUnavailable) {
  auto empty = reader_.visible_text(10'000, milliseconds(500));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CaptureError::Unavailable);

  text(window_, "text");
  os::sim::world().set_accessibility_trusted(false);
  auto untrusted = reader_.visible_text(10'000, milliseconds(500));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), CaptureError::Unavailable);
  auto input = reader_.focused_input(false);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), CaptureError::Unavailable);

  os::sim::world().set_accessibility_trusted(true);
  os::sim::workspace().set_frontmost(std::nullopt);
  auto app = reader_.focused_app();
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), CaptureError::Unavailable);
}

TEST_F(AxReaderTest, TheFocusedAppIsNamedWithItsWindowAndBrowserKind) {
  auto app = reader_.focused_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(app.value().name, "Chat");
  EXPECT_EQ(app.value().bundle_id, "com.example.chat");
  EXPECT_EQ(app.value().window_title, "General");
  EXPECT_FALSE(app.value().is_browser);

  // This browser has neither a display name nor an accessibility tree: the reader returns empty
  // strings for them and does not fail. It is recognised by its bundle identifier.
  os::RunningApplication browser;
  browser.pid = kReaderApp + 1;
  browser.bundle_identifier = "com.google.Chrome";
  os::sim::workspace().add_application(browser);
  os::sim::workspace().set_frontmost(kReaderApp + 1);
  auto front = reader_.focused_app();
  ASSERT_TRUE(front);
  EXPECT_TRUE(front.value().is_browser);
  EXPECT_EQ(front.value().name, "");
  EXPECT_EQ(front.value().window_title, "");
}

TEST_F(AxReaderTest, TheFieldIsSplitAtTheSelectionInUtf16Units) {
  auto field = window_->add_child("AXTextArea");
  // The accented letter takes two UTF-8 bytes but one UTF-16 unit. The range starts at 1 and spans
  // 3 units, giving that letter and both l's; counted in bytes the selection would lose the second
  // l.
  field->set("AXValue", "h\xC3\xA9llo");
  field->set("AXSelectedTextRange", os::AxRange{1, 3});
  field->set("AXSubrole", "AXContentField");
  field->set("AXDOMIdentifier", "composer");
  // Entries that are not strings are left out, so the 3 does not appear in dom_classes.
  field->set("AXDOMClassList", os::AxValue::Array{"a", "b", std::int64_t{3}});
  app_->focus(field);

  auto input = reader_.focused_input(false);
  ASSERT_TRUE(input);
  EXPECT_EQ(input.value().role, "AXTextArea");
  EXPECT_TRUE(input.value().is_editable);
  EXPECT_EQ(input.value().subrole, "AXContentField");
  EXPECT_EQ(input.value().dom_id, "composer");
  EXPECT_EQ(input.value().dom_classes, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(input.value().page_url);
  ASSERT_TRUE(input.value().cursor);
  const auto& c = *input.value().cursor;
  EXPECT_EQ(c.text_before_cursor, "h");
  EXPECT_EQ(c.selected_text, "\xC3\xA9ll");
  EXPECT_EQ(c.text_after_cursor, "o");
  EXPECT_EQ(c.cursor_position, 1);

  // Text reported by the application wins over text cut from the value by the range.
  field->set("AXSelectedText", "what the app says");
  EXPECT_EQ(reader_.focused_input(false).value().cursor->selected_text, "what the app says");

  // With no range the whole value counts as before the cursor, and the position is -1.
  field->erase("AXSelectedTextRange");
  field->erase("AXSelectedText");
  auto no_range = reader_.focused_input(false).value().cursor.value();
  EXPECT_EQ(no_range.text_before_cursor, "h\xC3\xA9llo");
  EXPECT_EQ(no_range.text_after_cursor, "");
  EXPECT_EQ(no_range.selected_text, "");
  EXPECT_EQ(no_range.cursor_position, -1);

  field->set("AXValue", std::string(12'000, 'x'));
  EXPECT_EQ(reader_.focused_input(false).value().cursor->full_field_content.size(), 10'000u);
}

TEST_F(AxReaderTest, EditabilityComesFromTheRoleOrASettableValue) {
  // A group is not editable by role, and without a value it has no cursor either; a settable value
  // supplies both.
  auto group = window_->add_child("AXGroup");
  app_->focus(group);
  auto plain = reader_.focused_input(false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain.value().is_editable);
  EXPECT_FALSE(plain.value().cursor);

  group->set("AXValue", "typed");
  group->set_settable("AXValue", true);
  auto settable = reader_.focused_input(false);
  EXPECT_TRUE(settable.value().is_editable);
  EXPECT_EQ(settable.value().cursor->full_field_content, "typed");
}

TEST_F(AxReaderTest, ABrowserFieldCarriesThePageUrl) {
  auto page = window_->add_child("AXWebArea");
  page->set("AXURL", os::AxUrl{"https://example.com/a"});
  auto field = page->add_child("AXTextField");
  app_->focus(field);
  // The address is taken from the enclosing web area, and only when the argument is true.
  EXPECT_EQ(reader_.focused_input(true).value().page_url, "https://example.com/a");
  EXPECT_FALSE(reader_.focused_input(false).value().page_url);
}

TEST_F(AxReaderTest, SurroundingTextKeepsDocumentOrderAcrossParentLevels) {
  auto outer = window_->add_child("AXGroup");
  text(outer, "intro");
  auto row = outer->add_child("AXGroup");
  text(row, "A");
  text(row, "B");
  auto field = row->add_child("AXTextArea");
  text(row, "C");
  text(row, "D");
  text(outer, "outro");
  app_->focus(field);

  auto around = reader_.surrounding_text(1'000, 1'000, milliseconds(500));
  ASSERT_TRUE(around);
  EXPECT_EQ(around.value().before, "intro\nA\nB");
  EXPECT_EQ(around.value().after, "C\nD\noutro");

  // A parent that does not list the element adds nothing; the walk goes on above it.
  row->fail_reads("AXChildren", os::kAxErrorFailure);
  auto stray = reader_.surrounding_text(1'000, 1'000, milliseconds(500));
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray.value().before, "intro");
  EXPECT_EQ(stray.value().after, "outro");
}

TEST_F(AxReaderTest, SurroundingTextStopsAtItsBudgetsAndItsDeadline) {
  auto row = window_->add_child("AXGroup");
  text(row, "far");
  text(row, "0123456789");
  auto field = row->add_child("AXTextArea");
  text(row, "abcdefghij");
  text(row, "later");
  app_->focus(field);
  // Each side is read outwards from the field, so the nearest part is taken first. Its 10
  // characters already pass the budget of 5; it is kept whole and the farther one is not read.
  auto around = reader_.surrounding_text(5, 5, milliseconds(500));
  ASSERT_TRUE(around);
  EXPECT_EQ(around.value().before, "0123456789");
  EXPECT_EQ(around.value().after, "abcdefghij");

  auto slow = row->add_child("AXGroup");
  // At 1 ms a read, 600 nodes need more than the 500 ms even with one read each.
  for (int i = 0; i < 600; ++i) text(slow, "slow " + std::to_string(i));
  app_->hang(milliseconds(1));
  auto late = reader_.surrounding_text(1'000'000, 1'000'000, milliseconds(500));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), CaptureError::Timeout);
}

TEST_F(AxReaderTest, OurOwnFocusedElementIsUnavailable) {
  const int own = os::desktop().workspace.own_pid();
  auto mine = os::sim::accessibility().application(own);
  auto field = mine->add_child("AXTextField");
  mine->focus(field);
  // Our own process is put in front with a focused field, so the refusal is not due to a missing
  // element.
  os::RunningApplication self;
  self.pid = own;
  os::sim::workspace().add_application(self);
  os::sim::workspace().set_frontmost(own);
  auto input = reader_.focused_input(false);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), CaptureError::Unavailable);
}

TEST(DeviceEnvironment, DescribesTheMachineAndNeverFailsOnTheKernelQuery) {
  os::sim::set_preferred_languages(std::vector<std::string>{"zh-Hant-TW", "en-US"});
  struct Case {
    const char* name;
    ax_reader::KernelQuery query;
    std::string version;
  };
  // A query that is missing, fails or returns odd bytes still gives a full description, with only
  // the version affected. The byte FF is not valid UTF-8 and becomes EF BF BD, the replacement
  // character.
  const Case cases[] = {
      {"no query", {}, ""},
      {"query fails", [](std::string_view) { return std::optional<std::string>(); }, ""},
      {"trailing NULs stripped",
       [](std::string_view name) {
         // The explicit length 6 keeps the two NULs after the four visible characters; a plain C
         // string would stop at the first.
         return name == "kern.osproductversion"
                    ? std::optional<std::string>(std::string("14.5\0\0", 6))
                    : std::nullopt;
       },
       "14.5"},
      {"bad bytes replaced", [](std::string_view) { return std::optional<std::string>("14\xFF"); },
       "14\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto env = ax_reader::describe_device_environment(c.query);
    EXPECT_EQ(env.os_version, c.version) << c.name;
    EXPECT_EQ(env.operating_system, "macOS") << c.name;
    EXPECT_EQ(env.architecture, "aarch64") << c.name;
    EXPECT_EQ(env.locale, "zh-Hant-TW") << c.name;
  }
  // An empty list means an empty locale; nullopt then removes the override for later tests.
  os::sim::set_preferred_languages(std::vector<std::string>{});
  EXPECT_EQ(ax_reader::describe_device_environment().locale, "");
  os::sim::set_preferred_languages(std::nullopt);
}

}  // namespace
}  // namespace tq::test
