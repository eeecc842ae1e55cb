// The real desktop's Accessibility on AT-SPI, read as the program reads it: a GTK 3 application
// and our Qt target on an X display with a private session bus and accessibility bus of the
// test's own, asked through the seam's calls, the focus snapshot and the context reader. The
// running applications stay the simulation's, scripted with the targets' real process ids.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "accessibility_bus.h"
#include "base/files.h"
#include "base/utf8.h"
#include "context/ax_reader.h"
#include "context/capture_blacklist.h"
#include "context/context_capture.h"
#include "context/field_snapshot.h"
#include "os/accessibility.h"
#include "os/ax_names.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "os/x11/atspi_accessibility.h"
#include "os/x11/counterparts.h"
#include "os/x11/parts.h"
#include "real_desktop.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "system/focus.h"
#include "system/insertion.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kAppear = 30s;

// AT-SPI's role numbers (AtspiRole), as the accessibility bus carries them.
using AtspiRoleValue = int;
constexpr AtspiRoleValue kApplication = 75, kDocumentWeb = 95, kEntry = 79, kFrame = 23,
                         kLabel = 29, kPanel = 39, kPasswordText = 40, kPushButton = 43, kText = 61;

// The ends of a UTF-16 range over UTF-8 text, for expectations written in characters.
std::int64_t units(std::string_view text) {
  return static_cast<std::int64_t>(base::utf8::utf16_len(text));
}

std::optional<std::string> string_of(const os::AxElement& element, std::string_view attribute) {
  return insertion::ax_string_attribute(element, attribute);
}

class AtspiReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    desktop_ = test::RealDesktop::start(home_.root() / "desktop", {}, &error);
    ASSERT_TRUE(desktop_) << error;
    if (with_accessibility_bus_) {
      ASSERT_NO_THROW(a11y_ = std::make_unique<test::AccessibilityBus>(
                          desktop_->bus(), desktop_->x().display_name()));
    }
    // The library finds the accessibility bus through the session bus, as on a desktop.
    env_.set("DBUS_SESSION_BUS_ADDRESS", desktop_->bus().address());
    env_.unset("AT_SPI_BUS_ADDRESS");
    // The part asks the window system which window is active, as on a desktop.
    env_.set("DISPLAY", desktop_->x().display_name());
    os::Desktop chosen = os::sim::simulated_desktop();
    chosen.accessibility = os::x11::atspi_accessibility();
    chosen.answered_by.accessibility = "AT-SPI";
    // The applications in front are named by their window class, as the display names them.
    chosen.workspace.is_terminal = &os::x11::is_terminal_window_class;
    os::install_desktop(chosen);
    // What the program's start does once its log is up.
    chosen.accessibility.read_at_start();
  }

  std::map<std::string, std::string> target_env() const {
    auto env =
        test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    for (const auto& [name, value] : test::AccessibilityBus::env()) env[name] = value;
    return env;
  }

  // The GTK application with `text` in its field and the caret at character `caret`; "password"
  // focuses its password field instead, "web" makes its content a web page at `url`.
  pid_t start_gtk(const std::string& text, int caret, const std::string& mode = "entry",
                  const std::string& url = "") {
    gtk_report_ = home_.root() / ("gtk-" + std::to_string(++targets_) + ".json");
    gtk_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/python3", target_env(),
        std::vector<std::string>{TQ_GTK_TARGET, gtk_report_.string(), text, std::to_string(caret),
                                 mode, url});
    EXPECT_TRUE(gtk_->wait_for_output("ready", kAppear)) << gtk_->output();
    return gtk_->pid();
  }

  pid_t start_qt(const std::string& text) {
    auto env = target_env();
    env["TQ_TARGET_TEXT"] = text;
    qt_received_ = home_.root() / ("qt-" + std::to_string(++targets_) + ".txt");
    qt_ = std::make_unique<test::ChildProcess>(TQ_TARGET_APP_PATH, env,
                                               std::vector<std::string>{qt_received_.string()});
    EXPECT_TRUE(qt_->wait_for_output("ready", kAppear)) << qt_->output();
    return qt_->pid();
  }

  // The running application the simulation reports in front: the target's real process.
  void in_front(pid_t pid, const std::string& bundle, const std::string& name) {
    os::RunningApplication app;
    app.pid = pid;
    app.bundle_identifier = bundle;
    app.localized_name = name;
    os::sim::workspace().add_application(app);
    os::sim::workspace().set_frontmost(pid);
  }

  // The focused element once the toolkit has put it on the bus with the focus on it.
  std::optional<insertion::FocusedElement> focus_of(pid_t pid) {
    std::optional<insertion::FocusedElement> found;
    const bool came = test::eventually(
        [&] {
          found = insertion::system_focused_element();
          return found && found->pid == pid;
        },
        kAppear);
    if (!came) return std::nullopt;
    return found;
  }

  nlohmann::json gtk_report() const {
    auto text = base::read_file(gtk_report_);
    return text ? nlohmann::json::parse(text.value(), nullptr, false) : nlohmann::json();
  }

  bool with_accessibility_bus_ = true;
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  std::unique_ptr<test::RealDesktop> desktop_;
  std::unique_ptr<test::AccessibilityBus> a11y_;
  std::unique_ptr<test::ChildProcess> gtk_;
  std::unique_ptr<test::ChildProcess> qt_;
  fs::path gtk_report_;
  fs::path qt_received_;
  int targets_ = 0;
};

TEST_F(AtspiReaderTest, ReadsTheGtkFieldAroundTheCaretTheWindowAndTheApplication) {
  const std::string before = "Dear Ana, the figures 😀 for 北京 are ";
  const std::string after = "ready now";
  const pid_t pid = start_gtk(before + after, 35);
  in_front(pid, "gtk-target", "GTK Target");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused) << "the GTK field never had the focus on the bus";
  EXPECT_EQ(focused->role, std::string(os::kAxTextFieldRole));

  const insertion::FocusSnapshot snapshot = insertion::focus_snapshot();
  EXPECT_EQ(snapshot.focus_class, insertion::FocusClass::Editable);
  ASSERT_TRUE(snapshot.selected_range);
  EXPECT_EQ(snapshot.selected_range->location, units(before));
  EXPECT_EQ(snapshot.selected_range->length, 0);

  ax_reader::AxReader reader;
  auto app = reader.focused_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(app.value().name, "GTK Target");
  EXPECT_EQ(app.value().bundle_id, "gtk-target");
  EXPECT_EQ(app.value().window_title, "GTK Target");
  EXPECT_FALSE(app.value().is_browser);

  auto input = reader.focused_input(false);
  ASSERT_TRUE(input);
  EXPECT_EQ(input.value().role, os::kAxTextFieldRole);
  EXPECT_TRUE(input.value().is_editable);
  ASSERT_TRUE(input.value().cursor);
  EXPECT_EQ(input.value().cursor->text_before_cursor, before);
  EXPECT_EQ(input.value().cursor->text_after_cursor, after);
  EXPECT_EQ(input.value().cursor->full_field_content, before + after);
  EXPECT_EQ(input.value().cursor->cursor_position, units(before));

  auto visible = reader.visible_text(10'000, 500ms);
  ASSERT_TRUE(visible);
  EXPECT_THAT(visible.value(), HasSubstr("Quarterly figures for the Zürich office"));
  EXPECT_THAT(visible.value(), HasSubstr("Notes below the field"));

  auto around = reader.surrounding_text(1'000, 1'000, 500ms);
  ASSERT_TRUE(around);
  EXPECT_THAT(around.value().before, HasSubstr("Quarterly figures"));
  EXPECT_THAT(around.value().after, HasSubstr("Notes below the field"));
}

TEST_F(AtspiReaderTest, ContextOfTheGtkFieldThroughBothPhasesAndABlacklistedApplication) {
  const pid_t pid = start_gtk("hello there", 5);
  ASSERT_TRUE(focus_of(pid));
  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;

  in_front(pid, "gtk-target", "GTK Target");
  const auto first =
      context_capture::capture_phase_one(reader, inputs, std::chrono::system_clock::now());
  EXPECT_EQ(first.active_application.app_name, "GTK Target");
  EXPECT_EQ(first.active_application.app_identifier, "gtk-target");
  EXPECT_FALSE(first.context_metadata.is_text_capture_blocked_by_blacklist);
  EXPECT_EQ(first.text_insertion_point.accessibility_role, os::kAxTextFieldRole);
  EXPECT_EQ(first.text_insertion_point.cursor_state.text_before_cursor, "hello");
  EXPECT_EQ(first.text_insertion_point.cursor_state.text_after_cursor, " there");
  const auto second =
      context_capture::capture_phase_two(reader, inputs, first, std::chrono::system_clock::now());
  ASSERT_TRUE(second.visible_text);
  EXPECT_THAT(*second.visible_text, HasSubstr("Quarterly figures"));
  EXPECT_EQ(second.context_metadata.context_quality.at("visible_text").status, "success");

  // The same window under a blacklisted application's identifier (WeChat's Linux class).
  os::RunningApplication blocked;
  blocked.pid = pid;
  blocked.bundle_identifier = "wechat";
  blocked.localized_name = "WeChat";
  os::sim::workspace().add_application(blocked);
  const auto first_blocked =
      context_capture::capture_phase_one(reader, inputs, std::chrono::system_clock::now());
  EXPECT_TRUE(first_blocked.context_metadata.is_text_capture_blocked_by_blacklist);
  const auto second_blocked = context_capture::capture_phase_two(reader, inputs, first_blocked,
                                                                 std::chrono::system_clock::now());
  EXPECT_FALSE(second_blocked.visible_text);
  EXPECT_EQ(second_blocked.context_metadata.context_quality.at("visible_text").status, "blocked");
  EXPECT_EQ(second_blocked.context_metadata.context_quality.at("surrounding_context").status,
            "blocked");
  // The edit tracker's field reading gives nothing for it either.
  EXPECT_FALSE(insertion::read_field_snapshot());
}

TEST_F(AtspiReaderTest, APasswordFieldsTextIsNeverRead) {
  const pid_t pid = start_gtk("visible text", 0, "password");
  in_front(pid, "gtk-target", "GTK Target");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->role, std::string(os::kAxSecureTextFieldRole));
  const std::string bullets = [] {
    std::string b;
    for (int i = 0; i < 14; ++i) b += "•";
    return b;
  }();
  EXPECT_EQ(string_of(focused->element, os::kAxValueAttribute), bullets);
  EXPECT_EQ(string_of(focused->element, os::kAxSubroleAttribute),
            std::string(os::kAxSecureTextFieldSubrole));
  auto range = os::desktop().accessibility.copy_parameterized_attribute_value(
      focused->element, os::kAxStringForRangeParameterizedAttribute,
      os::AxValue(os::AxRange{0, 7}));
  ASSERT_TRUE(range);
  EXPECT_EQ(*range.value().get<std::string>(), bullets.substr(0, 7 * 3));
  EXPECT_FALSE(string_of(focused->element, os::kAxSelectedTextAttribute));

  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;
  const auto record =
      context_capture::capture_phase_one(reader, inputs, std::chrono::system_clock::now());
  EXPECT_EQ(record.text_insertion_point.accessibility_role, os::kAxSecureTextFieldRole);
  EXPECT_EQ(record.context_metadata.context_quality.at("cursor_input").status, "success");
  EXPECT_EQ(record.context_metadata.context_quality.at("cursor_input").content_length, 14u);
  EXPECT_EQ(record.text_insertion_point.cursor_state.full_field_content, "");
  EXPECT_EQ(record.text_insertion_point.cursor_state.cursor_position, -1);
  const auto second =
      context_capture::capture_phase_two(reader, inputs, record, std::chrono::system_clock::now());
  ASSERT_TRUE(second.visible_text);
  EXPECT_THAT(*second.visible_text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(second.text_insertion_point.surrounding_context.text_before_input_area,
              Not(HasSubstr("hunter2")));
}

// A browser's page: the focused field's web document gives the address, and a page the
// blacklist names is blocked by it while the browser itself is not.
TEST_F(AtspiReaderTest, ABrowsersPageAddressComesFromTheFieldsWebDocument) {
  const std::string url = "https://docs.google.com/document/d/abc/edit";
  const pid_t pid = start_gtk("page text", 4, "web", url);
  in_front(pid, "firefox-esr", "Firefox");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  EXPECT_EQ(insertion::page_url_for_element(focused->element), url);

  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;
  const auto first =
      context_capture::capture_phase_one(reader, inputs, std::chrono::system_clock::now());
  EXPECT_EQ(first.active_application.app_type, "web_browser");
  ASSERT_TRUE(first.active_application.browser_context);
  EXPECT_EQ(first.active_application.browser_context->page_url, url);
  EXPECT_EQ(first.active_application.browser_context->domain, "docs.google.com");
  EXPECT_TRUE(first.context_metadata.is_text_capture_blocked_by_blacklist);
  // The field's own text is still read; the window's is not.
  EXPECT_EQ(first.text_insertion_point.cursor_state.text_before_cursor, "page");
  const auto second =
      context_capture::capture_phase_two(reader, inputs, first, std::chrono::system_clock::now());
  EXPECT_FALSE(second.visible_text);
  EXPECT_FALSE(insertion::read_field_snapshot());
}

// A correction's steps: the previous insertion is checked where it was recorded, then selected,
// so the paste replaces exactly it.
TEST_F(AtspiReaderTest, ACorrectionChecksAndSelectsThePreviousInsertionInGtkAndQt) {
  const std::string before = "Notes 😀 for ";
  const std::string inserted = "北京 👍🏽 today";
  struct Target {
    const char* name;
    bool qt;
  };
  for (const Target& target : {Target{"GTK", false}, Target{"Qt", true}}) {
    SCOPED_TRACE(target.name);
    const pid_t pid = target.qt ? start_qt(before + inserted)
                                : start_gtk(before + inserted, 23);  // the end, in characters
    in_front(pid, target.name, target.name);
    ASSERT_TRUE(focus_of(pid));
    const std::int64_t location = units(before);
    const std::int64_t length = units(inserted);
    const insertion::RangeVerdict verdict =
        insertion::check_recorded_text_range(pid, location, length, inserted);
    EXPECT_TRUE(verdict.ready) << verdict.reason;
    EXPECT_FALSE(insertion::check_recorded_text_range(pid, location, length, "other").ready);
    ASSERT_TRUE(insertion::select_recorded_range(pid, location, length));
    const auto selected = [&] {
      if (!target.qt) return gtk_report().value("selected", "");
      auto text = base::read_file(qt_received_.string() + ".selection");
      const std::string got = text ? text.value() : "";
      const auto second = got.find('\n', got.find('\n') + 1);
      return second == std::string::npos ? std::string() : got.substr(second + 1);
    };
    EXPECT_TRUE(test::eventually([&] { return selected() == inserted; }, 10s)) << selected();
    // Another process than the one the insertion went to is refused.
    EXPECT_FALSE(insertion::select_recorded_range(pid + 100000, location, length));
    gtk_.reset();
    qt_.reset();
  }
}

// The focus is asked again at every read, never kept from an earlier one.
TEST_F(AtspiReaderTest, FollowsTheFocusFromFieldToField) {
  const pid_t pid = start_gtk("the field", 0, "password");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->role, std::string(os::kAxSecureTextFieldRole));
  test::ChildProcess keys("/usr/bin/xdotool", target_env(),
                          std::vector<std::string>{"key", "shift+Tab"});
  ASSERT_TRUE(keys.wait_exit(20s));
  EXPECT_TRUE(test::eventually(
      [&] {
        auto now = insertion::system_focused_element();
        return now && now->role == std::string(os::kAxTextFieldRole) &&
               string_of(now->element, os::kAxValueAttribute) == "the field";
      },
      20s));
}

// GTK counts characters; the ranges the program gives and reads are UTF-16.
TEST_F(AtspiReaderTest, SelectingARangeInGtkSelectsExactlyThatTextPastEmojiAndChinese) {
  const std::string text = "a😀b你好c 👍🏽 end";
  const pid_t pid = start_gtk(text, 0);
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  struct Case {
    std::string prefix;
    std::string selected;
  };
  for (const Case& c : {Case{"a😀b", "你好"}, Case{"a", "😀"}, Case{"a😀b你好c ", "👍🏽"},
                        Case{"a😀b你好c 👍🏽 ", "end"}}) {
    SCOPED_TRACE(c.selected);
    const os::AxRange range{units(c.prefix), units(c.selected)};
    ASSERT_EQ(os::desktop().accessibility.set_attribute_value(
                  focused->element, os::kAxSelectedTextRangeAttribute, os::AxValue(range)),
              os::kAxSuccess);
    EXPECT_TRUE(
        test::eventually([&] { return gtk_report().value("selected", "") == c.selected; }, 10s))
        << gtk_report().dump();
    auto read = os::desktop().accessibility.copy_attribute_value(focused->element,
                                                                 os::kAxSelectedTextRangeAttribute);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read.value().get<os::AxRange>(), range);
    EXPECT_EQ(string_of(focused->element, os::kAxSelectedTextAttribute), c.selected);
    auto by_range = os::desktop().accessibility.copy_parameterized_attribute_value(
        focused->element, os::kAxStringForRangeParameterizedAttribute, os::AxValue(range));
    ASSERT_TRUE(by_range);
    EXPECT_EQ(*by_range.value().get<std::string>(), c.selected);
  }
  // A caret: an empty range.
  ASSERT_EQ(os::desktop().accessibility.set_attribute_value(
                focused->element, os::kAxSelectedTextRangeAttribute,
                os::AxValue(os::AxRange{units("a😀b"), 0})),
            os::kAxSuccess);
  EXPECT_TRUE(test::eventually([&] { return gtk_report().value("start", -1) == 3; }, 10s));
}

TEST_F(AtspiReaderTest, TheQtTargetsFieldRangesAndSelectionAreExact) {
  const std::string text = "Notiz 😀 über 北京 und 👍🏽 fin";
  const pid_t pid = start_qt(text);
  in_front(pid, "tq-target-app", "Target Application");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused) << "the Qt target never had the focus on the bus";
  EXPECT_EQ(focused->role, std::string(os::kAxTextAreaRole));
  EXPECT_EQ(string_of(focused->element, os::kAxValueAttribute), text);
  EXPECT_EQ(insertion::selected_text_range(focused->element),
            (insertion::TextRange{units(text), 0}));

  const std::string prefix = "Notiz 😀 über ";
  const os::AxRange range{units(prefix), units("北京 und 👍🏽")};
  ASSERT_EQ(os::desktop().accessibility.set_attribute_value(
                focused->element, os::kAxSelectedTextRangeAttribute, os::AxValue(range)),
            os::kAxSuccess);
  const fs::path selection = qt_received_.string() + ".selection";
  const std::string expected = std::to_string(range.location) + "\n" +
                               std::to_string(range.location + range.length) +
                               "\n北京 und 👍🏽";
  EXPECT_TRUE(test::eventually(
      [&] {
        auto got = base::read_file(selection);
        return got && got.value() == expected;
      },
      10s))
      << base::read_file(selection).value_or("");
  ax_reader::AxReader reader;
  auto input = reader.focused_input(false);
  ASSERT_TRUE(input);
  ASSERT_TRUE(input.value().cursor);
  EXPECT_EQ(input.value().cursor->text_before_cursor, prefix);
  EXPECT_EQ(input.value().cursor->selected_text, "北京 und 👍🏽");
  EXPECT_EQ(input.value().cursor->text_after_cursor, " fin");
  EXPECT_EQ(input.value().cursor->cursor_position, range.location);
}

// A stopped application answers nothing: the first read of it waits the messaging time-out, and
// every read after fails at once while it is left out, so no read, and no dictation's first
// phase, holds two time-outs. Each is measured in the time-outs it met, as the reader logs them,
// not on a clock that a loaded machine slows.
TEST_F(AtspiReaderTest, NoReadBlocksLongOnAStoppedApplication) {
  const pid_t pid = start_gtk("stopped field", 3);
  in_front(pid, "gtk-target", "GTK Target");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  insertion::ensure_messaging_timeout();
  test::LogCapture log;
  const auto time_outs = [&] {
    std::string messages;
    for (const auto& event : log.events()) messages += event.message + "\n";
    return test::accessibility_time_outs(messages, pid);
  };
  const auto met = [&](auto&& call) {
    const std::size_t before = time_outs();
    call();
    return time_outs() - before;
  };
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (const char* attribute : {os::kAxValueAttribute, os::kAxSelectedTextRangeAttribute,
                                os::kAxRoleAttribute, os::kAxChildrenAttribute}) {
    SCOPED_TRACE(attribute);
    os::AxError error = os::kAxSuccess;
    EXPECT_LE(met([&] {
                auto read =
                    os::desktop().accessibility.copy_attribute_value(focused->element, attribute);
                if (!read) error = read.error();
              }),
              1u);
    EXPECT_EQ(error, os::kAxErrorCannotComplete);
  }
  EXPECT_LE(met([] { (void)insertion::system_focused_element(); }), 1u);
  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;
  // The first phase makes a handful of reads; it ends, and says what failed.
  context_capture::DictationContext record;
  EXPECT_LE(met([&] {
              record = context_capture::capture_phase_one(reader, inputs,
                                                          std::chrono::system_clock::now());
            }),
            1u);
  EXPECT_NE(record.context_metadata.context_quality.at("input_element").status, "success");
  // The reads did meet the stopped application. A slow machine can keep the first read's job
  // from its start past what its caller waits: the caller then gives up on it, and the job logs
  // the time-out it met once it ends, after the reads above have returned.
  EXPECT_TRUE(test::eventually([&] { return time_outs() >= 1; }, 5s)) << time_outs();
  ::kill(pid, SIGCONT);
  // Once it runs again it is read as before.
  EXPECT_TRUE(test::eventually(
      [&] { return string_of(focused->element, os::kAxValueAttribute) == "stopped field"; }, 20s));
}

// A terminal stays insert-only where its toolkit exposes an editable text (VTE does): its window
// class decides, not its element.
TEST_F(AtspiReaderTest, ATerminalThatExposesItsTextStaysInsertOnly) {
  const pid_t pid = start_gtk("$ ls -l", 7);
  in_front(pid, "Gnome-terminal", "Terminal");
  auto focused = focus_of(pid);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->role, std::string(os::kAxTextFieldRole));
  const insertion::FocusSnapshot snapshot = insertion::focus_snapshot();
  EXPECT_EQ(snapshot.focus_class, insertion::FocusClass::InsertOnly);
  EXPECT_EQ(snapshot.bundle_id, "Gnome-terminal");
}

// The window system's active window decides which application has the focus, before any
// application's own ACTIVE state is asked: the GTK application that had the focus last is
// stopped, the person is in the Qt target now, and the very first lookup finds the Qt field
// without waiting on the stopped one.
TEST_F(AtspiReaderTest, TheActiveWindowsApplicationIsAskedFirstPastAStoppedOneThatHadTheFocus) {
  const pid_t gtk = start_gtk("left behind", 0);
  in_front(gtk, "gtk-target", "GTK Target");
  ASSERT_TRUE(focus_of(gtk));
  ASSERT_EQ(::kill(gtk, SIGSTOP), 0);
  const pid_t qt = start_qt("the field now");
  ASSERT_TRUE(test::eventually(
      [&] {
        auto shown = os::x11::active_window();
        return shown && shown->pid == qt;
      },
      kAppear));
  // Asked of the Qt application alone, so the lookup below is the first to meet the stopped one.
  ASSERT_TRUE(test::eventually(
      [&] {
        os::AxElement app = os::desktop().accessibility.create_application(qt);
        return app && os::desktop().accessibility.copy_attribute_value(
                          app, os::kAxFocusedUIElementAttribute);
      },
      kAppear));
  auto focused = insertion::system_focused_element();
  ::kill(gtk, SIGCONT);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->pid, qt);
  EXPECT_EQ(string_of(focused->element, os::kAxValueAttribute), "the field now");
}

class AtspiWithoutBusTest : public AtspiReaderTest {
 protected:
  AtspiWithoutBusTest() { with_accessibility_bus_ = false; }
};

// A session whose toolkits are not read: nothing is focused, and a dictation there falls back
// as the focus snapshot says, without waiting long.
TEST_F(AtspiWithoutBusTest, NothingIsFocusedAndNoReadHangs) {
  const pid_t pid = start_gtk("unread", 0);
  in_front(pid, "gtk-target", "GTK Target");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(insertion::system_focused_element());
  EXPECT_FALSE(os::desktop().accessibility.create_application(pid));
  const insertion::FocusSnapshot snapshot = insertion::focus_snapshot();
  EXPECT_EQ(snapshot.focus_class, insertion::FocusClass::NotEditable);
  ax_reader::AxReader reader;
  EXPECT_FALSE(reader.focused_input(false));
  EXPECT_FALSE(insertion::read_field_snapshot());
  // Each of those reads gives up within its limit; the margin is for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(AtspiOffsets, CountUtf16UnitsOfCodePointsBothWays) {
  using os::x11::atspi::chars_of_utf16;
  using os::x11::atspi::utf16_of_chars;
  const std::string text = "a😀b你c";  // 5 characters, 6 UTF-16 units
  struct Case {
    std::int64_t chars;
    std::int64_t units;
  };
  for (const Case& c :
       {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{5, 6}, Case{7, 8}}) {
    EXPECT_EQ(utf16_of_chars(text, c.chars), c.units) << c.chars;
    EXPECT_EQ(chars_of_utf16(text, c.units), c.chars) << c.units;
  }
  // Inside the emoji's surrogate pair: the whole emoji.
  EXPECT_EQ(chars_of_utf16(text, 2), 2);
}

TEST(AtspiRoles, MapToTheRoleNamesTheProgramCompares) {
  using os::x11::atspi::ax_role_for;
  struct Case {
    AtspiRoleValue role;
    bool editable;
    bool multi_line;
    const char* expected;
  };
  const Case cases[] = {
      {kEntry, true, false, os::kAxTextFieldRole},
      {kEntry, true, true, os::kAxTextAreaRole},
      {kEntry, false, false, os::kAxStaticTextRole},
      {kText, true, true, os::kAxTextAreaRole},
      {kText, true, false, os::kAxTextFieldRole},
      {kText, false, true, os::kAxStaticTextRole},
      {kPasswordText, true, false, os::kAxSecureTextFieldRole},
      {kDocumentWeb, false, true, os::kAxWebAreaRole},
      {kFrame, false, false, os::kAxWindowRole},
      {kLabel, false, false, os::kAxStaticTextRole},
      {kPushButton, false, false, os::kAxButtonRole},
      {kApplication, false, false, os::kAxApplicationRole},
      {kPanel, false, false, os::kAxGroupRole},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(ax_role_for(c.role, c.editable, c.multi_line), c.expected) << c.role;
}

}  // namespace
}  // namespace tq
