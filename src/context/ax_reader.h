#pragma once
// The Accessibility reader the context capture learns about the user's screen through: the
// frontmost application, the focused field with the text around the caret, the text of the
// focused window and of the elements beside the focused one. Every walk of a tree is bounded by
// a deadline on the blocking clock, a character budget, a node budget and a depth.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "context/context.h"
#include "os/accessibility.h"
#include "system/focus.h"

namespace tq::context_capture {

enum class CaptureError : std::uint8_t {
  // The deadline passed during a tree walk.
  Timeout,
  // Anything else: no trust, nothing focused, our own process, a missing attribute, no text.
  Unavailable,
};

// "timeout" or "unavailable", as the stage log writes it.
std::string_view error_code(CaptureError error);

template <class T>
using Capture = base::Result<T, CaptureError>;

struct FocusedApp {
  std::string name;
  std::string bundle_id;
  std::string window_title;
  bool is_browser = false;
};

struct CursorTexts {
  std::string selected_text;
  std::string text_before_cursor;
  std::string text_after_cursor;
  std::string full_field_content;
  std::int64_t cursor_position = -1;
};

struct FocusedInput {
  std::string role;
  std::string subrole;
  std::string dom_id;
  std::vector<std::string> dom_classes;
  bool is_editable = false;
  // Present exactly when the element has a text value.
  std::optional<CursorTexts> cursor;
  // Only looked for in a browser.
  std::optional<std::string> page_url;
};

struct SurroundingText {
  std::string before;
  std::string after;
};

// The capture phases are written against this, so tests can hand them any screen.
class AccessibilityReader {
 public:
  virtual ~AccessibilityReader() = default;
  virtual Capture<FocusedApp> focused_app() = 0;
  virtual Capture<std::string> visible_text(std::size_t max_chars, base::Duration timeout) = 0;
  virtual Capture<FocusedInput> focused_input(bool is_browser) = 0;
  virtual Capture<SurroundingText> surrounding_text(std::size_t before_chars,
                                                    std::size_t after_chars,
                                                    base::Duration timeout) = 0;
};

// The state of one bounded walk.
struct WalkState {
  std::vector<std::string> parts;
  base::TimePoint deadline;
  std::size_t chars = 0;
  std::size_t char_budget = 0;
  std::size_t nodes = 0;
  std::size_t node_budget = 0;
  bool backwards = false;
};

enum class WalkStep : std::uint8_t { Continue, Timeout };

// The process-wide description of the machine, built on the first call; a copy each time.
DeviceEnvironment device_environment();

// The focused element of another application, with its role and process id.
Capture<insertion::FocusedElement> focused_ui_element();

WalkStep walk_ax_text(WalkState& state, const os::AxElement& element, int depth);
// Walks one sibling with its own budget of `budget` characters and 800 nodes, 12 levels deep,
// and appends its text to `parts` when it has any.
WalkStep collect_sibling_text(const os::AxElement& element, std::vector<std::string>& parts,
                              std::size_t budget, bool backwards, base::TimePoint deadline);
// The collected parts in document order, joined by line feeds.
std::string finish_walk(WalkState& state);

}  // namespace tq::context_capture

namespace tq::ax_reader {

// The focus snapshot and this reader share one once-only messaging time-out.
using insertion::ensure_messaging_timeout;

// The kernel's text setting of that name ("kern.osproductversion"): its bytes, as the kernel
// gives them, or none when the query fails.
using KernelQuery = std::function<std::optional<std::string>(std::string_view name)>;

class AxReader final : public context_capture::AccessibilityReader {
 public:
  context_capture::Capture<context_capture::FocusedApp> focused_app() override;
  context_capture::Capture<std::string> visible_text(std::size_t max_chars,
                                                     base::Duration timeout) override;
  context_capture::Capture<context_capture::FocusedInput> focused_input(bool is_browser) override;
  context_capture::Capture<context_capture::SurroundingText> surrounding_text(
      std::size_t before_chars, std::size_t after_chars, base::Duration timeout) override;
};

// The operating system, its version and the architecture are the desktop's own description of
// the machine; a query, where the desktop's kernel has that setting, gives the version instead.
context_capture::DeviceEnvironment describe_device_environment(const KernelQuery& query = {});

}  // namespace tq::ax_reader
