#include "hud/hud_view.h"

// The controller's construction, its dispatcher and the small operations every part uses.

#include <chrono>
#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "i18n/i18n.h"
#include "system/hotkey.h"

namespace tq::hud {

using namespace detail;

std::shared_ptr<HudView> HudView::create(
    base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
    std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
    hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap, std::shared_ptr<UpdaterPort> updater,
    std::optional<CommandSender> command_sender, CommandReceiver commands,
    std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels, HudServices app) {
  std::shared_ptr<HudView> view(
      new HudView(std::move(config), std::move(history), std::move(dictionary), std::move(auth),
                  hotkeys, std::move(tap), std::move(updater), std::move(command_sender),
                  std::move(capsule), std::move(panels), std::move(app)));
  view->construct(std::move(commands));
  return view;
}

HudView::HudView(base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
                 std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
                 hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap,
                 std::shared_ptr<UpdaterPort> updater, std::optional<CommandSender> command_sender,
                 std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels,
                 HudServices app)
    : ctx_{std::move(config),
           std::move(history),
           std::move(dictionary),
           std::move(auth),
           hotkeys,
           std::move(tap),
           std::move(updater),
           std::move(command_sender),
           std::move(capsule),
           std::move(panels),
           std::move(app),
           {}},
      capsule_(ctx_, s_,
               CapsuleFaces::Links{
                   [this] { set_capsule_visible(); },
                   [this] { feedback_.show_update_ready(); },
                   [this] { return feedback_.take_pending_card().has_value(); },
               }),
      feedback_(ctx_, s_,
                FeedbackPanels::Links{
                    [this] {
                      return s_.busy == BusyState::Idle && capsule_.phase() == CapturePhase::None &&
                             !s_.preflight && slot().is_empty();
                    },
                    [this](std::uint64_t id) {
                      return s_.take_counter == id && s_.busy == BusyState::Recording &&
                             capsule_.capturing();
                    },
                    [this] { return s_.partial_text; },
                    [this] { rearm_hotkeys(); },
                }),
      learning_(
          ctx_, s_,
          [this](const std::vector<std::string>& terms) { feedback_.show_learned_terms(terms); }),
      jobs_(ctx_, PeriodicJobs::Links{
                      [this] { return windows_.is_open(WindowKind::Onboarding); },
                      [this] { show_feedback(feedback::FeedbackKind::InputMonitoring); },
                      [this](const std::string& message) { feedback_.show_toast(message); },
                      [this] { feedback_.show_update_ready(); },
                  }) {}

void HudView::construct(CommandReceiver commands) {
  ctx_.life = weak_from_this();
  // The capsule window: it follows the system appearance in Auto mode, casts no shadow, and once
  // made becomes a panel that clicks go through.
  const bool native_window = ctx_.capsule->has_native_window();
  ctx_.capsule->watch_appearance(
      [config = ctx_.config, surface = std::weak_ptr<CapsuleWindow>(ctx_.capsule)] {
        auto s = surface.lock();
        if (s && config.borrow()->appearance_mode == config::AppearanceMode::Auto) {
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
  level_sender_ = std::move(level_tx);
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
    if (auto self = w.lock()) self->on_capture_tick(sample);
  });
  jobs_.start(std::move(notice));

  // The starting state: whether Accessibility is trusted, and the phase's and capsule's clocks.
  s_.ax_trusted = ctx_.app.system->accessibility_trusted();
  capsule_.begin(native_window);
}

DispatchInputs HudView::dispatch_inputs() const {
  return DispatchInputs{s_.busy,
                        slot().retry_attempt().has_value(),
                        s_.preflight.has_value(),
                        feedback_.card_shown(),
                        feedback_.has_copy_text(),
                        learning_.tracker().has_value()};
}

void HudView::handle_event(const AppCommand& command) {
  switch (dispatch(dispatch_inputs(), command.tag)) {
    case Action::Ignore:
      return;
    case Action::StartDictation:
      start_take(TakeKind::Dictation);
      return;
    case Action::StartCorrection:
      start_take(TakeKind::Correction);
      return;
    case Action::StartTranslation:
      start_take(TakeKind::Translate);
      return;
    case Action::StopTake:
      stop_take();
      return;
    case Action::DropRetryOwner:
      drop_retry_owner(*slot().retry_attempt());
      return;
    case Action::AbandonPreflight:
      drop_pending_start();
      return;
    case Action::CancelTake:
      cancel(false);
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
      retry_entry(command.history_id);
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
  }
}

// The take's start never happens: the start checks the preflight again.
void HudView::drop_pending_start() {
  abandon_preflight(*s_.preflight);
  clear_take_mode();
  live_.intent.reset();
  s_.refresh_retried = false;
}

void HudView::drop_retry_owner(std::uint64_t attempt) {
  retries_.set_latest(recovery::TakeSlot::empty());
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  s_.busy = BusyState::Idle;
  set_capsule_visible();
}

void HudView::rearm_hotkeys() {
  if (!ctx_.hotkeys) return;
  HotkeyState keys = hotkey_rule({feedback_.card_shown(), s_.busy,
                                  slot().retry_attempt().has_value(), s_.preflight.has_value()});
  ctx_.hotkeys->set_cancel_enabled(keys.cancel);
  ctx_.hotkeys->set_copy_enabled(keys.copy);
}

bool HudView::abandon_preflight(std::uint64_t id) {
  if (s_.preflight != id) return false;
  s_.preflight.reset();
  s_.take_revision.reset();
  if (slot().holds_live(id)) retries_.set_latest(recovery::TakeSlot::empty());
  rearm_hotkeys();
  feedback_.show_update_ready();
  return true;
}

void HudView::set_busy(BusyState busy) {
  s_.busy = busy;
  rearm_hotkeys();
  feedback_.show_update_ready();
}

bool HudView::account_matches(std::optional<std::uint64_t> carried) const {
  return carried && *carried == ctx_.auth.borrow()->account_revision();
}

void ControllerContext::refresh_token(std::function<void(const auth::RefreshOutcome&)> done) const {
  off_main([account = app.account,
            api = config::Config::effective_api_url()] { return account->refresh(api); },
           std::move(done));
}

void HudView::sign_out() {
  teardown_recording();
  ctx_.app.account->apply_sign_out();
  windows_.open(WindowKind::Login);
}

std::uint64_t HudView::ms_since(base::TimePoint t) const {
  return whole_ms(ctx_.app.main.now() - t);
}

// The capsule's hide: the hint goes, the take is no longer busy unless it inserts, the hot keys
// follow, then the capsule fades out; the update prompt may show once nothing is left on it.
void HudView::set_capsule_visible() {
  feedback_.hide_hint();
  if (s_.busy != BusyState::Inserting) s_.busy = BusyState::Idle;
  rearm_hotkeys();
  if (!capsule_.leave()) feedback_.show_update_ready();
}

// The reveal for the take or retry that owns the capsule.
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
      if (key.kind == kKeyLive && slot().holds_live(key.number) &&
          s_.busy == BusyState::Recording && capsule_.capturing()) {
        stop_take();
      }
      return;
    }
    case CapsuleEvent::Kind::Cancel:
      if (key.kind == kKeyLive && slot().holds_live(key.number)) {
        cancel(false);
      } else if (key.kind == kKeyRetry && slot().holds_retry(key.number) &&
                 s_.busy != BusyState::Inserting) {
        drop_retry_owner(key.number);
      }
      return;
    case CapsuleEvent::Kind::ErrorDetails: {
      if (key.kind != kKeyErrorFace) return;
      std::optional<feedback::CardSpec> card = feedback_.take_pending_card();
      if (!card) return;
      feedback_.show_card(*card, Placement::CardOnAnchor);
      if (s_.busy == BusyState::Idle) set_capsule_visible();
      return;
    }
    case CapsuleEvent::Kind::ErrorRetry:
      if (key.kind != kKeyErrorFace) return;
      feedback_.take_pending_card();
      retry_entry(event.entry);
      return;
    case CapsuleEvent::Kind::UndoCancel:
      if (key.kind != kKeyCancelled) return;
      retry_entry(event.entry);
      return;
  }
}

}  // namespace tq::hud
