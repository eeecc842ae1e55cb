#pragma once
// The application updater, one per process on the main thread: starts the update framework in
// the bundle, turns its reports into the phase that the controller, the settings window and the
// status-bar menu observe, and offers the check, the postponed prompt and the restart.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/update_state.h"
#include "base/channel.h"
#include "base/executor.h"
#include "base/result.h"
#include "os/update_framework.h"

namespace tq::updater {

class Updater;
using Observer = std::function<void(Updater&)>;

// Keeps one observer registered for as long as it lives (or, once detached, for as long as the
// updater lives).
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  void detach();

 private:
  friend class Updater;
  struct List;
  Subscription(std::weak_ptr<List> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
  void cancel();

  std::weak_ptr<List> list_;
  std::uint64_t id_ = 0;
};

// A build setting; only the production build updates itself.
std::string_view production_bundle_identifier();

// True only for the production bundle identifier, with an application path whose bundle carries
// the update framework folder.
bool production_updates_enabled(const std::optional<std::string>& bundle_identifier,
                                const std::optional<std::filesystem::path>& application_path);

std::string display_version_string(const os::UpdateItem& item);

class Updater {
 public:
  // Main thread, once, at start-up. Never fails: every failure leaves updates disabled. Reads the
  // activation record (when updates are enabled), starts the framework and the loop that applies
  // its reports on `main`, which must outlive the updater.
  static std::shared_ptr<Updater> create(base::Executor& main);

  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Whether the framework runs; a disabled updater never leaves Idle.
  bool enabled() const { return framework_ != nullptr; }
  const UpdatePhase& phase() const { return coordinator_.phase; }
  const std::optional<std::string>& prepared_version() const {
    return coordinator_.prepared_version;
  }
  const std::optional<base::WallTime>& deferred_until() const {
    return coordinator_.deferred_until;
  }

  // Starts a background check whose outcome is shown. Does nothing (and notifies nobody) when
  // disabled, or in Checking, Downloading, Extracting, Ready and FailedWithPrepared.
  void check();
  // Writes the activation record and runs the framework's install block, which hands the
  // installation over (the phase stays). A failed record write, or no block, gives
  // FailedWithPrepared. Does nothing without a prepared version.
  void restart();

  // The dictation controller's operations.
  void request_check() { check(); }
  void request_restart() { restart(); }
  // In Ready and FailedWithPrepared the prompt waits 86,400 seconds from now (no deferral when
  // that time cannot be represented); every phase notifies.
  void defer_prompt();
  // The version the last update activated, once; no notification.
  std::optional<std::string> take_activation_notice();

  // Observers run after the change that notified them, once for all changes of one turn; never
  // at registration.
  [[nodiscard]] Subscription observe(Observer observer);

 private:
  class Delegate;
  struct Framework;

  Updater(base::Executor& main, UpdateCoordinator coordinator,
          std::unique_ptr<Framework> framework);
  // Takes `events` for the delegate once the framework has loaded.
  static base::Result<std::unique_ptr<Framework>, std::string> start_framework(
      base::Executor& main, const std::filesystem::path& app_path,
      base::Sender<UpdaterEvent>& events);
  void apply_event(const UpdaterEvent& event);
  void notify();
  void run_observers();

  base::Executor& main_;
  UpdateCoordinator coordinator_;
  std::unique_ptr<Framework> framework_;
  std::shared_ptr<Subscription::List> observers_;
  bool notify_pending_ = false;
  std::weak_ptr<Updater> self_;
};

// Mirrors the phase into the status-bar menu's update state.
void updater_menu_observer(Updater& updater);
// What start-up registers; the menu itself is installed with state 0.
[[nodiscard]] Subscription register_updater_menu_observer(Updater& updater);

}  // namespace tq::updater
