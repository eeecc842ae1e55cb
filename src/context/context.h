#pragma once
// The dictation context: what the recognition server is told about the situation of a take
// besides the audio. The capture phases fill it; the start and context-update messages carry its
// JSON form, which is written here in its fixed key order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tq::context_capture {

struct DeviceEnvironment {
  std::string operating_system = "macOS";
  std::string os_version;
  std::string architecture = "aarch64";
  std::string locale;
};

struct BrowserContext {
  std::string page_title;
  std::string page_url;
  std::string domain;
};

struct ActiveApplication {
  std::string app_name;
  std::string app_identifier;
  std::string window_title;
  std::string app_type;  // "web_browser" or "native_app"
  std::optional<BrowserContext> browser_context;
};

struct InputCapabilities {
  bool is_editable = false;
  bool supports_markdown = false;
  std::string dom_id;
  std::vector<std::string> dom_classes;
};

// Default-constructed, this is the empty cursor state: no position (-1), nothing selected.
struct CursorState {
  std::int64_t cursor_position = -1;  // UTF-16 code units from the start of the field text
  bool has_text_selected = false;
  std::string selected_text;
  std::string text_before_cursor;
  std::string text_after_cursor;
  std::string full_field_content;
};

struct SurroundingContext {
  std::string text_before_input_area;
  std::string text_after_input_area;
};

struct TextInsertionPoint {
  std::string input_area_type;  // "code_editor" or "text_field"
  std::string accessibility_role;
  InputCapabilities input_capabilities;
  CursorState cursor_state;
  SurroundingContext surrounding_context;
};

// The record of one capture step.
struct StageStatus {
  std::string status;  // "success", "error", "blocked", "skipped", "dictionary_warming"
  std::optional<std::string> error_code;  // "timeout" or "unavailable", only with "error"
  bool is_timeout = false;
  std::uint64_t duration_ms = 0;
  std::optional<bool> truncated;
  std::optional<std::uint64_t> content_length;
};

struct ContextMetadata {
  std::uint32_t context_capture_version = 2;
  std::string capture_timestamp;  // YYYY-MM-DDTHH:MM:SS.mmmZ
  bool is_text_capture_blocked_by_blacklist = false;
  // Keyed by stage name; std::string orders by bytes, and assigning a present stage replaces it.
  std::map<std::string, StageStatus> context_quality;
};

struct DictationContext {
  DeviceEnvironment device_environment;
  ActiveApplication active_application;
  // Kept for the screen terms only: it never leaves the machine.
  std::optional<std::string> visible_text;
  TextInsertionPoint text_insertion_point;
  ContextMetadata context_metadata;
  std::vector<std::string> terms;

  // Writes the record as one JSON object into `out`. Text read from other applications may hold
  // invalid UTF-8; it is repaired here, so the record never fails the message that carries it.
  void serialize(nlohmann::ordered_json& out) const;
};

}  // namespace tq::context_capture
