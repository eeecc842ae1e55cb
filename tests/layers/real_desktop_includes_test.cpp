// A real desktop stands on its own: no file of src/os/x11, nor of the Linux machine's code in
// src/os/linux it stands on, includes the simulation (src/os/sim), neither itself nor through a
// header it includes. Only the development desktop's own files there build on the simulation.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_paths.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// Our own headers that `file` includes, as paths below `src`; an include that names no file of
// src/ (a system or third-party header) is left out.
std::vector<std::string> own_includes(const fs::path& src, const fs::path& file) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, include_line) && fs::is_regular_file(src / match[1].str()))
      out.push_back(match[1].str());
  }
  return out;
}

// For every file of src/<desktop>/, the first chain of includes that reaches a file of
// src/<forbidden>/, as "src/os/x11/a.cpp → os/linux/b.h → os/sim/c.h".
// The files named in `left_out` (by their names in src/<desktop>/) are not looked at.
std::vector<std::string> includes_reaching(const fs::path& src, const std::string& desktop,
                                           const std::string& forbidden,
                                           const std::set<std::string>& left_out = {}) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src / desktop)) {
    const auto ext = entry.path().extension();
    if (left_out.contains(fs::relative(entry.path(), src / desktop).generic_string())) continue;
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::string prefix = forbidden + "/";
  std::vector<std::string> problems;
  for (const auto& file : files) {
    // A breadth-first walk, each header once, remembering how it was reached.
    std::map<std::string, std::string> reached_from;
    std::vector<std::string> todo = own_includes(src, file);
    for (const auto& header : todo) reached_from.emplace(header, "");
    std::optional<std::string> found;
    for (std::size_t i = 0; i < todo.size() && !found; ++i) {
      if (todo[i].starts_with(prefix)) {
        found = todo[i];
        break;
      }
      for (const auto& next : own_includes(src, src / todo[i])) {
        if (reached_from.emplace(next, todo[i]).second) todo.push_back(next);
      }
    }
    if (!found) continue;
    std::vector<std::string> chain;
    for (std::string at = *found; !at.empty(); at = reached_from[at]) chain.push_back(at);
    std::string text = "src/" + fs::relative(file, src).generic_string();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) text += " → " + *it;
    problems.push_back(text);
  }
  return problems;
}

TEST(RealDesktopIncludes, NoFileOfTheX11DesktopIncludesTheSimulation) {
  for (const auto& problem : includes_reaching(fs::path(TQ_SOURCE_DIR) / "src", "os/x11", "os/sim"))
    ADD_FAILURE() << problem << ": the real desktop includes the simulation";
}

// The development desktop's files in src/os/linux, which build on the simulation: its start, its
// window, its keys and its answers to the control channel, the simulation's host on the machine,
// and the speech fixture, which plays through the simulation's scripted microphone (it builds no
// simulated world: the real desktop's harness plays it too).
const std::set<std::string> kDevelopmentDesktopFiles = {
    "dev_desktop.h", "dev_desktop.cpp",      "dev_window.h",           "dev_window.cpp",
    "dev_keys.h",    "dev_keys.cpp",         "dev_commands.cpp",       "host.h",
    "host.cpp",      "fixture_microphone.h", "fixture_microphone.cpp",
};

TEST(RealDesktopIncludes, NoFileOfTheLinuxMachineIncludesTheSimulation) {
  const fs::path src = fs::path(TQ_SOURCE_DIR) / "src";
  for (const auto& name : kDevelopmentDesktopFiles) {
    EXPECT_TRUE(fs::is_regular_file(src / "os/linux" / name))
        << name << " is gone: the list of the development desktop's files is out of date";
  }
  for (const auto& problem : includes_reaching(src, "os/linux", "os/sim", kDevelopmentDesktopFiles))
    ADD_FAILURE() << problem << ": the Linux machine's code the real desktop uses includes the "
                  << "simulation";
}

// The Wayland desktop and the portals' parts it takes are real desktops' files as the X11 one's
// are.
TEST(RealDesktopIncludes, NoFileOfTheWaylandDesktopOrThePortalsIncludesTheSimulation) {
  for (const char* desktop : {"os/wayland", "os/portal"}) {
    for (const auto& problem :
         includes_reaching(fs::path(TQ_SOURCE_DIR) / "src", desktop, "os/sim"))
      ADD_FAILURE() << problem << ": a real desktop includes the simulation";
  }
}

// The answers several desktops share (src/os/common) belong to none of them: nothing of them
// reaches a desktop's own files.
TEST(RealDesktopIncludes, TheSharedAnswersIncludeNoDesktop) {
  for (const char* desktop : {"os/sim", "os/x11", "os/linux"}) {
    for (const auto& problem :
         includes_reaching(fs::path(TQ_SOURCE_DIR) / "src", "os/common", desktop))
      ADD_FAILURE() << problem << ": a shared answer includes a desktop";
  }
}

// The check itself, on a small tree: a direct include and one through a header of another
// folder are named with their chain; a desktop that includes only its own files and the
// system's passes.
TEST(RealDesktopIncludes, ACheckOfASmallTreeNamesTheChainOfIncludes) {
  const fs::path root =
      fs::temp_directory_path() / ("tq-real-desktop-includes-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  };
  write("os/sim/world.h", "#pragma once\n");
  write("os/linux/host.h", "#pragma once\n#include <vector>\n#include \"os/sim/world.h\"\n");
  write("os/linux/clean.h", "#pragma once\n");
  write("os/real/direct.cpp", "#include \"os/sim/world.h\"\n");
  write("os/real/through.cpp", "  #  include \"os/real/own.h\"\n");
  write("os/real/own.h",
        "#pragma once\n#include \"os/linux/clean.h\"\n#include \"os/linux/host.h\"\n");
  write("os/real/clean.cpp",
        "#include <string>\n#include \"os/linux/clean.h\"\n#include \"gone.h\"\n");
  EXPECT_EQ(includes_reaching(root, "os/real", "os/sim"),
            (std::vector<std::string>{
                "src/os/real/direct.cpp → os/sim/world.h",
                "src/os/real/own.h → os/linux/host.h → os/sim/world.h",
                "src/os/real/through.cpp → os/real/own.h → os/linux/host.h → os/sim/world.h"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq::test
