#pragma once
// The software-update framework shipped in the application bundle's "Contents/Frameworks" and
// loaded at run time (the bundle facts the updater decides by are the bundle part's, os/bundle.h).
// How the framework finds, verifies, downloads and installs an update stays behind this header.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::os {

// The framework's bundle name inside the application's "Contents/Frameworks".
inline constexpr std::string_view kUpdateFrameworkBundleName = "TalvoQuorlUpdate.framework";

// <app>/Contents/Frameworks/<the framework's bundle name>
inline std::filesystem::path update_framework_path(const std::filesystem::path& app_path) {
  return app_path / "Contents" / "Frameworks" / std::string(kUpdateFrameworkBundleName);
}

// An update the framework offers.
struct UpdateItem {
  std::string display_version;  // the framework always supplies one
};

// Installs the prepared update at once and hands the relaunch to the framework; it takes no
// arguments. A framework may hand over an empty one.
using InstallBlock = std::function<void()>;

// What the framework reports, always on the main thread. The program implements it.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void did_find_valid_update(const UpdateItem& item) = 0;
  virtual void did_not_find_update() = 0;
  virtual void will_download_update() = 0;
  virtual void will_extract_update() = 0;
  // The update installs when the program quits, unless the delegate answers true: it then takes
  // charge of running `immediate_install` itself.
  virtual bool will_install_update_on_quit(const UpdateItem& item,
                                           InstallBlock immediate_install) = 0;
  virtual void did_abort_with_error(const std::string& localized_description) = 0;
  virtual void did_finish_update_cycle() = 0;
};

// The controller's updater: its schedule and the check it can be asked for.
class FrameworkUpdater {
 public:
  virtual ~FrameworkUpdater() = default;
  virtual void set_automatically_checks_for_updates(bool on) = 0;
  virtual void set_automatically_downloads_updates(bool on) = 0;
  virtual void set_update_check_interval(double seconds) = 0;
  // Reports only through the delegate.
  virtual void check_for_updates_in_background() = 0;
};

// The framework's standard updater controller; it runs the framework for as long as it lives.
class StandardUpdaterController {
 public:
  virtual ~StandardUpdaterController() = default;
  virtual std::shared_ptr<FrameworkUpdater> updater() = 0;
};

class UpdateFrameworkBundle {
 public:
  virtual ~UpdateFrameworkBundle() = default;
  // Loads the framework's code; the localised description of the failure otherwise. Once loaded,
  // it stays loaded for the life of the process.
  virtual base::Result<void, std::string> load() = 0;
  // After a successful load. The controller holds `delegate` weakly, as delegates are held, and
  // has no user-interface delegate.
  virtual std::unique_ptr<StandardUpdaterController> create_standard_updater_controller(
      std::weak_ptr<UpdaterDelegate> delegate) = 0;
};

// The update framework in the application bundle.
struct UpdateFrameworkPart {
  // Whether the application bundle at `app_path` carries the framework folder.
  bool (*present)(const std::filesystem::path& app_path);
  // A bundle object for the folder at `path`; none when the system cannot make one there.
  std::unique_ptr<UpdateFrameworkBundle> (*open_bundle)(const std::filesystem::path& path);
};

}  // namespace tq::os
