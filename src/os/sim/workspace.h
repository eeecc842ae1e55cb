#pragma once
// The simulated desktop's running applications and screens: this process always runs; tests
// add others, pick the frontmost one and lay out screens. Without scripted screens the Linux
// desktop's primary screen (through Qt) is reported, when there is one.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "os/workspace.h"

namespace tq::os::sim {

class Workspace {
 public:
  void add_application(RunningApplication app);
  // None: no application is frontmost.
  void set_frontmost(std::optional<int> pid);

  // First the main screen's visible frame, then the others'; an empty list means no screen.
  void set_screens(std::vector<ScreenRect> visible_frames);
  // The executable's path as the program sees it; none means it cannot be told.
  void set_executable_path(std::optional<std::filesystem::path> path);

  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Workspace& workspace();

}  // namespace tq::os::sim
