/*
 * Finds out where typed or pasted text would go, by asking the accessibility interface for the
 * focused element and falling back to the frontmost application when no element is given. The
 * result is a snapshot that is editable, insert-only or not editable. Attribute reads go through a
 * few helpers that turn errors, nulls and unexpected types into an empty optional, so the callers
 * handle one kind of absence. A thread-local budget can bound the reads of a whole scope. The
 * remaining functions read window titles and page URLs, recognise browsers and terminals, and
 * split text at a UTF-16 offset.
 */
#include "system/focus.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/utf8.h"
#include "core/logging.h"
#include "os/ax_names.h"
#include "os/blocking_clock.h"
#include "os/desktop.h"
#include "os/permissions.h"
#include "os/workspace.h"
#include "system/known_applications.h"
#include "system/platform.h"

namespace tq::insertion {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::insertion";
// Bounds the climb through parents, so a very deep tree or a cycle of parents cannot hold the
// caller for long.
constexpr int kPageUrlWalk = 40;

// A control with one of these roles counts as editable even when its value is not reported as
// settable.
constexpr std::string_view kTextRoles[] = {os::kAxTextAreaRole, os::kAxTextFieldRole,
                                           os::kAxSearchFieldRole, os::kAxComboBoxRole,
                                           os::kAxSecureTextFieldRole};

// The log lines write optional values as None or Some(value), strings quoted.
using logging::debug_quoted;

std::string show(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quoted(*s) + ")" : "None";
}

std::string show(std::optional<int> pid) {
  return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

std::string show(const std::optional<TextRange>& r) {
  if (!r) return "None";
  return "Some((" + std::to_string(r->location) + ", " + std::to_string(r->length) + "))";
}

const char* show(bool b) { return b ? "true" : "false"; }

bool is_text_role(const std::optional<std::string>& role) {
  if (!role) return false;
  for (std::string_view r : kTextRoles) {
    if (*role == r) return true;
  }
  return false;
}

std::optional<os::AxElement> element_attribute(const os::AxElement& element,
                                               std::string_view attribute) {
  auto value = copy_ax_attribute(element, attribute);
  if (!value) return std::nullopt;
  // A value of another type gives a null pointer, and an element may itself be empty. Both count
  // as absent, so callers can use the result without a further test.
  const os::AxElement* found = value->get<os::AxElement>();
  if (!found || !*found) return std::nullopt;
  return *found;
}

std::optional<int> pid_of(const os::AxElement& element) {
  auto pid = os::desktop().accessibility.get_pid(element);
  if (!pid) return std::nullopt;
  return pid.value();
}

// The focused element of the system-wide element, else of its focused application.
std::optional<os::AxElement> focused_from(const os::AxElement& system) {
  // The application is asked as well because the system-wide element may give no focused element
  // while the application still knows its own.
  if (auto focused = element_attribute(system, os::kAxFocusedUIElementAttribute)) return focused;
  auto app = element_attribute(system, os::kAxFocusedApplicationAttribute);
  if (!app) return std::nullopt;
  return element_attribute(*app, os::kAxFocusedUIElementAttribute);
}

// Byte length and UTF-16 units of the character that starts at `i`; an invalid sequence counts
// as one character of one unit, so any input is walked safely.
std::pair<std::size_t, std::int64_t> character_at(std::string_view text, std::size_t i) {
  const auto [c, bytes] = base::utf8::decode_at(text, i);
  // Characters from U+10000 up take a surrogate pair in UTF-16: an emoji of four bytes counts as 2
  // units, while "é" with its two bytes counts as 1.
  return {bytes, c >= 0x10000 ? 2 : 1};
}

// Relies on a default FocusSnapshot meaning not editable. classify_focused_element relies on the
// same default wherever it returns without setting a class.
FocusSnapshot not_editable() { return FocusSnapshot{}; }

}  // namespace

namespace {

// The budget in force on this thread, for a nested one to keep the earlier end.
thread_local std::optional<std::chrono::steady_clock::time_point> budget_end;

}  // namespace

// A nested budget can shorten the time but not extend it: if the outer one ends in 100 ms and the
// inner asks for 500 ms, the end stays at 100 ms. The earlier end is kept in enclosing_ for the
// destructor.
ReadBudget::ReadBudget(std::chrono::milliseconds budget) : enclosing_(budget_end) {
  auto end = std::chrono::steady_clock::now() + budget;
  if (enclosing_) end = std::min(end, *enclosing_);
  budget_end = end;
  os::desktop().accessibility.set_thread_deadline(end);
}

// Puts back the end that was in force before, or none for the outermost budget. Budgets must
// therefore end on the thread that made them and in reverse order, as scoped objects do.
ReadBudget::~ReadBudget() {
  budget_end = enclosing_;
  os::desktop().accessibility.set_thread_deadline(enclosing_);
}

// Sets a limit of one second, once per process. An attempt that gets no system-wide element is not
// repeated.
void ensure_messaging_timeout() {
  static std::once_flag once;
  std::call_once(once, [] {
    os::AxElement system = os::desktop().accessibility.create_system_wide();
    if (system) (void)os::desktop().accessibility.set_messaging_timeout(system, 1.0f);
  });
}

FocusSnapshot focus_snapshot() {
  if (!os::desktop().permissions.accessibility_trusted()) {
    TQ_INFO(kTarget, "focus: Accessibility not granted → not editable");
    return not_editable();
  }
  ensure_messaging_timeout();
  // The main thread answers the person meanwhile, so its snapshot has one budget; elsewhere (a
  // take's start) nothing waits for the reads but the take, and each has its own time-out.
  std::optional<ReadBudget> budget;
  // Held in an optional of the whole function, so the budget covers every read below and is lifted
  // on whichever return is taken.
  if (base::is_main_thread()) budget.emplace(kFocusSnapshotBudget);
  // Done before the focus is asked for, since an application may expose its elements only once
  // this is switched on. The first time for a process it can add a short wait.
  if (auto front = platform::frontmost_external_app()) enable_app_accessibility(front->second);
  if (os::AxElement system = os::desktop().accessibility.create_system_wide()) {
    if (auto focused = focused_from(system)) return classify_focused_element(std::move(*focused));
  }
  // Asked afresh, because the reads above take time and another application may have come to the
  // front meanwhile.
  auto front = platform::frontmost_external_app();
  if (!front) {
    TQ_INFO(kTarget, "focus: AX focus blank → no external frontmost app");
    return not_editable();
  }
  const auto& [bundle, pid] = *front;
  if (pid <= 0) {
    // The desktop names the application by its window in front but cannot tell its process (a
    // native Wayland window off the accessibility bus: the compositor's toplevels carry none). Its
    // window being the active one is the focused window the application element would give. The
    // window, where the desktop numbers it, names the target in place of the process.
    FocusSnapshot snapshot;
    snapshot.focus_class = FocusClass::InsertOnly;
    snapshot.bundle_id = bundle;
    // This is a second query, so it must still describe the same application: no known process and
    // an equal bundle identifier. A window of 0 means the desktop gave no number, and the snapshot
    // then names no window.
    if (auto app = os::desktop().workspace.frontmost_application();
        app && app->pid <= 0 && app->window != 0 && app->bundle_identifier == bundle)
      snapshot.window = app->window;
    TQ_INFO(kTarget,
            "focus: AX focus blank → frontmost external app bundle_id=" + show(bundle) +
                " window=" + (snapshot.window ? std::to_string(*snapshot.window) : "None") +
                " with the desktop's active window, its process unknown → insert-only");
    return snapshot;
  }
  os::AxElement app = os::desktop().accessibility.create_application(pid);
  // An application in front without a focused window has nowhere to put text, so the window is
  // what separates insert-only from not editable here.
  if (app && element_attribute(app, os::kAxFocusedWindowAttribute)) {
    TQ_INFO(kTarget, "focus: AX focus blank → frontmost external app pid=" + std::to_string(pid) +
                         " bundle_id=" + show(bundle) + " with focused window → insert-only");
    FocusSnapshot snapshot;
    snapshot.focus_class = FocusClass::InsertOnly;
    snapshot.pid = pid;
    snapshot.bundle_id = bundle;
    return snapshot;
  }
  TQ_INFO(kTarget, "focus: AX focus blank, frontmost app pid=" + std::to_string(pid) +
                       " bundle_id=" + show(bundle) + " has no focused window → not editable");
  return not_editable();
}

// Tests run from the most specific to the most general, and the first match decides: our own
// window, a terminal, an editable control, a bare container, then not editable. Moving the
// terminal test below the editable one would change the result for terminals whose element has a
// text role.
FocusSnapshot classify_focused_element(os::AxElement element) {
  FocusSnapshot snapshot;
  snapshot.pid = pid_of(element);
  // Compared before any attribute is read, so our own process is not queried about its own window.
  if (snapshot.pid && *snapshot.pid == os::desktop().workspace.own_pid()) {
    TQ_INFO(kTarget, "focus: Talvo Quorl's own window → not editable");
    return snapshot;
  }
  snapshot.role = ax_string_attribute(element, os::kAxRoleAttribute);
  const auto front = platform::frontmost_external_app();
  // Judged by the application in front, whatever the element's role is, and no selected range is
  // read on this path.
  if (front && is_terminal_bundle(front->first ? std::optional<std::string_view>(*front->first)
                                               : std::nullopt)) {
    TQ_INFO(kTarget, "focus: role=" + show(snapshot.role) + " pid=" + show(snapshot.pid) +
                         " bundle_id=" + show(front->first) + " (terminal) → insert-only");
    snapshot.focus_class = FocusClass::InsertOnly;
    snapshot.bundle_id = front->first;
    return snapshot;
  }
  auto settable_answer =
      os::desktop().accessibility.is_attribute_settable(element, os::kAxValueAttribute);
  // An error counts as not settable. An element with a text role still passes the next test, and a
  // settable value in turn admits controls whose role is not in the list.
  const bool settable = settable_answer && settable_answer.value();
  if (is_text_role(snapshot.role) || settable) {
    // May stay empty when the element reports no usable range; the element is editable all the
    // same.
    snapshot.selected_range = selected_text_range(element);
    TQ_INFO(kTarget, "focus: role=" + show(snapshot.role) + " pid=" + show(snapshot.pid) +
                         " settable=" + show(settable) +
                         " selected_range=" + show(snapshot.selected_range) + " → editable");
    snapshot.focus_class = FocusClass::Editable;
    return snapshot;
  }
  // A role that could not be read equals neither constant, so an unknown element ends as not
  // editable and is not taken for a container.
  if (snapshot.role == os::kAxApplicationRole || snapshot.role == os::kAxWindowRole) {
    TQ_INFO(kTarget,
            "focus: role=" + show(snapshot.role) + " pid=" + show(snapshot.pid) +
                " (container, no control) → frontmost external app = " + show(front.has_value()));
    // Focus on a container does not say which control has the keys, so text may be inserted but
    // not tracked as a field. Without an external application in front the snapshot stays not
    // editable.
    if (front) {
      snapshot.focus_class = FocusClass::InsertOnly;
      snapshot.bundle_id = front->first;
    }
    return snapshot;
  }
  TQ_INFO(kTarget, "focus: role=" + show(snapshot.role) + " pid=" + show(snapshot.pid) +
                       " settable=" + show(settable) + " → not editable");
  return snapshot;
}

// Gives the element itself without classifying it. Neither the permission nor the messaging
// timeout is seen to here, unlike in focus_snapshot. A missing pid or role leaves that field empty
// and does not discard the element.
std::optional<FocusedElement> system_focused_element() {
  os::AxElement system = os::desktop().accessibility.create_system_wide();
  if (!system) return std::nullopt;
  auto element = focused_from(system);
  if (!element) return std::nullopt;
  FocusedElement focused;
  focused.pid = pid_of(*element);
  focused.role = ax_string_attribute(*element, os::kAxRoleAttribute);
  // Moved last, since the pid and role above are read from the same element.
  focused.element = std::move(*element);
  return focused;
}

std::optional<os::AxValue> copy_ax_attribute(const os::AxElement& element,
                                             std::string_view attribute) {
  auto value = os::desktop().accessibility.copy_attribute_value(element, attribute);
  // A call that succeeds with a null value is treated like a failed one.
  if (!value || value.value().is_null()) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> ax_string_attribute(const os::AxElement& element,
                                               std::string_view attribute) {
  auto value = copy_ax_attribute(element, attribute);
  if (!value) return std::nullopt;
  const std::string* text = value->get<std::string>();
  if (!text) return std::nullopt;
  return base::utf8::to_valid(*text);
}

std::optional<TextRange> selected_text_range(const os::AxElement& element) {
  auto value = copy_ax_attribute(element, os::kAxSelectedTextRangeAttribute);
  if (!value) return std::nullopt;
  const os::AxRange* range = value->get<os::AxRange>();
  // Negative numbers are rejected as no range at all. A length of 0 is kept, as it marks a caret
  // without a selection.
  if (!range || range->location < 0 || range->length < 0) return std::nullopt;
  return TextRange{range->location, range->length};
}

std::optional<std::string> focused_window_title(std::optional<int> pid) {
  if (!pid) return std::nullopt;
  os::AxElement app = os::desktop().accessibility.create_application(*pid);
  if (!app) return std::nullopt;
  auto window = element_attribute(app, os::kAxFocusedWindowAttribute);
  if (!window) return std::nullopt;
  return ax_string_attribute(*window, os::kAxTitleAttribute);
}

std::optional<std::string> page_url_for_element(const os::AxElement& element) {
  os::AxElement current = element;
  // The starting element counts as the first of the 40 visits, so at most 39 of its ancestors are
  // examined.
  for (int visited = 0; visited < kPageUrlWalk; ++visited) {
    if (ax_string_attribute(current, os::kAxRoleAttribute) == os::kAxWebAreaRole) {
      auto url = copy_ax_attribute(current, os::kAxURLAttribute);
      const os::AxUrl* found = url ? url->get<os::AxUrl>() : nullptr;
      // The nearest web area decides: when it has no URL, the search ends and does not go on to an
      // outer one.
      if (!found) return std::nullopt;
      return base::utf8::to_valid(found->text);
    }
    auto parent = element_attribute(current, os::kAxParentAttribute);
    if (!parent) return std::nullopt;
    current = std::move(*parent);
  }
  return std::nullopt;
}

bool is_browser_bundle(std::string_view bundle_id) {
  for (std::string_view prefix : kBrowserIdentifierPrefixes) {
    // Matching by prefix also covers variants: a prefix "org.example.browser" accepts
    // "org.example.browser.beta".
    if (bundle_id.starts_with(prefix)) return true;
  }
  return false;
}

bool is_terminal_bundle(std::optional<std::string_view> bundle_id) {
  if (!bundle_id) return false;
  for (std::string_view known : kTerminalIdentifiers) {
    if (*bundle_id == known) return true;
  }
  // The fixed list needs an exact match; identifiers outside it are left to the desktop, which may
  // know further terminals.
  return os::desktop().workspace.is_terminal(*bundle_id);
}

std::pair<std::string, std::string> split_at_utf16_offset(std::string_view text,
                                                          std::optional<std::int64_t> offset) {
  // With no usable offset the whole text counts as standing before the split, as it does for an
  // offset past the end.
  if (!offset || *offset < 0) return {std::string(text), std::string()};
  std::int64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested at character boundaries, so a character is never cut. In "a😀b", offset 3 is reached
    // at byte 5 and gives "a😀" and "b". Offset 2 falls inside the emoji's pair, and the split
    // moves to the same place behind it.
    if (units >= *offset) return {std::string(text.substr(0, i)), std::string(text.substr(i))};
    auto [bytes, width] = character_at(text, i);
    units += width;
    i += bytes;
  }
  return {std::string(text), std::string()};
}

void enable_app_accessibility(int pid) {
  static std::mutex mutex;
  static auto* switched_on = new std::set<int>();
  {
    std::lock_guard lock(mutex);
    // The pid is recorded before the application is asked, so a second thread neither repeats the
    // work nor waits for it. An application that declines is not asked again either. The lock is
    // released before the accessibility calls, which can be slow.
    if (!switched_on->insert(pid).second) return;
  }
  os::AxElement app = os::desktop().accessibility.create_application(pid);
  if (!app) return;
  // One accepted attribute is enough for the wait at the end; when both are declined there is
  // nothing to wait for.
  bool any = false;
  for (const char* attribute :
       {os::kAxEnhancedUserInterfaceAttribute, os::kAxManualAccessibilityAttribute}) {
    const os::AxError error =
        os::desktop().accessibility.set_attribute_value(app, attribute, os::AxValue(true));
    if (error == os::kAxSuccess) {
      any = true;
      TQ_INFO(kTarget, std::string("edit tracking: ") + attribute +
                           " switched on for pid=" + std::to_string(pid));
    } else {
      TQ_DEBUG(kTarget, std::string("edit tracking: ") + attribute + " for pid=" +
                            std::to_string(pid) + " declined (" + std::to_string(error) + ")");
    }
  }
  // The application builds its tree for the newly switched-on interface meanwhile.
  if (any) os::desktop().blocking_clock.sleep(std::chrono::milliseconds(30));
}

}  // namespace tq::insertion
