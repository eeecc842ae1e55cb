#pragma once
// The simulated desktop's status bar: the status items the program created, as a model that
// tests read and whose menu items a test (or a person, through the system tray on a Linux
// desktop) chooses. Also records the program's requests to terminate.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/status_item.h"

namespace tq::os::sim {

struct StatusItemView {
  std::optional<StatusImage> image;
  std::string title;
  std::string tool_tip;
  Menu menu;
  // How many menus were set on the item, the first one included.
  int menus_set = 0;
};

class StatusBar {
 public:
  // The items alive now, oldest first.
  std::vector<StatusItemView> items() const;
  // A person chooses an item of the newest status item's menu: its target's action runs on the
  // calling thread. False when there is no such item or it has no action.
  bool choose(std::size_t index);
  bool choose_title(std::string_view title);

  // The system has no symbol images (an older system).
  void fail_symbol_images(bool fail);

  int terminations() const;

  StatusBar();
  ~StatusBar();
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

StatusBar& status_bar();

}  // namespace tq::os::sim
