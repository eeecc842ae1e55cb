#pragma once
// The simulated desktop's application bundle. A program on Linux runs from no bundle, so by
// default there is no information file and sign-in callbacks come through the loopback
// listener; tests give the bundle a file that declares the URL scheme, or one that does not.

#include <mutex>
#include <optional>
#include <string>

namespace tq::os::sim {

class Bundle {
 public:
  // None: no readable information file.
  void set_info_plist(std::optional<std::string> bytes);
  std::optional<std::string> info_plist() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> info_plist_;
};

Bundle& bundle();

}  // namespace tq::os::sim
