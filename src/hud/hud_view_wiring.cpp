/*
 * Builds the controller in two stages and supplies the calls through which its parts reach one
 * another. The constructor makes the context and then the parts, in the order the members are
 * declared; create runs construct only once a shared_ptr owns the object. Parts that already exist
 * can be handed over directly, while a part declared later is reached through a lambda that
 * captures the controller and looks the part up when called. A part's constructor must therefore
 * store its links without calling them.
 */
#include "hud/hud_view.h"

// The controller's construction: its parts, and the named calls that wire each to the others.

#include <utility>

namespace tq::hud {

std::shared_ptr<HudView> HudView::create(
    base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
    std::shared_ptr<Dictionary> dictionary, base::Shared<auth::AuthState> auth,
    hotkey::Hotkeys* hotkeys, std::shared_ptr<KeyTap> tap, std::shared_ptr<UpdaterPort> updater,
    std::optional<CommandSender> command_sender, CommandReceiver commands,
    std::shared_ptr<CapsuleWindow> capsule, std::shared_ptr<PanelHost> panels, HudServices app) {
  // The constructor is private, so make_shared could not reach it and the object is made with a
  // plain new.
  std::shared_ptr<HudView> view(
      new HudView(std::move(config), std::move(history), std::move(dictionary), std::move(auth),
                  hotkeys, std::move(tap), std::move(updater), std::move(command_sender),
                  std::move(capsule), std::move(panels), std::move(app)));
  // This has to follow the shared_ptr's creation: until then weak_from_this yields an empty
  // pointer, and a continuation guarded by weak() would never run.
  view->construct(std::move(commands));
  return view;
}

// The parts are made before any of them runs, so each may be handed the others it calls.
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
      capsule_(ctx_, s_, capsule_links()),
      feedback_(ctx_, s_, feedback_links()),
      learning_(
          ctx_, s_,
          [this](const std::vector<std::string>& terms) { feedback_.show_learned_terms(terms); }),
      jobs_(ctx_, jobs_links()),
      take_(ctx_, s_, take_links()),
      delivery_(ctx_, s_, ResultDelivery::Links{take_, capsule_, feedback_, windows_, learning_}),
      retry_(ctx_, s_, retry_links()) {}

// The take and the retry each get their own set of these calls. Entries are matched by position
// and the first three have the same shape, so the compiler would not notice a swapped reveal and
// hide.
CoordinatorCalls HudView::coordinator_calls() {
  return CoordinatorCalls{
      [this] { reveal_capsule(); },
      [this] { set_capsule_visible(); },
      [this] { rearm_hotkeys(); },
      [this](feedback::FeedbackKind kind, std::optional<std::int64_t> entry,
             std::optional<std::string> detail) { show_feedback(kind, entry, std::move(detail)); },
  };
}

// Runs while capsule_ is being initialised, before feedback_ exists; the lambdas hold only the
// controller's address, so feedback_ is not touched until one is called.
CapsuleFaces::Links HudView::capsule_links() {
  return CapsuleFaces::Links{
      [this] { set_capsule_visible(); },
      [this] { feedback_.show_update_ready(); },
      [this] { return feedback_.take_pending_card().has_value(); },
  };
}

FeedbackPanels::Links HudView::feedback_links() {
  return FeedbackPanels::Links{
      [this] {
        // All four must hold: a take that is Idle with no capture phase still does not count as
        // free while a start is pending or its slot is not empty.
        return take_.busy() == BusyState::Idle && capsule_.phase() == CapturePhase::None &&
               !take_.pending_start() && slot().is_empty();
      },
      [this](std::uint64_t id) {
        // The id ties the question to one take: asked about take 4 once the counter has reached 5,
        // it answers false even though a recording is running.
        return s_.take_counter == id && take_.busy() == BusyState::Recording &&
               capsule_.capturing();
      },
      [this] { return take_.partial_text(); },
      [this] { rearm_hotkeys(); },
  };
}

PeriodicJobs::Links HudView::jobs_links() {
  return PeriodicJobs::Links{
      [this] { return windows_.is_open(WindowKind::Onboarding); },
      [this] { show_feedback(feedback::FeedbackKind::InputMonitoring); },
      [this](const std::string& message) { feedback_.show_toast(message); },
      [this] { feedback_.show_update_ready(); },
  };
}

// delivery_ and retry_ are declared after take_, so they are reached through lambdas; the four
// parts passed directly are already constructed.
TakeRunner::Links HudView::take_links() {
  return TakeRunner::Links{
      capsule_,
      feedback_,
      windows_,
      learning_,
      coordinator_calls(),
      [this] { sign_out(); },
      [this](std::uint64_t id, std::uint64_t revision, const net::SessionEvent::Final& final) {
        delivery_.on_final(id, revision, final);
      },
      [this] { return delivery_.last_result(); },
      [this] { retry_.forget_insert(); },
  };
}

HistoryRetry::Links HudView::retry_links() {
  return HistoryRetry::Links{
      take_, capsule_, feedback_, windows_, coordinator_calls(),
  };
}

}  // namespace tq::hud
