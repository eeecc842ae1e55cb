/*
 * Turns log events into text lines and writes them to standard error and, when a directory is
 * given, to a log file. Start-up gathers the settings into LogOptions, make_dispatcher builds the
 * filter and the outputs from them, and the finished dispatcher is installed before Qt's messages
 * are routed into it. The filter is consulted through enabled; dispatch formats and writes without
 * asking it again. Each output has its own mutex, so lines from several threads stay whole.
 */
#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include "base/ascii.h"
#include "base/env.h"
#include "base/files.h"
#include "base/utf8.h"
#include "os/desktop.h"
#include "os/folders.h"

namespace tq::logging {
namespace {

// One above error (4). Filter::enabled also tests for it by name, so "off" does not depend on the
// comparison alone.
constexpr int kOff = 5;

// Case is ignored, so "WARN" gives 3. The numbers must keep the order of log::Level, because
// Filter::enabled casts an event's level and compares the two.
std::optional<int> parse_level(std::string_view s) {
  const std::string lower = base::ascii_lowered(s);
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return kOff;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An entry such as "my app" fails here on its space, and Filter::parse then rejects the whole
// filter text.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "net" covers "net" and "net::tcp" but not "network", since the prefix must be followed by "::"
// or by nothing. The length test comes first and keeps both substr calls in range.
bool target_covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) {
    return false;
  }
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

// "warn,net=debug" gives default level 3 and one directive, net at 1. Empty entries between commas
// are skipped, a later bare level replaces an earlier one, and a single bad entry rejects the
// whole text.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      any = true;
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) {
        // A level name is tried before a target, so "debug" alone sets the default; a target of
        // that name has to be written with a level, as in "debug=trace".
        if (auto level = parse_level(entry)) {
          f.default_level_ = *level;
        } else if (valid_target(entry)) {
          f.directives_.push_back({std::string(entry), 0});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(entry.substr(0, eq));
        auto level = parse_level(trim(entry.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *level});
      }
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

// Unset, invalid UTF-8 and unparsable values all end in the default filter, and nothing reports
// the difference.
Filter Filter::from_variable(const std::optional<std::string>& value) {
  if (value && base::utf8::is_valid(*value)) {
    if (auto f = parse(*value)) return *f;
  }
  return Filter{};
}

bool Filter::enabled(log::Level level, std::string_view target) const {
  int threshold = default_level_;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& d : directives_) {
    // With "a=warn,a::b=debug", the target "a::b::c" matches both and takes debug from the longer
    // one. At equal length >= lets the later directive win.
    if (target_covers(d.target, target) && (!matched || d.target.size() >= best)) {
      threshold = d.max_level;
      best = d.target.size();
      matched = true;
    }
  }
  return threshold != kOff && static_cast<int>(level) >= threshold;
}

namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";

void append_timestamp(std::string& out, std::chrono::system_clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = us / 1'000'000;
  std::int64_t frac = us % 1'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond gives secs 0 and frac -1, corrected here to -1 and 999999.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The _r form fills a local struct; lines are formatted before an output's lock is taken, so
  // threads may be here at the same time.
  gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(frac));
  out += buf;
}

void append_quoted(std::string& out, std::string_view raw) {
  std::string text = base::utf8::to_valid(raw);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const log::Value& v) {
  using K = log::Value::Kind;
  switch (v.kind()) {
    case K::Text:
      append_quoted(out, v.text());
      break;
    case K::Display:
      out += base::utf8::to_valid(v.text());
      break;
    case K::Int:
      out += std::to_string(v.as_int());
      break;
    case K::UInt:
      out += std::to_string(v.as_uint());
      break;
    case K::Bool:
      out += v.as_uint() ? "true" : "false";
      break;
    case K::Float: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_float());
      std::string s(buf, res.ptr);
      // Keeps a whole float apart from an integer: 3 is written "3.0". A text with a point or an
      // exponent stays as it is, and the 'n' does the same for "inf" and "nan".
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      out += s;
      break;
    }
  }
}

struct LevelStyle {
  const char* padded;
  const char* colour;
};

// The labels are all five characters wide, so targets line up. The return after the switch covers
// a value outside the enumerators.
LevelStyle level_style(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return {"TRACE", "\x1b[35m"};
    case log::Level::Debug:
      return {"DEBUG", "\x1b[34m"};
    case log::Level::Info:
      return {" INFO", "\x1b[32m"};
    case log::Level::Warn:
      return {" WARN", "\x1b[33m"};
    case log::Level::Error:
      return {"ERROR", "\x1b[31m"};
  }
  return {"ERROR", "\x1b[31m"};
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// Each coloured piece ends with its own reset, so no style runs into the next piece or past the
// line. Field values are left uncoloured.
std::string format_line(const log::Event& e, bool colour) {
  std::string out;
  out.reserve(96 + e.message.size());
  if (colour) out += kDim;
  append_timestamp(out, e.time);
  if (colour) out += kReset;
  out += ' ';
  LevelStyle style = level_style(e.level);
  if (colour) out += style.colour;
  out += style.padded;
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += kDim;
  out += base::utf8::to_valid(e.target);
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  out += base::utf8::to_valid(e.message);
  for (const auto& f : e.fields) {
    out += ' ';
    if (colour) {
      out += kItalic;
      out += f.name;
      out += kReset;
      out += kDim;
      out += '=';
      out += kReset;
    } else {
      out += f.name;
      out += '=';
    }
    append_value(out, f.value);
  }
  out += '\n';
  return out;
}

// Call it before opening the file: a descriptor opened earlier would follow the renamed file and
// go on writing to the old log.
std::optional<std::filesystem::path> prepare_log_file(const std::filesystem::path& dir) {
  if (!base::create_private_dir(dir)) return std::nullopt;
  std::filesystem::path file = dir / "talvo-quorl.log";
  struct stat st {};
  // When stat fails, as on a first start, there is nothing to rotate. A file of exactly
  // kRotateAbove bytes stays; one byte more moves it, replacing the previous old log, so one older
  // log is kept.
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRotateAbove) {
    std::filesystem::path old = dir / "talvo-quorl.log.old";
    // A failed rename leaves the big file to be appended to.
    std::rename(file.c_str(), old.c_str());
  }
  return file;
}

// The content does not matter, so "0" turns colours off as well.
bool colour_from_no_color(const std::optional<std::string>& raw) {
  if (!raw || raw->empty() || !base::utf8::is_valid(*raw)) return true;
  return false;
}

namespace {

// A descriptor with the lock that serialises writes to it. The mutex makes the class non-copyable,
// so an owned descriptor is closed once.
class Output {
 public:
  Output(int fd, bool owned, bool colour) : fd_(fd), owned_(owned), colour_(colour) {}
  ~Output() {
    if (owned_) ::close(fd_);
  }
  bool colour() const { return colour_; }

  void write_line(const std::string& line, const char* what) {
    std::lock_guard lock(mutex_);
    if (auto written = base::write_all(fd_, line); !written) {
      std::string msg =
          std::string("log: failed to write an event to ") + what + ": " + written.error() + "\n";
      // A failure on standard error itself is not reported, since the report would go to the same
      // descriptor. The result is ignored because there is nowhere left to report to.
      if (fd_ != STDERR_FILENO) [[maybe_unused]]
        auto w = ::write(STDERR_FILENO, msg.data(), msg.size());
    }
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool owned_;
  bool colour_;
};

// err_ is required, while file_ may be null. The two outputs lock separately, so lines from
// different threads can appear in a different order in each.
class LogDispatcher final : public log::Dispatcher {
 public:
  LogDispatcher(Filter filter, std::unique_ptr<Output> err, std::unique_ptr<Output> file)
      : filter_(std::move(filter)), err_(std::move(err)), file_(std::move(file)) {}

  bool enabled(log::Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }

  void dispatch(const log::Event& e) override {
    std::string plain = format_line(e, false);
    // The file first: whoever sees a line on standard error can rely on it being in the file,
    // even when a signal ends the process right after.
    if (file_) file_->write_line(plain, "the log file");
    // The plain text is reused when colours are off; the event is formatted a second time only for
    // a coloured output.
    err_->write_line(err_->colour() ? format_line(e, true) : plain, "standard error");
  }

 private:
  Filter filter_;
  std::unique_ptr<Output> err_;
  std::unique_ptr<Output> file_;
};

void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  log::Level level = log::Level::Info;
  switch (type) {
    case QtDebugMsg:
      level = log::Level::Debug;
      break;
    case QtInfoMsg:
      level = log::Level::Info;
      break;
    case QtWarningMsg:
      level = log::Level::Warn;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = log::Level::Error;
      break;
  }
  std::string target = "qt";
  // Qt's unnamed category becomes "qt"; a named one such as "qt.qpa" is used as the target
  // unchanged. A filter directive "qt" does not cover "qt.qpa", because target_covers accepts only
  // "::" as a separator.
  if (context.category && std::string_view(context.category) != "default") {
    target = context.category;
  }
  std::string text = msg.toStdString();
  if (is_platform_notice(text)) {
    // The text is remembered before the filter is asked, so a first notice counts as seen even
    // when DEBUG is filtered out.
    if (!first_platform_notice(text)) return;
    level = log::Level::Debug;
  }
  if (!log::enabled(level, target)) return;
  log::emit(level, target, std::move(text));
}

}  // namespace

bool is_platform_notice(std::string_view message) {
  return message.starts_with(kPlatformNoticePrefix);
}

bool first_platform_notice(const std::string& message) {
  static std::mutex mutex;
  // Never freed, so a message that arrives during static destruction at exit still finds a live
  // set.
  static auto* seen = new std::set<std::string>();
  std::lock_guard lock(mutex);
  return seen->insert(message).second;
}

void install_qt_message_handler() { qInstallMessageHandler(forward_qt_message); }

// A directory that cannot be created or a file that cannot be opened leaves the file output null,
// and logging goes on with standard error.
std::shared_ptr<log::Dispatcher> make_dispatcher(const LogOptions& options) {
  Filter filter = Filter::from_variable(options.filter);
  std::unique_ptr<Output> file;
  if (options.log_dir) {
    if (auto path = prepare_log_file(*options.log_dir)) {
      // O_APPEND places each write at the end of the file even if another process has it open, and
      // O_CLOEXEC keeps the descriptor out of executed programs. The mode applies only when the
      // file is created.
      int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) file = std::make_unique<Output>(fd, true, false);
    }
  }
  // Not owned: destroying the dispatcher must leave the process's standard error open.
  auto err = std::make_unique<Output>(options.stderr_fd, false, options.colour);
  return std::make_shared<LogDispatcher>(std::move(filter), std::move(err), std::move(file));
}

namespace {

void init_logging_into(std::optional<std::filesystem::path> log_dir) {
  LogOptions options;
  options.filter = base::env_raw(kFilterVariable);
  options.log_dir = std::move(log_dir);
  options.colour = colour_from_no_color(base::env_raw("NO_COLOR"));
  // Qt's handler is replaced only when the install succeeds, so a refused one leaves Qt's message
  // handling as it was.
  if (log::install(make_dispatcher(options))) install_qt_message_handler();
}

}  // namespace

void init_logging() { init_logging_into(os::desktop().folders.log_dir()); }

void init_console_logging() { init_logging_into(std::nullopt); }

}  // namespace tq::logging
