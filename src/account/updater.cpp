/*
 * Runs the desktop update framework and keeps the interface informed of its progress. The
 * framework calls the delegate, which sends events through a channel; the event loop applies them
 * to the coordinator on the main executor and schedules one deferred run of the observers. User
 * actions go the other way, from check and restart into the framework's controller or the stored
 * installation block. Without a production bundle, or when the framework fails to start, the
 * updater still exists and can be observed, but checks do nothing.
 */
#include "account/updater.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/utf8.h"
#include "core/status_menu.h"
#include "os/desktop.h"

namespace tq::updater {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::updater";
constexpr double kCheckIntervalSeconds = 7200.0;
constexpr std::chrono::seconds kPromptDeferral{86'400};

// Compares before adding, because a sum past the clock's maximum would overflow; such a time
// yields none. The rearranged test relies on a duration that is not negative.
std::optional<base::WallTime> checked_add(base::WallTime t, std::chrono::seconds d) {
  if (t > base::WallTime::max() - d) return std::nullopt;
  return t + d;
}

}  // namespace

// Ids start at 1 and are not reused, so 0 can mark a subscription that holds nothing. Observers
// sit behind shared pointers so that a copy of the list keeps a callable alive even if it cancels
// itself while running.
struct Subscription::List {
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> entries;

  bool contains(std::uint64_t id) const {
    return std::any_of(entries.begin(), entries.end(),
                       [id](const auto& entry) { return entry.first == id; });
  }
};

// The moved-from handle ends with no list and id 0, so its destructor cannot remove the observer
// that now belongs to this one.
Subscription::Subscription(Subscription&& other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The observer held so far is removed first; otherwise it would stay registered with no handle
    // left to cancel it.
    cancel();
    list_ = std::move(other.list_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() { cancel(); }

// Forgets the entry without removing it: the observer then stays registered for as long as the
// list lives.
void Subscription::detach() {
  list_.reset();
  id_ = 0;
}

void Subscription::cancel() {
  // The handle does not keep the list alive, so a subscription may outlive its updater; there is
  // then nothing to erase.
  if (auto list = list_.lock()) {
    std::erase_if(list->entries, [this](const auto& entry) { return entry.first == id_; });
  }
  detach();
}

// The object the framework reports to. Its callbacks only send events; the event loop applies
// them later, each in a turn of its own, so the framework never re-enters the updater.
class Updater::Delegate final : public os::UpdaterDelegate {
 public:
  explicit Delegate(base::Sender<UpdaterEvent> events) : events_(std::move(events)) {}

  void did_find_valid_update(const os::UpdateItem& item) override {
    events_.send(UpdaterEvent::found(display_version_string(item)));
  }
  void did_not_find_update() override {
    not_found_reported = true;
    events_.send(UpdaterEvent::not_found(shown()));
  }
  void will_download_update() override { events_.send(UpdaterEvent::will_download()); }
  void will_extract_update() override { events_.send(UpdaterEvent::will_extract()); }
  bool will_install_update_on_quit(const os::UpdateItem& item,
                                   os::InstallBlock immediate_install) override {
    // The block is replaced before the event is sent, so it is in place when the phase becomes
    // Ready. An empty block leaves none stored, and restart then reports the update as
    // unavailable.
    installation_block.reset();
    if (immediate_install) installation_block = std::move(immediate_install);
    events_.send(UpdaterEvent::ready_to_install(display_version_string(item)));
    return true;
  }
  void did_abort_with_error(const std::string& localized_description) override {
    // The framework follows its report that nothing was found with an abort; that outcome was
    // already reported.
    if (not_found_reported) {
      // The flag is used up by one abort; a second abort in the same cycle would be reported as an
      // error.
      not_found_reported = false;
      return;
    }
    events_.send(UpdaterEvent::error(localized_description, shown()));
  }
  // Events already queued are not affected, since the shown flag was worked out when they were
  // sent.
  void did_finish_update_cycle() override {
    user_initiated = false;
    installing = false;
    not_found_reported = false;
  }

  std::optional<os::InstallBlock> installation_block;
  bool user_initiated = false;
  bool installing = false;
  bool not_found_reported = false;

 private:
  // Outcomes of the framework's own scheduled checks are not shown; those of a check the user
  // started, or of an installation the user started, are.
  bool shown() const { return user_initiated || installing; }

  base::Sender<UpdaterEvent> events_;
};

// Present only while updates run. Members are released controller first.
struct Updater::Framework {
  // Declared first so that it is destroyed last, after the controller and delegate created against
  // it; keep this member order.
  std::unique_ptr<os::UpdateFrameworkBundle> bundle;
  std::shared_ptr<Delegate> delegate;
  std::unique_ptr<os::StandardUpdaterController> controller;
};

std::string_view production_bundle_identifier() { return TQ_BUNDLE_IDENTIFIER; }

bool production_updates_enabled(const std::optional<std::string>& bundle_identifier,
                                const std::optional<std::filesystem::path>& application_path) {
  return bundle_identifier && *bundle_identifier == production_bundle_identifier() &&
         application_path && os::desktop().update_framework.present(*application_path);
}

std::string display_version_string(const os::UpdateItem& item) { return item.display_version; }

Updater::Updater(base::Executor& main, UpdateCoordinator coordinator,
                 std::unique_ptr<Framework> framework)
    : main_(main),
      coordinator_(std::move(coordinator)),
      framework_(std::move(framework)),
      observers_(std::make_shared<Subscription::List>()) {}

Updater::~Updater() = default;

std::shared_ptr<Updater> Updater::create(base::Executor& main) {
  std::optional<std::filesystem::path> app_path;
  if (auto path = os::desktop().bundle.application_path();
      path && path.value().extension() == ".app") {
    app_path = path.value();
  }
  std::optional<std::string> bundle_identifier = os::desktop().bundle.identifier();
  UpdateActivationReceiptStore receipts = UpdateActivationReceiptStore::at_default_location();
  const bool enabled = production_updates_enabled(bundle_identifier, app_path);

  std::optional<std::string> notice;
  if (enabled) {
    // Taken only when updates are enabled, so a development build does not consume the notice. A
    // read error costs the notice but does not stop the updater.
    if (auto taken = receipts.take_activated(running_version()); taken) {
      notice = std::move(taken).value();
    } else {
      TQ_WARN(kTarget, "read update activation receipt: " + taken.error());
    }
  }

  auto channel = base::make_channel<UpdaterEvent>();
  base::Sender<UpdaterEvent> events = std::move(channel.first);
  base::Receiver<UpdaterEvent> receiver = std::move(channel.second);

  std::unique_ptr<Framework> framework;
  if (enabled) {
    if (auto started = start_framework(main, *app_path, events); started) {
      framework = std::move(started).value();
    } else {
      TQ_ERROR(kTarget, "starting the update framework's updater failed: " + started.error());
    }
  }

  std::shared_ptr<Updater> updater(new Updater(
      main, UpdateCoordinator(std::move(receipts), std::move(notice)), std::move(framework)));
  // Lets deferred notifications find the updater without keeping it alive.
  updater->self_ = updater;

  // The loop keeps the updater alive for as long as the delegate can still report; it ends at
  // its first wait when nobody holds the sender.
  struct EventLoop {
    base::Receiver<UpdaterEvent> events;
    std::shared_ptr<Updater> updater;
  };
  auto loop = std::make_shared<EventLoop>(EventLoop{std::move(receiver), updater});
  loop->events.subscribe(
      main, [loop](UpdaterEvent event) { loop->updater->apply_event(event); },
      [loop] {
        // The receiver moves to a local first, so that once this returns the loop object holds
        // neither it nor the updater, and the two no longer keep each other alive.
        base::Receiver<UpdaterEvent> closing = std::move(loop->events);
        loop->updater.reset();
      });
  // `events` was moved into the delegate if the framework started; otherwise it goes here.
  { auto dropped = std::move(events); }
  return updater;
}

base::Result<std::unique_ptr<Updater::Framework>, std::string> Updater::start_framework(
    base::Executor& main, const std::filesystem::path& app_path,
    base::Sender<UpdaterEvent>& events) {
  if (!main.on_executor_thread()) {
    return base::err(std::string("the update framework must be started on the main thread"));
  }
  std::filesystem::path path = os::update_framework_path(app_path);
  if (!base::utf8::is_valid(path.native())) {
    return base::err(std::string("the update framework's path is not valid UTF-8"));
  }
  auto bundle = os::desktop().update_framework.open_bundle(path);
  if (!bundle) return base::err(std::string("cannot open the embedded update framework"));
  if (auto loaded = bundle->load(); !loaded) return base::err(loaded.error());
  // The sender is moved only after the checks above have passed. On an earlier return the caller
  // still holds it, and dropping it there closes the channel and ends the event loop.
  auto delegate = std::make_shared<Delegate>(std::move(events));
  auto controller = bundle->create_standard_updater_controller(delegate);
  {
    std::shared_ptr<os::FrameworkUpdater> updater = controller->updater();
    updater->set_automatically_checks_for_updates(true);
    updater->set_automatically_downloads_updates(true);
    updater->set_update_check_interval(kCheckIntervalSeconds);
  }
  auto framework = std::make_unique<Framework>();
  framework->bundle = std::move(bundle);
  framework->delegate = std::move(delegate);
  framework->controller = std::move(controller);
  return framework;
}

// Observers are notified even when the event left the phase as it was.
void Updater::apply_event(const UpdaterEvent& event) {
  coordinator_.apply_event(event);
  notify();
}

void Updater::check() {
  if (!framework_) return;
  // A check starts from Idle, UpToDate, Available or Failed. In the phases listed here one is
  // already under way or a prepared update is waiting, and a new check would overwrite that phase.
  switch (coordinator_.phase.tag) {
    case PhaseTag::Checking:
    case PhaseTag::Downloading:
    case PhaseTag::Extracting:
    case PhaseTag::Ready:
    case PhaseTag::FailedWithPrepared:
      return;
    default:
      break;
  }
  coordinator_.phase = UpdatePhase::checking();
  // Both flags are set before the framework is called, as it may report during the call. A
  // leftover not-found mark would swallow this check's own error, and user_initiated makes its
  // outcome shown.
  framework_->delegate->not_found_reported = false;
  framework_->delegate->user_initiated = true;
  framework_->controller->updater()->check_for_updates_in_background();
  notify();
}

void Updater::restart() {
  if (!coordinator_.prepared_version) return;
  // The record is written before the installation starts. If that fails, nothing is installed and
  // the phase carries the error, with the version still prepared for another try.
  if (auto recorded =
          coordinator_.receipts.record(running_version(), *coordinator_.prepared_version);
      !recorded) {
    coordinator_.phase = UpdatePhase::failed_with_prepared(recorded.error());
    notify();
    return;
  }
  if (framework_ && framework_->delegate->installation_block) {
    // A copy, so that a report during the installation can still store a new block.
    os::InstallBlock block = *framework_->delegate->installation_block;
    // Makes an error during the installation count as shown, since the user asked for it.
    framework_->delegate->installing = true;
    block();
    return;
  }
  coordinator_.phase = UpdatePhase::failed_with_prepared("prepared update is unavailable");
  notify();
}

void Updater::defer_prompt() {
  const PhaseTag tag = coordinator_.phase.tag;
  if (tag == PhaseTag::Ready || tag == PhaseTag::FailedWithPrepared) {
    // Puts the prompt off by 86,400 seconds, one day: deferred at noon, it may return at noon
    // tomorrow. In other phases the stored time stays as it is.
    coordinator_.deferred_until = checked_add(main_.wall_now(), kPromptDeferral);
  }
  notify();
}

std::optional<std::string> Updater::take_activation_notice() {
  // Empties the stored notice as it is returned, so a second call gets none.
  return std::exchange(coordinator_.activation_notice, std::nullopt);
}

Subscription Updater::observe(Observer observer) {
  const std::uint64_t id = observers_->next_id++;
  observers_->entries.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
  // The caller must keep the returned handle, because destroying it cancels the observer unless it
  // was detached.
  return Subscription(observers_, id);
}

// Requests made before the deferred run are merged: three changes in one turn lead to one run,
// which sees the last state. If the updater is gone by then, nothing runs.
void Updater::notify() {
  if (notify_pending_) return;
  notify_pending_ = true;
  main_.defer([weak = self_] {
    if (auto self = weak.lock()) self->run_observers();
  });
}

void Updater::run_observers() {
  // Cleared before the observers run, so a change made by one of them schedules another run
  // instead of being lost.
  notify_pending_ = false;
  // Iterating over a copy lets observers subscribe or cancel during the run; one added now is
  // first called in the next run.
  auto snapshot = observers_->entries;
  for (auto& [id, observer] : snapshot) {
    // An observer may cancel a later one.
    if (observers_->contains(id)) (*observer)(*this);
  }
}

void updater_menu_observer(Updater& updater) {
  status_menu::update_update_state(menu_update_state(updater.phase()));
}

// Does not call the observer at once; the menu is first set at the next notification.
Subscription register_updater_menu_observer(Updater& updater) {
  return updater.observe(updater_menu_observer);
}

}  // namespace tq::updater
