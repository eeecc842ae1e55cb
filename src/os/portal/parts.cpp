// The portals' parts: the Mac's Command-V becomes the paste chord the window in front expects
// (the terminal table's), typed by the kernel's key codes, which the desktop reads through the
// person's own layout as it reads a keyboard's; Shift-Left and Delete become Shift+Left and
// BackSpace.

#include "os/portal/parts.h"

#include <mutex>

#include "base/log.h"
#include "os/x11/terminals.h"

namespace tq::os::portal {
namespace {

constexpr std::string_view kLog = "talvo_quorl_client::portal";

constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacLeft = 123;
constexpr std::uint16_t kMacDelete = 51;

// The kernel's key codes (linux/input-event-codes.h).
constexpr int kKeyLeftCtrl = 29;
constexpr int kKeyLeftShift = 42;
constexpr int kKeyV = 47;
constexpr int kKeyInsert = 110;
constexpr int kKeyLeft = 105;
constexpr int kKeyBackspace = 14;

struct State {
  std::mutex mutex;
  std::optional<std::string> (*front)() = nullptr;
  void (*chord_posted)() = nullptr;
  PermissionsPart base{};
  SettingsPanesPart panes{};
  void (*set_program)(BoundTriggerHandler) = nullptr;
  BoundTriggerHandler handler;
  // The keys the last key-down pressed, released in reverse by its key-up.
  std::vector<int> held;
};

State& state() {
  static auto* s = new State();
  return *s;
}

struct PortalSource final : EventSourceImpl {};

std::vector<int> chord_for(const KeyEvent& event) {
  switch (event.keycode) {
    case kMacV: {
      const auto front = state().front ? state().front() : std::nullopt;
      switch (x11::paste_chord_for(front)) {
        case x11::PasteChord::Control:
          return {kKeyLeftCtrl, kKeyV};
        case x11::PasteChord::ControlShift:
          return {kKeyLeftCtrl, kKeyLeftShift, kKeyV};
        case x11::PasteChord::ShiftInsert:
          return {kKeyLeftShift, kKeyInsert};
      }
      return {};
    }
    case kMacLeft:
      if (event.flags & kFlagShift) return {kKeyLeftShift, kKeyLeft};
      return {kKeyLeft};
    case kMacDelete:
      return {kKeyBackspace};
    default:
      return {};
  }
}

std::optional<EventSource> create_source() {
  if (keys_unavailable()) return std::nullopt;
  return EventSource(std::make_shared<PortalSource>());
}

std::optional<KeyEvent> create_event(const EventSource& source, std::uint16_t keycode,
                                     bool key_down) {
  if (!source) return std::nullopt;
  KeyEvent event;
  event.type = key_down ? kEventKeyDown : kEventKeyUp;
  event.keycode = keycode;
  return event;
}

std::optional<std::string> cannot_post(const KeyEvent& event) {
  if (auto why = keys_unavailable()) return why;
  if (event.type == kEventKeyDown && chord_for(event).empty()) return "no key for it here";
  return std::nullopt;
}

bool person_modifiers_down() { return false; }

void release_held_locked(State& s) {
  for (auto code = s.held.rbegin(); code != s.held.rend(); ++code) (void)notify_key(*code, false);
  s.held.clear();
}

void post(const KeyEvent& event) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (event.type == kEventKeyDown) {
    release_held_locked(s);
    const auto chord = chord_for(event);
    if (chord.empty()) return;
    set_chord_held(true);
    if (event.keycode == kMacV && s.chord_posted) s.chord_posted();
    for (int code : chord) {
      // Each key waits for the answer to the one before it: the frontend would otherwise let a
      // later one overtake it.
      if (auto sent = notify_key(code, true); !sent) {
        TQ_WARN(kLog, "a key did not reach the desktop", {{"error", sent.error()}});
        release_held_locked(s);
        set_chord_held(false);
        return;
      }
      s.held.push_back(code);
    }
  } else if (event.type == kEventKeyUp) {
    release_held_locked(s);
    set_chord_held(false);
  }
}

bool trusted() { return consent() == Consent::Granted; }

// Asked only by the onboarding's and Settings' buttons, never during a paste: the desktop's
// dialog takes the focus.
bool trusted_with_prompt() {
  if (trusted()) return true;
  if (consent() != Consent::Asking) start_remote_desktop();
  return false;
}

// Without the shortcuts portal the triggers are the compositor's bindings, which need no grant
// of the program's: the answer stays the base desktop's.
bool shortcuts_readable() {
  if (offered().global_shortcuts) return shortcuts_bound();
  auto f = state().base.input_monitoring_granted;
  return f && f();
}

void bind_asking() {
  if (offered().global_shortcuts) {
    bind_shortcuts(program_shortcuts(), true);
  } else if (auto f = state().base.request_input_monitoring) {
    f();
  }
}

bool applications_readable() {
  auto f = state().base.applications_readable;
  return f && f();
}

bool make_applications_readable() {
  auto f = state().base.make_applications_readable;
  return f && f();
}

std::optional<BoundTrigger> trigger_of(const std::string& id) {
  if (id == "dictation") return BoundTrigger::Dictation;
  if (id == "correction") return BoundTrigger::Correction;
  if (id == "translation") return BoundTrigger::Translation;
  return std::nullopt;
}

void shortcut_event(const std::string& id, bool press, std::uint64_t ns) {
  const auto trigger = trigger_of(id);
  if (!trigger) return;
  BoundTriggerHandler handler;
  {
    std::lock_guard lock(state().mutex);
    handler = state().handler;
  }
  if (handler) (void)handler(BoundTriggerEvent{*trigger, press, ns});
}

void open_pane(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Accessibility:
      (void)trusted_with_prompt();
      return;
    case SettingsPane::InputMonitoring:
      bind_asking();
      return;
    case SettingsPane::Microphone:
      break;
  }
  if (state().panes.open) state().panes.open(pane);
}

}  // namespace

SyntheticEventsPart keys_part(std::optional<std::string> (*front)(), void (*chord_posted)()) {
  state().front = front;
  state().chord_posted = chord_posted;
  return {
      .source_create_hid_system_state = &create_source,
      .keyboard_event_create = &create_event,
      .post_hid = &post,
      .person_modifiers_down = &person_modifiers_down,
      .cannot_post = &cannot_post,
  };
}

PermissionsPart permissions_part(const PermissionsPart& base) {
  state().base = base;
  return {
      .accessibility_trusted = &trusted,
      .accessibility_trusted_with_prompt = &trusted_with_prompt,
      .input_monitoring_granted = &shortcuts_readable,
      .request_input_monitoring = &bind_asking,
      .applications_readable = &applications_readable,
      .make_applications_readable = &make_applications_readable,
      // What the compositor keeps back still stands: the portal's keys do not declare the program
      // to KWin, whose window management stays withheld, and the person is to hear why.
      .withheld_protocols = base.withheld_protocols ? base.withheld_protocols : &nothing_withheld,
  };
}

SettingsPanesPart settings_panes_part(const SettingsPanesPart& base) {
  state().panes = base;
  return {.open = &open_pane};
}

std::vector<DesktopShortcut> desktop_shortcuts() {
  std::vector<DesktopShortcut> out;
  for (const AssignedShortcut& s : assigned_shortcuts())
    out.push_back({s.id, s.trigger_description});
  return out;
}

bool desktop_shortcuts_dialog(bool open) {
  return open ? open_shortcuts_dialog() : shortcuts_dialog_offered();
}

std::vector<Shortcut> program_shortcuts() {
  // The program's default trigger keys: Right Super, Right Super with Right Alt, Right Alt.
  return {{"dictation", "Dictation: start and finish", "Super_R"},
          {"correction", "Correction of the last insertion", "LOGO+Alt_R"},
          {"translation", "Dictation translated", "Alt_R"}};
}

void start(const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) set_token_file(*data_dir / "remote-desktop-token");
  set_shortcut_handler(shortcut_event);
  // A person who consented before gets the session at start, outside any paste: with a kept
  // token the desktop asks nothing, without one (a portal that keeps none) it asks again now.
  if (offered().remote_desktop && (token_kept() || granted_before())) start_remote_desktop();
  if (offered().global_shortcuts) bind_shortcuts(program_shortcuts(), false);
}

void set_program_handler_setter(void (*set_program)(BoundTriggerHandler)) {
  std::lock_guard lock(state().mutex);
  state().set_program = set_program;
}

void set_bound_trigger_handler(BoundTriggerHandler handler) {
  void (*set_program)(BoundTriggerHandler) = nullptr;
  {
    std::lock_guard lock(state().mutex);
    state().handler = handler;
    set_program = state().set_program;
  }
  if (set_program) set_program(std::move(handler));
}

}  // namespace tq::os::portal
