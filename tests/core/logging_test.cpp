/*
 * Exercises logging from the filter to the written line: which events a directive string lets
 * through, how outside text is shortened, how an event is formatted, and what reaches the log file
 * and standard error. Formatting tests use events with one fixed time, so whole lines can be
 * compared exactly. Dispatcher tests replace standard error with a pipe and read it once the
 * dispatcher is gone. The last test installs the process-wide Qt message handler and removes it
 * before counting what was captured.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <QtGlobal>

#include "core/logging.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq {
namespace {

using log::Level;
using logging::Filter;

TEST(LogFilter, DirectivesDecidePerTargetAndLevel) {
  struct Case {
    const char* variable;  // nullptr: unset
    Level level;
    const char* target;
    bool shown;
  };
  // The most specific matching directive decides. With
  // "talvo_quorl_client=error,talvo_quorl_client::net=trace", a trace event from net passes, while
  // a warning from hud falls under error and is dropped. A target without a level lets everything
  // from it through, and targets that no directive covers stay at info. One bad part discards the
  // whole string: "debug,x=shouting" does not even enable debug.
  const Case cases[] = {
      {nullptr, Level::Info, "talvo_quorl", true},
      {nullptr, Level::Debug, "talvo_quorl", false},
      {"", Level::Info, "talvo_quorl", true},
      {"", Level::Debug, "talvo_quorl", false},
      {"debug", Level::Debug, "talvo_quorl_client::hud", true},
      {"debug", Level::Trace, "talvo_quorl_client::hud", false},
      {"WARN", Level::Info, "talvo_quorl", false},
      {"warn", Level::Warn, "talvo_quorl", true},
      {"off", Level::Error, "talvo_quorl", false},
      {"warn,talvo_quorl_client::net=debug", Level::Debug, "talvo_quorl_client::net", true},
      {"warn,talvo_quorl_client::net=debug", Level::Info, "talvo_quorl_client::hud", false},
      {"talvo_quorl_client=error,talvo_quorl_client::net=trace", Level::Trace,
       "talvo_quorl_client::net", true},
      {"talvo_quorl_client=error,talvo_quorl_client::net=trace", Level::Warn,
       "talvo_quorl_client::hud", false},
      // A directive covers the modules below it, not names that merely share a prefix.
      {"warn,talvo_quorl=debug", Level::Debug, "talvo_quorl", true},
      {"warn,talvo_quorl=debug", Level::Debug, "talvo_quorl_client::hud", false},
      {"talvo_quorl_client::hud", Level::Trace, "talvo_quorl_client::hud", true},
      {"talvo_quorl_client::hud=debug", Level::Info, "qt", true},
      // Unparsable: the default "info".
      {"loud", Level::Info, "talvo_quorl", true},
      {"loud", Level::Debug, "talvo_quorl", false},
      {"debug,x=shouting", Level::Debug, "talvo_quorl", false},
      {"a b=debug", Level::Debug, "a b", false},
      {" , ", Level::Debug, "talvo_quorl", false},
  };
  for (const auto& c : cases) {
    auto filter =
        Filter::from_variable(c.variable ? std::optional<std::string>(c.variable) : std::nullopt);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.shown)
        << (c.variable ? c.variable : "(unset)") << " / " << c.target << " / "
        << static_cast<int>(c.level);
  }
}

// A text from a server goes into a line cut at a fixed length, its beginning as it came, with
// the number of bytes left out.
TEST(LogOutsideText, IsCutAtTheLimitWithoutSplittingACharacterAndSaysHowMuchIsLeftOut) {
  const std::size_t limit = log::kOutsideTextLimit;
  // The byte counts written out below rest on this value, so a changed limit stops the test here
  // instead of failing row by row.
  ASSERT_EQ(limit, 1024u);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string full(limit, 'a');
  const std::string eight_mb(8u * 1024 * 1024, 'b');
  // "é" is two bytes: one placed across the limit is left out whole.
  const std::string across = std::string(limit - 1, 'c') + "\xC3\xA9" + "d";
  // The limit falls after two of the character's three bytes, so the cut moves back to 1022 and
  // the rest is 3 + 1 = 4 bytes.
  const std::string three = std::string(limit - 2, 'e') + "\xE2\x80\xA6" + "f";  // "…"
  // The count is the input's length less what was kept: 8 MB is 8388608 bytes, and 8388608 - 1024
  // = 8387584. Moving the cut back to a character boundary raises it. Bytes that are not UTF-8 do
  // not move the cut, so a run of them is kept up to the full limit.
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "boom", "boom"},
      {"exactly the limit", full, full},
      {"one byte over", full + "z", full + " [\u2026 1 bytes left out]"},
      {"8 MB", eight_mb, std::string(limit, 'b') + " [\u2026 8387584 bytes left out]"},
      {"a character across the limit", across,
       std::string(limit - 1, 'c') + " [\u2026 3 bytes left out]"},
      {"three bytes across the limit", three,
       std::string(limit - 2, 'e') + " [\u2026 4 bytes left out]"},
      {"not UTF-8 is kept as it came", std::string(limit, '\xFF') + "x",
       std::string(limit, '\xFF') + " [\u2026 1 bytes left out]"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::outside_text(c.text), c.expected) << c.name;
}

TEST(LogLineBudget, LetsItsLinesThroughThenSaysOnceThatTheRestIsDropped) {
  test::LogCapture logs;
  // Calls one to three return true. The fourth returns false and logs the note, and the remaining
  // six return false silently. The loop logs nothing itself, so the one captured event is that
  // note.
  log::LineBudget budget(3);
  int written = 0;
  for (int i = 0; i < 10; ++i) {
    if (budget.take("talvo_quorl_client::net", "further lines are dropped")) ++written;
  }
  EXPECT_EQ(written, 3);
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].target, "talvo_quorl_client::net");
  EXPECT_EQ(events[0].message, "further lines are dropped");
}

TEST(LogColour, OnlyANonEmptyNoColorTurnsColoursOff) {
  EXPECT_TRUE(logging::colour_from_no_color(std::nullopt));
  EXPECT_TRUE(logging::colour_from_no_color(std::string("")));
  EXPECT_FALSE(logging::colour_from_no_color(std::string("1")));
  // The content is not read as yes or no: "false" turns colours off just as "1" does.
  EXPECT_FALSE(logging::colour_from_no_color(std::string("false")));
  EXPECT_TRUE(logging::colour_from_no_color(std::string("\xFF")));  // not valid Unicode
}

// Builds an event at one fixed instant so that expected lines can be written out in full. The time
// is a whole second plus 42117 microseconds, which must appear padded to six digits as .042117.
log::Event event_at(Level level, std::string_view target, std::string_view message,
                    std::span<const log::Field> fields) {
  // 2025-01-31T08:05:09.042117Z
  auto t = std::chrono::system_clock::from_time_t(1738310709) + std::chrono::microseconds(42117);
  return log::Event{level, target, message, fields, t};
}

TEST(LogLine, ExactFormatWithFieldsAndQuotedText) {
  // One field for each way a value is written. Ordinary text is quoted, with quotes, backslashes
  // and newlines escaped so that an event stays on one line; a display value goes in bare. The
  // whole number 2.0 keeps its ".0", and the largest unsigned 64-bit value must not turn negative.
  const log::Field fields[] = {
      {"elapsed_ms", 1500},
      {"path", "a \"b\"\n\\c"},
      {"ok", true},
      {"ratio", 0.5},
      {"whole", 2.0},
      {"shown", log::Value::display("as-is")},
      {"big", std::uint64_t{18446744073709551615ull}},
  };
  auto line = logging::format_line(
      event_at(Level::Info, "talvo_quorl_client::hud", "stopped", fields), false);
  EXPECT_EQ(line,
            "2025-01-31T08:05:09.042117Z  INFO talvo_quorl_client::hud: stopped elapsed_ms=1500 "
            "path=\"a \\\"b\\\"\\n\\\\c\" ok=true ratio=0.5 whole=2.0 shown=as-is "
            "big=18446744073709551615\n");
}

TEST(LogLine, LevelsAreRightAlignedInFive) {
  const std::pair<Level, const char*> levels[] = {{Level::Trace, "TRACE"},
                                                  {Level::Debug, "DEBUG"},
                                                  {Level::Info, " INFO"},
                                                  {Level::Warn, " WARN"},
                                                  {Level::Error, "ERROR"}};
  for (auto [level, text] : levels) {
    auto line = logging::format_line(event_at(level, "t", "m", {}), false);
    // The timestamp takes 27 characters and a space follows, so the level column starts at 28 and
    // the rest of the line at 33.
    EXPECT_EQ(line.substr(28, 5), text);
    EXPECT_EQ(line.substr(33), " t: m\n");
  }
}

TEST(LogLine, InvalidUtf8IsReplacedAndControlCharactersEscaped) {
  const log::Field fields[] = {{"v", "bad\xFF\x01"}};
  auto line = logging::format_line(event_at(Level::Warn, "t", "msg \xC3", fields), false);
  EXPECT_NE(line.find("msg \xEF\xBF\xBD v=\"bad\xEF\xBF\xBD\\u{1}\""), std::string::npos) << line;
}

TEST(LogLine, ColourEscapesOnlyWhenAskedFor) {
  const log::Field fields[] = {{"n", 1}};
  auto e = event_at(Level::Error, "talvo_quorl", "boom", fields);
  std::string plain = logging::format_line(e, false);
  std::string coloured = logging::format_line(e, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[2mtalvo_quorl:\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1"), std::string::npos);
  // Once the escapes are removed the line must equal the plain one, so colour may not change
  // spacing or text.
  std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9]+m"), "");
  EXPECT_EQ(stripped, plain);
}

class LogFileTest : public ::testing::Test {
 protected:
  test::TempHome home_;
  std::filesystem::path dir() const { return home_.home() / "Library" / "Logs" / "talvo-quorl"; }
  std::filesystem::path log() const { return dir() / "talvo-quorl.log"; }
  std::filesystem::path old() const { return dir() / "talvo-quorl.log.old"; }
  // Sets the length with ftruncate instead of writing data, which keeps files over ten mebibytes
  // quick to make. The assertions return from this helper only; the calling test carries on after
  // a failure here.
  void make_file(const std::filesystem::path& p, std::uint64_t size) {
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
};

TEST_F(LogFileTest, RotatesOnlyAFileStrictlyLargerThanTenMebibytes) {
  struct Case {
    std::uint64_t size;
    bool rotated;
  };
  // Ten mebibytes are 10 * 1024 * 1024 = 10485760 bytes. A file of exactly that size stays, and
  // one more byte rotates it.
  const Case cases[] = {{10'485'760, false}, {10'485'761, true}, {0, false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir());
    make_file(log(), c.size);
    // Three bytes differ from every size in the table, so the size found later tells which file
    // stands at the old name.
    make_file(old(), 3);
    auto path = logging::prepare_log_file(dir());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, log());
    if (c.rotated) {
      EXPECT_EQ(std::filesystem::file_size(old()), c.size) << "the older .old is replaced";
      // Rotation renames the log and does not start a new one, so the returned path names a file
      // that does not exist yet.
      EXPECT_FALSE(std::filesystem::exists(log()));
    } else {
      EXPECT_EQ(std::filesystem::file_size(log()), c.size);
      EXPECT_EQ(std::filesystem::file_size(old()), 3u);
    }
  }
}

TEST_F(LogFileTest, DispatcherWritesPlainLinesToTheFileAndColourToStandardError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  logging::LogOptions options;
  options.log_dir = dir();
  options.colour = true;
  // A pipe stands in for standard error. The test closes this end itself, so the descriptor
  // remains the caller's.
  options.stderr_fd = pipe_fds[1];
  auto dispatcher = logging::make_dispatcher(options);
  const log::Field fields[] = {{"k", "v"}};
  ASSERT_TRUE(dispatcher->enabled(Level::Info, "talvo_quorl"));
  EXPECT_FALSE(dispatcher->enabled(Level::Debug, "talvo_quorl"));
  dispatcher->dispatch(event_at(Level::Info, "talvo_quorl", "hello", fields));
  dispatcher->dispatch(event_at(Level::Warn, "talvo_quorl", "again", {}));
  // Both the dispatcher and the pipe's write end have to be finished with before the read: with no
  // writer left, read returns end of file instead of waiting if nothing was written.
  dispatcher.reset();
  ::close(pipe_fds[1]);
  char buf[4096];
  ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  // A failed read gives -1, which is treated as empty output so that the check below fails
  // cleanly.
  std::string err(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_NE(err.find('\x1b'), std::string::npos);

  std::string file = test::read_text(log());
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  // The level alternatives include their padding, so alignment is checked too. The target part
  // takes lower-case letters, underscores and colons only; an event added above with a digit in
  // its target would not match.
  std::regex line_re(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: .*)");
  std::istringstream lines(file);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, line_re)) << line;
    ++count;
  }
  // Without the count an empty file would pass, since the loop would check nothing.
  EXPECT_EQ(count, 2);
}

TEST_F(LogFileTest, WithoutHomeOnlyStandardErrorIsWritten) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  logging::LogOptions options;
  options.colour = false;
  options.stderr_fd = pipe_fds[1];
  // No log directory is set in the options, and that alone must keep the dispatcher from creating
  // a file.
  auto dispatcher = logging::make_dispatcher(options);
  dispatcher->dispatch(event_at(Level::Error, "talvo_quorl", "no home", {}));
  dispatcher.reset();
  ::close(pipe_fds[1]);
  char buf[512];
  ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "2025-01-31T08:05:09.042117Z ERROR talvo_quorl: no home\n");
  // Not even the parent folder may appear, which rules out a directory created ahead of a file
  // that is never opened.
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "Library"));
}

// Qt's platform plugin says what it cannot do each time it is asked; a fade asks on every frame.
TEST(QtMessages, APlatformNoticeIsLoggedOnceAtDebugAndOtherMessagesAsTheyCome) {
  test::LogCapture logs;
  logging::install_qt_message_handler();
  // Texts of their own, so no other test in this process met them first.
  const std::string notice =
      std::string(logging::kPlatformNoticePrefix) + " the logging test's own notice";
  const std::string other = std::string(logging::kPlatformNoticePrefix) + " a second notice";
  // The two notices alternate, so remembering just the previous message would not be enough: each
  // text has to be remembered separately.
  for (int i = 0; i < 60; ++i) {
    // The text goes through "%s" so that a percent sign in it would not be read as a format.
    qWarning("%s", notice.c_str());
    qWarning("%s", other.c_str());
  }
  qWarning("a warning from the logging test");
  qWarning("a warning from the logging test");
  // Passing nullptr puts Qt's own handler back, so later tests in this process do not log through
  // this one.
  qInstallMessageHandler(nullptr);

  // Matches the whole text and the level, so other messages captured meanwhile do not disturb the
  // counts.
  auto count = [&](const std::string& text, Level level) {
    int n = 0;
    for (const auto& e : logs.events()) n += e.message == text && e.level == level ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(notice, Level::Debug), 1);
  EXPECT_EQ(count(other, Level::Debug), 1);
  // The notice was sent with qWarning, so none at that level shows that it was lowered to debug
  // and not logged twice.
  EXPECT_EQ(count(notice, Level::Warn), 0);
  EXPECT_EQ(count("a warning from the logging test", Level::Warn), 2);
  EXPECT_TRUE(logging::is_platform_notice("This plugin does not support raise()"));
  EXPECT_FALSE(logging::is_platform_notice("QWidget::setMinimumSize: negative size"));
}

}  // namespace
}  // namespace tq
