#include "hud/hud_view.h"

// The controller's start, its dispatcher, the hot keys, the capsule's hide and reveal for its
// owner, the error feedback, the capsule's buttons and the sign-out.

#include <chrono>
#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "i18n/i18n.h"
#include "system/hotkey.h"

namespace tq::hud {

using namespace detail;

void HudView::construct(CommandReceiver commands) {
  ctx_.life = weak_from_this();
  // The capsule window: it follows the system appearance in Auto mode, casts no shadow, and once
  // made becomes a panel that clicks go through.
  const bool native_window = ctx_.capsule->has_native_window();
  ctx_.capsule->watch_appearance(
      [config = ctx_.config, surface = std::weak_ptr<CapsuleWindow>(ctx_.capsule)] {
        auto s = surface.lock();
        if (s && config.borrow()->appearance_mode == config::AppearanceMode::Auto) {
          TQ_INFO(kTarget, "theme: the system's appearance changed → following it");
          s->follow_system_appearance();
        }
      });
  ctx_.capsule->disable_shadow();
  if (native_window) {
    // On the next turn, once the toolkit has finished making the window; the capsule then
    // starts click-through.
    ctx_.app.main.post([surface = std::weak_ptr<CapsuleWindow>(ctx_.capsule)] {
      if (auto s = surface.lock()) {
        s->apply_panel_surgery();
        s->set_ignores_mouse(true);
      }
    });
  }

  // The microphone's levels reach the capsule through a channel of their own.
  auto [level_tx, level_rx] = base::make_channel<audio::LevelSample>();
  levels_ = std::move(level_rx);

  // An update that becomes ready shows in the capsule; the notice the last update left is
  // announced once the pumps run.
  ctx_.updater->observe([w = weak()] {
    if (auto self = w.lock()) self->feedback_.show_update_ready();
  });
  std::optional<std::string> notice = ctx_.updater->take_activation_notice();

  // Commands and levels are delivered on the main thread; then the periodic jobs start.
  commands_ = std::move(commands);
  commands_.subscribe(ctx_.app.main, [w = weak()](AppCommand command) {
    if (auto self = w.lock()) self->handle_event(command);
    // The mark the start-up benchmark waits for: the program is up and answering commands.
    static bool first_turn = true;
    if (std::exchange(first_turn, false)) TQ_DEBUG(kTarget, "command pump: first turn");
  });
  levels_.subscribe(ctx_.app.main, [w = weak()](audio::LevelSample sample) {
    if (auto self = w.lock()) self->take_.on_level(sample);
  });
  jobs_.start(std::move(notice));

  // The starting state: whether Accessibility is trusted, and the phase's and capsule's clocks.
  take_.begin(std::move(level_tx));
  capsule_.begin(native_window);
}

DispatchInputs HudView::dispatch_inputs() const {
  return DispatchInputs{
      take_.busy(),           slot().retry_attempt().has_value(), take_.pending_start(),
      feedback_.card_shown(), feedback_.has_copy_text(),          learning_.tracker().has_value()};
}

void HudView::handle_event(const AppCommand& command) {
  switch (dispatch(dispatch_inputs(), command.tag)) {
    case Action::Ignore:
      return;
    case Action::StartDictation:
      take_.start(TakeKind::Dictation);
      return;
    case Action::StartCorrection:
      take_.start(TakeKind::Correction);
      return;
    case Action::StartTranslation:
      take_.start(TakeKind::Translate);
      return;
    case Action::StopTake:
      take_.stop();
      return;
    case Action::DropRetryOwner:
      retry_.drop_owner(*slot().retry_attempt());
      return;
    case Action::AbandonPreflight:
      take_.drop_pending_start();
      return;
    case Action::CancelTake:
      cancel_take();
      return;
    case Action::DismissCard:
      feedback_.reset_transient();
      return;
    case Action::CopyAndDismiss:
      feedback_.copy_and_dismiss();
      return;
    case Action::OpenMain:
      windows_.open(WindowKind::Main);
      return;
    case Action::RetryEntry:
      feedback_.reset_transient();
      feedback_.close_toast();
      retry_.retry(command.history_id);
      return;
    case Action::OpenHistory:
      feedback_.reset_transient();
      windows_.open(WindowKind::Main);
      if (auto main = windows_.main_view()) main->show_history();
      return;
    case Action::OpenSettings:
      windows_.open(WindowKind::Settings);
      return;
    case Action::OpenOnboarding:
      windows_.open(WindowKind::Onboarding);
      return;
    case Action::OpenLogin:
      windows_.open(WindowKind::Login);
      return;
    case Action::CheckUpdates:
      ctx_.updater->request_check();
      windows_.open(WindowKind::Settings);
      if (auto settings = windows_.settings_view()) settings->show_about_tab();
      return;
    case Action::DeferUpdate:
      jobs_.defer_update();
      return;
    case Action::RestartUpdate:
      ctx_.updater->request_restart();
      return;
    case Action::ShowTapCard:
      show_feedback(feedback::FeedbackKind::Tap);
      return;
    case Action::TrackKey:
      learning_.key_typed(command.ordinary_key);
      return;
    case Action::ShowPlaybackSilent:
      feedback_.show_toast(i18n::text("toast.playback_silent"));
      return;
  }
}

void HudView::write_held_rows() {
  take_.write_live_take();
  retry_.write_held_now();
  // The process ends without the store's own end: what memory alone still holds is said now.
  if (auto history = ctx_.history.try_borrow_mut()) (*history)->say_losses();
}

void HudView::cancel_take() {
  if (auto attempt = slot().retry_attempt(); take_.busy() != BusyState::Inserting && attempt) {
    retry_.drop_owner(*attempt);
    return;
  }
  take_.cancel(false);
}

void HudView::rearm_hotkeys() {
  if (!ctx_.hotkeys) return;
  HotkeyState keys = hotkey_rule({feedback_.card_shown(), take_.busy(),
                                  slot().retry_attempt().has_value(), take_.pending_start()});
  ctx_.hotkeys->set_cancel_enabled(keys.cancel);
  ctx_.hotkeys->set_copy_enabled(keys.copy);
}

void ControllerContext::refresh_token(std::function<void(const auth::RefreshOutcome&)> done) const {
  off_main([account = app.account,
            api = config::Config::effective_api_url()] { return account->refresh(api); },
           std::move(done));
}

void HudView::sign_out() {
  take_.teardown();
  ctx_.app.account->apply_sign_out();
  windows_.open(WindowKind::Login);
}

// The update prompt may show once nothing is left on the capsule.
void HudView::set_capsule_visible() {
  feedback_.hide_hint();
  take_.settle_busy();
  rearm_hotkeys();
  if (!capsule_.leave()) feedback_.show_update_ready();
}

void HudView::reveal_capsule() {
  feedback_.close_update_prompt();
  feedback_.take_pending_card();
  const recovery::TakeSlot& owner = slot();
  std::optional<PhaseKey> key;
  if (owner.live_take()) key = PhaseKey{kKeyLive, *owner.live_take()};
  if (owner.retry_attempt()) key = PhaseKey{kKeyRetry, *owner.retry_attempt()};
  capsule_.reveal(key);
}

void HudView::show_feedback(feedback::FeedbackKind kind, std::optional<std::int64_t> entry,
                            std::optional<std::string> detail) {
  using feedback::FeedbackKind;
  const bool take_saved = (kind == FeedbackKind::Timeout || kind == FeedbackKind::Disconnect ||
                           kind == FeedbackKind::Server) &&
                          entry.has_value();
  feedback::CardSpec spec = feedback::card_spec(kind, entry, std::move(detail));
  if (!slot().is_empty()) {
    feedback_.show_card(spec, Placement::CardAbove);
    return;
  }
  std::optional<std::int64_t> retry = feedback::retry_entry_of(spec);
  feedback_.keep_pending_card(std::move(spec));
  feedback_.close_update_prompt();
  capsule_.show_error_face(feedback::face_label(), retry);
  if (take_saved) feedback_.show_toast(i18n::text("toast.take_saved"));
}

void HudView::on_capsule_event(const CapsuleEvent& event) {
  if (capsule_.key() != event.key) return;
  const PhaseKey key = event.key;
  switch (event.kind) {
    case CapsuleEvent::Kind::Confirm: {
      // As a second trigger press would: only while this take records and is not yet stopping.
      // A click painted during the tail but delivered after processing began would otherwise
      // stop the take a second time.
      if (key.kind == kKeyLive && take_.records(key.number)) take_.stop();
      return;
    }
    case CapsuleEvent::Kind::Cancel:
      if (key.kind == kKeyLive && slot().holds_live(key.number)) {
        take_.cancel(false);
      } else if (key.kind == kKeyRetry && slot().holds_retry(key.number) &&
                 take_.busy() != BusyState::Inserting) {
        retry_.drop_owner(key.number);
      }
      return;
    case CapsuleEvent::Kind::ErrorDetails: {
      if (key.kind != kKeyErrorFace) return;
      std::optional<feedback::CardSpec> card = feedback_.take_pending_card();
      if (!card) return;
      feedback_.show_card(*card, Placement::CardOnAnchor);
      if (take_.busy() == BusyState::Idle) set_capsule_visible();
      return;
    }
    case CapsuleEvent::Kind::ErrorRetry:
      if (key.kind != kKeyErrorFace) return;
      feedback_.take_pending_card();
      retry_.retry(event.entry);
      return;
    case CapsuleEvent::Kind::UndoCancel:
      if (key.kind != kKeyCancelled) return;
      retry_.retry(event.entry);
      return;
  }
}

}  // namespace tq::hud
