// The modules under src/ include one another in one direction only. Each row of the table names
// the modules a module stands on directly; it may include those and whatever they stand on, and
// nothing else of src/. docs/ARCHITECTURE.md draws the same table.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_paths.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

using LayerTable = std::map<std::string, std::vector<std::string>>;

const LayerTable kLayers = {
    {"base", {}},
    {"os", {"base"}},
    {"i18n", {"os"}},
    {"core", {"i18n"}},
    {"account", {"core"}},
    {"system", {"account"}},
    {"context", {"system"}},
    {"session", {"context"}},
    {"hud", {"session"}},
    {"kit", {"base"}},
    {"capsule", {"kit", "hud"}},
    {"ui", {"capsule"}},
    {"panels", {"ui"}},
    {"settings", {"panels"}},
    {"main_window", {"settings"}},
    {"app", {"main_window"}},
};

// What each module may include: the modules below it, found through the rows. A row that leads
// back to its own module is a cycle, reported as such.
std::map<std::string, std::set<std::string>> reachable(const LayerTable& table,
                                                       std::vector<std::string>& problems) {
  std::map<std::string, std::set<std::string>> below;
  for (const auto& [module, stands_on] : table) {
    std::set<std::string>& seen = below[module];
    std::vector<std::string> todo(stands_on.begin(), stands_on.end());
    while (!todo.empty()) {
      std::string next = todo.back();
      todo.pop_back();
      if (!seen.insert(next).second) continue;
      auto row = table.find(next);
      if (row == table.end()) {
        problems.push_back("the layer table's row for " + module + " names " + next +
                           ", which has no row of its own");
        continue;
      }
      todo.insert(todo.end(), row->second.begin(), row->second.end());
    }
    if (seen.contains(module)) problems.push_back("the layer table has a cycle through " + module);
  }
  return below;
}

std::string what_it_may_include(const std::string& module, const std::set<std::string>& below) {
  if (below.empty()) return module + " may include no other module";
  std::string out = module + " may include only ";
  for (const auto& name : below) out += (name == *below.begin() ? "" : ", ") + name;
  return out;
}

// Every `#include "module/..."` in src/<module>/** that the table does not allow, as
// "src/<file>:<line>: ...", and every folder of src/ that has no row.
std::vector<std::string> include_violations(const fs::path& src, const LayerTable& table) {
  std::vector<std::string> problems;
  const auto below = reachable(table, problems);
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<fs::path> modules;
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_directory()) modules.push_back(entry.path());
  }
  std::sort(modules.begin(), modules.end());
  for (const auto& dir : modules) {
    const std::string module = dir.filename().string();
    auto allowed = below.find(module);
    if (allowed == below.end()) {
      problems.push_back("src/" + module + " has no row in the layer table");
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include_line)) continue;
        const std::string target = match[1];
        // Only our own modules are ordered; cppjieba/ and the like are not.
        if (target == module || !table.contains(target)) continue;
        if (allowed->second.contains(target)) continue;
        problems.push_back("src/" + fs::relative(file, src).generic_string() + ":" +
                           std::to_string(number) + ": " + line.substr(line.find('#')) + ": " +
                           what_it_may_include(module, allowed->second));
      }
    }
  }
  return problems;
}

TEST(IncludeOrder, EveryModuleIncludesOnlyTheModulesBelowIt) {
  const auto problems = include_violations(fs::path(TQ_SOURCE_DIR) / "src", kLayers);
  for (const auto& problem : problems) ADD_FAILURE() << problem;
}

// The check itself, on a small tree: an include upwards is named with its file and line, an
// include downwards or of something outside the table passes, a folder without a row and a
// table that loops are reported.
TEST(IncludeOrder, ACheckOfASmallTreeNamesTheFileTheLineAndTheInclude) {
  const fs::path root =
      fs::temp_directory_path() / ("tq-include-order-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  };
  write("low/a.h", "#pragma once\n#include <vector>\n#include \"third/x.h\"\n");
  write("low/deep/a.cpp", "#include \"low/a.h\"\n\n  #  include \"high/b.h\"\n");
  write("high/b.h", "#pragma once\n#include \"low/a.h\"\n");
  write("stray/c.h", "#pragma once\n");
  const LayerTable table = {{"low", {}}, {"high", {"low"}}};
  EXPECT_EQ(include_violations(root, table),
            (std::vector<std::string>{
                "src/low/deep/a.cpp:3: #  include \"high/b.h\": low may include no other module",
                "src/stray has no row in the layer table"}));
  fs::remove_all(root);

  std::vector<std::string> problems;
  reachable({{"a", {"b"}}, {"b", {"a"}}, {"c", {"d"}}}, problems);
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "the layer table has a cycle through a", "the layer table has a cycle through b",
                "the layer table's row for c names d, which has no row of its own"}));
}

}  // namespace
}  // namespace tq::test
