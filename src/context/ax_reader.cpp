/*
 * Reads text and focus details of the application in front through the accessibility interface, in
 * four entry points that each return a result or a CaptureError. The two text readers turn their
 * timeout into a deadline on the blocking clock and share walk_ax_text, a depth-first walk that
 * gathers strings into a WalkState until a character, node or depth limit stops it. Reaching a
 * budget ends a walk normally with what it has, while passing the deadline turns the whole call
 * into Timeout and drops the text. Finding the focused element goes through focused_ui_element,
 * which refuses to report this process's own elements.
 */
#include "context/ax_reader.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "os/ax_names.h"
#include "os/blocking_clock.h"
#include "os/desktop.h"
#include "os/machine.h"
#include "os/permissions.h"
#include "os/preferred_languages.h"
#include "os/workspace.h"
#include "system/platform.h"

namespace tq::context_capture {
namespace {

// Limit on the field content kept by focused_input, in characters rather than bytes; the texts
// around the caret are cut from that shortened copy.
constexpr std::size_t kFieldChars = 10'000;
// Node and depth limits for visible_text, which makes a single walk over the focused window. The
// sibling limits below are smaller because surrounding_text may start many walks in one call, each
// with a fresh node count.
constexpr std::size_t kVisibleNodes = 3'000;
constexpr int kVisibleDepth = 24;
constexpr std::size_t kSiblingNodes = 800;
constexpr int kSiblingDepth = 12;
// How many ancestors surrounding_text climbs at most before it settles for the text it has.
constexpr int kParentLevels = 12;

// An element with one of these roles counts as editable without asking whether its value can be
// set. The combo box is also in kSkippedRoles, which concerns tree walks only, so the two lists do
// not conflict.
constexpr std::string_view kEditableRoles[] = {os::kAxTextAreaRole, os::kAxComboBoxRole,
                                               os::kAxTextFieldRole, os::kAxSearchFieldRole,
                                               os::kAxSecureTextFieldRole};

// Controls and their subtrees hold no text worth sending.
constexpr std::string_view kSkippedRoles[] = {
    os::kAxMenuRole,        os::kAxImageRole,       os::kAxButtonRole,
    os::kAxSliderRole,      os::kAxToolbarRole,     os::kAxMenuBarRole,
    os::kAxMenuItemRole,    os::kAxCheckBoxRole,    os::kAxTabGroupRole,
    os::kAxComboBoxRole,    os::kAxScrollBarRole,   os::kAxMenuButtonRole,
    os::kAxRadioGroupRole,  os::kAxPopUpButtonRole, os::kAxMenuBarItemRole,
    os::kAxRadioButtonRole, os::kAxIncrementorRole, os::kAxDisclosureTriangleRole};

// Roles whose own strings a walk collects. An element with a role in neither this list nor
// kSkippedRoles adds nothing itself, but its children are still visited.
constexpr std::string_view kTextRoles[] = {os::kAxLinkRole,       os::kAxHeadingRole,
                                           os::kAxTextAreaRole,   os::kAxTextFieldRole,
                                           os::kAxStaticTextRole, os::kAxSearchFieldRole};

// Exact, case-sensitive comparison; the array reference lets N be deduced, so a list can grow
// without a separate count.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// Expects valid UTF-8. The character count is turned into a byte offset first, so the cut never
// lands inside a multi-byte character.
std::string first_chars(std::string_view valid, std::size_t n) {
  return std::string(valid.substr(0, base::utf8::offset_of_char(valid, n)));
}

std::string trim(std::string_view s) { return std::string(base::utf8::trim_white_space(s)); }

// Gives no element in three cases: the attribute cannot be read, it holds another type, or it
// holds a null element. Callers can therefore use a returned element without testing it again.
std::optional<os::AxElement> element_attribute(const os::AxElement& element,
                                               std::string_view attribute) {
  auto value = insertion::copy_ax_attribute(element, attribute);
  if (!value) return std::nullopt;
  const os::AxElement* found = value->get<os::AxElement>();
  if (!found || !*found) return std::nullopt;
  return *found;
}

// A missing or non-array attribute reads as no children, and items that are not elements, or are
// null, are left out. Indexes into the result are thus positions among the usable children.
std::vector<os::AxElement> children_of(const os::AxElement& element) {
  std::vector<os::AxElement> out;
  auto value = insertion::copy_ax_attribute(element, os::kAxChildrenAttribute);
  const os::AxValue::Array* array = value ? value->get<os::AxValue::Array>() : nullptr;
  if (!array) return out;
  for (const os::AxValue& item : *array) {
    if (const os::AxElement* child = item.get<os::AxElement>(); child && *child)
      out.push_back(*child);
  }
  return out;
}

// The instant of the deadline itself still counts as in time.
bool past(base::TimePoint deadline) { return os::desktop().blocking_clock.now() > deadline; }

// A budget of zero is reached before the first node, so such a walk collects nothing.
bool budget_reached(const WalkState& state) {
  return state.chars >= state.char_budget || state.nodes >= state.node_budget;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

// Counts characters of the parts alone; the line feeds join puts between them are not charged to a
// budget.
std::size_t chars_in(const std::vector<std::string>& parts) {
  std::size_t n = 0;
  for (const auto& p : parts) n += base::utf8::char_count(p);
  return n;
}

}  // namespace

std::string_view error_code(CaptureError error) {
  return error == CaptureError::Timeout ? "timeout" : "unavailable";
}

// call_once makes concurrent first callers wait for one description to be built. The object is
// never deleted, so it stays readable while the process shuts down. Later changes, such as a new
// preferred language, do not show up in it.
DeviceEnvironment device_environment() {
  static std::once_flag once;
  static DeviceEnvironment* environment = nullptr;
  std::call_once(
      once, [] { environment = new DeviceEnvironment(ax_reader::describe_device_environment()); });
  return *environment;
}

Capture<insertion::FocusedElement> focused_ui_element() {
  if (!os::desktop().permissions.accessibility_trusted())
    return base::err(CaptureError::Unavailable);
  ax_reader::ensure_messaging_timeout();
  auto focused = insertion::system_focused_element();
  if (!focused) return base::err(CaptureError::Unavailable);
  // An element without a process id passes this test; only a known match with our own process is
  // turned away.
  if (focused->pid && *focused->pid == os::desktop().workspace.own_pid())
    return base::err(CaptureError::Unavailable);
  return std::move(*focused);
}

// Visits the element, then its children, in depth-first order, adding to state.parts and the
// counters as it goes. Continue means the caller may go on, even if a limit cut this branch short;
// Timeout must be passed straight up. The budget is tested before the deadline, so a walk that is
// already full ends as a success even when time has run out.
WalkStep walk_ax_text(WalkState& state, const os::AxElement& element, int depth) {
  if (depth <= 0 || budget_reached(state)) return WalkStep::Continue;
  if (past(state.deadline)) return WalkStep::Timeout;
  ++state.nodes;
  const std::string role =
      insertion::ax_string_attribute(element, os::kAxRoleAttribute).value_or("");
  // Returning here leaves out the whole subtree, though the skipped element has already been
  // charged to the node budget.
  if (one_of(role, kSkippedRoles)) return WalkStep::Continue;
  if (one_of(role, kTextRoles)) {
    // At most one string is taken per element: the first of value, title and description that is
    // not blank after trimming.
    for (const char* attribute :
         {os::kAxValueAttribute, os::kAxTitleAttribute, os::kAxDescriptionAttribute}) {
      auto text = insertion::ax_string_attribute(element, attribute);
      if (!text) continue;
      std::string trimmed = trim(*text);
      if (trimmed.empty()) continue;
      // Drops a string equal to the one collected just before it. A link titled "Home" whose
      // static text child also says "Home" gives one part, and the repeat costs no characters. The
      // same string further apart is kept. A new string is added whole, so state.chars can end
      // above the budget: with 95 of 100 used, a 20-character string brings it to 115.
      if (state.parts.empty() || state.parts.back() != trimmed) {
        state.chars += base::utf8::char_count(trimmed);
        state.parts.push_back(std::move(trimmed));
      }
      break;
    }
  }
  auto children = children_of(element);
  // Starting from the last child spends the budget on the text nearest the end of the subtree,
  // which is the part closest to the focused element when this subtree lies before it.
  if (state.backwards) std::reverse(children.begin(), children.end());
  for (const os::AxElement& child : children) {
    if (budget_reached(state)) break;
    if (WalkStep step = walk_ax_text(state, child, depth - 1); step != WalkStep::Continue)
      return step;
  }
  return WalkStep::Continue;
}

// Undoes the order of a backwards walk by reversing state.parts in place, so it must be called
// once per walk; a second call would turn the parts round again.
std::string finish_walk(WalkState& state) {
  if (state.backwards) std::reverse(state.parts.begin(), state.parts.end());
  return join(state.parts);
}

// The budgets are new for this sibling, but the deadline is the caller's, so many siblings
// together cannot extend the time allowed. On a time-out nothing is appended and parts keeps what
// earlier siblings gave.
WalkStep collect_sibling_text(const os::AxElement& element, std::vector<std::string>& parts,
                              std::size_t budget, bool backwards, base::TimePoint deadline) {
  WalkState state;
  state.deadline = deadline;
  state.char_budget = budget;
  state.node_budget = kSiblingNodes;
  state.backwards = backwards;
  const WalkStep step = walk_ax_text(state, element, kSiblingDepth);
  if (step == WalkStep::Continue) {
    std::string text = finish_walk(state);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  return step;
}

}  // namespace tq::context_capture

namespace tq::ax_reader {

using context_capture::Capture;
using context_capture::CaptureError;
using context_capture::CursorTexts;
using context_capture::FocusedApp;
using context_capture::FocusedInput;
using context_capture::SurroundingText;
using context_capture::WalkState;
using context_capture::WalkStep;

// Only the lack of a frontmost external application is an error. A missing name, bundle identifier
// or window title becomes an empty string, so callers must be ready for blanks.
Capture<FocusedApp> AxReader::focused_app() {
  ensure_messaging_timeout();
  auto front = platform::frontmost_external_app();
  if (!front) return base::err(CaptureError::Unavailable);
  const auto& [bundle, pid] = *front;
  // Comes before the window title is read, since that read depends on the application answering
  // accessibility requests.
  insertion::enable_app_accessibility(pid);
  FocusedApp app;
  app.name = base::utf8::to_valid(platform::app_name_for_pid(pid).value_or(""));
  app.bundle_id = base::utf8::to_valid(bundle.value_or(""));
  app.is_browser = insertion::is_browser_bundle(app.bundle_id);
  app.window_title = insertion::focused_window_title(pid).value_or("");
  return app;
}

Capture<std::string> AxReader::visible_text(std::size_t max_chars, base::Duration timeout) {
  // Taken before the permission check and the lookups, so the time they use is deducted from the
  // walk.
  const base::TimePoint deadline = os::desktop().blocking_clock.now() + timeout;
  if (!os::desktop().permissions.accessibility_trusted())
    return base::err(CaptureError::Unavailable);
  ensure_messaging_timeout();
  os::AxElement system = os::desktop().accessibility.create_system_wide();
  if (!system) return base::err(CaptureError::Unavailable);
  auto app = context_capture::element_attribute(system, os::kAxFocusedApplicationAttribute);
  if (!app) return base::err(CaptureError::Unavailable);
  auto window = context_capture::element_attribute(*app, os::kAxFocusedWindowAttribute);
  if (!window) return base::err(CaptureError::Unavailable);
  WalkState state;
  state.deadline = deadline;
  state.char_budget = max_chars;
  state.node_budget = context_capture::kVisibleNodes;
  // A time-out discards the text gathered so far, whereas a full budget leaves it usable.
  if (context_capture::walk_ax_text(state, *window, context_capture::kVisibleDepth) !=
      WalkStep::Continue)
    return base::err(CaptureError::Timeout);
  std::string text = context_capture::finish_walk(state);
  // A window without collectable text is reported as an error, so a successful result is never an
  // empty string.
  if (text.empty()) return base::err(CaptureError::Unavailable);
  return text;
}

Capture<FocusedInput> AxReader::focused_input(bool is_browser) {
  auto focused = context_capture::focused_ui_element();
  if (!focused) return base::err(focused.error());
  const os::AxElement& element = focused.value().element;
  FocusedInput input;
  input.role = insertion::ax_string_attribute(element, os::kAxRoleAttribute).value_or("");
  if (context_capture::one_of(input.role, context_capture::kEditableRoles)) {
    input.is_editable = true;
  } else {
    // Other roles, such as custom editors, qualify when their value can be set; a failed query
    // counts as not editable.
    auto settable =
        os::desktop().accessibility.is_attribute_settable(element, os::kAxValueAttribute);
    input.is_editable = settable && settable.value();
  }
  input.subrole = insertion::ax_string_attribute(element, os::kAxSubroleAttribute).value_or("");
  input.dom_id =
      insertion::ax_string_attribute(element, os::kAxDOMIdentifierAttribute).value_or("");
  if (auto classes = insertion::copy_ax_attribute(element, os::kAxDOMClassListAttribute)) {
    if (const os::AxValue::Array* array = classes->get<os::AxValue::Array>()) {
      for (const os::AxValue& item : *array) {
        if (const std::string* name = item.get<std::string>())
          input.dom_classes.push_back(base::utf8::to_valid(*name));
      }
    }
  }
  if (auto value = insertion::ax_string_attribute(element, os::kAxValueAttribute)) {
    CursorTexts cursor;
    cursor.full_field_content = context_capture::first_chars(*value, context_capture::kFieldChars);
    const auto range = insertion::selected_text_range(element);
    // Range positions count UTF-16 units, not bytes, hence the special split. For "hello world"
    // with location 6 and length 5, the first split gives "hello " and "world"; the second works
    // on that remainder, so it takes the length alone and yields "world" with nothing after it.
    auto [before, rest] = insertion::split_at_utf16_offset(
        cursor.full_field_content,
        range ? std::optional<std::int64_t>(range->location) : std::nullopt);
    cursor.text_before_cursor = std::move(before);
    if (range) {
      auto [selection, after] = insertion::split_at_utf16_offset(rest, range->length);
      cursor.selected_text = std::move(selection);
      cursor.text_after_cursor = std::move(after);
      cursor.cursor_position = range->location;
    }
    // The element's own selected text, when not empty, replaces the one cut from the range. It can
    // also supply a selection when no range was reported, in which case cursor_position stays -1.
    if (auto selected = insertion::ax_string_attribute(element, os::kAxSelectedTextAttribute);
        selected && !selected->empty())
      cursor.selected_text = std::move(*selected);
    input.cursor = std::move(cursor);
  }
  if (is_browser) input.page_url = insertion::page_url_for_element(element);
  return input;
}

// Climbs from the focused element towards the root and, at each level, reads the siblings on both
// sides, nearest first. The element on the path is itself never walked, so the focused field's own
// text is not included. Running out of ancestors is not an error and may leave either side empty.
Capture<SurroundingText> AxReader::surrounding_text(std::size_t before_chars,
                                                    std::size_t after_chars,
                                                    base::Duration timeout) {
  const base::TimePoint deadline = os::desktop().blocking_clock.now() + timeout;
  auto focused = context_capture::focused_ui_element();
  if (!focused) return base::err(focused.error());
  std::vector<std::string> before;
  std::vector<std::string> after;
  os::AxElement current = focused.value().element;
  for (int level = 0; level < context_capture::kParentLevels; ++level) {
    if (context_capture::past(deadline)) return base::err(CaptureError::Timeout);
    auto parent = context_capture::element_attribute(current, os::kAxParentAttribute);
    if (!parent) break;
    const auto siblings = context_capture::children_of(*parent);
    auto found = std::find(siblings.begin(), siblings.end(), current);
    // If the parent does not list the current element, its sides cannot be told apart; the level
    // adds nothing and the climb goes on.
    if (found != siblings.end()) {
      const auto i = static_cast<std::size_t>(found - siblings.begin());
      // Counts down from the neighbour to the first sibling: for i = 2 it visits 1 and then 0, and
      // for i = 0 nothing.
      for (std::size_t k = i; k-- > 0;) {
        const std::size_t have = context_capture::chars_in(before);
        if (have >= before_chars) break;
        // Each sibling gets only what is left: with 100 characters wanted and 70 collected, its
        // budget is 30.
        if (context_capture::collect_sibling_text(siblings[k], before, before_chars - have, true,
                                                  deadline) != WalkStep::Continue)
          return base::err(CaptureError::Timeout);
      }
      for (std::size_t k = i + 1; k < siblings.size(); ++k) {
        const std::size_t have = context_capture::chars_in(after);
        if (have >= after_chars) break;
        if (context_capture::collect_sibling_text(siblings[k], after, after_chars - have, false,
                                                  deadline) != WalkStep::Continue)
          return base::err(CaptureError::Timeout);
      }
    }
    if (context_capture::chars_in(before) >= before_chars &&
        context_capture::chars_in(after) >= after_chars)
      break;
    current = std::move(*parent);
  }
  // Parts were added from nearest to farthest, while each part already reads forwards. Reversing
  // the list puts the farthest text first; `after` was gathered in reading order and needs no such
  // step.
  std::reverse(before.begin(), before.end());
  return SurroundingText{context_capture::join(before), context_capture::join(after)};
}

context_capture::DeviceEnvironment describe_device_environment(const KernelQuery& query) {
  context_capture::DeviceEnvironment environment;
  os::MachineDescription machine = os::desktop().machine.describe();
  environment.operating_system = std::move(machine.operating_system);
  environment.os_version = base::utf8::to_valid(machine.os_version);
  environment.architecture = std::move(machine.architecture);
  if (query) {
    if (auto version = query("kern.osproductversion")) {
      // The kernel's bytes may include the terminating NUL, which would otherwise become part of
      // the version: "14.5" followed by a NUL becomes "14.5".
      std::string text = base::utf8::to_valid(*version);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      environment.os_version = std::move(text);
    }
  }
  // The first preferred language is used; with an empty list the locale keeps its default.
  const auto languages = os::desktop().languages.preferred();
  if (!languages.empty()) environment.locale = base::utf8::to_valid(languages.front());
  return environment;
}

}  // namespace tq::ax_reader
