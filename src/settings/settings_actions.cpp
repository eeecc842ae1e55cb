/*
 * Changes the shared config and saves it, then passes the change on to the platform, the tap or a
 * hook where a setting reaches further. The recorder, the binding check and the sign-in share
 * another pattern: their result comes back later on the executor, through a callback that holds
 * only a weak_ptr to self_. Their destructors reset self_ first, so a late result finds no object
 * to touch. Starting one again first lets go of the earlier receiver or wait. A token of 0 means
 * there is nothing to cancel.
 */
#include "settings/settings_actions.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "settings/program_labels.h"
#include "system/bound_trigger.h"
#include "system/menu_bar.h"
#include "system/platform.h"

namespace tq::settings {

namespace {

// The reference points into `c`, so it must not be kept past the borrow that `c` came from.
config::KeySet& trigger_field(config::Config& c, TriggerKind kind) {
  switch (kind) {
    case TriggerKind::Correction:
      return c.correction_trigger;
    case TriggerKind::Translation:
      return c.translation_trigger;
    case TriggerKind::Dictation:
      break;
  }
  return c.trigger;
}

// A sign-in's task that outlives its flow, held from here until its wait has delivered or was
// dropped (when the function that owns this goes). Held by a cycle through itself instead, a
// wait still pending when the program ends would be owned by nothing, and taken for a leak.
class HeldBeyondFlow {
 public:
  explicit HeldBeyondFlow(std::shared_ptr<void> task) : task_(task.get()) {
    std::lock_guard lock(mutex());
    all().push_back(std::move(task));
  }
  ~HeldBeyondFlow() {
    std::shared_ptr<void> task;  // let go of once the list is whole again
    // Locals are destroyed in reverse order: the mutex is released first and `task` goes after it,
    // so a Task's destructor never runs under the lock.
    std::lock_guard lock(mutex());
    auto& held = all();
    auto it =
        std::find_if(held.begin(), held.end(), [&](const auto& t) { return t.get() == task_; });
    if (it == held.end()) return;
    task = std::move(*it);
    held.erase(it);
  }
  HeldBeyondFlow(const HeldBeyondFlow&) = delete;
  HeldBeyondFlow& operator=(const HeldBeyondFlow&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::shared_ptr<void>>& all() {
    // Never deleted, so static destruction at exit does not destroy tasks still held; the static
    // pointer keeps them reachable.
    static auto* held = new std::vector<std::shared_ptr<void>>();
    return *held;
  }
  // Used only to find the entry by address, never dereferenced.
  const void* task_;
};

}  // namespace

config::KeySet default_trigger(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::Correction:
      return config::KeySet::from_codes({54, 61});
    case TriggerKind::Translation:
      return config::KeySet::from_codes({61});
    case TriggerKind::Dictation:
      break;
  }
  return config::KeySet::from_codes({54});
}

// --- Settings --------------------------------------------------------------------------------

SettingsActions::SettingsActions(base::Shared<config::Config> config,
                                 std::shared_ptr<platform::TapHandle> tap, SettingsHooks hooks)
    : config_(std::move(config)), tap_(std::move(tap)), hooks_(std::move(hooks)) {}

void SettingsActions::set_theme(const std::string& id) {
  config::AppearanceMode mode;
  {
    // The block ends the write borrow before save() borrows the config again; `mode` is copied out
    // for the hook.
    auto c = config_.borrow_mut();
    c->theme = id;
    mode = c->appearance_mode;
  }
  config_.borrow()->save();
  if (hooks_.apply_theme) hooks_.apply_theme(id, mode);
}

void SettingsActions::set_appearance_mode(config::AppearanceMode mode) {
  config_.borrow_mut()->appearance_mode = mode;
  std::string id;
  {
    auto c = config_.borrow();
    c->save();
    id = c->theme;
  }
  if (hooks_.apply_theme) hooks_.apply_theme(id, mode);
}

void SettingsActions::set_language(const std::string& code) {
  config_.borrow_mut()->ui_language = code;
  config_.borrow()->save();
  // The language is put in force before the menus and titles are made again in it, and the redraw
  // comes last, when they have their new texts. The read borrow is a temporary that lasts until
  // the hook returns.
  if (hooks_.apply_language) hooks_.apply_language(code, *config_.borrow());
  if (hooks_.rebuild_menus) hooks_.rebuild_menus();
  platform::relocalize_menu_bar();
  if (hooks_.relabel_windows) hooks_.relabel_windows();
  refresh_all_windows();
}

void SettingsActions::set_cleanup_style(const std::string& style) {
  config_.borrow_mut()->cleanup_style = style;
  config_.borrow()->save();
}

void SettingsActions::set_translation_target(const std::string& code) {
  config_.borrow_mut()->translation_target_lang = code;
  config_.borrow()->save();
}

void SettingsActions::set_hold_to_talk(bool on) {
  bool changed = false;
  {
    auto c = config_.borrow_mut();
    // Only a real change clears the hint's count and redraws. Setting true when it is already true
    // leaves a count of 3 at 3, yet still saves and applies the triggers.
    if (c->hold_to_talk != on) {
      c->hold_to_talk = on;
      c->recording_hint_count = 0;
      changed = true;
    }
  }
  config_.borrow()->save();
  apply_triggers();
  // Home's hint says how the key is used: held, or tapped twice.
  if (changed) refresh_all_windows();
}

void SettingsActions::set_play_sounds(bool on) {
  config_.borrow_mut()->play_sounds = on;
  config_.borrow()->save();
}

void SettingsActions::set_mute_while_recording(bool on) {
  config_.borrow_mut()->mute_while_recording = on;
  config_.borrow()->save();
}

void SettingsActions::set_receipt_enabled(bool on) {
  config_.borrow_mut()->quorl_receipt_enabled = on;
  config_.borrow()->save();
}

void SettingsActions::set_launch_at_login(bool on) {
  config_.borrow_mut()->launch_at_login = on;
  config_.borrow()->save();
  platform::set_launch_at_login(on);
}

void SettingsActions::set_trigger(TriggerKind kind, const config::KeySet& keys) {
  // The borrow is a temporary that lives to the end of this statement, so the key set is copied in
  // while it is held and save() runs after it.
  trigger_field(*config_.borrow_mut(), kind) = keys;
  config_.borrow()->save();
  apply_triggers();
}

void SettingsActions::reset_trigger(TriggerKind kind) { set_trigger(kind, default_trigger(kind)); }

void SettingsActions::apply_triggers() {
  bool uses_fn = false;
  {
    auto c = config_.borrow();
    uses_fn = c->trigger.contains_fn() || c->correction_trigger.contains_fn() ||
              c->translation_trigger.contains_fn();
    // Without a tap the status menu still gets its labels; the tap takes the new triggers only
    // through this call.
    if (tap_) {
      tap_->update_config(
          {c->trigger, c->correction_trigger, c->translation_trigger, c->hold_to_talk});
    }
    relabel_status_menu(*c);
  }
  // Called with false too, so that the platform also hears when the last shortcut using Fn is
  // gone.
  platform::ensure_fn_emoji_suppressed(uses_fn);
}

void SettingsActions::restart_app() const {
  if (hooks_.restart_app) hooks_.restart_app();
}

void SettingsActions::refresh_all_windows() const {
  if (hooks_.refresh_all_windows) hooks_.refresh_all_windows();
}

// --- Shortcut recording ----------------------------------------------------------------------

ShortcutRecorder::ShortcutRecorder(base::Executor& executor,
                                   std::shared_ptr<platform::TapHandle> tap)
    : executor_(executor), tap_(std::move(tap)) {}

ShortcutRecorder::~ShortcutRecorder() {
  self_.reset();
  task_.reset();
  // After a chord has arrived both recording_ and token_ are cleared, so the tap is told only
  // about a recording still open.
  if (recording_ && token_ != 0 && tap_) tap_->cancel_recording(token_);
}

void ShortcutRecorder::start(std::function<void(const config::KeySet&)> recorded) {
  cancel();
  recording_ = true;
  auto [sender, receiver] = base::make_channel<config::KeySet>();
  // Without a tap the sender is never handed over and is destroyed when start() returns. No chord
  // can then arrive, and recording() stays true until cancel().
  token_ = tap_ ? tap_->begin_recording(std::move(sender)) : 0;
  std::weak_ptr<ShortcutRecorder*> weak = self_;
  receiver.subscribe(executor_, [weak, recorded = std::move(recorded)](config::KeySet keys) {
    auto self = weak.lock();
    if (!self) return;
    ShortcutRecorder& recorder = **self;
    // The tap ended the recording itself when it sent the chord.
    recorder.recording_ = false;
    // With the token at 0, a later cancel() does not ask the tap to cancel a recording that is
    // already over. `recorded` is called without a check, so it must hold a function.
    recorder.token_ = 0;
    recorded(keys);
  });
  task_ = std::move(receiver);
}

// May be called at any time: with no receiver and a token of 0 it only sets the idle state again.
void ShortcutRecorder::cancel() {
  task_.reset();
  recording_ = false;
  if (token_ != 0 && tap_) tap_->cancel_recording(token_);
  token_ = 0;
}

// --- Binding check ---------------------------------------------------------------------------

BindingCheck::BindingCheck(base::Executor& executor) : executor_(executor) {}

BindingCheck::~BindingCheck() {
  self_.reset();
  cancel();
}

void BindingCheck::start(std::function<void()> changed) {
  cancel();
  waiting_ = true;
  received_.reset();
  auto [sender, receiver] = base::make_channel<os::BoundTriggerEvent>();
  // The event goes through a channel instead of straight to `changed`, so that the state below is
  // changed on the executor.
  token_ = platform::check_next_bound_trigger(
      [sender = std::move(sender)](const os::BoundTriggerEvent& event) {
        (void)sender.send(event);
      });
  std::weak_ptr<BindingCheck*> weak = self_;
  receiver.subscribe(executor_, [weak, changed = std::move(changed)](os::BoundTriggerEvent event) {
    auto self = weak.lock();
    if (!self) return;
    BindingCheck& check = **self;
    check.waiting_ = false;
    check.token_ = 0;
    check.received_ = event;
    changed();
  });
  task_ = std::move(receiver);
}

// Leaves received_ as it is: an event that already came stays readable until the next start()
// clears it.
void BindingCheck::cancel() {
  task_.reset();
  waiting_ = false;
  if (token_ != 0) platform::cancel_bound_trigger_check(token_);
  token_ = 0;
}

// --- Sign-in ---------------------------------------------------------------------------------

struct SignInFlow::Task {
  // Optional because the Task has to exist before its wait: the callback given to the wait already
  // captures the handle that holds the Task.
  std::optional<login::LoginWait> wait;
};

SignInFlow::SignInFlow(base::Executor& executor, base::Shared<auth::AuthState> auth,
                       base::Shared<config::Config> config, login::LoopbackOptions loopback,
                       WaitLifetime lifetime, std::function<void()> changed)
    : executor_(executor),
      auth_(std::move(auth)),
      config_(std::move(config)),
      loopback_(std::move(loopback)),
      lifetime_(lifetime),
      changed_(std::move(changed)) {}

SignInFlow::~SignInFlow() {
  self_.reset();
  // With BeyondFlow the list still holds the Task after task_ goes, so the wait runs on and its
  // callback finds no flow.
  if (lifetime_ == WaitLifetime::WithFlow && task_) task_->wait.reset();
}

void SignInFlow::start(std::function<void()> signed_in, std::function<void()> afterwards) {
  // State is reset and reported before the login begins, so the view shows waiting without the old
  // error.
  waiting_ = true;
  error_.reset();
  if (changed_) changed_();
  // The earlier wait goes first: the new attempt cancels the earlier one, and this flow must
  // not show that cancellation as a failure of its own.
  if (task_) task_->wait.reset();
  // Released only after wait.reset(): dropping a wait can drop its callback and so take the Task
  // off the held list. task_ keeps the Task alive while its own member is being destroyed.
  task_.reset();
  login::LoginAttempt attempt =
      login::begin_app_login(config::Config::effective_api_url(), auth_, loopback_);
  std::weak_ptr<SignInFlow*> weak = self_;
  // Has to come before the attempt is moved into the wait below.
  unopened_page_.follow(attempt, executor_, [weak] {
    if (auto self = weak.lock(); self && (*self)->changed_) (*self)->changed_();
  });
  auto task = std::make_shared<Task>();
  // A wait that outlives the flow keeps its task until it has delivered or is abandoned.
  std::shared_ptr<HeldBeyondFlow> held =
      lifetime_ == WaitLifetime::BeyondFlow ? std::make_shared<HeldBeyondFlow>(task) : nullptr;
  task->wait = login::wait_for_login_result(
      std::move(attempt), auth_, executor_,
      [weak, auth = auth_, config = config_, signed_in = std::move(signed_in),
       afterwards = std::move(afterwards), held](login::WaitResult result) {
        // auth and config are captured as handles of their own, so a success is applied even when
        // the flow is gone. `held` is not used in the body; capturing it ties the Task's place on
        // the list to this callback's life.
        auto self = weak.lock();
        SignInFlow* flow = self ? *self : nullptr;
        if (!result.ok()) {
          if (flow) {
            flow->waiting_ = false;
            flow->error_ = result.error();
            if (flow->changed_) flow->changed_();
          }
          // A failure runs neither `signed_in` nor `afterwards`, and without a flow it is dropped
          // unseen.
          return;
        }
        const auth::TokenResponse& response = result.value();
        login::apply_auth_success(auth, config, response.email.value_or(""), response);
        if (flow) {
          flow->waiting_ = false;
          // `signed_in` and `afterwards` belong to the callback, not the flow, so nothing after
          // this call reads the flow's members.
          if (flow->changed_) flow->changed_();
          if (signed_in) signed_in();
        }
        if (afterwards) afterwards();
      });
  task_ = std::move(task);
}

}  // namespace tq::settings
