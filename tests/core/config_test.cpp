/*
 * Exercises loading and saving the settings record against a real file in a temporary home. A
 * fixture test arranges the file, HOME or the system's language list, calls load or save, then
 * compares the record, the bytes on disk and what was logged. Looking at the log also empties it,
 * so the order of the looks matters. Three small guards change state of the process or thread
 * (capabilities, file size limit, umask) and put it back at the end of their scope. The last test
 * needs no fixture and checks the label functions.
 */
#include "core/config.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "i18n/i18n.h"
#include "os/preferred_languages.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::config {
namespace {

namespace fs = std::filesystem;

// Log target by which warnings() picks the settings module's events out of the capture.
constexpr std::string_view kTarget = "talvo_quorl_client::config";

// The exact bytes a default record is saved as while the preferred language is en-US: two-space
// indentation, null for unset optional values, no newline after the last brace. Tests compare it
// whole, so a new field, a changed default or another field order has to be followed here.
const std::string kDefaultFile = R"({
  "trigger": {
    "keys": [
      54
    ]
  },
  "correction_trigger": {
    "keys": [
      54,
      61
    ]
  },
  "translation_trigger": {
    "keys": [
      61
    ]
  },
  "translation_target_lang": "en",
  "cleanup_style": "llm",
  "hold_to_talk": false,
  "recording_hint_count": 0,
  "play_sounds": true,
  "mute_while_recording": true,
  "quorl_receipt_enabled": true,
  "launch_at_login": false,
  "onboarded": false,
  "onboarding_step": null,
  "onboarding_reminder_dismissed": false,
  "account_email": null,
  "history_retention_days": null,
  "context_enabled": true,
  "context_window_secs": 120,
  "theme": "talvo-quorl",
  "appearance_mode": "auto",
  "ui_language": "en"
})";

// Root writes read-only files anyway; without these capabilities it meets the permission bits
// as the user the program runs as would.
class WithoutFileOverride {
 public:
  // A user other than root has nothing to give up, so the guard is active at once and restores
  // nothing. If either system call fails, active() stays false and the caller has to skip its
  // check.
  WithoutFileOverride() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Works on a copy, since the destructor needs saved_ unchanged. Only the effective set is
    // lowered: the capabilities stay in the permitted set, and that is what allows raising them
    // again. Version 3 of the header takes two structs for its 64 bits, and both of these
    // capabilities lie in the first.
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    restore_ = active_;
  }
  ~WithoutFileOverride() {
    if (restore_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool active() const { return active_; }

 private:
  // Process id 0 means the calling thread, so the guard must be destroyed on the thread that made
  // it, and other threads keep their rights.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
  bool restore_ = false;
};

// Writes to regular files fail with EFBIG past `bytes`, as on a disk that fills up mid-write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns EFBIG
    // instead and the code under test can report it.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit goes down. A process without privileges cannot raise a lowered hard
    // limit, so the destructor could not undo that.
    rlimit lowered{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit is lifted before the old handler returns, so no write can meet the limit while the
  // signal would end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

class Umask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, hence the restore.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
  // stat() follows links, so for a link this is the mode of its target.
  return st.st_mode & 07777;
}

// Gives each test a temporary home and a fixed language list. The list decides the default
// ui_language, so without it kDefaultFile would match only on some machines.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    os::sim::set_preferred_languages(std::vector<std::string>{"en-US"});
    logs_.emplace();
  }
  void TearDown() override { os::sim::set_preferred_languages(std::nullopt); }

  fs::path file() const { return home_.data_dir() / "config.json"; }
  // Leaves the folder there but empty. Cases that make a FIFO, a link or a folder at the file's
  // name need the parent to exist and the name to be free.
  void empty_data_dir() const {
    std::error_code ec;
    fs::remove_all(home_.data_dir(), ec);
    fs::create_directories(home_.data_dir());
  }
  void write(const std::string& text) const { test::write_text(file(), text); }
  std::string read() const { return test::read_text(file()); }

  // What was logged since the last look.
  std::vector<test::CapturedEvent> logged() {
    // The events are taken before the capture is replaced by an empty one. A call whose result is
    // thrown away therefore serves to forget what arranging or loading has logged.
    auto events = logs_->events();
    logs_.reset();
    logs_.emplace();
    return events;
  }
  // The messages of the settings module, which logs nothing but warnings.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& e : logged()) {
      // Events of other targets are skipped but used up as well: a logged() call after this one no
      // longer sees them.
      if (e.target != kTarget) continue;
      EXPECT_EQ(e.level, log::Level::Warn) << e.message;
      out.push_back(e.message);
    }
    return out;
  }

  // Every field away from its default, with texts that need escaping and some that do not.
  static Config changed_record() {
    // The values sit at the edges of what the file can hold, so the round trip through save and
    // load covers limits and escaping in one go.
    Config c;
    c.trigger = KeySet();
    // Given out of order on purpose: the file lists them as 40, 55, 56.
    c.correction_trigger = KeySet::from_codes({56, 55, 40});
    // 0 and 65535 are both kept, while 65536 is among the rejected values further down.
    c.translation_trigger = KeySet::from_codes({63, 0, 65535});
    c.translation_target_lang = "ko";
    c.cleanup_style = "asr";
    c.hold_to_talk = true;
    // The largest 32-bit unsigned value. One more, 4294967296, is rejected on loading.
    c.recording_hint_count = 4294967295u;
    c.play_sounds = false;
    c.mute_while_recording = false;
    c.quorl_receipt_enabled = false;
    c.launch_at_login = true;
    c.onboarded = true;
    c.onboarding_step = 6;
    c.onboarding_reminder_dismissed = true;
    c.account_email = "zoë@例え.jp";
    // Zero days is a value of its own and must not come back as null, the default.
    c.history_retention_days = 0;
    c.context_enabled = false;
    c.context_window_secs = 0;
    // The quote, backslash, tab, newline and control character must be escaped in the file; the
    // slash must stay as it is.
    c.theme = "q\" b\\ t\t n\n c\x01 /";
    c.appearance_mode = AppearanceMode::Light;
    c.ui_language = "zh-Hant";
    return c;
  }

  // Members are destroyed in reverse order: the log capture goes first, then the environment
  // guard, and the temporary home last.
  test::TempHome home_;
  test::EnvGuard env_;
  std::optional<test::LogCapture> logs_;
};

TEST_F(ConfigFile, DefaultsAreWrittenExactlyInTheFileLayout) {
  Config::defaults().save();
  EXPECT_EQ(read(), kDefaultFile);
  EXPECT_TRUE(logged().empty());
}

TEST_F(ConfigFile, ChangedRecordIsWrittenAndReadBackUnchanged) {
  Config changed = changed_record();
  changed.save();
  std::string written = read();
  // The parts include line breaks and neighbouring keys, so they also pin indentation, separators
  // and the start and end of the file. An empty key set stays on one line as [], a filled one
  // takes a line for each code.
  for (const char* part : {
           "{\n  \"trigger\": {\n    \"keys\": []\n  },\n",
           "\"correction_trigger\": {\n    \"keys\": [\n      40,\n      55,\n      56\n    ]\n  "
           "},",
           "\n  \"recording_hint_count\": 4294967295,\n",
           "\n  \"onboarding_step\": 6,\n",
           "\n  \"account_email\": \"zoë@例え.jp\",\n",
           "\n  \"history_retention_days\": 0,\n",
           "\n  \"theme\": \"q\\\" b\\\\ t\\t n\\n c\\u0001 /\",\n",
           "\n  \"appearance_mode\": \"light\",\n  \"ui_language\": \"zh-Hant\"\n}",
       }) {
    EXPECT_NE(written.find(part), std::string::npos) << part << "\nin:\n" << written;
  }
  Config loaded = Config::load();
  EXPECT_EQ(loaded, changed);
  // Saving what was just loaded must give the same bytes, so repeated loading and saving does not
  // let the file drift.
  loaded.save();
  EXPECT_EQ(read(), written);
  EXPECT_TRUE(logged().empty());
}

TEST_F(ConfigFile, RejectedFilesGiveTheDefaultsWithOneWarning) {
  struct Case {
    const char* rule;
    std::string text;
    const char* description_part;
  };
  const Case cases[] = {
      {"empty file", "", "unexpected end of input"},
      {"only whitespace", " \n\t\r\n", "unexpected end of input"},
      {"syntax", "{\"theme\": \"a\",}", "syntax error"},
      {"syntax inside an unknown key", "{\"extra\": [1,}", "syntax error"},
      {"a second value", "{}{}", "expected end of input"},
      {"trailing character", "{\"onboarded\": true}\nx", "expected end of input"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte order mark"},
      {"nesting over 128", "{\"extra\": " + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded"},
      {"top level a string", "\"dark\"", "invalid type: string \"dark\", expected struct Config"},
      {"top level a number", "5", "invalid type: integer `5`, expected struct Config"},
      {"top level null", "null", "invalid type: null, expected struct Config"},
      {"duplicate key", "{\"hold_to_talk\": true, \"hold_to_talk\": true}",
       "duplicate field `hold_to_talk`"},
      {"duplicate key with equal values", "{\"theme\": \"a\",\n  \"theme\": \"a\"}",
       "duplicate field `theme` at line 2 column 9"},
      {"boolean as text", "{\"play_sounds\": \"yes\"}",
       "invalid type: string \"yes\", expected a boolean"},
      {"boolean as number", "{\"onboarded\": 1}", "expected a boolean"},
      {"text as number", "{\"theme\": 7}", "invalid type: integer `7`, expected a string"},
      {"null for a boolean", "{\"hold_to_talk\": null}", "invalid type: null, expected a boolean"},
      {"null for a text", "{\"ui_language\": null}", "invalid type: null, expected a string"},
      {"null for a number", "{\"context_window_secs\": null}", "expected u32"},
      {"null for a key set", "{\"trigger\": null}",
       "data did not match any variant of untagged enum Repr"},
      {"null for the appearance", "{\"appearance_mode\": null}", "expected enum AppearanceMode"},
      {"negative number", "{\"recording_hint_count\": -1}",
       "invalid value: integer `-1`, expected u32"},
      {"negative zero", "{\"recording_hint_count\": -0}", "expected u32"},
      {"number too large", "{\"recording_hint_count\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32"},
      {"fraction", "{\"context_window_secs\": 1.5}",
       "invalid type: floating point `1.5`, expected u32"},
      {"whole number with a fraction part", "{\"context_window_secs\": 120.0}",
       "floating point `120.0`"},
      {"exponent", "{\"context_window_secs\": 1e2}", "floating point `1e2`"},
      {"fraction for an optional number", "{\"onboarding_step\": 1.5}", "expected u32"},
      {"negative optional number", "{\"history_retention_days\": -7}", "expected u32"},
      {"appearance in another case", "{\"appearance_mode\": \"Dark\"}", "unknown variant `Dark`"},
      {"appearance map with a value", "{\"appearance_mode\": {\"dark\": true}}", "unit variant"},
      {"trigger out of range", "{\"trigger\": {\"keys\": [54, 65536]}}",
       "data did not match any variant of untagged enum Repr"},
      {"array form with 22 values",
       "[{\"keys\":[54]},{\"keys\":[54,61]},{\"keys\":[61]},\"en\",\"llm\",false,0,true,true,true,"
       "false,false,null,false,null,null,true,120,\"talvo-quorl\",\"auto\",\"en\",1]",
       "invalid length 22, expected struct Config with 21 elements"},
      {"array form with a wrong value", "[{\"keys\":[54]}, 5]",
       "data did not match any variant of untagged enum Repr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // One bad key rejects the good ones beside it.
    write(c.text);
    // The record must equal the defaults entirely; keeping the good keys and replacing only the
    // bad one would fail where a text holds both.
    EXPECT_EQ(Config::load(), Config::defaults());
    auto w = warnings();
    // An ASSERT, because w[0] is read next. A failure ends the whole test, so the cases after it
    // do not run.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].starts_with("config parse failed (")) << w[0];
    EXPECT_TRUE(w[0].ends_with("); using defaults")) << w[0];
    // Only a part of the parser's description is compared, but the text around it and the presence
    // of a position are checked for each case.
    EXPECT_NE(w[0].find(c.description_part), std::string::npos) << w[0];
    EXPECT_NE(w[0].find(" at line "), std::string::npos) << w[0];
    EXPECT_EQ(read(), c.text) << "loading never writes";
  }
}

TEST_F(ConfigFile, AcceptedFilesAreReadWithoutAWord) {
  struct Case {
    const char* rule;
    std::string text;
    std::function<void(Config&)> expected;
  };
  // Shows what loading tolerates. Unknown keys may repeat, and Theme with a capital is one of
  // them, so its number is no type error. With its object, 127 brackets make exactly 128 levels.
  // Codes 61, 54, 61 become the set of 54 and 61. The older chord with meta and control becomes 55
  // and 59. An array of six values fills the first six fields and leaves the rest at their
  // defaults.
  const Case cases[] = {
      {"empty object", "{}", [](Config&) {}},
      {"trailing whitespace", "{\"hold_to_talk\": true}\n\n\r\n\t ",
       [](Config& c) { c.hold_to_talk = true; }},
      {"unknown keys, also repeated",
       "{\"extra\": 1, \"extra\": {\"x\": [null]}, \"Theme\": 5, \"theme\": \"a\"}",
       [](Config& c) { c.theme = "a"; }},
      {"nesting of 128 in an unknown key",
       "{\"extra\": " + std::string(127, '[') + std::string(127, ']') + "}", [](Config&) {}},
      {"key set in any order", "{\"trigger\": {\"keys\": [61, 54, 61]}}",
       [](Config& c) {
         c.trigger = KeySet::from_codes({54, 61});
       }},
      {"empty key set", "{\"correction_trigger\": {\"keys\": []}}",
       [](Config& c) { c.correction_trigger = KeySet(); }},
      {"older trigger forms",
       "{\"trigger\": {\"type\": \"chord\", \"meta\": true, \"control\": true},"
       " \"translation_trigger\": [\"modifier\", 62]}",
       [](Config& c) {
         c.trigger = KeySet::from_codes({55, 59});
         c.translation_trigger = KeySet::from_codes({62});
       }},
      {"nulls for the optional keys",
       "{\"onboarding_step\": null, \"account_email\": null, \"history_retention_days\": null}",
       [](Config&) {}},
      {"values for the optional keys",
       "{\"onboarding_step\": 6, \"account_email\": \"a@b\", \"history_retention_days\": "
       "4294967295}",
       [](Config& c) {
         c.onboarding_step = 6;
         c.account_email = "a@b";
         c.history_retention_days = 4294967295u;
       }},
      {"appearance as text", "{\"appearance_mode\": \"dark\"}",
       [](Config& c) { c.appearance_mode = AppearanceMode::Dark; }},
      {"appearance as a map to null", "{\"appearance_mode\": {\"light\": null}}",
       [](Config& c) { c.appearance_mode = AppearanceMode::Light; }},
      {"texts stored as they are",
       "{\"cleanup_style\": \" fancy\", \"translation_target_lang\": \"EN\", \"ui_language\": "
       "\"xx\", \"theme\": \"\"}",
       [](Config& c) {
         c.cleanup_style = " fancy";
         c.translation_target_lang = "EN";
         c.ui_language = "xx";
         c.theme = "";
       }},
      {"array form, shorter than the record",
       "[{\"keys\": [1]}, {\"keys\": [2]}, {\"keys\": [3]}, \"de\", \"asr\", true]",
       [](Config& c) {
         c.trigger = KeySet::from_codes({1});
         c.correction_trigger = KeySet::from_codes({2});
         c.translation_trigger = KeySet::from_codes({3});
         c.translation_target_lang = "de";
         c.cleanup_style = "asr";
         c.hold_to_talk = true;
       }},
      {"empty array form", "[]", [](Config&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    write(c.text);
    // Each case changes only the fields its text sets. Comparing whole records then also proves
    // that absent keys take their defaults.
    Config expected = Config::defaults();
    c.expected(expected);
    EXPECT_EQ(Config::load(), expected);
    EXPECT_TRUE(logged().empty());
  }
}

TEST_F(ConfigFile, NoHomeOrNoFileGiveTheDefaultsSilently) {
  struct Case {
    const char* rule;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"no home", [this] { env_.unset("HOME"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::error_code ec;
    // Takes away the folder tree that holds the settings, so both cases start without a file.
    fs::remove_all(home_.home() / "Library", ec);
    // Set anew in each round, because a case may unset it; the order of the cases then does not
    // matter.
    env_.set("HOME", home_.home().string());
    c.arrange();
    EXPECT_EQ(Config::load(), Config::defaults());
    EXPECT_TRUE(logged().empty());
  }
}

// As every other file that cannot be read as settings, one that is not UTF-8 text is said.
TEST_F(ConfigFile, WhatIsNotASmallRegularTextFileReadsAsMissingWithOneWarningAndNeverBlocks) {
  struct Case {
    const char* rule;
    std::function<void()> arrange;
    const char* reason;
  };
  // The invalid texts differ in kind: the byte FF never occurs in UTF-8, C0 AF is an overlong form
  // of a slash, and FE FF is not JSON either, yet the encoding is what gets reported. The size in
  // the message is 300 times 1048576, which is 314572800.
  const Case cases[] = {
      // Opening a FIFO for reading waits for a writer: start-up would never go on.
      {"a FIFO", [this] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      // An endless file.
      {"a link to /dev/zero", [this] { fs::create_symlink("/dev/zero", file()); },
       "not a regular file (a character device)"},
      {"a folder", [this] { fs::create_directories(file()); }, "not a regular file (a folder)"},
      // Sparse: 300 MB to read, nothing on the disk.
      {"300 MB",
       [this] {
         // Valid settings at the start, then stretched with zero bytes: the size alone has to turn
         // the file away.
         write("{}");
         fs::resize_file(file(), 300u * 1024 * 1024);
       },
       "larger than the limit of 1048576 bytes (314572800 bytes)"},
      {"not UTF-8", [this] { write("{\"theme\": \"\xFF\"}"); }, "not valid UTF-8"},
      {"not UTF-8 in an unknown key", [this] { write("{\"x\": \"\xC0\xAF\"}"); },
       "not valid UTF-8"},
      {"not UTF-8 and not JSON", [this] { write("\xFE\xFF"); }, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    empty_data_dir();
    c.arrange();
    (void)logged();
    EXPECT_EQ(Config::load(), Config::defaults());
    // Uses logged() and not warnings(), so events of other targets count too: the one warning must
    // be the only event.
    auto warned = logged();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].message,
              "not reading \"" + file().string() + "\": " + c.reason + "; it counts as missing");
  }
}

// What the person set is in a file that could not be read: one wrong value, a damaged file, a
// FIFO or device at its name. Loading leaves it as it is; the save that replaces it keeps it
// first, whole, under a dated name beside it, and says so once.
TEST_F(ConfigFile, TheSaveThatReplacesAnUnreadableFileKeepsItAsideFirst) {
  // 200 levels are far over the limit of 128, yet the text is short, so its bytes can still be
  // compared after the save.
  const std::string deep =
      "{\"onboarded\": true, \"extra\": " + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    const char* rule;
    std::function<void()> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"a number written as text",
       [&] { write("{\"onboarded\": true, \"history_retention_days\": \"30\"}"); },
       "not a settings record: invalid type: string \"30\", expected u32"},
      {"a negative number", [&] { write("{\"onboarded\": true, \"recording_hint_count\": -1}"); },
       "not a settings record: invalid value: integer `-1`, expected u32"},
      {"nesting over 128", [&] { write(deep); }, "recursion limit exceeded"},
      {"not UTF-8", [&] { write("{\"onboarded\": true, \"theme\": \"\xFF\"}"); },
       "(not valid UTF-8)"},
      // Sparse: 300 MB to read, nothing on the disk.
      {"300 MB",
       [&] {
         write("{\"onboarded\": true}");
         fs::resize_file(file(), 300u * 1024 * 1024);
       },
       "larger than the limit of 1048576 bytes (314572800 bytes)"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"a link to a device", [&] { fs::create_symlink("/dev/null", file()); },
       "not a regular file (a character device)"},
  };
  // Finds the files set aside by prefix and suffix; the part between them is not checked.
  // Directory order is unspecified, so callers must not rely on which one comes first.
  auto kept = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("config-unreadable-") && name.ends_with(".json")) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    empty_data_dir();
    c.arrange();
    // symlink_status() describes the link itself. With status() the link would look like the
    // device behind it, and the checks on links below would never run.
    const fs::file_status before = fs::symlink_status(file());
    const bool regular = fs::is_regular_file(before);
    // file_size() throws for a FIFO or a device, so only a regular file is asked.
    const std::uintmax_t size = regular ? fs::file_size(file()) : 0;
    // Contents are read only from regular files under 1 MiB. Reading the FIFO would wait for a
    // writer, and the sparse file would put 300 MB into memory.
    const bool small = regular && size < 1024 * 1024;
    const std::string bytes = small ? read() : std::string();

    Config settings = Config::load();
    EXPECT_EQ(settings, Config::defaults());
    if (small) {
      EXPECT_EQ(read(), bytes) << "loading changes nothing";
    }
    // Loading alone sets nothing aside. Its warning is thrown away on the next line, so that w
    // below holds only what the save says.
    EXPECT_TRUE(kept().empty());
    (void)logged();

    // Moves the record away from the defaults. Otherwise the load after the save could not tell a
    // file read well from one rejected.
    settings.onboarded = true;
    settings.history_retention_days = 30;
    settings.save();
    auto w = warnings();
    auto aside = kept();
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(
        w[0].starts_with("the settings file " + base::quoted(file()) + " could not be read ("))
        << w[0];
    EXPECT_TRUE(w[0].ends_with("); kept it as " + base::quoted(aside[0]) +
                               " and wrote the current settings in its place"))
        << w[0];
    EXPECT_NE(w[0].find(c.reason), std::string::npos) << w[0];

    // What was there is kept as it was; the settings file is now the person's settings.
    const fs::file_status kept_status = fs::symlink_status(aside[0]);
    // A FIFO is still a FIFO and a link still a link: the entry itself is kept, not a copy of what
    // could be read through it.
    EXPECT_EQ(kept_status.type(), before.type());
    if (regular) {
      EXPECT_EQ(fs::file_size(aside[0]), size);
    }
    if (small) {
      EXPECT_EQ(test::read_text(aside[0]), bytes);
    }
    if (fs::is_symlink(before)) {
      // The link kept aside still names its old target.
      EXPECT_EQ(fs::read_symlink(aside[0]), "/dev/null");
    }
    // Looks at the name without following links: the save has put a real file where the link to
    // the device was, and has not written through that link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(Config::load(), settings);

    // Only the file that could not be read is kept: the next save simply replaces its own.
    settings.play_sounds = false;
    settings.save();
    EXPECT_TRUE(warnings().empty());
    // The first save left a readable file, so the second adds neither a dated copy nor a warning.
    EXPECT_EQ(kept().size(), 1u);
    EXPECT_EQ(Config::load(), settings);
  }

  // A second damaged file, even within the same second, gets a name of its own.
  write("{\"theme\": 5}");
  // No load comes between the damage and this save, so the save itself has to find out that the
  // file on disk cannot be read.
  Config::defaults().save();
  write("{\"theme\": 6}");
  Config::defaults().save();
  auto aside = kept();
  // The two just made and the one from the last case of the table, as the folder is emptied only
  // at the start of a case.
  ASSERT_EQ(aside.size(), 3u);
  std::vector<std::string> texts;
  // The third entry is the link to /dev/null, which reads as empty text. With the FIFO as last
  // case of the table, this read would wait for a writer, so keep that in mind when reordering.
  for (const auto& p : aside) texts.push_back(test::read_text(p));
  // Counting finds each text once wherever it stands in the list, and shows that neither file
  // overwrote the other.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "{\"theme\": 5}"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "{\"theme\": 6}"), 1);
}

// A save that cannot finish moves nothing aside: the unreadable file stays where it was.
TEST_F(ConfigFile, ASaveThatFailsLeavesTheUnreadableFileInPlace) {
  write("{\"history_retention_days\": \"30\"}");
  Config settings = Config::load();
  (void)logged();
  {
    // 64 bytes are fewer than the record needs, so the write breaks off partway. The inner block
    // lifts the limit before the checks.
    FileSizeLimit limit(64);
    changed_record().save();
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{"write config: File too large (os error 27)"});
  EXPECT_EQ(read(), "{\"history_retention_days\": \"30\"}");
  // One entry in the folder means that neither a temporary file nor a dated copy is left beside
  // the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.data_dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, MissingLanguageIsTheSystemLanguageWhenRead) {
  write("{}");
  // The first language of the list counts. The region is dropped, so ja-JP gives ja, but the
  // script is kept, so zh-Hant-TW gives zh-Hant.
  os::sim::set_preferred_languages(std::vector<std::string>{"ja-JP", "en-US"});
  EXPECT_EQ(Config::load().ui_language, "ja");
  EXPECT_EQ(default_ui_language(), "ja");
  // The list is changed between two loads to show that it is asked again and not remembered from
  // the first.
  os::sim::set_preferred_languages(std::vector<std::string>{"zh-Hant-TW"});
  EXPECT_EQ(Config::load().ui_language, "zh-Hant");
  EXPECT_EQ(Config::defaults().ui_language, "zh-Hant");
}

TEST_F(ConfigFile, SavingDropsUnknownKeysAndRewritesOlderTriggers) {
  write(
      "{\"extra\": 1, \"trigger\": {\"type\": \"modifier\", \"keycode\": 61}, \"ui_language\": "
      "\"en\"}");
  Config::load().save();
  std::string expected = kDefaultFile;
  // The pattern ends in a line break right after 54, which only the trigger has: in
  // correction_trigger a comma follows. Six spaces, two digits and the line break make the 9
  // characters replaced.
  expected.replace(expected.find("      54\n"), 9, "      61\n");
  EXPECT_EQ(read(), expected);
}

TEST_F(ConfigFile, SaveCreatesTheMissingFolders) {
  // Makes sure the fixture itself has not created the folders; otherwise the test would prove
  // nothing.
  ASSERT_FALSE(fs::exists(home_.home() / "Library"));
  Config::defaults().save();
  EXPECT_EQ(read(), kDefaultFile);
  EXPECT_TRUE(logged().empty());
}

TEST_F(ConfigFile, SaveWithoutHomeOnlyWarns) {
  env_.unset("HOME");
  Config::defaults().save();
  EXPECT_EQ(warnings(), std::vector<std::string>{"no HOME; cannot persist config"});
  // The home folder still exists on disk and only the variable is gone, so a save that found it
  // another way would show here.
  EXPECT_FALSE(fs::exists(home_.home() / "Library"));
}

TEST_F(ConfigFile, SaveWarnsWhenTheFolderCannotBeCreated) {
  // A regular file at this name stops the folders below it from being created.
  test::write_text(home_.home() / "Library", "a file where the folder belongs");
  Config::defaults().save();
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("create config dir: ")) << w[0];
  // Some reason must follow the prefix. Its wording is left open.
  EXPECT_GT(w[0].size(), std::string("create config dir: ").size());
}

TEST_F(ConfigFile, SaveOfTextThatIsNotUtf8WarnsAndKeepsTheFile) {
  write(kDefaultFile);
  Config c;
  // FF cannot occur in UTF-8, so the record cannot be turned into JSON. The existing file must not
  // have been touched by then.
  c.account_email = "\xFF@example.test";
  c.save();
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("serialize config: ")) << w[0];
  EXPECT_EQ(read(), kDefaultFile);
}

TEST_F(ConfigFile, SaveThatFailsMidWriteLeavesThePreviousFileWhole) {
  write(kDefaultFile);
  Config changed = changed_record();
  {
    // Same limit as above, but over a readable file: the old text must survive whole, since a
    // write in place would have cut it short.
    FileSizeLimit limit(64);
    changed.save();
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{"write config: File too large (os error 27)"});
  EXPECT_EQ(read(), kDefaultFile);
  EXPECT_EQ(Config::load(), Config::defaults());
  // The half-written temporary file must be gone as well.
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
  // The record keeps the change, and the next save writes it whole.
  changed.save();
  EXPECT_EQ(Config::load(), changed);
}

TEST_F(ConfigFile, SaveFailsWhereWritingTheFileInPlaceWould) {
  write(kDefaultFile);
  ::chmod(file().c_str(), 0444);
  {
    // Replacing a file by renaming needs only a writable folder, so the read-only mode would not
    // stop it. The save is expected to honour the file's own permissions all the same. As root,
    // the bits count only without the capabilities.
    WithoutFileOverride as_user;
    // Skipping leaves the test before the save. As root with its rights intact, the save would not
    // be refused and the checks below would fail.
    if (!as_user.active()) GTEST_SKIP() << "cannot give up the right to write read-only files";
    changed_record().save();
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{"write config: Permission denied (os error 13)"});
  EXPECT_EQ(read(), kDefaultFile);
  EXPECT_EQ(mode_of(file()), 0444u);

  fs::remove(file());
  fs::create_directories(file());
  // Unlike a FIFO or a link to a device, a folder at the file's name is not set aside: the save
  // gives one warning and leaves it there.
  Config::defaults().save();
  EXPECT_EQ(warnings(), std::vector<std::string>{"write config: Is a directory (os error 21)"});
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigFile, SaveKeepsTheFileTheUsersAlone) {
  Umask mask(0);  // even a process that lets everyone in
  Config::defaults().save();
  // With a mask of 0, files get exactly the mode they are created with, so 0600 and 0700 must come
  // from the save and not from a strict umask.
  EXPECT_EQ(mode_of(file()), 0600u) << "a new file: it holds the account's e-mail";
  EXPECT_EQ(mode_of(home_.data_dir()), 0700u);
  // The owner's bits of the old file are kept; nobody else's.
  ::chmod(file().c_str(), 0640);
  changed_record().save();
  // 0640 loses the group's read bit and becomes 0600.
  EXPECT_EQ(mode_of(file()), 0600u);
  ::chmod(file().c_str(), 0700);
  Config::defaults().save();
  // 0700 comes back unchanged, so the mode is taken from the old file's owner bits and not simply
  // set to 0600.
  EXPECT_EQ(mode_of(file()), 0700u);
  EXPECT_EQ(Config::load(), Config::defaults());
}

TEST_F(ConfigFile, SaveWritesThroughALinkAndKeepsIt) {
  fs::path elsewhere = home_.root() / "dotfiles" / "talvo.json";
  test::write_text(elsewhere, "{}");
  fs::create_directories(home_.data_dir());
  // A relative link counts from the folder that holds it. Four steps up lead from the data folder
  // to the temporary root; taken from the working directory, the path would miss the file.
  fs::create_symlink("../../../../dotfiles/talvo.json", file());
  changed_record().save();
  EXPECT_TRUE(fs::is_symlink(file()));
  // Loading follows the link too. A link is turned away only for what it points at, as with the
  // devices above.
  EXPECT_EQ(Config::load(), changed_record());
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(fs::directory_iterator(elsewhere.parent_path())->path(), elsewhere)
      << "no temporary file is left beside the target";

  // A link to a file that does not exist yet: the file is created where the link points.
  fs::path missing = home_.root() / "dotfiles" / "later.json";
  // Removes the link and not the file behind it. The new link is absolute and its target does not
  // exist yet.
  fs::remove(file());
  fs::create_symlink(missing, file());
  Config::defaults().save();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(test::read_text(missing), kDefaultFile);
}

TEST_F(ConfigFile, SaveReplacesATemporaryFileLeftByAnInterruptedSave) {
  fs::path victim = home_.root() / "victim";
  test::write_text(victim, "keep");
  fs::create_directories(home_.data_dir());
  // The leftover at the temporary name is a link to another file. Opening that name for writing in
  // the plain way would follow the link and overwrite the file.
  fs::create_symlink(victim, file().string() + ".tmp");
  Config::defaults().save();
  EXPECT_EQ(read(), kDefaultFile);
  EXPECT_EQ(test::read_text(victim), "keep");
  // Asks about the link itself, because a link whose target is gone would count as not existing if
  // it were followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file().string() + ".tmp")));
}

TEST(ConfigLabels, KnownCodesGetTheirTextAndOthersStayAsTheyAre) {
  struct Case {
    std::string given;
    std::string label;
  };
  // Codes match exactly: other capitals or a trailing space make a code unknown, and an unknown
  // code is shown as given.
  const Case styles[] = {
      {"asr", i18n::text("cleanup.asr")},
      {"llm", i18n::text("cleanup.llm")},
      {"ASR", "ASR"},
      {"llm ", "llm "},
      {"fancy", "fancy"},
      {"", ""},
  };
  for (const auto& c : styles) EXPECT_EQ(cleanup_style_label(c.given), c.label) << c.given;
  for (std::string code : {"en", "zh", "ja", "ko", "fr", "de", "es"}) {
    EXPECT_EQ(translation_lang_label(code), i18n::text("lang." + code));
    // If a text were missing and the lookup handed back the key, the comparison above would still
    // hold. This one would fail.
    EXPECT_NE(translation_lang_label(code), "lang." + code) << "a text exists for " << code;
  }
  // The code zh has a label but zh-Hans does not: a longer tag is not cut down to its language.
  for (const char* other : {"EN", "pt", "zh-Hans", ""}) {
    EXPECT_EQ(translation_lang_label(other), other);
  }
  EXPECT_EQ(label(AppearanceMode::Auto), i18n::text("appearance.auto"));
  EXPECT_EQ(label(AppearanceMode::Dark), i18n::text("appearance.dark"));
  EXPECT_EQ(label(AppearanceMode::Light), i18n::text("appearance.light"));
  EXPECT_NE(label(AppearanceMode::Dark), label(AppearanceMode::Light));
}

}  // namespace
}  // namespace tq::config
