#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "core/logging.h"
#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/folders.h"

namespace tq::config {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::config";
constexpr const char* kBuiltInApiUrl = "https://" TQ_API_HOST;
constexpr const char* kBuiltInServerUrl = "wss://" TQ_STREAM_HOST "/v1/stream";
}  // namespace

std::optional<std::filesystem::path> data_dir() { return os::desktop().folders.data_dir(); }

void make_folders_private() {
  std::optional<std::filesystem::path> data = data_dir();
  std::optional<std::filesystem::path> logs = os::desktop().folders.log_dir();
  std::size_t changed = 0;
  if (data) changed += base::make_private(*data);
  if (logs) changed += base::make_private(*logs);
  if (changed == 0) return;
  TQ_INFO(kTarget, "closed the data and log folders to other users",
          {{"entries", changed},
           {"data_dir", data ? data->string() : std::string()},
           {"log_dir", logs ? logs->string() : std::string()}});
}

std::string Config::effective_api_url() {
  std::string url = base::env_text("TALVO_API_URL").value_or(kBuiltInApiUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string Config::effective_server_url() {
  return base::env_text("TALVO_SERVER_URL").value_or(kBuiltInServerUrl);
}

std::string Config::effective_server_http_url() {
  return server_http_origin(effective_server_url());
}

std::string server_http_origin(const std::string& server_url) {
  std::string scheme = "wss";
  std::string rest = server_url;
  if (auto at = server_url.find("://"); at != std::string::npos) {
    scheme = server_url.substr(0, at);
    rest = server_url.substr(at + 3);
  }
  std::string http = (scheme == "wss" || scheme == "https") ? "https" : "http";
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  return http + "://" + authority;
}

namespace {

namespace sj = base::strict_json;
using nlohmann::ordered_json;

constexpr const char* kFileName = "config.json";

const char* appearance_code(AppearanceMode mode) {
  switch (mode) {
    case AppearanceMode::Dark:
      return "dark";
    case AppearanceMode::Light:
      return "light";
    case AppearanceMode::Auto:
      break;
  }
  return "auto";
}

base::Result<AppearanceMode, sj::Error> read_appearance_mode(const sj::Node& node) {
  auto index = sj::read_unit_variant(node, {"auto", "dark", "light"}, "enum AppearanceMode");
  if (!index) return base::err(index.error());
  return static_cast<AppearanceMode>(index.value());
}

// One error rejects the whole text: no field is taken from a file that is not one valid record.
base::Result<Config, sj::Error> parse_record(std::string_view text) {
  auto document = sj::parse(text);
  if (!document) return base::err(document.error());
  Config c = Config::defaults();
  sj::RecordReader r(document.value(), "struct Config");
  r.field("trigger", c.trigger, read_key_set)
      .field("correction_trigger", c.correction_trigger, read_key_set)
      .field("translation_trigger", c.translation_trigger, read_key_set)
      .field("translation_target_lang", c.translation_target_lang, sj::read_string)
      .field("cleanup_style", c.cleanup_style, sj::read_string)
      .field("hold_to_talk", c.hold_to_talk, sj::read_bool)
      .field("recording_hint_count", c.recording_hint_count, sj::read_u32)
      .field("play_sounds", c.play_sounds, sj::read_bool)
      .field("mute_while_recording", c.mute_while_recording, sj::read_bool)
      .field("quorl_receipt_enabled", c.quorl_receipt_enabled, sj::read_bool)
      .field("launch_at_login", c.launch_at_login, sj::read_bool)
      .field("onboarded", c.onboarded, sj::read_bool)
      .field("onboarding_step", c.onboarding_step, sj::nullable(sj::read_u32))
      .field("onboarding_reminder_dismissed", c.onboarding_reminder_dismissed, sj::read_bool)
      .field("account_email", c.account_email, sj::nullable(sj::read_string))
      .field("history_retention_days", c.history_retention_days, sj::nullable(sj::read_u32))
      .field("context_enabled", c.context_enabled, sj::read_bool)
      .field("context_window_secs", c.context_window_secs, sj::read_u32)
      .field("theme", c.theme, sj::read_string)
      .field("appearance_mode", c.appearance_mode, read_appearance_mode)
      .field("ui_language", c.ui_language, sj::read_string);
  if (auto done = r.finish(); !done) return base::err(done.error());
  return c;
}

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Throws nlohmann's exception for a text that is not valid UTF-8.
std::string serialize(const Config& c) {
  ordered_json j = ordered_json::object();
  j["trigger"] = to_json(c.trigger);
  j["correction_trigger"] = to_json(c.correction_trigger);
  j["translation_trigger"] = to_json(c.translation_trigger);
  j["translation_target_lang"] = c.translation_target_lang;
  j["cleanup_style"] = c.cleanup_style;
  j["hold_to_talk"] = c.hold_to_talk;
  j["recording_hint_count"] = c.recording_hint_count;
  j["play_sounds"] = c.play_sounds;
  j["mute_while_recording"] = c.mute_while_recording;
  j["quorl_receipt_enabled"] = c.quorl_receipt_enabled;
  j["launch_at_login"] = c.launch_at_login;
  j["onboarded"] = c.onboarded;
  j["onboarding_step"] = or_null(c.onboarding_step);
  j["onboarding_reminder_dismissed"] = c.onboarding_reminder_dismissed;
  j["account_email"] = or_null(c.account_email);
  j["history_retention_days"] = or_null(c.history_retention_days);
  j["context_enabled"] = c.context_enabled;
  j["context_window_secs"] = c.context_window_secs;
  j["theme"] = c.theme;
  j["appearance_mode"] = appearance_code(c.appearance_mode);
  j["ui_language"] = c.ui_language;
  return j.dump(2);
}

// A symbolic link is followed to the file it names (also when that file does not exist yet), so
// that replacing the file keeps the link.
base::Result<std::filesystem::path, std::string> resolve_links(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    if (hops == kMaxLinks) return base::err(base::errno_text(ELOOP));
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return base::err(base::errno_text(ec.value()));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Why the settings file at `file` (a regular file) cannot be read as a settings record; none when
// it can. The same tests as loading, without its warnings.
std::optional<std::string> unreadable_reason(const std::filesystem::path& file) {
  auto text = base::read_regular_file(file, base::SMALL_FILE_LIMIT);
  if (!text) {
    if (text.error().failure == base::ReadFailure::Missing) return std::nullopt;
    return text.error().text;
  }
  if (!base::utf8::is_valid(text.value())) return "not valid UTF-8";
  auto parsed = parse_record(text.value());
  if (!parsed) return "not a settings record: " + parsed.error().describe();
  return std::nullopt;
}

// Moves what stands at `path` (a file that cannot be read, or whatever is not a regular file) to
// a dated name beside it that nothing has yet, so the person's settings in it are never lost to
// the save that replaces it. Nothing removes that copy.
base::Result<void, std::string> keep_aside(const std::filesystem::path& path,
                                           const std::string& why) {
  const std::filesystem::path aside = base::free_dated_name(
      path.parent_path(), "config-unreadable-", ".json", std::chrono::system_clock::now());
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    return base::err("cannot keep " + base::quoted(path) + " aside: " + base::errno_text(errno));
  }
  TQ_WARN(kTarget, "the settings file " + base::quoted(path) + " could not be read (" + why +
                       "); kept it as " + base::quoted(aside) +
                       " and wrote the current settings in its place");
  return {};
}

// Writes through a sibling temporary file that is flushed and renamed over the file, so a save
// that fails or is cut off leaves the previous file whole. Otherwise it ends as writing in place
// would: the same bytes, the old file's permission bits for its owner (0600 for a new file: the
// settings hold the account's e-mail), and a failure where that would fail. A file that cannot be
// read as settings is kept aside first; a FIFO or a device is never opened, but moved aside (or
// the link that leads to it) and a regular file written in its place.
base::Result<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  auto resolved = resolve_links(path);
  if (!resolved) return base::err(resolved.error());
  std::filesystem::path file = resolved.value();

  std::optional<mode_t> mode;
  std::optional<std::string> unreadable;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::err(base::errno_text(EISDIR));
    if (S_ISREG(st.st_mode)) {
      // A rename would replace a file that may not be written (read-only); refuse it.
      base::UniqueFd probe(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!probe) return base::err(base::errno_text(errno));
      // The old file's mode for its owner; never anyone else's.
      mode = st.st_mode & 0700;
      unreadable = unreadable_reason(file);
    } else {
      // Opening a FIFO or a device for writing waits for a reader or writes to the device; the
      // name itself is replaced instead, and not what a link there points to, which is not ours.
      auto kind = base::read_regular_file(file, 0);
      unreadable = kind ? std::string("not a regular file") : kind.error().text;
      file = path;
    }
  }

  std::filesystem::path temp = file.string() + ".tmp";
  ::unlink(temp.c_str());  // left by a save that was cut off
  auto fd = base::open_no_follow(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return base::err(fd.error());
  auto result = base::write_all(fd.value().get(), bytes);
  if (result && mode && ::fchmod(fd.value().get(), *mode) != 0) {
    result = base::err(base::errno_text(errno));
  }
  if (result && ::fsync(fd.value().get()) != 0) result = base::err(base::errno_text(errno));
  if (::close(fd.value().release()) != 0 && result) result = base::err(base::errno_text(errno));
  // Only once the new settings are whole on the disk: a save that fails leaves the old file where
  // it was.
  if (result && unreadable) result = keep_aside(file, *unreadable);
  if (result && std::rename(temp.c_str(), file.c_str()) != 0) {
    result = base::err(base::errno_text(errno));
  }
  if (!result) ::unlink(temp.c_str());
  return result;
}

}  // namespace

std::string label(AppearanceMode mode) {
  return i18n::text(std::string("appearance.") + appearance_code(mode));
}

KeySet default_translation_trigger() { return KeySet::from_codes({61}); }
std::string default_translation_target_lang() { return "en"; }
std::string default_cleanup_style() { return "llm"; }
std::string default_theme() { return "talvo-quorl"; }
std::string default_ui_language() { return std::string(i18n::detect_system_language()); }

Config Config::defaults() { return Config{}; }

Config Config::load() {
  auto dir = data_dir();
  if (!dir) return defaults();
  // A FIFO, a device, a huge file or one that is not UTF-8 reads as a missing one (logged),
  // without waiting for it.
  auto text = base::read_small_text_file(*dir / kFileName);
  if (!text) return defaults();
  auto parsed = parse_record(*text);
  if (!parsed) {
    TQ_WARN(kTarget, "config parse failed (" + parsed.error().describe() + "); using defaults");
    return defaults();
  }
  return std::move(parsed).value();
}

void Config::save() const {
  auto dir = data_dir();
  if (!dir) {
    TQ_WARN(kTarget, "no HOME; cannot persist config");
    return;
  }
  if (auto made = base::create_private_dir(*dir); !made) {
    TQ_WARN(kTarget, "create config dir: " + made.error());
    return;
  }
  std::string bytes;
  try {
    bytes = serialize(*this);
  } catch (const nlohmann::json::exception& e) {
    TQ_WARN(kTarget, std::string("serialize config: ") + e.what());
    return;
  }
  if (auto written = replace_file(*dir / kFileName, bytes); !written) {
    TQ_WARN(kTarget, "write config: " + written.error());
  }
}

std::string cleanup_style_label(std::string_view style) {
  if (style == "asr") return i18n::text("cleanup.asr");
  if (style == "llm") return i18n::text("cleanup.llm");
  return std::string(style);
}

std::string translation_lang_label(std::string_view code) {
  for (std::string_view known : {"en", "zh", "ja", "ko", "fr", "de", "es"}) {
    if (code == known) return i18n::text("lang." + std::string(known));
  }
  return std::string(code);
}

}  // namespace tq::config
