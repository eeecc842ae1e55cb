#pragma once
// The simulated desktop's child processes: every argument list started is recorded; the macOS
// tools answer as on a Mac ("osascript" mutes, "open" opens, "defaults" keeps its own store),
// and with host tools on the sound player and "open" start their Linux counterparts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/child_process.h"

namespace tq::os::sim {

struct ScriptedProgram {
  // False: the program cannot be started (as when it is not installed).
  bool starts = true;
  // Started and not waited for: a status other than 0 ends the child with that error at once.
  int exit_status = 0;
  std::string standard_output;
};

class Processes {
 public:
  // Every argument list started or tried, in order.
  std::vector<Argv> launched() const;
  void clear_launched();

  // From now on `program` (argv[0] exactly) answers as scripted instead of as the tool does.
  void script(const std::string& program, ScriptedProgram answer);
  // Whether unscripted programs with a Linux counterpart start it (on by default, so the
  // running program plays its sounds and opens links).
  void set_host_tools(bool on);

  // What the simulated tools did.
  std::optional<bool> output_muted() const;
  std::vector<std::string> opened() const;
  int kills() const;
  // The "defaults" store: domain "-g" is the global domain.
  std::optional<std::string> defaults_value(const std::string& domain,
                                            const std::string& key) const;
  void set_defaults_value(const std::string& domain, const std::string& key,
                          std::optional<std::string> value);

  Processes();
  ~Processes();
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Processes& processes();

}  // namespace tq::os::sim
