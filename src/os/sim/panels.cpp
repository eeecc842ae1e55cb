// The NSPanel settings as the simulated desktop takes them: kept on its own windows, in order.

#include "os/sim/panels.h"

#include <string>

namespace tq::os::sim {

// The one way to change the private style mask from outside the record. Keeping it here means a
// change goes through the setter below, which also logs the call.
struct PanelAccess {
  static void set_style_mask(PanelRecord& record, std::uint64_t mask) { record.style_mask_ = mask; }
};

namespace {

// Null when the window is not one of the simulation's own; the callers treat that as an ordinary
// case.
PanelRecord* record_of(WindowFrame& window) { return dynamic_cast<PanelRecord*>(&window); }
const PanelRecord* record_of(const WindowFrame& window) {
  return dynamic_cast<const PanelRecord*>(&window);
}

// AppKit's style mask of a titled, closable, miniaturizable, resizable window.
constexpr std::uint64_t kDefaultStyleMask = 0x0F;

// The overloads follow the setting's type: false gives "opaque no", the int 101 gives "level 101".
std::string panel_call(const char* name, bool on) {
  return std::string(name) + (on ? " yes" : " no");
}
std::string panel_call(const char* name, std::uint64_t value) {
  return std::string(name) + " " + std::to_string(value);
}
std::string panel_call(const char* name, int value) {
  return std::string(name) + " " + std::to_string(value);
}

// The setting kept on the simulation's own window under the call's name ("opaque no").
template <auto Field, const char* Name, typename Value>
void keep(WindowFrame& window, Value value) {
  // On a window without a record the call is dropped, neither stored nor logged.
  if (PanelRecord* record = record_of(window)) {
    record->*Field = value;
    record->calls.push_back(panel_call(Name, value));
  }
}

// Named arrays because a string literal cannot be a template argument; their text is what appears
// in the record's calls.
constexpr char kSeparator[] = "separator";
constexpr char kKeyOnlyIfNeeded[] = "key only if needed";
constexpr char kOpaque[] = "opaque";
constexpr char kShadow[] = "shadow";
constexpr char kLevel[] = "level";
constexpr char kHidesOnDeactivate[] = "hides on deactivate";
constexpr char kMovable[] = "movable";
constexpr char kMovableByBackground[] = "movable by background";
constexpr char kExcludedFromWindowsMenu[] = "excluded from windows menu";
constexpr char kCollection[] = "collection";

std::uint64_t style_mask(const WindowFrame& window) {
  const PanelRecord* record = record_of(window);
  return record ? record->style_mask() : kDefaultStyleMask;
}

// A window without a record counts as a panel, in line with the default style mask it reports.
bool is_panel(const WindowFrame& window) {
  const PanelRecord* record = record_of(window);
  return !record || record->is_panel();
}

// Written apart from keep, which needs a pointer to a public member; the mask is private and is
// reached through PanelAccess.
void set_style_mask(WindowFrame& window, std::uint64_t mask) {
  if (PanelRecord* record = record_of(window)) {
    PanelAccess::set_style_mask(*record, mask);
    record->calls.push_back(panel_call("style mask", mask));
  }
}

}  // namespace

// Entries are matched to the table's members by position. The bool setters share one signature, so
// swapping two of them would still compile but store and log the wrong setting.
PanelsPart panels_part() {
  return {&style_mask,
          &set_style_mask,
          &is_panel,
          &keep<&PanelRecord::separator_style, kSeparator, int>,
          &keep<&PanelRecord::becomes_key_only_if_needed, kKeyOnlyIfNeeded, bool>,
          &keep<&PanelRecord::opaque, kOpaque, bool>,
          &keep<&PanelRecord::has_shadow, kShadow, bool>,
          &keep<&PanelRecord::level, kLevel, int>,
          &keep<&PanelRecord::hides_on_deactivate, kHidesOnDeactivate, bool>,
          &keep<&PanelRecord::movable, kMovable, bool>,
          &keep<&PanelRecord::movable_by_background, kMovableByBackground, bool>,
          &keep<&PanelRecord::excluded_from_windows_menu, kExcludedFromWindowsMenu, bool>,
          &keep<&PanelRecord::collection_behavior, kCollection, std::uint64_t>};
}

}  // namespace tq::os::sim
