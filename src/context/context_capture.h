#pragma once
// The two capture phases of a dictation's context: the first reads the focused application and
// field and tests the capture blacklist before the session starts; the second reads the window
// and the text around the field once recording runs. Each step goes into the record's stage
// log, the screen terms follow each phase, and the controller logs what was captured.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "context/ax_reader.h"
#include "context/capture_blacklist.h"
#include "context/context.h"

namespace tq::context_capture {

inline constexpr std::size_t kVisibleTextChars = 10'000;
inline constexpr std::size_t kSurroundingChars = 1'000;
inline constexpr base::Duration kReadTimeout = std::chrono::milliseconds(500);

struct CaptureInputs {
  capture_blacklist::CaptureBlacklist blacklist;
  DeviceEnvironment device_environment;
};

// The monotonic clock the steps are timed on.
using MonotonicClock = std::function<base::TimePoint()>;

// Stages "app_window", "input_element" and "cursor_input"; no terms yet.
DictationContext capture_phase_one(AccessibilityReader& reader, const CaptureInputs& inputs,
                                   base::WallTime now);
// A copy of `first` with "visible_text" and "surrounding_context" and a new capture time.
DictationContext capture_phase_two(AccessibilityReader& reader, const CaptureInputs& inputs,
                                   const DictationContext& first, base::WallTime now);

// Replaces the record's terms and its "terms" stage; returns the glossary ranked. `clock` times
// the work (the steady clock when none is given).
std::vector<std::string> fill_terms(DictationContext& record, std::string_view stage_label,
                                    const std::vector<std::string>& glossary, bool non_blocking,
                                    const MonotonicClock& clock = {});

CursorState cursor_state_for(const std::optional<CursorTexts>& cursor, std::string_view role,
                             std::string_view subrole, std::string_view dom_id,
                             const std::vector<std::string>& dom_classes,
                             const std::optional<std::string>& page_url);
// "password" in any ASCII case.
bool contains_password(std::string_view text);
std::string input_area_type_for(std::string_view bundle_id);
std::string domain_of(std::string_view url);
// The first (head) or last (tail) `n` characters, and whether anything was cut.
std::pair<std::string, bool> truncate_head(std::string_view text, std::size_t n);
std::pair<std::string, bool> truncate_tail(std::string_view text, std::size_t n);
// YYYY-MM-DDTHH:MM:SS.mmmZ
std::string rfc3339_millis(base::WallTime time);

void log_capture(std::string_view stage_label, const DictationContext& record);
// A prediction of what the recogniser will use; `recent_items` oldest first.
void log_recognizer_inputs(std::string_view stage_label, const DictationContext& record,
                           const std::vector<std::string>& hotwords,
                           const std::vector<std::string>& recent_items);

}  // namespace tq::context_capture
