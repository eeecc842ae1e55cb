#pragma once
// The simulated desktop: an in-process model of what the macOS interfaces show our code. The
// world holds the program's own standing (permissions, activation, open-URL events, event-tap
// ports, the look, the preferred languages, the microphone chosen) and owns every other part of
// the desktop (applications and their Accessibility trees, the pasteboard, the keyboard, input
// sources, the keychain, ...). The Linux build of src/os answers from the current world; tests
// script it. A test stands a fresh world up for itself (`FreshWorld`), and so does the program's
// start-up for its whole run.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/app.h"
#include "os/appearance.h"
#include "os/global_hotkeys.h"
#include "os/permissions.h"
#include "os/url_scheme.h"

namespace tq::os {

class AudioInput;

class EventTapPort {
 public:
  std::atomic<bool> enabled{true};
  std::atomic<bool> valid{true};
};

}  // namespace tq::os

namespace tq::os::sim {

class Accessibility;
class BlockingClock;
class Browser;
class Bundle;
class Host;
class HotKeys;
class InputSources;
class Keyboard;
class Keychain;
class Pasteboard;
class Privacy;
class Processes;
class StatusBar;
class SyntheticEvents;
class UpdateFramework;
class Workspace;

class World {
 public:
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Accessibility& accessibility();
  BlockingClock& blocking_clock();
  Browser& browser();
  Bundle& bundle();
  HotKeys& hotkeys();
  InputSources& input_sources();
  Keyboard& keyboard();
  Keychain& keychain();
  Pasteboard& pasteboard();
  Privacy& privacy();
  Processes& processes();
  StatusBar& status_bar();
  SyntheticEvents& synthetic_events();
  UpdateFramework& update_framework();
  Workspace& workspace();

  // The machine the world runs on; a world starts with the one installed last (install_host).
  std::shared_ptr<Host> host() const;
  void set_host(std::shared_ptr<Host> host);

  // Permissions: both granted by default so the program runs on a development machine as on a
  // Mac where the user has granted them; tests revoke what they need revoked.
  void set_accessibility_trusted(bool trusted);
  bool accessibility_trusted() const;
  // Prompts the system showed (only an untrusted process sees one), and calls that asked for
  // one whatever the trust.
  int accessibility_prompts() const;
  int accessibility_prompt_requests() const;
  void set_input_monitoring_granted(bool granted);
  bool input_monitoring_granted() const;
  // Whether the key stream sees the person's keys (true at start). Off, the world is a desktop
  // whose triggers come from its own key bindings instead.
  void set_reads_person_keys(bool reads);
  bool reads_person_keys() const;
  // The triggers the desktop binds for the program (none by default), whether it offers its own
  // dialog for them, and how often that dialog was opened.
  void set_desktop_shortcuts(std::vector<DesktopShortcut> shortcuts, bool dialog);
  std::vector<DesktopShortcut> desktop_shortcuts() const;
  bool desktop_shortcuts_dialog(bool open);
  int desktop_shortcuts_dialogs() const;
  // A trigger event a binding of the desktop hands the program: false when no handler took it.
  bool deliver_bound_trigger(const BoundTriggerEvent& event);

  // The look: the appearance the user chose for the whole system (light at start), and the one
  // the program forced on its windows (none at start: they follow the system).
  void set_system_appearance(Appearance appearance);
  Appearance system_appearance() const;
  void set_app_appearance(std::optional<Appearance> appearance);
  std::optional<Appearance> app_appearance() const;

  // The preferred languages as scripted; none (at start) leaves the list to the session's own
  // locale settings.
  void set_preferred_languages(std::optional<std::vector<std::string>> languages);
  std::optional<std::vector<std::string>> scripted_preferred_languages() const;

  // The input the microphone capture uses instead of the host's microphone; none at start.
  void set_audio_input(std::shared_ptr<AudioInput> input);
  std::shared_ptr<AudioInput> selected_audio_input() const;

  ActivationPolicy activation_policy() const;
  int activations() const;
  // Between the system's Hide command and the next activation.
  bool hidden() const;

  // What the system does when the user opens talvoquorl:// URLs.
  void deliver_open_urls(std::vector<std::string> urls);

  EventTapPort* new_tap_port();

 private:
  friend void set_activation_policy(ActivationPolicy);
  friend void activate_ignoring_other_apps();
  friend void hide_app();
  friend void unhide_app();
  friend void set_open_urls_handler(OpenUrlsHandler);
  friend void set_bound_trigger_handler(BoundTriggerHandler);
  friend bool accessibility_trusted_with_prompt();
  friend class FreshWorld;
  friend World& world();

  // Only as the process's first world or a fresh one; never freed (world.cpp says why).
  World();
  ~World();
  static World* make();

  mutable std::mutex mutex_;
  bool accessibility_trusted_ = true;
  int accessibility_prompts_ = 0;
  int accessibility_prompt_requests_ = 0;
  bool input_monitoring_ = true;
  bool reads_person_keys_ = true;
  std::vector<DesktopShortcut> desktop_shortcuts_;
  bool desktop_shortcuts_dialog_ = false;
  int desktop_shortcuts_dialogs_ = 0;
  BoundTriggerHandler bound_triggers_;
  Appearance system_appearance_ = Appearance::Light;
  std::optional<Appearance> app_appearance_;
  std::optional<std::vector<std::string>> preferred_languages_;
  std::shared_ptr<AudioInput> audio_input_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  int activations_ = 0;
  bool hidden_ = false;
  OpenUrlsHandler open_urls_;
  std::deque<std::vector<std::string>> held_urls_;
  std::vector<std::unique_ptr<EventTapPort>> ports_;
  std::shared_ptr<Host> host_;

  std::unique_ptr<Accessibility> accessibility_;
  std::unique_ptr<BlockingClock> blocking_clock_;
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<Bundle> bundle_;
  std::unique_ptr<HotKeys> hotkeys_;
  std::unique_ptr<InputSources> input_sources_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Keychain> keychain_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<Privacy> privacy_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<StatusBar> status_bar_;
  std::unique_ptr<SyntheticEvents> synthetic_events_;
  std::unique_ptr<UpdateFramework> update_framework_;
  std::unique_ptr<Workspace> workspace_;
};

// The world the system calls answer from: the newest fresh world standing, else the one the
// process starts with.
World& world();

// Stands a fresh world in front of the current one for its lifetime: every part as new,
// permissions granted, nothing running. Going, it brings the previous world back. Fresh worlds
// stand and go in the reverse order of their making (a test's fixture, the program's start-up).
class FreshWorld {
 public:
  FreshWorld();
  ~FreshWorld();
  FreshWorld(const FreshWorld&) = delete;
  FreshWorld& operator=(const FreshWorld&) = delete;

  World& operator*() const { return *world_; }
  World* operator->() const { return world_; }

 private:
  World* world_;
  World* previous_;
};

}  // namespace tq::os::sim
