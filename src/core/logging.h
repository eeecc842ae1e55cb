#pragma once
// The process's log: one filter in front of two outputs, standard error (coloured unless
// NO_COLOR is set to something) and "talvo-quorl.log" in the desktop's log folder (os/folders.h:
// Library/Logs/talvo-quorl on a Mac), rotated once at start beyond 10 MiB. Each event is formatted
// whole and written with one write call, unbuffered, so a line survives a signal that ends the
// process right after it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tq::logging {

// Our name for the log-filter variable, e.g. TALVO_QUORL_LOG=warn,talvo_quorl_client::net=debug
inline constexpr const char* kFilterVariable = "TALVO_QUORL_LOG";
inline constexpr std::uint64_t kRotateAbove = 10'485'760;

// Comma-separated directives, each a bare level or "target=level" (a bare target means every
// level); a target matches itself and the modules below it ("a" covers "a::b"), the longest
// match wins, and targets no directive names use the bare level (info when none is given).
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  static Filter from_variable(const std::optional<std::string>& value);  // "info" unless valid
  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    int max_level;  // events at or above this level pass; 5 = off
  };
  int default_level_ = static_cast<int>(log::Level::Info);
  std::vector<Directive> directives_;
};

// `text` quoted as the log lines quote a field value: invalid UTF-8 repaired, quotes, backslashes
// and control characters escaped. Messages that name a text use it too.
std::string debug_quoted(std::string_view text);

// One line with its line feed, in the log's format.
std::string format_line(const log::Event& event, bool colour);

// Creates the log directory `dir` for this user alone, rotates an oversized log, and returns the
// log file's path (the file is opened 0600), or nothing when the directory cannot be created.
std::optional<std::filesystem::path> prepare_log_file(const std::filesystem::path& dir);

struct LogOptions {
  std::optional<std::string> filter;             // the filter variable's value
  std::optional<std::filesystem::path> log_dir;  // none: standard error alone
  bool colour = true;
  int stderr_fd = 2;
};

// NO_COLOR turns colours off only when set to a non-empty, valid UTF-8 value.
bool colour_from_no_color(const std::optional<std::string>& raw_no_color);

// The dispatcher init_logging installs, built from explicit options (tests build their own).
std::shared_ptr<log::Dispatcher> make_dispatcher(const LogOptions& options);

// What Qt's platform plugin says about what it cannot do on this display ("This plugin does not
// support setting window opacity", "... raise()"). The program can do nothing about them, and a
// capsule fade asks for them on every frame, so the first of each text is logged at DEBUG and
// its repeats are dropped.
inline constexpr std::string_view kPlatformNoticePrefix = "This plugin does not support";
bool is_platform_notice(std::string_view message);
// True the first time the process meets this text. Any thread.
bool first_platform_notice(const std::string& message);

// Forwards Qt's own messages into the process-wide dispatcher, platform notices as above.
void install_qt_message_handler();

// Reads the environment and the installed desktop's log folder, installs the process-wide
// dispatcher and forwards Qt's own messages. Never fails: whatever goes wrong only removes the file
// output.
void init_logging();
// The same for a start that ends before a desktop is chosen, which has no log folder: standard
// error alone.
void init_console_logging();

}  // namespace tq::logging
