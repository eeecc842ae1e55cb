#include "context/context.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace tq::context_capture {
namespace {

using Json = nlohmann::ordered_json;

Json text(const std::string& s) { return base::utf8::to_valid(s); }

Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(text(s));
  return out;
}

Json stage(const StageStatus& s) {
  Json out = Json::object();
  out["status"] = text(s.status);
  if (s.error_code) out["error_code"] = text(*s.error_code);
  out["is_timeout"] = s.is_timeout;
  out["duration_ms"] = s.duration_ms;
  if (s.truncated) out["truncated"] = *s.truncated;
  if (s.content_length) out["content_length"] = *s.content_length;
  return out;
}

}  // namespace

void DictationContext::serialize(nlohmann::ordered_json& out) const {
  out = Json::object();

  const auto& env = device_environment;
  out["device_environment"] = Json{{"operating_system", text(env.operating_system)},
                                   {"os_version", text(env.os_version)},
                                   {"architecture", text(env.architecture)},
                                   {"locale", text(env.locale)}};

  const auto& app = active_application;
  Json application{{"app_name", text(app.app_name)},
                   {"app_identifier", text(app.app_identifier)},
                   {"window_title", text(app.window_title)},
                   {"app_type", text(app.app_type)}};
  if (app.browser_context) {
    const auto& b = *app.browser_context;
    application["browser_context"] = Json{{"page_title", text(b.page_title)},
                                          {"page_url", text(b.page_url)},
                                          {"domain", text(b.domain)}};
  }
  out["active_application"] = std::move(application);

  const auto& point = text_insertion_point;
  const auto& caps = point.input_capabilities;
  const auto& cursor = point.cursor_state;
  const auto& around = point.surrounding_context;
  out["text_insertion_point"] = Json{
      {"input_area_type", text(point.input_area_type)},
      {"accessibility_role", text(point.accessibility_role)},
      {"input_capabilities", Json{{"is_editable", caps.is_editable},
                                  {"supports_markdown", caps.supports_markdown},
                                  {"dom_id", text(caps.dom_id)},
                                  {"dom_classes", texts(caps.dom_classes)}}},
      {"cursor_state", Json{{"cursor_position", cursor.cursor_position},
                            {"has_text_selected", cursor.has_text_selected},
                            {"selected_text", text(cursor.selected_text)},
                            {"text_before_cursor", text(cursor.text_before_cursor)},
                            {"text_after_cursor", text(cursor.text_after_cursor)},
                            {"full_field_content", text(cursor.full_field_content)}}},
      {"surrounding_context", Json{{"text_before_input_area", text(around.text_before_input_area)},
                                   {"text_after_input_area", text(around.text_after_input_area)}}}};

  const auto& meta = context_metadata;
  Json quality = Json::object();
  for (const auto& [name, status] : meta.context_quality)
    quality[base::utf8::to_valid(name)] = stage(status);
  out["context_metadata"] =
      Json{{"context_capture_version", meta.context_capture_version},
           {"capture_timestamp", text(meta.capture_timestamp)},
           {"is_text_capture_blocked_by_blacklist", meta.is_text_capture_blocked_by_blacklist},
           {"context_quality", std::move(quality)}};

  out["terms"] = texts(terms);
}

}  // namespace tq::context_capture
