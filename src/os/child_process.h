#pragma once
// Child processes, always started from an argument list and never through a shell, so no
// argument is ever read as shell syntax: command-line tools such as the sound player, the
// scripting host, "open" and "defaults".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tq::os {

using Argv = std::vector<std::string>;

// A started child. Dropping the handle neither waits for nor stops the child.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Stops the child when it still runs.
  virtual void kill() = 0;
  // `failed` hears, once and on any thread, that the child could not do its work: it ended with
  // an error (a sound player: every player it handed over to did), also when that happened
  // before this call. A child that ends well, or that `kill` stopped, never calls it; nor does a
  // child that cannot tell (the default).
  virtual void when_failed(std::function<void()> failed) { (void)failed; }
};

struct ProcessOutput {
  // The exit status; -1 when the child ended by a signal.
  int exit_status = 0;
  std::string standard_output;
};

// Child processes, the sound player and the URL opener among them.
struct ProcessesPart {
  // argv[0] is the program: a path, or a name looked up on the search path. Fails with the
  // system's reason when the child cannot be started.
  base::Result<std::unique_ptr<ChildProcess>, std::string> (*spawn)(const Argv& argv);
  // Starts the child and waits for it, keeping what it writes to its standard output.
  base::Result<ProcessOutput, std::string> (*run)(const Argv& argv);
};

}  // namespace tq::os
