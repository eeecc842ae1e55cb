#pragma once
// The controller's work on timers: the account's dictionary sync every ten minutes, the capture
// blacklist once a day, the start-up checks and the update prompt that comes back after it was
// deferred.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/dictionary.h"
#include "hud/controller_context.h"

namespace tq::hud {

class PeriodicJobs {
 public:
  // What the jobs ask of the rest of the controller.
  struct Links {
    // Whether the onboarding window is open (it shows the permissions itself).
    std::function<bool()> onboarding_open;
    // The tap misses the Input Monitoring permission.
    std::function<void()> input_monitoring_missing;
    std::function<void(const std::string& message)> show_toast;
    // The update prompt is shown when the updater and the controller allow it.
    std::function<void()> show_update_ready;
  };

  PeriodicJobs(const ControllerContext& ctx, Links links) : ctx_(ctx), links_(std::move(links)) {}

  // Starts every job; `notice` is what the last update left to announce.
  void start(std::optional<std::string> notice);
  // The update prompt goes away for a day.
  void defer_update();

 private:
  void check_input_monitoring();
  void announce_update(std::optional<std::string> notice);
  void periodic_sync();
  void begin_sync();
  void sync_dictionary(std::string api_origin, std::string token, std::uint64_t account_revision);
  void apply_sync(
      const base::Result<std::vector<dictionary::DictTerm>, dictionary::DictError>& listed,
      std::uint64_t account_revision);
  void blacklist_refresh_loop();
  void wait_for_deferred_update(base::WallTime deadline);

  const ControllerContext& ctx_;
  Links links_;
};

}  // namespace tq::hud
