/*
 * Stands in for starting programs: both entry points record the argument list, then look for a
 * scripted answer, then for a simulated macOS tool. run_process stops there and reports anything
 * else as not found, while spawn_process can go on to the host to play a sound, open a link or
 * start the program itself. Tool effects, scripts and counters share one state and one mutex,
 * which spawn_process lets go before the host starts anything, though it asks the host about its
 * abilities while holding it.
 */
#include "os/sim/processes.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "base/files.h"
#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os::sim {
namespace {}  // namespace

struct Processes::State {
  std::mutex mutex;
  std::vector<Argv> launched;
  // Keyed by argv[0] as given: a script for "open" does not answer for "/usr/bin/open".
  std::map<std::string, ScriptedProgram> scripted;
  bool host_tools = true;
  // Empty until the first mute command that parses, so a test can tell never set from set to
  // false.
  std::optional<bool> muted;
  std::vector<std::string> opened;
  int kills = 0;
  std::map<std::pair<std::string, std::string>, std::string> defaults;
};

namespace {

using ProcessesState = Processes::State;

ProcessesState& processes_state() { return world().processes().state(); }

class SimChild final : public ChildProcess {
 public:
  // `fails`: the child ends with an error at once.
  explicit SimChild(bool fails = false) : fails_(fails) {}
  void kill() override {
    ProcessesState& s = processes_state();
    std::lock_guard lock(s.mutex);
    ++s.kills;
  }
  // Calls back at once on the caller's thread, or not at all; a child that ends well never
  // reports.
  void when_failed(std::function<void()> failed) override {
    if (fails_ && failed) failed();
  }

 private:
  bool fails_;
};

std::string not_found() { return base::errno_text(ENOENT); }

bool is_open(const std::string& program) { return program == "/usr/bin/open" || program == "open"; }

bool is_sound(const Argv& argv) { return argv[0] == "/usr/bin/afplay" && argv.size() == 2; }

// What the simulated macOS tools do, whether waited for or not; none for other programs.
std::optional<ProcessOutput> run_tool(ProcessesState& s, const Argv& argv) {
  const std::string& program = argv[0];
  if (program == "/usr/bin/osascript") {
    const std::string prefix = "set volume output muted ";
    // Just this exact three-part command mutes; other scripts, or a value other than true or
    // false, exit with 1 and leave the mute as it was.
    if (argv.size() == 3 && argv[1] == "-e" && argv[2].starts_with(prefix)) {
      const std::string value = argv[2].substr(prefix.size());
      if (value == "true" || value == "false") {
        s.muted = value == "true";
        return ProcessOutput{0, ""};
      }
    }
    return ProcessOutput{1, ""};
  }
  if (is_open(program)) {
    if (argv.size() < 2) return ProcessOutput{1, ""};
    // Every argument counts as opened, options too: {"open", "-a", "X"} adds "-a" and "X".
    for (std::size_t i = 1; i < argv.size(); ++i) s.opened.push_back(argv[i]);
    return ProcessOutput{0, ""};
  }
  if (program == "defaults") {
    if (argv.size() == 4 && argv[1] == "read") {
      auto it = s.defaults.find({argv[2], argv[3]});
      if (it == s.defaults.end()) return ProcessOutput{1, ""};
      return ProcessOutput{0, it->second + "\n"};
    }
    // The type flag must be there but is not kept: {"defaults", "write", "-g", "K", "-int", "5"}
    // stores "5" under {"-g", "K"}, and a read then prints "5" and a newline.
    if (argv.size() == 6 && argv[1] == "write" && argv[4].starts_with("-")) {
      s.defaults[{argv[2], argv[3]}] = argv[5];
      return ProcessOutput{0, ""};
    }
    return ProcessOutput{1, ""};
  }
  if (program == "/usr/bin/afplay") return ProcessOutput{argv.size() == 2 ? 0 : 1, ""};
  return std::nullopt;
}

// The Linux program that does the tool's work for real, when there is one.
// The host plays sounds itself (Host::play_sound).
std::optional<Argv> host_counterpart(const Argv& argv) {
  // System Settings panes have no counterpart; web links do.
  if (is_open(argv[0]) && argv.size() == 2 && !argv[1].starts_with("x-apple.")) {
    // Without an opener on the host the link stays simulated: the caller gets no command and falls
    // back to a child that does nothing.
    if (auto opener = world().host()->url_opener()) return Argv{*opener, argv[1]};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Argv> Processes::launched() const {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  return s.launched;
}

void Processes::clear_launched() {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  s.launched.clear();
}

void Processes::script(const std::string& program, ScriptedProgram answer) {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  s.scripted[program] = std::move(answer);
}

void Processes::set_host_tools(bool on) {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  s.host_tools = on;
}

std::optional<bool> Processes::output_muted() const {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  return s.muted;
}

std::vector<std::string> Processes::opened() const {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  return s.opened;
}

int Processes::kills() const {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  return s.kills;
}

std::optional<std::string> Processes::defaults_value(const std::string& domain,
                                                     const std::string& key) const {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  auto it = s.defaults.find({domain, key});
  if (it == s.defaults.end()) return std::nullopt;
  return it->second;
}

void Processes::set_defaults_value(const std::string& domain, const std::string& key,
                                   std::optional<std::string> value) {
  ProcessesState& s = processes_state();
  std::lock_guard lock(s.mutex);
  if (value) {
    s.defaults[{domain, key}] = *value;
  } else {
    s.defaults.erase({domain, key});
  }
}

Processes::Processes() : state_(std::make_unique<ProcessesState>()) {}
Processes::~Processes() = default;

Processes& processes() { return world().processes(); }

}  // namespace tq::os::sim

namespace tq::os {

base::Result<std::unique_ptr<ChildProcess>, std::string> sim::spawn_process(const Argv& argv) {
  if (argv.empty()) return base::err(std::string("no program given"));
  std::optional<Argv> host;
  bool play = false;
  {
    auto& s = sim::processes_state();
    std::lock_guard lock(s.mutex);
    // Recorded before the program is looked up, so tries that fail to start are listed as well.
    s.launched.push_back(argv);
    if (auto it = s.scripted.find(argv[0]); it != s.scripted.end()) {
      if (!it->second.starts) return base::err(sim::not_found());
      return std::unique_ptr<ChildProcess>(
          std::make_unique<sim::SimChild>(it->second.exit_status != 0));
    }
    const bool is_tool = sim::run_tool(s, argv).has_value();
    play = s.host_tools && sim::is_sound(argv) && sim::world().host()->plays_sounds();
    // A simulated tool maps to its counterpart, if any; a program that is no tool is started as
    // given. A sound the host plays needs no command.
    if (s.host_tools && !play) host = is_tool ? sim::host_counterpart(argv) : argv;
    if (!host && !play) {
      // Nothing real to start: a tool's work is already done by run_tool, so a quiet child stands
      // for it; anything else is reported as missing.
      if (!is_tool) return base::err(sim::not_found());
      return std::unique_ptr<ChildProcess>(std::make_unique<sim::SimChild>());
    }
  }
  if (play) return sim::world().host()->play_sound(argv[1]);
  return sim::world().host()->spawn(*host);
}

base::Result<ProcessOutput, std::string> sim::run_process(const Argv& argv) {
  if (argv.empty()) return base::err(std::string("no program given"));
  auto& s = sim::processes_state();
  // Held to the end, as run_tool changes the state and nothing here goes on to the host.
  std::lock_guard lock(s.mutex);
  s.launched.push_back(argv);
  if (auto it = s.scripted.find(argv[0]); it != s.scripted.end()) {
    if (!it->second.starts) return base::err(sim::not_found());
    return ProcessOutput{it->second.exit_status, it->second.standard_output};
  }
  if (auto out = sim::run_tool(s, argv)) return *out;
  return base::err(sim::not_found());
}

}  // namespace tq::os
