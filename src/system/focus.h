#pragma once
// What has the keyboard focus in the frontmost application and whether text can go there: the
// focus snapshot the controller takes when a take starts and before it delivers, and the small
// Accessibility operations the context capture and the edit tracker's field reading share. Every
// call blocks on the Accessibility interface, bounded by its messaging time-out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/accessibility.h"

namespace tq::insertion {

enum class FocusClass : std::uint8_t {
  // Accepts text and may report a selection.
  Editable = 0,
  // Text can be typed or pasted, but there is no usable text value or selection (terminals, a
  // focused window without a text control).
  InsertOnly = 1,
  // Nothing to insert into: no trust, the program's own window, no focus, a control without
  // text.
  NotEditable = 2,
};

// A range of UTF-16 code units.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// One look at the focus; a plain value that holds no Accessibility element.
struct FocusSnapshot {
  FocusClass focus_class = FocusClass::NotEditable;
  std::optional<int> pid;
  // Only for InsertOnly: the frontmost external application's.
  std::optional<std::string> bundle_id;
  std::optional<std::string> role;
  // Only for Editable, when readable.
  std::optional<TextRange> selected_range;
  // Only without a process: the desktop's number of the window in front (RunningApplication's
  // window), which names the target instead.
  std::optional<std::uint64_t> window;
  bool operator==(const FocusSnapshot&) const = default;
};

struct FocusedElement {
  os::AxElement element;
  std::optional<std::string> role;
  std::optional<int> pid;
};

// Once per process, from any thread: sets the messaging time-out of the system-wide element to
// 1 second, so that no later Accessibility call waits longer. A failure is not retried.
void ensure_messaging_timeout();

// One messaging time-out for a whole focus snapshot on the main thread, however many calls it
// makes: a window of thousands of elements that a toolkit builds on the first question answers
// each call late.
inline constexpr std::chrono::milliseconds kFocusSnapshotBudget{1000};

// While it lives, the Accessibility calls of the thread that made it wait, all together, no
// longer than `budget` from its making (or than an enclosing budget's end, when that is
// earlier); a call past it fails at once as one not answered in time.
class ReadBudget {
 public:
  explicit ReadBudget(std::chrono::milliseconds budget);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> enclosing_;
};

// Never fails: every problem ends in a class.
FocusSnapshot focus_snapshot();
FocusSnapshot classify_focused_element(os::AxElement element);

std::optional<FocusedElement> system_focused_element();
// Present only when the call succeeds with a non-null value.
std::optional<os::AxValue> copy_ax_attribute(const os::AxElement& element,
                                             std::string_view attribute);
// The attribute's text when it is a string; text that is not valid UTF-8 is repaired.
std::optional<std::string> ax_string_attribute(const os::AxElement& element,
                                               std::string_view attribute);
// "AXSelectedTextRange" when it is a range with no negative number.
std::optional<TextRange> selected_text_range(const os::AxElement& element);
std::optional<std::string> focused_window_title(std::optional<int> pid);
// The URL of the web area that holds the element (itself or one of its first 39 ancestors).
std::optional<std::string> page_url_for_element(const os::AxElement& element);
bool is_browser_bundle(std::string_view bundle_id);
// True only for the bundle identifiers of the terminal emulators we know, compared exactly.
bool is_terminal_bundle(std::optional<std::string_view> bundle_id);
// Splits at the first character boundary at or after `offset` UTF-16 code units; no offset, or
// a negative one, leaves everything before.
std::pair<std::string, std::string> split_at_utf16_offset(std::string_view text,
                                                          std::optional<std::int64_t> offset);
// Switches on enhanced Accessibility for the application, once per process id whatever the
// outcome; pauses 30 ms after a success so the application can build its tree.
void enable_app_accessibility(int pid);

}  // namespace tq::insertion
