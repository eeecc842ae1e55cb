#pragma once
// The dictation controller: it receives every application command and hands it to its parts
// (the take, the result's delivery, the retry from the history, the capsule's faces, the panels
// around the capsule, the windows it opens, the learning from edits, the timed jobs), each given
// the shared context and the slice of the state that it alone writes, and wires them together;
// it keeps the hot keys and the sign-out. Main thread only; created once by start-up, owned by a
// shared_ptr, and every continuation runs only while it lives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth.h"
#include "account/token_step.h"
#include "base/background.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/edit_tracker.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/capsule_faces.h"
#include "hud/capsule_state.h"
#include "hud/controller_context.h"
#include "hud/controller_windows.h"
#include "hud/dispatch.h"
#include "hud/edit_learning.h"
#include "hud/feedback.h"
#include "hud/feedback_panels.h"
#include "hud/history_retry.h"
#include "hud/periodic_jobs.h"
#include "hud/ports.h"
#include "hud/result_delivery.h"
#include "hud/take_runner.h"
#include "hud/voice_trace.h"
#include "hud/windows.h"
#include "session/correction.h"
#include "session/history.h"
#include "session/level_sample.h"
#include "session/net.h"
#include "session/recovery.h"

namespace tq::hud {

// The controller's state, one slice for each of its parts, kept together so that the capsule
// view and the tests read the whole; each slice is written only by its own part.
struct HudState : TakeState,
                  CapsuleFaceState,
                  FeedbackState,
                  DeliveryState,
                  LearningState,
                  RetryState {};

class HudView : public std::enable_shared_from_this<HudView> {
 public:
  // The controller, set up in a fixed order: the capsule's shadow and panel set-up, the level
  // channel, the updater's observation and activation notice, the pumps and the periodic jobs,
  // then the initial state. `hotkeys` may be null (their registration failed); the command
  // sender is the controller's own clone of the channel's sender.
  static std::shared_ptr<HudView> create(
      base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
      std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
      hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap, std::shared_ptr<UpdaterPort> updater,
      std::optional<CommandSender> command_sender, CommandReceiver commands,
      std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels, HudServices app);

  HudView(const HudView&) = delete;
  HudView& operator=(const HudView&) = delete;

  // The dispatcher: called once for every command taken from the channel.
  void handle_event(const AppCommand& command);
  // The router of the capsule's buttons.
  void on_capsule_event(const CapsuleEvent& event);
  // The program is about to end without the controller's own end (a signal, the display's
  // loss): the history rows held for their paste's keystroke are written now, and the live
  // take's row with all it captured.
  void write_held_rows();

  const HudState& state() const { return s_; }
  const recovery::TakeSlot& slot() const { return take_.slot(); }
  bool has_session() const { return take_.has_session(); }
  bool has_recorder() const { return take_.has_recorder(); }
  const std::optional<edit_tracker::EditTracker>& edit_tracker() const {
    return learning_.tracker();
  }
  const WindowSlots& window_slots() const { return windows_.slots(); }

 private:
  HudView(base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
          std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
          hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap,
          std::shared_ptr<UpdaterPort> updater, std::optional<CommandSender> command_sender,
          std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels,
          HudServices app);
  void construct(CommandReceiver commands);
  CoordinatorCalls coordinator_calls();
  CapsuleFaces::Links capsule_links();
  FeedbackPanels::Links feedback_links();
  PeriodicJobs::Links jobs_links();
  TakeRunner::Links take_links();
  HistoryRetry::Links retry_links();

  // The facts of the state the command table reads.
  DispatchInputs dispatch_inputs() const;
  // Escape: a retry that owns the capsule gives it up, else the take is cancelled.
  void cancel_take();
  void rearm_hotkeys();
  // The capsule's hide: the hint goes, the take is no longer busy unless it inserts, the hot
  // keys follow, then the capsule fades out.
  void set_capsule_visible();
  // The reveal for the take or retry that owns the capsule.
  void reveal_capsule();
  // The error face, or the card while a take is under way.
  void show_feedback(feedback::FeedbackKind kind, std::optional<std::int64_t> entry = {},
                     std::optional<std::string> detail = {});
  void sign_out();
  std::weak_ptr<HudView> weak() { return weak_from_this(); }

  ControllerContext ctx_;
  HudState s_;
  ControllerWindows windows_{ctx_};
  CapsuleFaces capsule_;
  FeedbackPanels feedback_;
  EditLearning learning_;
  PeriodicJobs jobs_;
  TakeRunner take_;
  ResultDelivery delivery_;
  HistoryRetry retry_;

  CommandReceiver commands_;
  base::Receiver<audio::LevelSample> levels_;
};

}  // namespace tq::hud
