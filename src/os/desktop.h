#pragma once
// The seam between the program and the desktop it runs on. The desktop is a set of parts, each a
// table of the desktop's functions declared once, in the part's own header of src/os/ beside the
// types it speaks in; the program calls a part through the desktop installed for the run
// (`os::desktop().pasteboard.change_count()`). A desktop is the record of all its parts, each
// given whole: one function puts it together (os::sim::simulated_desktop(),
// os::x11::real_desktop()). Start-up chooses once, before the first call, for the whole run (a
// test program's support chooses the simulation before main); a call before the choice ends the
// program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "os/accessibility.h"
#include "os/app.h"
#include "os/appearance.h"
#include "os/audio_input.h"
#include "os/blocking_clock.h"
#include "os/browser.h"
#include "os/bundle.h"
#include "os/child_process.h"
#include "os/desktop_words.h"
#include "os/fn_key.h"
#include "os/folders.h"
#include "os/global_hotkeys.h"
#include "os/input_sources.h"
#include "os/interface_font.h"
#include "os/keyboard_events.h"
#include "os/keychain.h"
#include "os/links.h"
#include "os/login_items.h"
#include "os/machine.h"
#include "os/panel.h"
#include "os/pasteboard.h"
#include "os/permissions.h"
#include "os/preferred_languages.h"
#include "os/settings_panes.h"
#include "os/sound_output.h"
#include "os/status_item.h"
#include "os/synthetic_events.h"
#include "os/update_framework.h"
#include "os/url_scheme.h"
#include "os/workspace.h"

namespace tq::os {

// Every part of a desktop; none may be left out. `answered_by` names who answers each part for
// the log ("simulated", "X11", ...), in the order of the members; `name` is the desktop's for the
// log, `kind` the one a decision asks.
struct Desktop {
  // The simulation's, an X display's, or a Wayland compositor's: one that offers the wlroots
  // protocols or is not known, KWin, or mutter (known by its remote-desktop service).
  enum class Kind { Simulated, X11, Wayland, Kwin, Mutter };
  Kind kind;
  std::string name;
  PasteboardPart pasteboard;
  SyntheticEventsPart synthetic_events;
  WorkspacePart workspace;
  AccessibilityPart accessibility;
  InputSourcesPart input_sources;
  ProcessesPart processes;
  LoginItemsPart login_items;
  StatusItemsPart status_items;
  BrowserPart browser;
  KeychainPart keychain;
  MicrophonePart microphone;
  SoundOutputPart sound_output;
  SettingsPanesPart settings_panes;
  UrlSchemePart url_scheme;
  ActivationPart activation;
  PermissionsPart permissions;
  BlockingClockPart blocking_clock;
  MachinePart machine;
  AppearancePart appearance;
  WordsPart words;
  FoldersPart folders;
  LinksPart links;
  FnKeyPart fn_key;
  BundlePart bundle;
  PanelsPart panels;
  KeyStreamPart key_stream;
  HotKeysPart hot_keys;
  ApplicationPart application;
  LanguagesPart languages;
  InterfaceFontPart interface_font;
  UpdateFrameworkPart update_framework;

  struct Answers {
    std::string pasteboard, synthetic_events, workspace, accessibility, input_sources, processes,
        login_items, status_items, browser, keychain, microphone, sound_output, settings_panes,
        url_scheme, activation, permissions, blocking_clock, machine, appearance, words, folders,
        links, fn_key, bundle, panels, key_stream, hot_keys, application, languages, interface_font,
        update_framework;
  } answered_by;
};

// The desktop every call of src/os/ answers from: the one installed; none installed is a fault
// of the program, which it does not outlive.
const Desktop& desktop();
// Whether the program's windows are on XWayland, under a Wayland compositor's window manager.
inline bool under_wayland(Desktop::Kind kind) {
  return kind == Desktop::Kind::Wayland || kind == Desktop::Kind::Kwin ||
         kind == Desktop::Kind::Mutter;
}
// Start-up, once, on the main thread before any other thread calls into src/os/. The record
// is copied and kept for the rest of the run.
void install_desktop(const Desktop& chosen);

}  // namespace tq::os
