#pragma once
// The settings record and where the program keeps its data: the data directory (with the move
// of the older folder) and the three service endpoints, which environment variables override.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_set.h"

namespace tq::config {

// The data directory of the desktop the program runs on (os/folders.h): on a Mac
// $HOME/Library/Application Support/talvo-quorl, where the first look moves the older "talvo"
// folder to this name when only that one exists; none without HOME. Never creates the folder.
std::optional<std::filesystem::path> data_dir();

// Start-up's pass over the data directory and the log folder: whatever an older version or the
// system's defaults left open to other users is closed (group and other access removed, so
// folders become 0700 and files 0600, links not followed), with one INFO line when anything
// changed.
void make_folders_private();

// Stored as "auto", "dark" or "light", in this order.
enum class AppearanceMode { Auto, Dark, Light };

// The interface text of "appearance.auto", "appearance.dark" or "appearance.light".
std::string label(AppearanceMode mode);

// The defaults of single keys, the same values Config::defaults() holds.
KeySet default_translation_trigger();
std::string default_translation_target_lang();
std::string default_cleanup_style();
std::string default_theme();
// The system language detected now.
std::string default_ui_language();

// The settings kept in "config.json" in the data directory, in the file's key order. A plain
// value: start-up loads it once, and every change is followed by save().
struct Config {
  KeySet trigger = KeySet::from_codes({54});
  KeySet correction_trigger = KeySet::from_codes({54, 61});
  KeySet translation_trigger = default_translation_trigger();
  std::string translation_target_lang = default_translation_target_lang();
  std::string cleanup_style = default_cleanup_style();
  bool hold_to_talk = false;
  std::uint32_t recording_hint_count = 0;
  bool play_sounds = true;
  bool mute_while_recording = true;
  bool quorl_receipt_enabled = true;
  bool launch_at_login = false;
  bool onboarded = false;
  std::optional<std::uint32_t> onboarding_step;
  bool onboarding_reminder_dismissed = false;
  std::optional<std::string> account_email;
  std::optional<std::uint32_t> history_retention_days;
  bool context_enabled = true;
  std::uint32_t context_window_secs = 120;
  std::string theme = default_theme();
  AppearanceMode appearance_mode = AppearanceMode::Auto;
  std::string ui_language = default_ui_language();

  // Every key at its default (a value-initialised Config is the same).
  static Config defaults();
  // The settings file, or the defaults when there is no home, no readable UTF-8 file, or the file
  // is not one valid record (logged once). Never writes the file.
  static Config load();
  // Writes the whole record. What stands at the file's name and cannot be read as settings (a
  // damaged or mistyped file, one too large, a FIFO or a device) is first moved aside to
  // "config-unreadable-<date>.json" beside it, never deleted, with one warning naming both. A
  // failure is logged and the caller is not told: the next save writes everything again.
  void save() const;

  // The endpoints read the environment at every call and do not depend on the record.
  static std::string effective_api_url();
  static std::string effective_server_url();
  static std::string effective_server_http_url();

  bool operator==(const Config&) const = default;
};

// The interface text of "cleanup.asr" or "cleanup.llm" for exactly those styles, else the style.
std::string cleanup_style_label(std::string_view style);
// The interface text of "lang.<code>" for the seven target codes, else the code unchanged.
std::string translation_lang_label(std::string_view code);

// The streaming server's HTTP origin for a given streaming URL.
std::string server_http_origin(const std::string& server_url);

}  // namespace tq::config
