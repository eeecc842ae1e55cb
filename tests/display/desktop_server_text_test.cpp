// What the recognition server sends is text, on the real desktop: a final result full of control
// characters (NUL, BEL, escape sequences, CR LF, a C1 control) and bidirectional overrides and
// isolates reaches xterm's program and a GTK 3 entry, and the history, as its plain text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// A server's final as a hostile one would send it.
const std::string kHostile = std::string("Dear team,\r\nthe \x1b[31mred\x1b[0m figures\a") +
                             std::string(1, '\0') + " \xC2\x9B" + "2J \u202Eevil\u202C " +
                             "\u2066isolated\u2069\tdone";
// Its plain text.
const std::string kPlain = "Dear team,\nthe [31mred[0m figures 2J evil isolated\tdone";

class DesktopServerText : public AccessibleDesktopTest {};

TEST_F(DesktopServerText, AHostileFinalReachesXtermAGtkEntryAndTheHistoryAsPlainText) {
  answer_takes_with({kHostile});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* ready;
    // What the application holds of the plain text: xterm hands a pasted line feed to its
    // program as the Return key's carriage return; a one-line entry shows the line as it came.
    std::string expected;
  };
  std::string as_keys = kPlain;
  for (char& c : as_keys) {
    if (c == '\n') c = '\r';
  }
  const Case cases[] = {
      // A program in the terminal that keeps every byte it reads, with the terminal's line
      // editing off: an escape or a BEL the paste carried would be there.
      {"xterm",
       {"/usr/bin/xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '{}'"},
       "",
       as_keys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start_app(c.argv, c.ready);
    ASSERT_TRUE(app);
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_until([&] { return app->text() == c.expected; }, 20s))
        << "received: \"" << ::testing::PrintToString(app->text()) << "\"\n"
        << log_text();
  }
  {
    SCOPED_TRACE("gtk");
    auto app = start_gtk("", 0);
    ASSERT_TRUE(app);
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_until(
        [&] { return !app->text().empty() && app->text().find("done") != std::string::npos; }, 20s))
        << log_text();
    const std::string text = app->text();
    for (const char* control :
         {"\x1b", "\a", "\r", "\xC2\x9B", "\u202E", "\u202C", "\u2066", "\u2069"}) {
      EXPECT_EQ(text.find(control), std::string::npos)
          << ::testing::PrintToString(std::string(control)) << " in "
          << ::testing::PrintToString(text);
    }
    EXPECT_EQ(text.find('\0'), std::string::npos) << ::testing::PrintToString(text);
  }
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.cleaned_text, kPlain) << ::testing::PrintToString(row.cleaned_text);
  }
}

}  // namespace
}  // namespace tq::test
