#pragma once
// The simulated desktop's update framework: by default there is no bundle identifier and no
// application bundle, so updates stay disabled. Tests script its bundle, reports and prepared
// update; it never downloads or runs anything, its install block only records that it ran.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/update_framework.h"

namespace tq::os::sim {

class UpdateFramework {
 public:
  // The bundle as the program sees it. The application path defaults to the running
  // executable; none means the toolkit cannot tell.
  void set_main_bundle_identifier(std::optional<std::string> identifier);
  void set_application_path(std::optional<std::filesystem::path> path);
  void fail_bundle_open(bool fail);
  void fail_bundle_load(std::optional<std::string> localized_description);

  // What the program asked of the framework.
  int bundles_loaded() const;
  int controllers_created() const;
  // The calls on the controller's updater in order, e.g. "update_check_interval=7200".
  std::vector<std::string> updater_calls() const;
  int background_checks() const;

  // The framework's reports to the delegate of the newest controller, made on the calling
  // thread; without a controller or once its delegate is gone they reach nobody.
  void report_found(const std::string& version);
  void report_not_found();
  void report_will_download();
  void report_will_extract();
  // Offers a prepared update of `version` with a fresh install block (or, as a framework may,
  // with none); the delegate's answer (false when nobody hears it).
  bool report_ready_to_install(const std::string& version, bool with_install_block = true);
  void report_abort(const std::string& localized_description);
  void report_cycle_finished();

  // The versions whose install blocks ran, in order.
  std::vector<std::string> installs_run() const;
  // Install blocks handed out that somebody still holds.
  long install_blocks_held() const;

  UpdateFramework();
  ~UpdateFramework();
  UpdateFramework(const UpdateFramework&) = delete;
  UpdateFramework& operator=(const UpdateFramework&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

UpdateFramework& update_framework();

}  // namespace tq::os::sim
