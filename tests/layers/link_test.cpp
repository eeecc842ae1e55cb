// What the build links, read from its own record (cmake/link_graph.cmake): the libraries above
// src/os/ link the system interfaces and no desktop behind them, the program links the
// simulated and the real desktop and chooses between them at start-up, and every test suite
// runs on the simulated one.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// Target → the targets and libraries it links, its own and those it hands its users.
using LinkGraph = std::map<std::string, std::set<std::string>>;

// The desktops behind the system interfaces, which only programs may link.
const std::vector<std::string> kDesktops = {"tq_os_sim", "tq_os_desktop", "tq_os_x11",
                                            "tq_os_linux"};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) out.push_back(item);
  return out;
}

// One library of a CMake link list: "$<LINK_ONLY:tq_os_sim>" is tq_os_sim.
std::string library_of(std::string item) {
  const std::string link_only = "$<LINK_ONLY:";
  if (item.rfind(link_only, 0) == 0 && item.ends_with('>'))
    item = item.substr(link_only.size(), item.size() - link_only.size() - 1);
  return item;
}

LinkGraph parse_link_graph(const std::string& text) {
  LinkGraph graph;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto fields = split(line, '|');
    if (fields.size() < 2) continue;
    auto& links = graph[fields[0]];
    for (std::size_t i = 2; i < fields.size(); ++i) {
      for (const auto& item : split(fields[i], ';')) {
        if (!item.empty()) links.insert(library_of(item));
      }
    }
  }
  return graph;
}

// The way from `from` to `to` through the graph ("a → b → c"); empty when `to` is not reached.
std::string path_to(const LinkGraph& graph, const std::string& from, const std::string& to) {
  std::map<std::string, std::string> came_from;
  std::vector<std::string> todo = {from};
  came_from[from] = "";
  for (std::size_t at = 0; at < todo.size(); ++at) {
    const std::string current = todo[at];
    if (current == to) {
      std::string path = current;
      for (std::string step = came_from[current]; !step.empty(); step = came_from[step])
        path = step + " → " + path;
      return path;
    }
    auto row = graph.find(current);
    if (row == graph.end()) continue;
    for (const auto& next : row->second) {
      if (came_from.try_emplace(next, current).second) todo.push_back(next);
    }
  }
  return "";
}

// Every library above src/os/ (tq_<folder> for the folders of src/ but base, os and app, and
// the dictation library of three of them) that reaches a desktop, with the way it gets there.
std::vector<std::string> desktops_linked_above_os(const LinkGraph& graph,
                                                  const std::vector<std::string>& libraries) {
  std::vector<std::string> problems;
  for (const auto& library : libraries) {
    if (!graph.contains(library)) continue;
    for (const auto& desktop : kDesktops) {
      const std::string path = path_to(graph, library, desktop);
      if (!path.empty())
        problems.push_back(library + " links the desktop " + desktop + ": " + path);
    }
  }
  return problems;
}

std::vector<std::string> libraries_above_os() {
  std::vector<std::string> out = {"tq_dictation"};
  for (const auto& entry : fs::directory_iterator(fs::path(TQ_SOURCE_DIR) / "src")) {
    const std::string folder = entry.path().filename().string();
    if (entry.is_directory() && folder != "base" && folder != "os" && folder != "app")
      out.push_back("tq_" + folder);
  }
  return out;
}

LinkGraph build_graph() {
  std::ifstream in(TQ_LINK_GRAPH);
  std::stringstream text;
  text << in.rdbuf();
  return parse_link_graph(text.str());
}

TEST(Links, NoLibraryAboveTheSystemInterfacesLinksADesktop) {
  const LinkGraph graph = build_graph();
  ASSERT_TRUE(graph.contains("tq_os")) << "no link record at " << TQ_LINK_GRAPH;
  EXPECT_EQ(graph.at("tq_os"), std::set<std::string>{"tq_base"});
  const auto libraries = libraries_above_os();
  for (const auto& library : libraries) EXPECT_TRUE(graph.contains(library)) << library;
  for (const auto& problem : desktops_linked_above_os(graph, libraries)) ADD_FAILURE() << problem;
}

TEST(Links, TheProgramLinksBothDesktopsAndEverySuiteTheSimulatedOne) {
  const LinkGraph graph = build_graph();
  for (const auto& desktop : {"tq_os_desktop", "tq_os_sim", "tq_os_x11"})
    EXPECT_FALSE(path_to(graph, "talvo-quorl", desktop).empty()) << desktop;
  int suites = 0;
  for (const auto& [target, links] : graph) {
    if (target.rfind("tests_", 0) != 0) continue;
    ++suites;
    EXPECT_FALSE(path_to(graph, target, "tq_os_sim").empty()) << target;
  }
  EXPECT_GT(suites, 10);
}

// The symbols of `library` its own code needs from elsewhere, as nm names them (demangled).
std::set<std::string> needed_symbols(const std::string& library) {
  std::set<std::string> needed, defined;
  for (const char* kind : {"--undefined-only", "--defined-only"}) {
    const std::string command = std::string("nm -C ") + kind + " '" + library + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) continue;
    static char line[1 << 16];
    while (std::fgets(line, sizeof line, out)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const auto start = text.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      const std::string rest = text.substr(start);
      // "<address> <type> <name>", or "<type> <name>" for a symbol needed from elsewhere.
      std::string name;
      if (rest.size() > 2 && rest[1] == ' ') {
        name = rest.substr(2);
      } else if (auto gap = rest.find(' '); gap != std::string::npos && gap + 3 <= rest.size()) {
        name = rest.substr(gap + 3);
      } else {
        continue;
      }
      (std::string(kind) == "--undefined-only" ? needed : defined).insert(name);
    }
    ::pclose(out);
  }
  for (const auto& name : defined) needed.erase(name);
  return needed;
}

// The simulation and its host answer from the simulated parts themselves: a call of theirs
// through the installed desktop (os::desktop()) would hand a real part a simulated part's call.
// The answers several desktops share (os/common/) are no desktop's.
TEST(Links, TheSimulationAndItsHostCallNoDispatchingCall) {
  for (const std::string library : {TQ_OS_SIM_FILE, TQ_OS_LINUX_FILE}) {
    const auto needed = needed_symbols(library);
    ASSERT_FALSE(needed.empty()) << "nm read nothing of " << library;
    for (const auto& name : needed) {
      if (name.rfind("tq::os::", 0) != 0) continue;
      bool own = false;
      for (const char* part : {"tq::os::sim::", "tq::os::linux_desktop::", "tq::os::alsa::",
                               "tq::os::xdg::", "tq::os::common::"})
        own = own || name.rfind(part, 0) == 0;
      EXPECT_TRUE(own) << fs::path(library).filename().string() << " calls " << name;
    }
  }
}

// The real desktop's library needs nothing of the simulation's: no symbol of it, its world or
// its parts, is linked into the X11 desktop.
TEST(Links, TheRealDesktopNeedsNoSymbolOfTheSimulation) {
  const auto needed = needed_symbols(TQ_OS_X11_FILE);
  ASSERT_FALSE(needed.empty()) << "nm read nothing of " << TQ_OS_X11_FILE;
  for (const auto& name : needed) {
    EXPECT_EQ(name.find("tq::os::sim::"), std::string::npos)
        << fs::path(TQ_OS_X11_FILE).filename().string() << " needs " << name;
  }
}

// The check itself, on a small graph: a library that reaches a desktop through another is named
// with the way; a program may link one.
TEST(Links, ACheckOfASmallGraphNamesTheWayToTheDesktop) {
  const LinkGraph graph = parse_link_graph(
      "tq_os|INTERFACE_LIBRARY||tq_base\n"
      "tq_low|SHARED_LIBRARY|tq_os;tq_base|tq_os\n"
      "tq_high|STATIC_LIBRARY|tq_low;tq_helper|tq_low;$<LINK_ONLY:tq_helper>\n"
      "tq_helper|SHARED_LIBRARY|tq_os_sim|\n"
      "program|EXECUTABLE|tq_high;tq_os_x11|\n");
  EXPECT_EQ(desktops_linked_above_os(graph, {"tq_low", "tq_high", "tq_absent"}),
            (std::vector<std::string>{"tq_high links the desktop tq_os_sim: tq_high → tq_helper "
                                      "→ tq_os_sim"}));
  EXPECT_EQ(path_to(graph, "program", "tq_os_x11"), "program → tq_os_x11");
  EXPECT_EQ(path_to(graph, "tq_low", "tq_os_x11"), "");
}

}  // namespace
}  // namespace tq::test
