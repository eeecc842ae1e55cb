/*
 * Builds simulated desktops and switches between them, each with its own parts, host and scripted
 * or recorded values. The program's free functions go to world(), which makes the first one on
 * demand; a FreshWorld puts another in its place for its own lifetime. One process-wide pointer
 * names the current world, so threads share it. A world's own values are guarded by its mutex, but
 * handlers and the host's window calls run with it released, since they may ask the world again.
 * The plain Host does nothing or answers with none, false or an error.
 */
#include "os/sim/world.h"

#include "os/sim/desktop.h"

#include "base/log.h"
#include "os/audio_input.h"
#include "os/event_tap.h"
#include "os/sim/accessibility.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/host.h"
#include "os/sim/hotkeys.h"
#include "os/sim/input_sources.h"
#include "os/sim/keyboard.h"
#include "os/sim/keychain.h"
#include "os/sim/pasteboard.h"
#include "os/sim/privacy.h"
#include "os/sim/processes.h"
#include "os/sim/status_bar.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/update_framework.h"
#include "os/sim/workspace.h"

namespace tq::os::sim {
namespace {

// Guards the host that new worlds start with.
std::mutex g_hosts_mutex;
// Callers hold g_hosts_mutex. The pointer lives on the heap and is not destroyed at exit, so
// threads still running then can use it.
std::shared_ptr<Host>& installed_host() {
  static auto* host = new std::shared_ptr<Host>(std::make_shared<Host>());
  return *host;
}

std::shared_ptr<Host> current_host() {
  std::lock_guard lock(g_hosts_mutex);
  return installed_host();
}

// Worlds are never freed: a thread a test started (a detached reader, a tap thread, a child's
// reaper) may still be inside a part after its world stood down, and a signal handler may hold
// one of its tap ports. The list keeps them reachable.
std::mutex g_worlds_mutex;
std::vector<World*>& worlds() {
  static auto* all = new std::vector<World*>();
  return *all;
}

// Null until world() is first called. Release on storing and acquire on loading make a world's
// finished parts visible to the thread that picks up the pointer.
std::atomic<World*> g_current{nullptr};

}  // namespace

// Builds and lists the world without making it current; world() and FreshWorld do that.
World* World::make() {
  auto* w = new World();
  std::lock_guard lock(g_worlds_mutex);
  worlds().push_back(w);
  return w;
}

// Runs before this world is current: a part whose constructor called world() would get the earlier
// world, or re-enter the initializer that is building the first one.
World::World()
    : host_(current_host()),
      accessibility_(std::make_unique<Accessibility>()),
      blocking_clock_(std::make_unique<BlockingClock>()),
      browser_(std::make_unique<Browser>()),
      bundle_(std::make_unique<Bundle>()),
      hotkeys_(std::make_unique<HotKeys>()),
      input_sources_(std::make_unique<InputSources>()),
      keyboard_(std::make_unique<Keyboard>()),
      keychain_(std::make_unique<Keychain>()),
      pasteboard_(std::make_unique<Pasteboard>()),
      privacy_(std::make_unique<Privacy>()),
      processes_(std::make_unique<Processes>()),
      status_bar_(std::make_unique<StatusBar>()),
      synthetic_events_(std::make_unique<SyntheticEvents>()),
      update_framework_(std::make_unique<UpdateFramework>()),
      workspace_(std::make_unique<Workspace>()) {
  // Said, so that a run can be seen to build none where it answers from a real desktop.
  TQ_DEBUG("talvo_quorl_client::os", "a simulated world stands up");
}

World::~World() = default;

Accessibility& World::accessibility() { return *accessibility_; }
BlockingClock& World::blocking_clock() { return *blocking_clock_; }
Browser& World::browser() { return *browser_; }
Bundle& World::bundle() { return *bundle_; }
HotKeys& World::hotkeys() { return *hotkeys_; }
InputSources& World::input_sources() { return *input_sources_; }
Keyboard& World::keyboard() { return *keyboard_; }
Keychain& World::keychain() { return *keychain_; }
Pasteboard& World::pasteboard() { return *pasteboard_; }
Privacy& World::privacy() { return *privacy_; }
Processes& World::processes() { return *processes_; }
StatusBar& World::status_bar() { return *status_bar_; }
SyntheticEvents& World::synthetic_events() { return *synthetic_events_; }
UpdateFramework& World::update_framework() { return *update_framework_; }
Workspace& World::workspace() { return *workspace_; }

// Hands out a shared owner, so a host replaced during a call lives until that call ends. It is not
// null, because set_host() and install_host() turn a missing host into a plain Host.
std::shared_ptr<Host> World::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void World::set_host(std::shared_ptr<Host> host) {
  if (!host) host = std::make_shared<Host>();
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

World& world() {
  World* current = g_current.load(std::memory_order_acquire);
  if (current) return *current;
  // A local static is initialized once, so threads that arrive together build one first world
  // between them.
  static World* first = [] {
    World* w = World::make();
    World* none = nullptr;
    g_current.compare_exchange_strong(none, w, std::memory_order_acq_rel);
    return w;
  }();
  (void)first;
  // Read again instead of returning first, because a FreshWorld may have taken over in the
  // meantime.
  return *g_current.load(std::memory_order_acquire);
}

// make() leaves the current pointer alone, so &world() is still the world to return to; if there
// was none, that call creates it.
FreshWorld::FreshWorld() : world_(World::make()), previous_(&world()) {
  g_current.store(world_, std::memory_order_release);
}

FreshWorld::~FreshWorld() {
  // What still waits on this world ends: the hot-key stream's readers and the taps' run loops.
  world_->hotkeys().disconnect_stream();
  world_->keyboard().stop_run_loops();
  // A copy, because a failed exchange overwrites its first argument with the pointer it found. The
  // exchange fails when another world is current, and that one stays: ending an outer FreshWorld
  // before an inner one leaves the inner one current.
  World* self = world_;
  g_current.compare_exchange_strong(self, previous_, std::memory_order_acq_rel);
}

// Reaches the current world and worlds made later; other existing worlds keep the host they have.
void install_host(std::shared_ptr<Host> host) {
  if (!host) host = std::make_shared<Host>();
  {
    std::lock_guard lock(g_hosts_mutex);
    installed_host() = host;
  }
  // Called after g_hosts_mutex is released, since a first world() call builds a World, whose
  // constructor locks it through current_host().
  world().set_host(std::move(host));
}

// The lone world's answers: nothing to show, start or open.
void Host::show_status_item(std::uint64_t, const StatusItemView&) {}
void Host::remove_status_item(std::uint64_t) {}
void Host::quit() {}
void Host::hide_program_windows() {}
void Host::show_program_windows() {}
std::optional<ScreenRect> Host::primary_screen_visible_frame() { return std::nullopt; }
base::Result<std::unique_ptr<ChildProcess>, std::string> Host::spawn(const Argv&) {
  return base::err(std::string("no host to start programs on"));
}
bool Host::plays_sounds() { return false; }
base::Result<std::unique_ptr<ChildProcess>, std::string> Host::play_sound(const std::string&) {
  return base::err(std::string("no host to play sounds on"));
}
std::optional<std::string> Host::url_opener() { return std::nullopt; }
base::Result<void, std::string> Host::open_in_browser(const std::string&, BrowserFailed) {
  return base::err(std::string("no host browser"));
}
void Host::open_user_keychain() {}
keychain::Store* Host::user_keychain() { return nullptr; }
// Returns an object whose device request fails, so the caller meets an ordinary missing-device
// error and not a null pointer.
std::shared_ptr<AudioInput> Host::microphone() {
  class NoMicrophone final : public AudioInput {
   public:
    base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override {
      return base::err(std::string(NO_DEFAULT_INPUT_DEVICE));
    }
  };
  return std::make_shared<NoMicrophone>();
}

void World::set_accessibility_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  accessibility_trusted_ = trusted;
}
bool World::accessibility_trusted() const {
  std::lock_guard lock(mutex_);
  return accessibility_trusted_;
}
int World::accessibility_prompts() const {
  std::lock_guard lock(mutex_);
  return accessibility_prompts_;
}
int World::accessibility_prompt_requests() const {
  std::lock_guard lock(mutex_);
  return accessibility_prompt_requests_;
}
void World::set_input_monitoring_granted(bool granted) {
  std::lock_guard lock(mutex_);
  input_monitoring_ = granted;
}
bool World::input_monitoring_granted() const {
  std::lock_guard lock(mutex_);
  return input_monitoring_;
}
void World::set_reads_person_keys(bool reads) {
  std::lock_guard lock(mutex_);
  reads_person_keys_ = reads;
}
bool World::reads_person_keys() const {
  std::lock_guard lock(mutex_);
  return reads_person_keys_;
}
void World::set_desktop_shortcuts(std::vector<DesktopShortcut> shortcuts, bool dialog) {
  std::lock_guard lock(mutex_);
  desktop_shortcuts_ = std::move(shortcuts);
  desktop_shortcuts_dialog_ = dialog;
}
std::vector<DesktopShortcut> World::desktop_shortcuts() const {
  std::lock_guard lock(mutex_);
  return desktop_shortcuts_;
}
// Tells whether there is a dialog, and counts only requests to open one that exists. With a
// dialog, a call with false and then one with true both return true and leave the count at 1.
bool World::desktop_shortcuts_dialog(bool open) {
  std::lock_guard lock(mutex_);
  if (!desktop_shortcuts_dialog_) return false;
  if (open) ++desktop_shortcuts_dialogs_;
  return true;
}
int World::desktop_shortcuts_dialogs() const {
  std::lock_guard lock(mutex_);
  return desktop_shortcuts_dialogs_;
}
// The handler is copied under the lock and run without it, so it may replace itself or query the
// world. Without a handler the answer is false.
bool World::deliver_bound_trigger(const BoundTriggerEvent& event) {
  BoundTriggerHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = bound_triggers_;
  }
  return handler && handler(event);
}
void World::set_system_appearance(Appearance appearance) {
  std::lock_guard lock(mutex_);
  system_appearance_ = appearance;
}
Appearance World::system_appearance() const {
  std::lock_guard lock(mutex_);
  return system_appearance_;
}
void World::set_app_appearance(std::optional<Appearance> appearance) {
  std::lock_guard lock(mutex_);
  app_appearance_ = appearance;
}
std::optional<Appearance> World::app_appearance() const {
  std::lock_guard lock(mutex_);
  return app_appearance_;
}
void World::set_preferred_languages(std::optional<std::vector<std::string>> languages) {
  std::lock_guard lock(mutex_);
  preferred_languages_ = std::move(languages);
}
std::optional<std::vector<std::string>> World::scripted_preferred_languages() const {
  std::lock_guard lock(mutex_);
  return preferred_languages_;
}
void World::set_audio_input(std::shared_ptr<AudioInput> input) {
  std::lock_guard lock(mutex_);
  audio_input_ = std::move(input);
}
std::shared_ptr<AudioInput> World::selected_audio_input() const {
  std::lock_guard lock(mutex_);
  return audio_input_;
}
ActivationPolicy World::activation_policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}
int World::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}
bool World::hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

// A batch that arrives while no handler is set is held whole until set_open_urls_handler()
// delivers it.
void World::deliver_open_urls(std::vector<std::string> urls) {
  OpenUrlsHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!open_urls_) {
      held_urls_.push_back(std::move(urls));
      return;
    }
    handler = open_urls_;
  }
  handler(std::move(urls));
}

// Each port is allocated on its own, so its address holds when the list grows. The world owns it;
// callers must not delete the pointer.
EventTapPort* World::new_tap_port() {
  std::lock_guard lock(mutex_);
  ports_.push_back(std::make_unique<EventTapPort>());
  return ports_.back().get();
}

}  // namespace tq::os::sim

namespace tq::os {

using sim::world;

// own_application() in the workspace reports this policy for the process.
void sim::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(world().mutex_);
  world().policy_ = policy;
}

// Counts even when nothing was hidden. The lock ends first because unhide_app() takes it itself.
void sim::activate_ignoring_other_apps() {
  {
    std::lock_guard lock(world().mutex_);
    ++world().activations_;
  }
  sim::unhide_app();
}

// The windows themselves are the desktop's, outside the lock: hiding and showing them runs
// their event handlers, which may ask the desktop again.
void sim::hide_app() {
  {
    std::lock_guard lock(world().mutex_);
    world().hidden_ = true;
  }
  world().host()->hide_program_windows();
}

// Asks the host only when the program was hidden, so a second call in a row does nothing.
// hide_app() has no such check and asks the host each time.
void sim::unhide_app() {
  {
    std::lock_guard lock(world().mutex_);
    if (!world().hidden_) return;
    world().hidden_ = false;
  }
  world().host()->show_program_windows();
}

bool sim::app_hidden() { return world().hidden(); }

// An empty handler turns holding back on and leaves the batches already held in place.
void sim::set_open_urls_handler(OpenUrlsHandler handler) {
  std::deque<std::vector<std::string>> held;
  {
    std::lock_guard lock(world().mutex_);
    world().open_urls_ = handler;
    // Swapped out in the same locked step that sets the handler, so no batch is left behind or
    // delivered twice. Batches stay separate: holding {a} and then {b, c} gives two calls, in that
    // order.
    if (handler) held.swap(world().held_urls_);
  }
  for (auto& batch : held) handler(std::move(batch));
}

void sim::deliver_open_urls(std::vector<std::string> urls) {
  world().deliver_open_urls(std::move(urls));
}

void sim::set_bound_trigger_handler(BoundTriggerHandler handler) {
  std::lock_guard lock(world().mutex_);
  world().bound_triggers_ = std::move(handler);
}

bool sim::reads_person_keys() { return world().reads_person_keys(); }

std::vector<DesktopShortcut> sim::desktop_shortcuts() { return world().desktop_shortcuts(); }

bool sim::desktop_shortcuts_dialog(bool open) { return world().desktop_shortcuts_dialog(open); }

void sim::record_activation_policy(ActivationPolicy policy) { sim::set_activation_policy(policy); }

// Stores a flag without taking a lock and ignores null. A port of a world that stood down can
// still be written, as worlds are never freed.
void sim::event_tap_disable(EventTapPort* port) noexcept {
  if (port) port->enabled.store(false);
}

void sim::event_tap_invalidate(EventTapPort* port) noexcept {
  if (port) port->valid.store(false);
}

}  // namespace tq::os
