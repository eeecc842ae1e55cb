/*
 * Drives the building of a dictation record with scripted screen reads. Phase one reads the
 * focused app, then the input field, and decides whether text capture is blocked. Phase two builds
 * a second record from the first and adds window text and neighbouring text, unless a block or a
 * read-only field rules the reads out. Each stage leaves a status, a duration and sometimes a
 * length, and the reader's fixed delays make the durations exact. Other tests cover withheld
 * passwords, repaired and truncated text, terms, which are filled in after a phase, and logs that
 * give lengths in place of captured text.
 */
#include "context/context_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/screen_terms.h"
#include "os/blocking_clock.h"
#include "os/desktop.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/world.h"
#include "support/log_capture.h"

namespace tq::test {
namespace {

using context_capture::Capture;
using context_capture::CaptureError;
using context_capture::CaptureInputs;
using context_capture::CursorTexts;
using context_capture::DictationContext;
using context_capture::FocusedApp;
using context_capture::FocusedInput;
using context_capture::StageStatus;
using context_capture::SurroundingText;
using std::chrono::milliseconds;

// A screen scripted by the test; each read takes its time on the blocking clock.
class ScriptedReader final : public context_capture::AccessibilityReader {
 public:
  // The defaults describe an editable field in a native app with every read succeeding; a test
  // replaces only the answer it is about. Assigning an error makes that read fail after its usual
  // delay.
  Capture<FocusedApp> app = FocusedApp{"Notes", "com.example.notes", "Draft", false};
  Capture<FocusedInput> input = editable_field("hello world");
  Capture<std::string> visible = std::string("window text");
  Capture<SurroundingText> around = SurroundingText{"above", "below"};
  // Four different delays, so a duration in the record shows which read it was measured from.
  milliseconds app_takes{2}, input_takes{7}, visible_takes{40}, around_takes{90};
  // Calls in order, with limits and the timeout in milliseconds appended where the read takes
  // them. Tests clear it between phases to see what phase two reads by itself.
  std::vector<std::string> calls;
  // Stays empty until focused_input is called, which keeps "not asked" apart from "asked with
  // false".
  std::optional<bool> asked_browser;

  // Puts the caret at the end of the text: everything is before the cursor and nothing is
  // selected. The position is the byte length, which equals the character count only for ASCII, as
  // with "hello world" and 11.
  static FocusedInput editable_field(std::string text) {
    FocusedInput in;
    in.role = "AXTextArea";
    in.is_editable = true;
    CursorTexts c;
    c.full_field_content = text;
    c.text_before_cursor = text;
    c.cursor_position = static_cast<std::int64_t>(text.size());
    in.cursor = c;
    return in;
  }

  Capture<FocusedApp> focused_app() override {
    calls.push_back("focused_app");
    os::desktop().blocking_clock.sleep(app_takes);
    return app;
  }
  Capture<std::string> visible_text(std::size_t max_chars, base::Duration timeout) override {
    calls.push_back("visible_text " + std::to_string(max_chars) + " " +
                    std::to_string(std::chrono::duration_cast<milliseconds>(timeout).count()));
    os::desktop().blocking_clock.sleep(visible_takes);
    return visible;
  }
  Capture<FocusedInput> focused_input(bool is_browser) override {
    calls.push_back("focused_input");
    asked_browser = is_browser;
    os::desktop().blocking_clock.sleep(input_takes);
    return input;
  }
  Capture<SurroundingText> surrounding_text(std::size_t before, std::size_t after,
                                            base::Duration timeout) override {
    calls.push_back("surrounding_text " + std::to_string(before) + " " + std::to_string(after) +
                    " " +
                    std::to_string(std::chrono::duration_cast<milliseconds>(timeout).count()));
    os::desktop().blocking_clock.sleep(around_takes);
    return around;
  }
};

// 2025-03-04T05:06:07.089Z
const base::WallTime kNow = base::WallTime{} + std::chrono::milliseconds(1'741'064'767'089LL);
// One and a half seconds on, so 05:06:07.089 becomes 05:06:08.589. A phase two record that kept
// the first timestamp would be noticed.
const base::WallTime kLater = kNow + std::chrono::milliseconds(1'500);

// Leaving out truncated and length means the stage must not have them, which is different from
// false or 0.
StageStatus stage(std::string status, std::optional<std::string> code, bool timeout,
                  std::uint64_t ms, std::optional<bool> truncated = {},
                  std::optional<std::uint64_t> length = {}) {
  return StageStatus{std::move(status), std::move(code), timeout, ms, truncated, length};
}

// Looks the stage up with find, since indexing would need a mutable map and would insert a missing
// name. A failed ASSERT leaves only this helper, so the calling test carries on with its other
// checks.
void expect_stage(const DictationContext& record, const std::string& name,
                  const StageStatus& want) {
  auto it = record.context_metadata.context_quality.find(name);
  ASSERT_NE(it, record.context_metadata.context_quality.end()) << name;
  const StageStatus& got = it->second;
  EXPECT_EQ(got.status, want.status) << name;
  EXPECT_EQ(got.error_code, want.error_code) << name;
  EXPECT_EQ(got.is_timeout, want.is_timeout) << name;
  EXPECT_EQ(got.duration_ms, want.duration_ms) << name;
  EXPECT_EQ(got.truncated, want.truncated) << name;
  EXPECT_EQ(got.content_length, want.content_length) << name;
}

// The ordered JSON type keeps keys in the order serialize writes them, which tests that search for
// several adjacent keys rely on. dump() throws on a string that is not valid UTF-8.
std::string json_of(const DictationContext& record) {
  nlohmann::ordered_json j;
  record.serialize(j);
  return j.dump();
}

// Gives each test a fresh simulated world along with its own reader and inputs, so neither elapsed
// time nor scripted answers carry over.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_.device_environment.os_version = "14.5";
    inputs_.device_environment.locale = "en-GB";
  }
  os::sim::FreshWorld world_;
  ScriptedReader reader_;
  CaptureInputs inputs_;
};

TEST_F(CaptureTest, PhaseOneRecordsTheAppTheFieldAndTheirStages) {
  const DictationContext record = context_capture::capture_phase_one(reader_, inputs_, kNow);
  // The app must be read first, because whether it is a browser is an argument of the field read.
  EXPECT_EQ(reader_.calls, (std::vector<std::string>{"focused_app", "focused_input"}));
  EXPECT_EQ(record.device_environment.os_version, "14.5");
  EXPECT_EQ(record.active_application.app_name, "Notes");
  EXPECT_EQ(record.active_application.app_identifier, "com.example.notes");
  EXPECT_EQ(record.active_application.window_title, "Draft");
  EXPECT_EQ(record.active_application.app_type, "native_app");
  EXPECT_FALSE(record.active_application.browser_context);
  EXPECT_FALSE(record.visible_text);
  EXPECT_TRUE(record.terms.empty());
  const auto& point = record.text_insertion_point;
  EXPECT_EQ(point.input_area_type, "text_field");
  EXPECT_EQ(point.accessibility_role, "AXTextArea");
  EXPECT_TRUE(point.input_capabilities.is_editable);
  EXPECT_EQ(point.cursor_state.full_field_content, "hello world");
  EXPECT_EQ(point.cursor_state.cursor_position, 11);
  EXPECT_EQ(record.context_metadata.context_capture_version, 2u);
  EXPECT_EQ(record.context_metadata.capture_timestamp, "2025-03-04T05:06:07.089Z");
  EXPECT_FALSE(record.context_metadata.is_text_capture_blocked_by_blacklist);
  // Exactly three stages: the two stages of phase two must be missing until that phase runs, not
  // present with an empty status.
  EXPECT_EQ(record.context_metadata.context_quality.size(), 3u);
  expect_stage(record, "app_window", stage("success", {}, false, 2));
  expect_stage(record, "input_element", stage("success", {}, false, 7));
  // The field and cursor stages share one read and thus the same 7 ms. The length 11 is that of
  // "hello world".
  expect_stage(record, "cursor_input", stage("success", {}, false, 7, false, 11));
}

// When the app cannot be identified it cannot be checked against the blacklist, so the record is
// treated as blocked. Phase one still reads the field, with false as the browser flag, and phase
// two reads nothing.
TEST_F(CaptureTest, NoFrontmostAppBlocksTheRecordAndPhaseTwoReadsNothing) {
  reader_.app = base::err(CaptureError::Unavailable);
  const DictationContext first = context_capture::capture_phase_one(reader_, inputs_, kNow);
  EXPECT_EQ(reader_.asked_browser, false);
  EXPECT_TRUE(first.context_metadata.is_text_capture_blocked_by_blacklist);
  expect_stage(first, "app_window", stage("error", "unavailable", false, 2));
  EXPECT_EQ(first.active_application.app_name, "");
  EXPECT_EQ(first.text_insertion_point.input_area_type, "text_field");

  reader_.calls.clear();
  const DictationContext second =
      context_capture::capture_phase_two(reader_, inputs_, first, kLater);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(second.context_metadata.capture_timestamp, "2025-03-04T05:06:08.589Z");
  // A blocked stage has zero duration and no error code, which sets it apart from a read that was
  // tried and failed.
  expect_stage(second, "visible_text", stage("blocked", {}, false, 0));
  expect_stage(second, "surrounding_context", stage("blocked", {}, false, 0));
  // The pattern runs from the status to the closing brace, so it also proves that an absent error
  // code, truncation flag and length are left out of the JSON and not written as null.
  EXPECT_NE(json_of(second).find(R"("visible_text":{"status":"blocked","is_timeout":false,)"
                                 R"("duration_ms":0})"),
            std::string::npos);
}

// One read feeds two stages. If the read fails, both carry its error; if it succeeds without any
// text, only the cursor stage reports "unavailable". In each case the position is -1, since 0
// would mean a caret at the start.
TEST_F(CaptureTest, TheCursorStageFollowsTheFieldRead) {
  struct Case {
    const char* name;
    Capture<FocusedInput> input;
    StageStatus input_element;
    StageStatus cursor_input;
  };
  // Has a role but no cursor texts, as an element that takes focus without holding text.
  FocusedInput no_value;
  no_value.role = "AXGroup";
  const Case cases[] = {
      {"no text value", no_value, stage("success", {}, false, 7),
       stage("error", "unavailable", false, 7)},
      {"unavailable", base::err(CaptureError::Unavailable), stage("error", "unavailable", false, 7),
       stage("error", "unavailable", false, 7)},
      {"timeout", base::err(CaptureError::Timeout), stage("error", "timeout", true, 7),
       stage("error", "timeout", true, 7)},
  };
  for (const auto& c : cases) {
    reader_.input = c.input;
    const DictationContext record = context_capture::capture_phase_one(reader_, inputs_, kNow);
    SCOPED_TRACE(c.name);
    expect_stage(record, "input_element", c.input_element);
    expect_stage(record, "cursor_input", c.cursor_input);
    EXPECT_EQ(record.text_insertion_point.cursor_state.cursor_position, -1);
    EXPECT_FALSE(record.text_insertion_point.input_capabilities.is_editable);
  }
}

// A block covers the window and the surrounding text, not the field being dictated into: "my
// draft" is in both records. The page is matched by the URL found on the field, so the decision
// can only be made after the field read.
TEST_F(CaptureTest, ABlacklistedPageStillSendsTheFieldButNotTheWindowOrNeighbours) {
  reader_.app = FocusedApp{"Chrome", "com.google.Chrome", "Doc", true};
  FocusedInput field = ScriptedReader::editable_field("my draft");
  // No entries are added to the inputs at this point, so this page is blocked by a built-in
  // prefix.
  field.page_url = "https://docs.google.com/document/d/xyz/edit";
  reader_.input = field;
  const DictationContext first = context_capture::capture_phase_one(reader_, inputs_, kNow);
  EXPECT_EQ(reader_.asked_browser, true);
  EXPECT_TRUE(first.context_metadata.is_text_capture_blocked_by_blacklist);
  EXPECT_EQ(first.active_application.app_type, "web_browser");
  ASSERT_TRUE(first.active_application.browser_context);
  EXPECT_EQ(first.active_application.browser_context->page_title, "Doc");
  EXPECT_EQ(first.active_application.browser_context->domain, "docs.google.com");
  EXPECT_EQ(first.text_insertion_point.cursor_state.full_field_content, "my draft");

  reader_.calls.clear();
  const DictationContext second =
      context_capture::capture_phase_two(reader_, inputs_, first, kLater);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(second.text_insertion_point.cursor_state.full_field_content, "my draft");

  // The second way to a block: an entry in the inputs' blacklist matches the app itself, in
  // another case, with no page involved.
  inputs_.blacklist.apps = {"COM.EXAMPLE.NOTES"};
  reader_.app = FocusedApp{"Notes", "com.example.notes", "", false};
  reader_.input = ScriptedReader::editable_field("x");
  EXPECT_TRUE(context_capture::capture_phase_one(reader_, inputs_, kNow)
                  .context_metadata.is_text_capture_blocked_by_blacklist);
}

TEST_F(CaptureTest, PhaseTwoCutsTheWindowTextAndTheNeighboursAndNeverSendsTheWindow) {
  std::string visible;
  // 10,050 characters in 20,100 bytes, half of them one byte wide and half three. A limit counted
  // in bytes would cut far too early and could split a character.
  for (int i = 0; i < 10'050; ++i) visible += i % 2 ? "\xE5\xAD\x97" : "v";  // mixed widths
  reader_.visible = visible;
  // 200 characters over the limit on one side and well under it on the other, so the cut on the
  // first side alone must set the truncated flag.
  reader_.around = SurroundingText{std::string(1'200, 'b'), "after"};
  const DictationContext first = context_capture::capture_phase_one(reader_, inputs_, kNow);
  reader_.calls.clear();
  const DictationContext second =
      context_capture::capture_phase_two(reader_, inputs_, first, kLater);
  // The limits and the 500 ms timeout are passed to the reader, but this one ignores them and
  // returns everything, so the cuts checked below are made by phase two itself.
  EXPECT_EQ(reader_.calls,
            (std::vector<std::string>{"visible_text 10000 500", "surrounding_text 1000 1000 500"}));
  expect_stage(second, "visible_text", stage("success", {}, false, 40, true, 10'000));
  // 1,000 characters kept before the field plus the 5 of "after" give 1,005: the length is counted
  // after the cut and over both sides.
  expect_stage(second, "surrounding_context", stage("success", {}, false, 90, true, 1'005));
  ASSERT_TRUE(second.visible_text);
  EXPECT_EQ(*second.visible_text, context_capture::truncate_head(visible, 10'000).first);
  EXPECT_EQ(second.text_insertion_point.surrounding_context.text_before_input_area,
            std::string(1'000, 'b'));
  EXPECT_EQ(second.text_insertion_point.surrounding_context.text_after_input_area, "after");
  const std::string json = json_of(second);
  // The record keeps the window text for local use while serialization leaves it out. The JSON
  // library writes non-ASCII characters unescaped by default, so this pattern would be found if
  // the text were there.
  EXPECT_EQ(json.find("v\xE5\xAD\x97v\xE5\xAD\x97v"), std::string::npos);
  // The first record is untouched.
  EXPECT_EQ(first.context_metadata.context_quality.size(), 3u);
}

// The two reads fail independently: a timeout on the window text does not stop the neighbours from
// being read, and each stage keeps its own error and duration.
TEST_F(CaptureTest, PhaseTwoRecordsFailedReadsAndSkipsNeighboursOfAReadOnlyElement) {
  reader_.visible = base::err(CaptureError::Timeout);
  reader_.around = base::err(CaptureError::Unavailable);
  const DictationContext first = context_capture::capture_phase_one(reader_, inputs_, kNow);
  const DictationContext failed =
      context_capture::capture_phase_two(reader_, inputs_, first, kLater);
  expect_stage(failed, "visible_text", stage("error", "timeout", true, 40));
  expect_stage(failed, "surrounding_context", stage("error", "unavailable", false, 90));
  EXPECT_FALSE(failed.visible_text);

  FocusedInput read_only = ScriptedReader::editable_field("label");
  // Only an editable element has its neighbours read. The scripted answer for them is still an
  // error, so "skipped" with 0 ms proves that the read was not attempted.
  read_only.is_editable = false;
  reader_.input = read_only;
  reader_.visible = std::string("text");
  const DictationContext first_ro = context_capture::capture_phase_one(reader_, inputs_, kNow);
  reader_.calls.clear();
  const DictationContext skipped =
      context_capture::capture_phase_two(reader_, inputs_, first_ro, kLater);
  EXPECT_EQ(reader_.calls.size(), 1u);
  expect_stage(skipped, "surrounding_context", stage("skipped", {}, false, 0));
  EXPECT_EQ(skipped.text_insertion_point.surrounding_context.text_before_input_area, "");
}

TEST_F(CaptureTest, TextThatIsNotUtf8IsRepairedBeforeItEntersTheRecord) {
  // Each stray byte must become U+FFFD, the bytes EF BF BD, with the text around it kept. The
  // title literal is split because "a" and "f" are hex digits and would otherwise be read as part
  // of the \x80 escape.
  reader_.app = FocusedApp{"N\xFFotes", "com.example.\xC3",
                           "Dr\x80"
                           "aft",
                           false};
  FocusedInput field = ScriptedReader::editable_field("ab\xFE");
  field.dom_classes = {"c\xFF"};
  reader_.input = field;
  reader_.visible = std::string("win\xFF");
  reader_.around = SurroundingText{"b\xFF", "a\xFF"};
  const DictationContext first = context_capture::capture_phase_one(reader_, inputs_, kNow);
  const DictationContext second =
      context_capture::capture_phase_two(reader_, inputs_, first, kLater);
  EXPECT_EQ(second.active_application.app_name, "N\xEF\xBF\xBDotes");
  EXPECT_EQ(second.active_application.window_title,
            "Dr\xEF\xBF\xBD"
            "aft");
  EXPECT_EQ(second.text_insertion_point.cursor_state.full_field_content, "ab\xEF\xBF\xBD");
  EXPECT_EQ(second.text_insertion_point.input_capabilities.dom_classes[0], "c\xEF\xBF\xBD");
  EXPECT_EQ(*second.visible_text, "win\xEF\xBF\xBD");
  EXPECT_EQ(second.text_insertion_point.surrounding_context.text_after_input_area, "a\xEF\xBF\xBD");
}

// Two different rules. A password field gives up all its texts and its position, while a Notion
// page loses only the caret: the texts before and after it are emptied and the position becomes
// -1, but the full content and the selection remain.
TEST(CursorState, PasswordFieldsAndTheNotionCaretAreWithheld) {
  CursorTexts texts{"sel", "before", "after", "before sel after", 6};
  struct Case {
    const char* name;
    std::string role, subrole, dom_id;
    std::vector<std::string> classes;
    std::optional<std::string> url;
    bool withheld;
    bool caret_hidden;
  };
  // A secure role or subrole, or "password" anywhere in the DOM id or in one of the classes,
  // withholds the texts in any case. The Notion rule needs both the web area role and the Notion
  // host, so a text field on that site and the host notion.so.example keep their caret.
  const Case cases[] = {
      {"plain field", "AXTextArea", "", "", {}, std::nullopt, false, false},
      {"secure role any case", "axsecuretextfield", "", "", {}, std::nullopt, true, false},
      {"secure subrole", "AXTextField", "AXSecureTextField", "", {}, std::nullopt, true, false},
      {"password in the DOM id", "AXTextField", "", "user-PassWord", {}, std::nullopt, true, false},
      {"password in a class",
       "AXTextField",
       "",
       "",
       {"x", "form-PASSWORD-input"},
       std::nullopt,
       true,
       false},
      {"Notion page", "AXWebArea", "", "", {}, "https://www.notion.so/page", false, true},
      {"Notion role in any case", "axwebarea", "", "", {}, "https://www.notion.so/", false, true},
      {"other page", "AXWebArea", "", "", {}, "https://notion.so.example/", false, false},
      {"Notion page in a text field",
       "AXTextArea",
       "",
       "",
       {},
       "https://www.notion.so/p",
       false,
       false},
  };
  for (const auto& c : cases) {
    const auto state =
        context_capture::cursor_state_for(texts, c.role, c.subrole, c.dom_id, c.classes, c.url);
    SCOPED_TRACE(c.name);
    // A withheld field must look like one with no text at all, so the selection flag is false too.
    // The checks after this block apply only to fields that keep their texts.
    if (c.withheld) {
      EXPECT_EQ(state.cursor_position, -1);
      EXPECT_FALSE(state.has_text_selected);
      EXPECT_EQ(state.full_field_content, "");
      EXPECT_EQ(state.text_before_cursor, "");
      EXPECT_EQ(state.selected_text, "");
      continue;
    }
    EXPECT_TRUE(state.has_text_selected);
    EXPECT_EQ(state.selected_text, "sel");
    EXPECT_EQ(state.full_field_content, "before sel after");
    EXPECT_EQ(state.text_before_cursor, c.caret_hidden ? "" : "before");
    EXPECT_EQ(state.text_after_cursor, c.caret_hidden ? "" : "after");
    EXPECT_EQ(state.cursor_position, c.caret_hidden ? -1 : 6);
  }
  // With no texts read, the position is -1 as well, so a consumer needs to test for just one
  // value.
  EXPECT_EQ(
      context_capture::cursor_state_for(std::nullopt, "AXTextArea", "", "", {}, {}).cursor_position,
      -1);
}

// The stage length comes from the text as it was read, 8 for "hunter22", although the cursor state
// is emptied. The quality data therefore shows that the read worked, while the JSON holds none of
// the text.
TEST_F(CaptureTest, APasswordFieldCountsItsCharactersButSendsNothing) {
  FocusedInput field = ScriptedReader::editable_field("hunter22");
  field.role = "AXTextField";
  field.subrole = "AXSecureTextField";
  reader_.input = field;
  const DictationContext record = context_capture::capture_phase_one(reader_, inputs_, kNow);
  expect_stage(record, "cursor_input", stage("success", {}, false, 7, false, 8));
  EXPECT_EQ(json_of(record).find("hunter22"), std::string::npos);
}

// Markdown support depends on the path as well as the host: /docx/ has it and /wiki/ on the same
// host does not. Editors are recognised by the whole identifier, so the insiders build with its
// longer name counts as a plain text field.
TEST_F(CaptureTest, LarkDocsPagesTakeMarkdownAndCodeEditorsAreNamed) {
  reader_.app = FocusedApp{"Browser", "com.google.Chrome", "", true};
  FocusedInput field = ScriptedReader::editable_field("x");
  field.page_url = "https://acme.larksuite.com/docx/abc";
  reader_.input = field;
  EXPECT_TRUE(context_capture::capture_phase_one(reader_, inputs_, kNow)
                  .text_insertion_point.input_capabilities.supports_markdown);
  field.page_url = "https://acme.larksuite.com/wiki/abc";
  reader_.input = field;
  EXPECT_FALSE(context_capture::capture_phase_one(reader_, inputs_, kNow)
                   .text_insertion_point.input_capabilities.supports_markdown);

  EXPECT_EQ(context_capture::input_area_type_for("COM.MICROSOFT.VSCODE"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("com.jetbrains.WebStorm"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("com.todesktop.230313mzl4w4u92"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("com.microsoft.vscode.insiders"), "text_field");
  EXPECT_EQ(context_capture::input_area_type_for(""), "text_field");
  // The same editors on an X11 desktop, by their window class; a near name is no editor.
  EXPECT_EQ(context_capture::input_area_type_for("Code"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("cursor"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("jetbrains-webstorm"), "code_editor");
  EXPECT_EQ(context_capture::input_area_type_for("Code - OSS"), "text_field");
  EXPECT_EQ(context_capture::input_area_type_for("jetbrains-idea"), "text_field");
}

// The domain runs from after "://", or from the start if there is no scheme, up to the next slash,
// and keeps a port. Nothing after the scheme gives an empty string.
TEST(CaptureHelpers, DomainOfAndTruncation) {
  EXPECT_EQ(context_capture::domain_of("https://example.com:8443/path/x?q"), "example.com:8443");
  EXPECT_EQ(context_capture::domain_of("example.com/path"), "example.com");
  EXPECT_EQ(context_capture::domain_of("example"), "example");
  EXPECT_EQ(context_capture::domain_of("https://"), "");

  struct Case {
    std::string text;
    std::size_t n;
    std::pair<std::string, bool> head, tail;
  };
  // Limits count characters, not bytes. The last text has three characters of 3, 3 and 4 bytes;
  // with a limit of 2 the head keeps the first 6 bytes and the tail the last 7. The flag is true
  // only if something was removed, so a text of exactly the limit gives false.
  const Case cases[] = {
      {"abcdef", 4, {"abcd", true}, {"cdef", true}},
      {"abc", 3, {"abc", false}, {"abc", false}},
      {"", 0, {"", false}, {"", false}},
      {"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80",
       2,
       {"\xE4\xB8\xAD\xE6\x96\x87", true},
       {"\xE6\x96\x87\xF0\x9F\x98\x80", true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_capture::truncate_head(c.text, c.n), c.head) << c.text;
    EXPECT_EQ(context_capture::truncate_tail(c.text, c.n), c.tail) << c.text;
  }
  EXPECT_EQ(context_capture::rfc3339_millis(base::WallTime{}), "1970-01-01T00:00:00.000Z");
}

// A capture phase leaves the terms empty; fill_terms then writes them, with a stage of their own,
// into a record that already exists. It has to be called again for the phase two record, whose
// text differs.
TEST_F(CaptureTest, TermsAreComputedIntoTheRecordAfterEachPhase) {
  reader_.input = ScriptedReader::editable_field("Deploy Kubernetes with Helm today");
  DictationContext record = context_capture::capture_phase_one(reader_, inputs_, kNow);
  const std::vector<std::string> glossary = {"Helm", "Terraform", "Kubernetes"};
  LogCapture logs;
  // Sampled before the call, because filling the terms may itself change the state, and an earlier
  // test in the same process may have warmed the segmenter already. The expected status depends on
  // it.
  const bool was_warm = screen_terms::segmenter_warm();
  auto order = context_capture::fill_terms(record, "first", glossary, true);
  // As many entries as the glossary has, though Terraform is not on the screen.
  EXPECT_EQ(order.size(), 3u);
  ASSERT_GE(record.terms.size(), 2u);
  EXPECT_EQ(record.context_metadata.context_quality["terms"].status,
            was_warm ? "success" : "dictionary_warming");
  EXPECT_EQ(record.context_metadata.context_quality["terms"].content_length, record.terms.size());

  DictationContext follow = context_capture::capture_phase_two(reader_, inputs_, record, kLater);
  context_capture::fill_terms(follow, "follow_up", glossary, false);
  // The duration is copied from the record under test because no scripted delay determines it; the
  // status, the length and the missing truncation flag are what this compares.
  expect_stage(
      follow, "terms",
      stage("success", {}, false, follow.context_metadata.context_quality["terms"].duration_ms, {},
            follow.terms.size()));

  std::vector<CapturedEvent> computed;
  for (const auto& e : logs.events())
    if (e.message == "screen terms computed") computed.push_back(e);
  ASSERT_EQ(computed.size(), 2u);
  EXPECT_EQ(computed[0].field("stage"), "first");
  EXPECT_EQ(computed[0].field("glossary_total"), "3");
  EXPECT_EQ(computed[1].field("stage"), "follow_up");
  // Exactly one detailed message belongs to the first stage. The prefix includes the line break,
  // so the layout of its opening lines is fixed as well.
  const auto debug = logs.messages_starting_with("screen terms first\n  glossary on screen: ");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("\n  glossary order:     "), std::string::npos);
}

// Logs only what the record already holds. The field is read-only, so its neighbours are skipped,
// and fill_terms is not called, so the term count is 0.
TEST_F(CaptureTest, TheCaptureLogSaysWhatWasReadAndPreviewsIt) {
  FocusedInput field = ScriptedReader::editable_field("line one\nline two");
  field.is_editable = false;
  reader_.input = field;
  reader_.app = FocusedApp{"Safari", "com.apple.Safari", "Page", true};
  FocusedInput web = field;
  web.page_url = "https://example.com/x";
  reader_.input = web;
  reader_.visible = std::string(130, 'w');
  DictationContext record = context_capture::capture_phase_one(reader_, inputs_, kNow);
  record = context_capture::capture_phase_two(reader_, inputs_, record, kLater);
  // Created after both phases, so the two events below can only come from log_capture.
  LogCapture logs;
  context_capture::log_capture("follow_up", record);
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 2u);
  const auto& info = events[0];
  EXPECT_EQ(info.message, "dictation context captured");
  EXPECT_EQ(info.field("stage"), "follow_up");
  EXPECT_EQ(info.field("app"), "Safari");
  EXPECT_EQ(info.field("editable"), "false");
  EXPECT_EQ(info.field("blocked"), "false");
  EXPECT_EQ(info.field("before_cursor_chars"), "17");
  EXPECT_EQ(info.field("visible_chars"), "130");
  EXPECT_EQ(info.field("terms"), "0");
  // Statuses are listed by stage name, not in the order of the reads, which keeps the line
  // comparable between runs.
  EXPECT_EQ(info.field("statuses"),
            "app_window=success cursor_input=success input_element=success "
            "surrounding_context=skipped visible_text=success");
  // Other applications' texts by their length only, at every level.
  EXPECT_EQ(events[1].message,
            "dictation context follow_up\n"
            "  app: Safari · title 4 chars · AXTextArea (read-only)\n"
            "  page: 21 chars\n"
            "  before_cursor: 17 chars\n"
            "  after_cursor: 0 chars\n"
            "  surrounding_before: 0 chars\n"
            "  surrounding_after: 0 chars\n"
            "  visible (local only): 130 chars\n"
            "  quality: app_window=success 2ms · cursor_input=success 7ms · "
            "input_element=success 7ms · surrounding_context=skipped 0ms · "
            "visible_text=success 40ms");
  for (const auto& e : events) {
    EXPECT_EQ(e.message.find("line one"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("example.com"), std::string::npos) << e.message;
  }

  reader_.app = base::err(CaptureError::Unavailable);
  const DictationContext blocked = context_capture::capture_phase_one(reader_, inputs_, kNow);
  LogCapture blocked_logs;
  context_capture::log_capture("start", blocked);
  const auto lines = blocked_logs.events();
  ASSERT_EQ(lines.size(), 2u);
  // "None" means that no window text was read, as phase two has not run; an empty window would
  // have a count.
  EXPECT_EQ(lines[0].field("visible_chars"), "None");
  EXPECT_TRUE(lines[1].message.ends_with(" · BLACKLISTED")) << lines[1].message;
}

// Predicts from a record what the recognizer will be given and logs counts only. On-screen terms
// come first, then the hotwords, with repeats in another case dropped; the dialog items come from
// the field, its surroundings, the window and recent texts.
TEST(RecognizerInputs, PredictsTheHotwordWindowAndTheDialogItems) {
  DictationContext record;
  record.terms = {"Alpha", "beta"};
  record.text_insertion_point.cursor_state.text_before_cursor = "  typed so far  ";
  record.text_insertion_point.cursor_state.full_field_content = "typed so far\nalready   here";
  record.text_insertion_point.surrounding_context.text_before_input_area = "Subject";
  record.visible_text = "  the window  ";
  // ALPHA repeats the term Alpha, which leaves Alpha, beta, the two long words and z. The first
  // three make 5 + 4 + 40 = 49 characters. The second long word falls beyond the window and so
  // does the short z after it, 41 in all.
  std::vector<std::string> hotwords = {"ALPHA", std::string(40, 'h'), std::string(40, 'i'), "z"};
  // Only the newest text is used, as "newest line" with 11 characters. The blank one is dropped,
  // and "already here" is in the field already once its run of spaces is collapsed. The
  // 670-character text is left out, and so is the short one older than it.
  std::vector<std::string> recent = {"oldest", std::string(670, 'o'), "already here", "   ",
                                     "newest\nline"};
  LogCapture logs;
  context_capture::log_recognizer_inputs("start", record, hotwords, recent);
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  // The items are trimmed before counting: 12 for the text before the cursor, 7 for the text
  // before the field, 10 for the window and 11 for the recent text, 40 together.
  EXPECT_EQ(events[0].message,
            "recognizer inputs start (predicted)\n"
            "  hotwords sent (≤100): 3 terms, 49 chars\n"
            "  beyond 100-token window (est.): 2 terms, 41 chars\n"
            "  dialog_ctx (4 items, 40 chars):\n"
            "    [0] 12 chars\n"
            "    [1] 7 chars\n"
            "    [2] 10 chars\n"
            "    [3] 11 chars");
  for (const char* text : {"typed", "Subject", "the window", "newest", "Alpha", "hhh"}) {
    EXPECT_EQ(events[0].message.find(text), std::string::npos) << text;
  }
}

TEST(RecognizerInputs, ManyHotwordsAreCutAtAHundredAndEmptyInputsSayNone) {
  DictationContext record;
  std::vector<std::string> hotwords;
  for (int i = 0; i < 105; ++i) hotwords.push_back("w" + std::to_string(i));
  // Differs from "w0" only in case, so 105 distinct words remain and 5 are over the limit of 100.
  // Counted as a word of its own, it would make 6.
  hotwords.push_back("W0");
  LogCapture logs;
  context_capture::log_recognizer_inputs("follow_up", record, hotwords, {});
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].message.find(", +5 the server drops\n"), std::string::npos)
      << events[0].message;
  EXPECT_TRUE(events[0].message.ends_with("  dialog_ctx (0 items, 0 chars):\n    (none)"));

  // With no words at all, the line for those beyond the window says "(none)" as well, instead of
  // giving zero counts.
  LogCapture none;
  context_capture::log_recognizer_inputs("start", DictationContext{}, {}, {});
  EXPECT_NE(none.events().at(0).message.find("(est.): (none)"), std::string::npos);
}

}  // namespace
}  // namespace tq::test
