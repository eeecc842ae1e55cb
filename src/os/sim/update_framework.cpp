/*
 * Plays an updater framework on the simulated desktop: the program opens a bundle, loads it and
 * creates a controller, while a test scripts failures and sends the framework's reports. Both
 * sides meet in one State per world, guarded by its mutex and reached through the current world.
 * What the program asks for is counted or logged there, and reports go to the delegate of the
 * newest controller. Delegates are called with the mutex free, because they may call straight back
 * in here.
 */
#include "os/sim/update_framework.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

namespace tq::os::sim {
namespace {

// Carries no data; only its lifetime counts. An install block owns one, so the weak references in
// State tell whether a copy of that block is still alive.
struct BlockToken {};

}  // namespace

// The mutex guards every other field and is not recursive, so code holding it must not call a
// function here that locks it again.
struct UpdateFramework::State {
  std::mutex mutex;
  std::optional<std::string> bundle_identifier;
  // Unset: the running executable's path.
  std::optional<std::optional<std::filesystem::path>> application_path;
  bool fail_open = false;
  std::optional<std::string> fail_load;
  int bundles_loaded = 0;
  int controllers_created = 0;
  std::vector<std::string> updater_calls;
  int background_checks = 0;
  std::vector<std::string> installs_run;
  std::vector<std::weak_ptr<const BlockToken>> blocks;
  // The newest controller's delegate; a controller holds its delegate weakly.
  std::shared_ptr<std::weak_ptr<UpdaterDelegate>> newest;
};

namespace {

using UpdaterState = UpdateFramework::State;

UpdaterState& updater_state() { return world().update_framework().state(); }

// Returns an owner, so the delegate stays alive through a report even if the program drops it
// meanwhile. Null when no controller is registered or the delegate is gone.
std::shared_ptr<UpdaterDelegate> newest_delegate() {
  UpdaterState& s = updater_state();
  std::lock_guard lock(s.mutex);
  if (!s.newest) return nullptr;
  return s.newest->lock();
}

void record_call(std::string call) {
  UpdaterState& s = updater_state();
  std::lock_guard lock(s.mutex);
  s.updater_calls.push_back(std::move(call));
}

class SimUpdater final : public FrameworkUpdater {
 public:
  void set_automatically_checks_for_updates(bool on) override {
    record_call(std::string("automatically_checks_for_updates=") + (on ? "true" : "false"));
  }
  void set_automatically_downloads_updates(bool on) override {
    record_call(std::string("automatically_downloads_updates=") + (on ? "true" : "false"));
  }
  // Default stream formatting keeps six significant digits: 7200 is logged as 7200, but 1234567 as
  // 1.23457e+06.
  void set_update_check_interval(double seconds) override {
    std::ostringstream call;
    call << "update_check_interval=" << seconds;
    record_call(call.str());
  }
  // Counted on its own and not entered in updater_calls.
  void check_for_updates_in_background() override {
    UpdaterState& s = updater_state();
    std::lock_guard lock(s.mutex);
    ++s.background_checks;
  }
};

class SimController final : public StandardUpdaterController {
 public:
  // The weak reference sits in a shared box that also serves as this controller's identity:
  // State::newest points to the same box until a later controller replaces it.
  explicit SimController(std::weak_ptr<UpdaterDelegate> delegate)
      : delegate_(std::make_shared<std::weak_ptr<UpdaterDelegate>>(std::move(delegate))),
        updater_(std::make_shared<SimUpdater>()) {
    UpdaterState& s = updater_state();
    std::lock_guard lock(s.mutex);
    ++s.controllers_created;
    s.newest = delegate_;
  }
  ~SimController() override {
    UpdaterState& s = updater_state();
    std::lock_guard lock(s.mutex);
    // Only the newest controller clears the slot. If A is made and then B, destroying A leaves B's
    // box in place, and reports still reach B's delegate.
    if (s.newest == delegate_) s.newest.reset();
  }
  std::shared_ptr<FrameworkUpdater> updater() override { return updater_; }

 private:
  std::shared_ptr<std::weak_ptr<UpdaterDelegate>> delegate_;
  std::shared_ptr<SimUpdater> updater_;
};

class SimBundle final : public UpdateFrameworkBundle {
 public:
  base::Result<void, std::string> load() override {
    UpdaterState& s = updater_state();
    std::lock_guard lock(s.mutex);
    if (s.fail_load) return base::err(*s.fail_load);
    ++s.bundles_loaded;
    return {};
  }
  std::unique_ptr<StandardUpdaterController> create_standard_updater_controller(
      std::weak_ptr<UpdaterDelegate> delegate) override {
    return std::make_unique<SimController>(std::move(delegate));
  }
};

}  // namespace

// Defined here, like the destructor, because State is incomplete in the header and unique_ptr
// needs the full type to delete it.
UpdateFramework::UpdateFramework() : state_(std::make_unique<UpdaterState>()) {}
UpdateFramework::~UpdateFramework() = default;

UpdateFramework& update_framework() { return world().update_framework(); }

void UpdateFramework::set_main_bundle_identifier(std::optional<std::string> identifier) {
  std::lock_guard lock(updater_state().mutex);
  updater_state().bundle_identifier = std::move(identifier);
}

// None is stored as a set outer optional with an empty inner one, so application_path() then
// reports an error instead of falling back to the running executable.
void UpdateFramework::set_application_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(updater_state().mutex);
  updater_state().application_path = std::move(path);
}

void UpdateFramework::fail_bundle_open(bool fail) {
  std::lock_guard lock(updater_state().mutex);
  updater_state().fail_open = fail;
}

void UpdateFramework::fail_bundle_load(std::optional<std::string> localized_description) {
  std::lock_guard lock(updater_state().mutex);
  updater_state().fail_load = std::move(localized_description);
}

int UpdateFramework::bundles_loaded() const {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().bundles_loaded;
}

int UpdateFramework::controllers_created() const {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().controllers_created;
}

std::vector<std::string> UpdateFramework::updater_calls() const {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().updater_calls;
}

int UpdateFramework::background_checks() const {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().background_checks;
}

void UpdateFramework::report_found(const std::string& version) {
  if (auto d = newest_delegate()) d->did_find_valid_update(UpdateItem{version});
}

void UpdateFramework::report_not_found() {
  if (auto d = newest_delegate()) d->did_not_find_update();
}

void UpdateFramework::report_will_download() {
  if (auto d = newest_delegate()) d->will_download_update();
}

void UpdateFramework::report_will_extract() {
  if (auto d = newest_delegate()) d->will_extract_update();
}

bool UpdateFramework::report_ready_to_install(const std::string& version, bool with_install_block) {
  auto d = newest_delegate();
  if (!d) return false;
  if (!with_install_block) return d->will_install_update_on_quit(UpdateItem{version}, nullptr);
  auto token = std::make_shared<const BlockToken>();
  {
    // The lock ends before the delegate is called: it may run the block at once, and the block
    // takes the same mutex.
    std::lock_guard lock(updater_state().mutex);
    updater_state().blocks.push_back(token);
  }
  // Copies of the block share the token, which expires with the last of them. The state's address
  // is captured now, so a block run after another world became current still records in the world
  // that offered it; worlds are never freed, which keeps the pointer valid.
  InstallBlock block = [token, version, s = &updater_state()] {
    std::lock_guard lock(s->mutex);
    s->installs_run.push_back(version);
  };
  return d->will_install_update_on_quit(UpdateItem{version}, std::move(block));
}

void UpdateFramework::report_abort(const std::string& localized_description) {
  if (auto d = newest_delegate()) d->did_abort_with_error(localized_description);
}

void UpdateFramework::report_cycle_finished() {
  if (auto d = newest_delegate()) d->did_finish_update_cycle();
}

std::vector<std::string> UpdateFramework::installs_run() const {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().installs_run;
}

// Counts offers, not copies: of two offers, one kept in three copies and one dropped, the result
// is 1. Running a block does not lower the count while a copy remains.
long UpdateFramework::install_blocks_held() const {
  std::lock_guard lock(updater_state().mutex);
  long held = 0;
  for (const auto& block : updater_state().blocks) held += block.expired() ? 0 : 1;
  return held;
}

}  // namespace tq::os::sim

namespace tq::os {

using sim::updater_state;

std::optional<std::string> sim::main_bundle_identifier() {
  std::lock_guard lock(updater_state().mutex);
  return updater_state().bundle_identifier;
}

base::Result<std::filesystem::path, std::string> sim::application_path() {
  {
    std::lock_guard lock(updater_state().mutex);
    if (updater_state().application_path) {
      if (*updater_state().application_path) return **updater_state().application_path;
      return base::err(std::string("the application path is unknown"));
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::err(ec.message());
  return exe;
}

bool sim::update_framework_present(const std::filesystem::path& app_path) {
  std::error_code ec;
  return std::filesystem::is_directory(update_framework_path(app_path), ec);
}

// A scripted open failure wins before the disk is asked. Otherwise an existing directory is
// enough; its contents are not looked at, and a scripted load failure shows only in load().
std::unique_ptr<UpdateFrameworkBundle> sim::open_bundle(const std::filesystem::path& path) {
  {
    std::lock_guard lock(updater_state().mutex);
    if (updater_state().fail_open) return nullptr;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return nullptr;
  return std::make_unique<sim::SimBundle>();
}

}  // namespace tq::os
