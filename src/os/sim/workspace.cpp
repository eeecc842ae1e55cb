/*
 * Answers which applications run, which one is in front, where the executable lies and what the
 * main screen's visible frame is, from values scripted into the current world. This process is not
 * stored among the applications; lookup() adds it. Where no path or screens were scripted, the
 * answers come from the real executable link and the world's host.
 */
#include "os/sim/workspace.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os::sim {
namespace {}  // namespace

struct Workspace::State {
  std::mutex mutex;
  std::map<int, RunningApplication> others;
  std::optional<int> frontmost;
  std::optional<std::vector<ScreenRect>> screens;
  std::optional<std::optional<std::filesystem::path>> executable;
};

namespace {

using State = Workspace::State;

State& state() { return world().workspace().state(); }

// Built afresh on each call, so a changed activation policy shows at once. This takes the world's
// lock while the caller holds the workspace's; code holding the world's lock must not ask for
// applications, or the two orders can deadlock.
RunningApplication own_application() {
  RunningApplication app;
  app.pid = ::getpid();
  app.localized_name = "Talvo Quorl";
  app.activation_policy = world().activation_policy();
  return app;
}

// The caller holds s.mutex. The own pid is checked first, so an entry added under it is never
// returned.
std::optional<RunningApplication> lookup(State& s, int pid) {
  if (pid == ::getpid()) return own_application();
  auto it = s.others.find(pid);
  if (it == s.others.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void Workspace::add_application(RunningApplication app) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.others[app.pid] = std::move(app);
}

void Workspace::set_frontmost(std::optional<int> pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.frontmost = pid;
}

// An empty list still counts as scripted: the main screen is then none, not the host's.
void Workspace::set_screens(std::vector<ScreenRect> visible_frames) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.screens = std::move(visible_frames);
}

void Workspace::set_executable_path(std::optional<std::filesystem::path> path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.executable = std::move(path);
}

Workspace::Workspace() : state_(std::make_unique<State>()) {}
Workspace::~Workspace() = default;

Workspace& workspace() { return world().workspace(); }

}  // namespace tq::os::sim

namespace tq::os {

std::optional<RunningApplication> sim::frontmost_application() {
  auto& s = sim::state();
  std::lock_guard lock(s.mutex);
  if (!s.frontmost) return std::nullopt;
  return sim::lookup(s, *s.frontmost);
}

std::optional<RunningApplication> sim::running_application(int pid) {
  auto& s = sim::state();
  std::lock_guard lock(s.mutex);
  return sim::lookup(s, pid);
}

int sim::own_pid() { return ::getpid(); }

base::Result<std::filesystem::path, std::string> sim::executable_path() {
  {
    auto& s = sim::state();
    std::lock_guard lock(s.mutex);
    if (s.executable) {
      if (*s.executable) return **s.executable;
      return base::err(std::string("the executable path is unknown"));
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::err(ec.message());
  return exe;
}

std::optional<ScreenRect> sim::main_screen_visible_frame() {
  {
    auto& s = sim::state();
    std::lock_guard lock(s.mutex);
    if (s.screens) {
      if (s.screens->empty()) return std::nullopt;
      return s.screens->front();
    }
  }
  // The host is asked with the workspace's lock released.
  return sim::world().host()->primary_screen_visible_frame();
}

}  // namespace tq::os
