// What the program tells the recognition server about the screen on the real desktop, where the
// window system names the frontmost application (_NET_ACTIVE_WINDOW) and the accessibility bus
// holds its window: the take's start message names the application and holds its field, and
// the take's context update carries the stage log of the window's visible text (the text itself
// never leaves the machine; its character count does), also while another application on the bus
// does not answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessible_desktop.h"
#include "base/utf8.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// The GTK target's window (tests/display/gtk_target.py): a heading, the field, a line below.
constexpr const char* kGtkHeading = "Quarterly figures for the Zürich office";
constexpr const char* kGtkBelow = "Notes below the field";
std::string gtk_window(const std::string& field) {
  return std::string(kGtkHeading) + "\n" + field + "\n" + kGtkBelow;
}

class DesktopContext : public AccessibleDesktopTest {
 protected:
  void SetUp() override {
    AccessibleDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    // Enough for the takes a test dictates again after a read that met its deadline.
    answer_takes_with(std::vector<std::string>(8, e2e::kSpoken));
    ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
    ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  }

  // The context of the context update on connection `take`, or null.
  nlohmann::json follow_up_context(std::size_t take) const {
    const auto all = stream_.connections();
    if (take >= all.size()) return nlohmann::json();
    for (const std::string& text : all[take].texts()) {
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (message.is_object() && message.value("type", "") == "context_update")
        return message.value("context", nlohmann::json());
    }
    return nlohmann::json();
  }

  // One take into `app`, in front, whose field holds `field` and whose window is titled `title`
  // and shows its texts in order, one a line (the GTK target's window: the heading, the field and
  // the line below; the Qt target's: its field alone): the start message has the application and
  // its field, the context update the window's visible text and the texts around the field, of
  // this window alone. Returns the field's text as that take found it.
  // The walk over the window's text stops at the program's own deadline of half a second, which a
  // sanitized program on a loaded machine was seen to reach over these few elements: such a take
  // says nothing of what the program reads, so once its text has landed the person dictates
  // again, a few times at most.
  std::string expect_the_window_read(const DesktopApp& app, std::string field, bool gtk,
                                     const std::string& title) {
    nlohmann::json start, context;
    for (int attempt = 0;; ++attempt) {
      const std::size_t take = stream_.connections().size();
      // The context update goes out only while the take records: the person speaks on until it
      // has.
      dictate_until([&] { return follow_up_context(take).is_object(); });
      if (HasFatalFailure()) return field;
      start = start_message(take).value("context", nlohmann::json());
      context = follow_up_context(take);
      const auto& quality = context["context_metadata"]["context_quality"];
      const bool deadline = quality["visible_text"].value("error_code", "") == "timeout" ||
                            quality["surrounding_context"].value("error_code", "") == "timeout";
      if (!deadline || attempt == 3) break;
      const std::string landed = field + e2e::kSpoken;
      if (!wait_until([&] { return app.text() == landed; })) {
        ADD_FAILURE() << "the take that met the deadline never landed: " << app.text() << "\n"
                      << log_text();
        return field;
      }
      field = landed;
    }
    const std::string shown = gtk ? gtk_window(field) : field;
    const std::string before = gtk ? kGtkHeading : "";
    const std::string after = gtk ? kGtkBelow : "";
    EXPECT_EQ(start["active_application"].value("window_title", ""), title) << start.dump();
    EXPECT_EQ(start["text_insertion_point"]["cursor_state"].value("full_field_content", "<none>"),
              field)
        << start.dump() << "\n"
        << log_text();
    const nlohmann::json& visible = context["context_metadata"]["context_quality"]["visible_text"];
    EXPECT_EQ(visible.value("status", ""), "success") << context.dump() << "\n" << log_text();
    EXPECT_EQ(visible.value("content_length", 0u), base::utf8::char_count(shown)) << context.dump();
    EXPECT_GE(log_count("visible_chars=" + std::to_string(base::utf8::char_count(shown))), 1u)
        << log_text();
    const nlohmann::json& around = context["text_insertion_point"]["surrounding_context"];
    EXPECT_EQ(around.value("text_before_input_area", "<none>"), before) << context.dump();
    EXPECT_EQ(around.value("text_after_input_area", "<none>"), after) << context.dump();
    EXPECT_EQ(
        context["context_metadata"]["context_quality"]["surrounding_context"].value("status", ""),
        "success")
        << context.dump();
    return field;
  }
};

// The GTK target's window holds a heading, the field and a line below it; the Qt target's window
// is its text field alone.
struct FrontWindow {
  const char* name;
  bool qt;
  friend void PrintTo(const FrontWindow& window, std::ostream* out) { *out << window.name; }
};

class DesktopContextOf : public DesktopContext,
                         public ::testing::WithParamInterface<FrontWindow> {};

TEST_P(DesktopContextOf, TheContextHoldsTheFrontWindow) {
  const std::string field = "Notes for Ana";
  if (GetParam().qt) {
    auto qt = start_qt(field);
    ASSERT_NO_FATAL_FAILURE(expect_the_window_read(*qt, field, false, "Target Application"));
  } else {
    auto gtk = start_gtk(field, field.size());
    ASSERT_NO_FATAL_FAILURE(expect_the_window_read(*gtk, field, true, "GTK Target"));
  }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, DesktopContextOf,
                         ::testing::Values(FrontWindow{"Gtk", false}, FrontWindow{"Qt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another application is on the accessibility bus but stopped (SIGSTOP: as a program that hangs,
// or one still starting up), and has never been asked anything. Finding the application of the
// window in front asks the bus daemon which process each application is, not the applications,
// and the text around the field stays within the application in front (AT-SPI's desktop above
// it holds all the others): the stopped one is never asked, and each take's context is the
// front window's.
TEST_F(DesktopContext, AStoppedApplicationBehindTheFrontOneHoldsNoRead) {
  auto behind = start_gtk("Draft", 5);
  behind->process->send_signal(SIGSTOP);
  const std::string field = "Budget for Ana";
  auto front = start_gtk(field, field.size());
  std::string seen;
  ASSERT_NO_FATAL_FAILURE(seen = expect_the_window_read(*front, field, true, "GTK Target"));
  // Again, once the take's text has landed: a read the first take left running would hold this
  // one's.
  const std::string more = seen + e2e::kSpoken;
  ASSERT_TRUE(wait_until([&] { return front->text() == more; })) << front->text();
  ASSERT_NO_FATAL_FAILURE(expect_the_window_read(*front, more, true, "GTK Target"));
  EXPECT_EQ(log_count("gave up waiting"), 0u) << log_text();
}

// The application in front stops answering as a take starts (SIGSTOP), so the take's reads meet
// it silent: the program leaves it out for a while, the window system answers for its window,
// and the take's text is pasted there. Stopped, it cannot read the text by the paste's horizon:
// it still holds the keystroke, so the paste waits on for its read rather than give the copied
// card; once it runs again it pastes the text, which is the take served (no card, the text
// there once), answers the question the program left with it, and the very next take reads its
// window again.
TEST_F(DesktopContext, AnApplicationThatStoppedAnsweringIsReadAgainOnceItAnswers) {
  const std::string field = "Minutes";
  auto app = start_gtk(field, field.size());
  app->process->send_signal(SIGSTOP);
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_for_log("left out of the focus search")) << log_text();
  ASSERT_TRUE(
      wait_for_log("has not turned its main loop since the keystroke → waiting for its read"))
      << log_text();
  app->process->send_signal(SIGCONT);
  const std::string now = field + e2e::kSpoken;
  ASSERT_TRUE(wait_until([&] { return app->text() == now; })) << app->text() << "\n" << log_text();
  EXPECT_TRUE(wait_for_log("result: paste succeeded")) << log_text();
  EXPECT_EQ(log_count("result: paste failed → copied card"), 0u) << log_text();
  ASSERT_NO_FATAL_FAILURE(expect_the_window_read(*app, now, true, "GTK Target"));
}

// People attach their logs to bug reports: at the log's most detailed level a take into another
// application's field leaves none of that application's texts in it (the field's, the window's,
// those around the field), nor what was dictated there; their lengths and counts only.
TEST_F(DesktopContext, ATraceLogOfATakeHoldsNoTextOfTheApplicationNorTheDictation) {
  const std::string marker = "zebra quokka typed 4711 privately";
  auto app = start_gtk(marker, marker.size());
  const std::size_t take = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate_until([&] { return follow_up_context(take).is_object(); }));
  EXPECT_EQ(start_message(take)["context"]["text_insertion_point"]["cursor_state"].value(
                "full_field_content", "<none>"),
            marker)
      << "the field was read";
  ASSERT_TRUE(wait_until([&] { return app->text() == marker + e2e::kSpoken; })) << app->text();
  // The edit tracker has read the field with the text in it.
  ASSERT_TRUE(wait_for_log("edit-track: start ")) << log_text();
  ASSERT_TRUE(wait_for_log("visible_chars=")) << log_text();
  const std::string log = log_text();
  for (const std::string& text :
       {std::string("quokka"), std::string(kGtkHeading), std::string(kGtkBelow),
        std::string(e2e::kSpoken), std::string("quarterly report")}) {
    EXPECT_EQ(log.find(text), std::string::npos) << "\"" << text << "\" in the log:\n" << log;
  }
}

// What the server is told of the machine is this machine's: the operating system, os-release's
// VERSION_ID as the shell reads it, and the kernel's name of the machine.
TEST_F(DesktopContext, TheStartMessageDescribesThisMachine) {
  auto app = start_qt("Notes");
  const std::size_t take = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return start_message(take).is_object(); })) << log_text();
  const nlohmann::json machine = start_message(take)["context"]["device_environment"];
  std::string version;
  if (FILE* shell = ::popen("sh -c '. /etc/os-release 2>/dev/null || . /usr/lib/os-release; printf "
                            "%s \"$VERSION_ID\"'",
                            "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, shell)) version.append(buffer, n);
    ::pclose(shell);
  }
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(machine.value("operating_system", ""), "Linux") << machine.dump();
  EXPECT_EQ(machine.value("os_version", "<none>"), version) << machine.dump();
  EXPECT_EQ(machine.value("architecture", ""), names.machine) << machine.dump();
}

// An application whose Accessibility answers slowly (its main loop stops for a moment on every
// turn) holds the take's second phase no longer than its deadline: the window's visible text
// stops there as a time-out, measured on the machine's clock, and the walk has not read the
// whole window.
TEST_F(DesktopContext, ASlowApplicationStopsTheSecondPhaseAtItsDeadline) {
  constexpr int kLabels = 450;
  auto app =
      start_app({"/usr/bin/python3", TQ_SLOW_TARGET, "{}", std::to_string(kLabels), "3"}, "ready");
  nlohmann::json context;
  // On a loaded machine the slow application's first answer in a take's focus search can keep
  // the search waiting past its patience: the application is then left out of that take (its
  // visible text "unavailable"), which says nothing of the deadline. The next take asks it
  // again, so the test dictates once more after such a take, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::size_t take = stream_.connections().size();
    const std::size_t held = app->text().size();
    ASSERT_NO_FATAL_FAILURE(dictate_until([&] { return follow_up_context(take).is_object(); }));
    context = follow_up_context(take);
    const auto& quality = context["context_metadata"]["context_quality"];
    if (quality["visible_text"].value("error_code", "") != "unavailable") break;
    ASSERT_TRUE(wait_until([&] { return app->text().size() > held; }, 60s))
        << "the take left out of the reads never landed\n"
        << log_text();
  }
  const nlohmann::json& visible = context["context_metadata"]["context_quality"]["visible_text"];
  EXPECT_EQ(visible.value("error_code", ""), "timeout") << context.dump() << "\n" << log_text();
  EXPECT_TRUE(visible.value("is_timeout", false)) << context.dump();
  EXPECT_GE(visible.value("duration_ms", 0u), 500u) << context.dump();
  std::size_t whole = 0;
  for (int i = 0; i < kLabels; ++i) whole += ("Line " + std::to_string(i)).size() + 1;
  EXPECT_LT(visible.value("content_length", 0u), whole) << context.dump();
}

// The accessibility bus's library asks its first question in a process far slower than any
// later one, and a take's start waits only its time-out: the program asks the desktop's
// applications and each one's process as it starts, on the AT-SPI thread, so that question is no
// take's. The application already on the bus is among those asked, and the first take then reads
// its field.
class DesktopReadAtStart : public AccessibleDesktopTest {};

TEST_F(DesktopReadAtStart, TheApplicationsOnTheBusAreAskedAsTheProgramStartsNotAtTheFirstTake) {
  const std::string field = "Agenda";
  auto app = start_gtk(field, field.size());
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const std::string log = log_text();
  const std::size_t read = log.find("AT-SPI: the desktop's applications read at start-up");
  ASSERT_NE(read, std::string::npos) << log;
  const std::string line = log.substr(read, log.find('\n', read) - read);
  EXPECT_NE(line.find("bus=true"), std::string::npos) << line;
  EXPECT_EQ(line.find("applications=0"), std::string::npos) << line;
  // Each application's process, asked of the bus before that line.
  bool asked = false;
  const std::string pid = " pid=" + std::to_string(app->pid());
  for (std::size_t at = log.find("AT-SPI: application "); at < read && !asked;
       at = log.find("AT-SPI: application ", at + 1)) {
    const std::string entry = log.substr(at, log.find('\n', at) - at);
    asked = entry.ends_with(pid);
  }
  EXPECT_TRUE(asked) << "the target's process was not asked at start-up\n" << log;

  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  // The program's own window came up over the application: the person clicks back into it.
  const std::string front = "DISPLAY=" + desktop_->x().display_name() +
                            " /usr/bin/xdotool search --sync --pid " + std::to_string(app->pid()) +
                            " --name 'GTK Target' windowactivate --sync";
  ASSERT_EQ(std::system(front.c_str()), 0) << front;
  ASSERT_TRUE(wait_until([&] {
    return active_window_pid() == app->pid() && focused_pid() == app->pid();
  })) << "the application's window never came back to the front";
  const std::size_t take = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return app->text() == field + e2e::kSpoken; }))
      << app->text() << "\n"
      << log_text();
  const nlohmann::json start = start_message(take).value("context", nlohmann::json());
  EXPECT_EQ(start["active_application"].value("window_title", ""), "GTK Target") << start.dump();
  EXPECT_EQ(start["text_insertion_point"]["cursor_state"].value("full_field_content", "<none>"),
            field)
      << start.dump() << "\n"
      << log_text();
}

}  // namespace
}  // namespace tq::test
