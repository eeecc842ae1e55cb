#pragma once
// The parts of the X11 desktop, one table each, for real_desktop() to put together. No X11 or Qt
// header comes with this one.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/desktop.h"

namespace tq::os::x11 {

// The clipboard through Qt's on the main thread: CLIPBOARD is the general pasteboard, PRIMARY
// gets the dictated text too.
PasteboardPart pasteboard_part();
// On the main thread: whether the program's clipboard holds a paste that application `pid`
// (any application, for 0 or less) is yet to read. That application may be waiting in its paste
// for the main thread to answer, so the main thread must not wait for that application.
bool clipboard_read_awaited(int pid);
// XTest keys: the Mac's keys of the paste and the replacement become the chords the target
// window expects.
SyntheticEventsPart synthetic_events_part();
// The active window and its process, window class and name.
WorkspacePart workspace_part();
// The application element, its focused window and title; no focused element.
AccessibilityPart accessibility_part();

// Real child processes (os/linux/host_process.h); the macOS tools through their counterparts
// here (the sound players for afplay, xdg-open for a link), the others none.
ProcessesPart processes_part();
// The user's browser through xdg-open (os/linux/xdg_open.h).
BrowserPart browser_part();
// The Secret Service once one answers, else a keychain in memory for the run.
KeychainPart keychain_part();
// ALSA's default input, or the input chosen instead; ALSA asks no one, so the permission is
// granted.
MicrophonePart microphone_part();
// Hiding by the taskbar's rule (os/linux/program_windows.h), the links handed to the program, its
// end through Qt's event loop, and the appearance it forces on its windows.
ApplicationPart application_part();
// Hands a batch of links to the program, as the system's open-URL event would: to the handler,
// or held, in order, until one is set.
void deliver_open_urls(std::vector<std::string> urls);
// The activation policy the activation part has just put in place, kept by the application
// object; regular until one is.
void record_activation_policy(ActivationPolicy policy);
ActivationPolicy activation_policy();
// No update framework: updates stay disabled.
UpdateFrameworkPart update_framework_part();
// The key stream and the hot keys from the display's XInput 2 keys (os/x11/keys.cpp): a tap sees
// every key the person presses anywhere on the display, and a hot key is grabbed from the other
// applications while the program holds it. The display is listened to from the first tap or
// hot-key manager on.
KeyStreamPart key_stream_part();
HotKeysPart hot_keys_part();
// No switch: the display's keyboard layout, an ordinary one, is the current source.
InputSourcesPart input_sources_part();
// The status item as an icon in the system tray; the tray's waveform for the "waveform" symbol.
StatusItemsPart status_items_part();

// The desktop's colour scheme: the Settings portal's, else GNOME's, else light; a change while
// the program runs reaches its windows as a theme change.
AppearancePart appearance_part();
// The machine's monotonic clock: the blocking reads are bounded and measured by it, and its
// sleeps really wait.
BlockingClockPart machine_clock_part();
// "Linux", os-release's VERSION_ID and the kernel's name of the machine ("x86_64").
MachinePart machine_part();
// The value of `key` in os-release text `text`, its quotes removed; empty when it has none.
std::string os_release_field(std::string_view text, std::string_view key);
// VERSION_ID of the first of `files` that can be read (the system's file before the vendor's);
// empty when none can, or when it has none.
std::string os_release_version(const std::vector<std::filesystem::path>& files);
// The keys by their names on a Linux desktop, a chord joined with " + ", and the texts of this
// desktop where the program's name a Mac's machine or its settings.
WordsPart words_part();
// Each text key that names a Mac, with the one that stands for it here (the same placeholders).
struct TextKeyPair {
  std::string_view mac;
  std::string_view here;
};
std::span<const TextKeyPair> words_text_keys();

// The active top-level window's process id and window class (WM_CLASS res_class); none when the
// display shows no active window.
struct ActiveWindow {
  int pid = 0;
  std::optional<std::string> window_class;
  std::optional<std::string> title;
  // Accessory for a window that is no application's (a desktop, dock, toolbar, menu, splash
  // screen or notification, by _NET_WM_WINDOW_TYPE).
  ActivationPolicy policy = ActivationPolicy::Regular;
};
std::optional<ActiveWindow> active_window();
// The top-level client window of process `pid` that is the active one, else its first one.
std::optional<ActiveWindow> window_of(int pid);

// The folders desktop entries are looked up in, in order: $XDG_DATA_HOME (else
// ~/.local/share), then those of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> data_dirs();
// The Name of the application's desktop entry for windows of class `window_class`: the entry
// whose StartupWMClass is the class, else the one whose file is named after the class (as it is,
// then in lower case), in the "applications" folders of `dirs`; an entry of an earlier folder
// hides one of the same id in a later folder and comes first among several for the class, and a
// hidden entry counts as none. None when no
// entry is found or it has no Name.
std::optional<std::string> desktop_entry_name(std::string_view window_class,
                                              const std::vector<std::filesystem::path>& dirs);

}  // namespace tq::os::x11
