#include "context/context_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "base/log.h"
#include "base/utf8.h"
#include "context/screen_terms.h"
#include "os/ax_names.h"
#include "os/blocking_clock.h"
#include "os/desktop.h"

namespace tq::context_capture {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::context_capture";
// Markers of two web editors: Lark Docs documents take Markdown; the Notion web app hides where
// the caret is, so the text around it would mislead.
constexpr std::string_view kLarkDocsMarker = "larksuite.com/docx/";
constexpr std::string_view kNotionPrefix = "https://www.notion.so/";
constexpr std::string_view kCodeEditors[] = {"com.todesktop.230313mzl4w4u92",
                                             "com.jetbrains.WebStorm", "com.microsoft.vscode"};
// The same editors on an X11 desktop, by their window class: the Linux builds of Cursor, WebStorm
// and Visual Studio Code.
constexpr std::string_view kCodeEditorWindowClasses[] = {"Cursor", "jetbrains-webstorm", "Code"};
constexpr std::size_t kHotwordLimit = 100;
constexpr std::size_t kHotwordWindowChars = 85;
constexpr std::size_t kDialogItems = 20;
constexpr std::size_t kDialogChars = 700;
constexpr std::size_t kDialogItemChars = 300;

std::string valid(std::string_view s) { return base::utf8::to_valid(s); }

std::uint64_t whole_ms(base::Duration d) {
  if (d < base::Duration::zero()) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

StageStatus success(base::Duration took) {
  StageStatus s;
  s.status = "success";
  s.duration_ms = whole_ms(took);
  return s;
}

StageStatus failure(CaptureError error, base::Duration took) {
  StageStatus s;
  s.status = "error";
  s.error_code = std::string(error_code(error));
  s.is_timeout = error == CaptureError::Timeout;
  s.duration_ms = whole_ms(took);
  return s;
}

StageStatus without_reading(std::string status) {
  StageStatus s;
  s.status = std::move(status);
  return s;
}

template <class T, class F>
std::pair<T, base::Duration> timed(F&& read) {
  const base::TimePoint start = os::desktop().blocking_clock.now();
  T result = read();
  return {std::move(result), os::desktop().blocking_clock.now() - start};
}

std::vector<std::string> valid_all(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(valid(t));
  return out;
}

CursorTexts valid_cursor(const CursorTexts& c) {
  return CursorTexts{valid(c.selected_text), valid(c.text_before_cursor),
                     valid(c.text_after_cursor), valid(c.full_field_content), c.cursor_position};
}

// ---- log helpers ----

std::string joined(const std::vector<std::string>& items, std::string_view sep, std::size_t from,
                   std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < items.size(); ++i) {
    if (i > from) out += sep;
    out += items[i];
  }
  return out;
}

// How long a text is, in characters, for the log, which never holds the text itself.
std::string chars_of(std::string_view text) {
  return std::to_string(base::utf8::char_count(text)) + " chars";
}

// How many of `items[from, to)` there are and how long they are together.
std::string terms_measure(const std::vector<std::string>& items, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  std::size_t chars = 0;
  for (std::size_t i = from; i < to && i < items.size(); ++i) {
    ++count;
    chars += base::utf8::char_count(items[i]);
  }
  return std::to_string(count) + " terms, " + std::to_string(chars) + " chars";
}

bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

// The words of the text, split at runs of white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = base::utf8::decode_at(s, i);
    if (is_white_space(cp)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(s.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string trim(std::string_view s) { return std::string(base::utf8::trim_white_space(s)); }

std::string collapse_white_space(std::string_view s) { return joined(words(s), " ", 0, SIZE_MAX); }

}  // namespace

DictationContext capture_phase_one(AccessibilityReader& reader, const CaptureInputs& inputs,
                                   base::WallTime now) {
  DictationContext record;
  auto& stages = record.context_metadata.context_quality;

  auto [app, app_took] = timed<Capture<FocusedApp>>([&] { return reader.focused_app(); });
  FocusedApp found_app;
  if (app) {
    found_app = app.value();
    stages["app_window"] = success(app_took);
  } else {
    stages["app_window"] = failure(app.error(), app_took);
  }
  found_app.name = valid(found_app.name);
  found_app.bundle_id = valid(found_app.bundle_id);
  found_app.window_title = valid(found_app.window_title);

  auto [input, input_took] =
      timed<Capture<FocusedInput>>([&] { return reader.focused_input(found_app.is_browser); });
  FocusedInput element;
  if (input) {
    element = input.value();
    stages["input_element"] = success(input_took);
    if (element.cursor) {
      element.cursor = valid_cursor(*element.cursor);
      StageStatus cursor = success(input_took);
      cursor.truncated = false;
      cursor.content_length = base::utf8::char_count(element.cursor->full_field_content);
      stages["cursor_input"] = cursor;
    } else {
      stages["cursor_input"] = failure(CaptureError::Unavailable, input_took);
    }
  } else {
    stages["input_element"] = failure(input.error(), input_took);
    stages["cursor_input"] = failure(input.error(), input_took);
  }
  element.role = valid(element.role);
  element.subrole = valid(element.subrole);
  element.dom_id = valid(element.dom_id);
  element.dom_classes = valid_all(element.dom_classes);
  if (element.page_url) element.page_url = valid(*element.page_url);

  const bool blocked =
      !app ||
      inputs.blacklist.is_blocked(
          std::optional<std::string_view>(found_app.bundle_id),
          element.page_url ? std::optional<std::string_view>(*element.page_url) : std::nullopt);

  record.device_environment = inputs.device_environment;
  auto& application = record.active_application;
  application.app_name = found_app.name;
  application.app_identifier = found_app.bundle_id;
  application.window_title = found_app.window_title;
  application.app_type = found_app.is_browser ? "web_browser" : "native_app";
  if (element.page_url) {
    application.browser_context =
        BrowserContext{found_app.window_title, *element.page_url, domain_of(*element.page_url)};
  }

  auto& point = record.text_insertion_point;
  point.input_area_type = input_area_type_for(found_app.bundle_id);
  point.accessibility_role = element.role;
  point.input_capabilities.is_editable = element.is_editable;
  point.input_capabilities.supports_markdown =
      element.page_url && element.page_url->find(kLarkDocsMarker) != std::string::npos;
  point.input_capabilities.dom_id = element.dom_id;
  point.input_capabilities.dom_classes = element.dom_classes;
  point.cursor_state = cursor_state_for(element.cursor, element.role, element.subrole,
                                        element.dom_id, element.dom_classes, element.page_url);

  record.context_metadata.capture_timestamp = rfc3339_millis(now);
  record.context_metadata.is_text_capture_blocked_by_blacklist = blocked;
  return record;
}

DictationContext capture_phase_two(AccessibilityReader& reader, const CaptureInputs& /*inputs*/,
                                   const DictationContext& first, base::WallTime now) {
  DictationContext record = first;
  record.context_metadata.capture_timestamp = rfc3339_millis(now);
  auto& stages = record.context_metadata.context_quality;
  if (record.context_metadata.is_text_capture_blocked_by_blacklist) {
    stages["visible_text"] = without_reading("blocked");
    stages["surrounding_context"] = without_reading("blocked");
    return record;
  }

  auto [visible, visible_took] = timed<Capture<std::string>>(
      [&] { return reader.visible_text(kVisibleTextChars, kReadTimeout); });
  if (visible) {
    auto [text, cut] = truncate_head(valid(visible.value()), kVisibleTextChars);
    StageStatus stage = success(visible_took);
    stage.truncated = cut;
    stage.content_length = base::utf8::char_count(text);
    stages["visible_text"] = stage;
    record.visible_text = std::move(text);
  } else {
    stages["visible_text"] = failure(visible.error(), visible_took);
  }

  if (!record.text_insertion_point.input_capabilities.is_editable) {
    stages["surrounding_context"] = without_reading("skipped");
    return record;
  }
  auto [around, around_took] = timed<Capture<SurroundingText>>(
      [&] { return reader.surrounding_text(kSurroundingChars, kSurroundingChars, kReadTimeout); });
  if (around) {
    auto [before, before_cut] = truncate_tail(valid(around.value().before), kSurroundingChars);
    auto [after, after_cut] = truncate_head(valid(around.value().after), kSurroundingChars);
    StageStatus stage = success(around_took);
    stage.truncated = before_cut || after_cut;
    stage.content_length = base::utf8::char_count(before) + base::utf8::char_count(after);
    stages["surrounding_context"] = stage;
    record.text_insertion_point.surrounding_context = {std::move(before), std::move(after)};
  } else {
    stages["surrounding_context"] = failure(around.error(), around_took);
  }
  return record;
}

std::vector<std::string> fill_terms(DictationContext& record, std::string_view stage_label,
                                    const std::vector<std::string>& glossary, bool non_blocking,
                                    const MonotonicClock& clock) {
  const MonotonicClock now =
      clock ? clock : MonotonicClock([] { return std::chrono::steady_clock::now(); });
  const bool warming = non_blocking && !screen_terms::segmenter_warm();
  const base::TimePoint start = now();
  const std::string text = screen_terms::environment_text(record);
  screen_terms::HotwordSplit split = screen_terms::split_hotwords(glossary, text, non_blocking);
  const base::Duration took = now() - start;

  record.terms = std::move(split.terms);
  StageStatus stage;
  stage.status = warming ? "dictionary_warming" : "success";
  stage.duration_ms = whole_ms(took);
  stage.content_length = record.terms.size();
  record.context_metadata.context_quality["terms"] = stage;

  const std::size_t on_screen = std::min(split.glossary_on_screen, record.terms.size());
  TQ_INFO(kTarget, "screen terms computed",
          {{"stage", stage_label},
           {"glossary_total", split.glossary_order.size()},
           {"glossary_on_screen", split.glossary_on_screen},
           {"screen_terms", record.terms.size() - on_screen},
           {"elapsed_ms", whole_ms(took)}});
  if (log::enabled(log::Level::Debug, kTarget)) {
    // Counts only: the terms are words of other applications' windows.
    const std::string message =
        "screen terms " + std::string(stage_label) +
        "\n  glossary on screen: " + terms_measure(record.terms, 0, on_screen) +
        "\n  extracted (TF-IDF): " + terms_measure(record.terms, on_screen, record.terms.size()) +
        "\n  glossary order:     " +
        terms_measure(split.glossary_order, 0, split.glossary_order.size());
    TQ_DEBUG(kTarget, message);
  }
  return std::move(split.glossary_order);
}

bool contains_password(std::string_view text) {
  return base::ascii_lowered(text).find("password") != std::string::npos;
}

CursorState cursor_state_for(const std::optional<CursorTexts>& cursor, std::string_view role,
                             std::string_view subrole, std::string_view dom_id,
                             const std::vector<std::string>& dom_classes,
                             const std::optional<std::string>& page_url) {
  const bool secret = base::ascii_iequals(role, os::kAxSecureTextFieldRole) ||
                      base::ascii_iequals(subrole, os::kAxSecureTextFieldSubrole) ||
                      contains_password(dom_id) ||
                      std::any_of(dom_classes.begin(), dom_classes.end(),
                                  [](const std::string& c) { return contains_password(c); });
  if (secret) return CursorState{};
  const CursorTexts texts = cursor.value_or(CursorTexts{});
  CursorState state;
  state.cursor_position = texts.cursor_position;
  state.has_text_selected = !texts.selected_text.empty();
  state.selected_text = texts.selected_text;
  state.text_before_cursor = texts.text_before_cursor;
  state.text_after_cursor = texts.text_after_cursor;
  state.full_field_content = texts.full_field_content;
  if (base::ascii_iequals(role, os::kAxWebAreaRole) && page_url &&
      page_url->starts_with(kNotionPrefix)) {
    state.text_before_cursor.clear();
    state.text_after_cursor.clear();
    state.cursor_position = -1;
  }
  return state;
}

std::string input_area_type_for(std::string_view bundle_id) {
  for (std::string_view editor : kCodeEditors) {
    if (base::ascii_iequals(bundle_id, editor)) return "code_editor";
  }
  // An X11 desktop names its editors by their window class.
  for (std::string_view editor : kCodeEditorWindowClasses) {
    if (base::ascii_iequals(bundle_id, editor)) return "code_editor";
  }
  return "text_field";
}

std::string domain_of(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

std::pair<std::string, bool> truncate_head(std::string_view text, std::size_t n) {
  if (base::utf8::char_count(text) <= n) return {std::string(text), false};
  return {std::string(text.substr(0, base::utf8::offset_of_char(text, n))), true};
}

std::pair<std::string, bool> truncate_tail(std::string_view text, std::size_t n) {
  const std::size_t count = base::utf8::char_count(text);
  if (count <= n) return {std::string(text), false};
  return {std::string(text.substr(base::utf8::offset_of_char(text, count - n))), true};
}

std::string rfc3339_millis(base::WallTime time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return out;
}

void log_capture(std::string_view stage_label, const DictationContext& record) {
  const auto& point = record.text_insertion_point;
  const auto& cursor = point.cursor_state;
  const auto& around = point.surrounding_context;
  const bool blocked = record.context_metadata.is_text_capture_blocked_by_blacklist;
  const auto& stages = record.context_metadata.context_quality;
  std::string statuses;
  for (const auto& [name, stage] : stages) {
    if (!statuses.empty()) statuses += ' ';
    statuses += name + "=" + stage.status;
  }
  const log::Value visible_chars = record.visible_text
                                       ? log::Value(base::utf8::char_count(*record.visible_text))
                                       : log::Value::display("None");
  TQ_INFO(kTarget, "dictation context captured",
          {{"stage", stage_label},
           {"app", record.active_application.app_name},
           {"role", point.accessibility_role},
           {"editable", point.input_capabilities.is_editable},
           {"blocked", blocked},
           {"before_cursor_chars", base::utf8::char_count(cursor.text_before_cursor)},
           {"after_cursor_chars", base::utf8::char_count(cursor.text_after_cursor)},
           {"full_field_chars", base::utf8::char_count(cursor.full_field_content)},
           {"surrounding_before_chars", base::utf8::char_count(around.text_before_input_area)},
           {"surrounding_after_chars", base::utf8::char_count(around.text_after_input_area)},
           {"visible_chars", visible_chars},
           {"terms", record.terms.size()},
           {"statuses", statuses}});
  if (!log::enabled(log::Level::Debug, kTarget)) return;

  // What other applications show stays out of the log at every level (people attach logs to
  // their reports): their texts, the window's title and the page's address by length only.
  std::vector<std::string> lines;
  lines.push_back("  app: " + record.active_application.app_name + " · title " +
                  chars_of(record.active_application.window_title) + " · " +
                  point.accessibility_role +
                  (point.input_capabilities.is_editable ? "" : " (read-only)"));
  if (const auto& browser = record.active_application.browser_context)
    lines.push_back("  page: " + chars_of(browser->page_url));
  auto measure_line = [&](std::string_view label, std::string_view text) {
    lines.push_back("  " + std::string(label) + ": " + chars_of(text));
  };
  measure_line("before_cursor", cursor.text_before_cursor);
  measure_line("after_cursor", cursor.text_after_cursor);
  measure_line("surrounding_before", around.text_before_input_area);
  measure_line("surrounding_after", around.text_after_input_area);
  if (record.visible_text) measure_line("visible (local only)", *record.visible_text);
  std::string quality;
  for (const auto& [name, stage] : stages) {
    if (!quality.empty()) quality += " · ";
    quality += name + "=" + stage.status + " " + std::to_string(stage.duration_ms) + "ms";
  }
  lines.push_back("  quality: " + quality + (blocked ? " · BLACKLISTED" : ""));
  TQ_DEBUG(kTarget, "dictation context " + std::string(stage_label) + "\n" +
                        joined(lines, "\n", 0, SIZE_MAX));
}

void log_recognizer_inputs(std::string_view stage_label, const DictationContext& record,
                           const std::vector<std::string>& hotwords,
                           const std::vector<std::string>& recent_items) {
  if (!log::enabled(log::Level::Debug, kTarget)) return;

  std::vector<std::string> unique;
  std::size_t dropped = 0;
  auto consider = [&](const std::string& word) {
    for (const auto& seen : unique) {
      if (base::ascii_iequals(seen, word)) return;
    }
    unique.push_back(word);
  };
  for (const auto& t : record.terms) consider(t);
  for (const auto& h : hotwords) consider(h);
  if (unique.size() > kHotwordLimit) {
    dropped = unique.size() - kHotwordLimit;
    unique.resize(kHotwordLimit);
  }
  std::size_t sent = 0;
  std::size_t sent_chars = 0;
  while (sent < unique.size() &&
         sent_chars + base::utf8::char_count(unique[sent]) <= kHotwordWindowChars) {
    sent_chars += base::utf8::char_count(unique[sent]);
    ++sent;
  }

  std::vector<std::string> items;
  std::size_t item_chars = 0;
  auto admit = [&](const std::string& item) {
    if (item.empty()) return true;
    const std::size_t n = base::utf8::char_count(item);
    if (items.size() >= kDialogItems || item_chars + n > kDialogChars) return false;
    items.push_back(item);
    item_chars += n;
    return true;
  };
  const auto& cursor = record.text_insertion_point.cursor_state;
  const std::string before_cursor =
      truncate_tail(trim(cursor.text_before_cursor), kDialogItemChars).first;
  const std::string before_area =
      truncate_tail(trim(record.text_insertion_point.surrounding_context.text_before_input_area),
                    kDialogItemChars)
          .first;
  admit(before_cursor);
  admit(before_area);
  if (base::utf8::char_count(before_cursor) + base::utf8::char_count(before_area) < 100 &&
      record.visible_text)
    admit(truncate_head(trim(*record.visible_text), kDialogItemChars).first);
  const std::string field = collapse_white_space(cursor.full_field_content);
  for (auto it = recent_items.rbegin(); it != recent_items.rend(); ++it) {
    const std::string item = trim(*it);
    if (item.empty() || field.find(collapse_white_space(item)) != std::string::npos) continue;
    if (!admit(item)) break;
  }

  // The terms and items come from other applications' windows and from earlier dictations:
  // counted, never shown.
  std::string item_lines;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) item_lines += '\n';
    item_lines += "    [" + std::to_string(i) + "] " + chars_of(items[i]);
  }
  const std::size_t beyond = unique.size() - sent;
  const std::string message =
      "recognizer inputs " + std::string(stage_label) + " (predicted)\n  hotwords sent (≤" +
      std::to_string(kHotwordLimit) + "): " + std::to_string(sent) + " terms, " +
      std::to_string(sent_chars) + " chars" + "\n  beyond 100-token window (est.): " +
      (beyond ? terms_measure(unique, sent, unique.size()) : "(none)") +
      (dropped ? ", +" + std::to_string(dropped) + " the server drops" : "") + "\n  dialog_ctx (" +
      std::to_string(items.size()) + " items, " + std::to_string(item_chars) + " chars):\n" +
      (items.empty() ? "    (none)" : item_lines);
  TQ_DEBUG(kTarget, message);
}

}  // namespace tq::context_capture
