// The warnings our files are built with (cmake/warnings.cmake), as a project of the test's own
// that includes that file builds a file with one warning: under CI (the CI variable set to a
// true value, as CI services set it) the warning fails the build; on a developer's machine, with
// CI unset or set to a false value, it stays a warning and the build goes on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_home.h"
#include "test_paths.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

struct Build {
  bool ok = false;
  std::string output;
};

// Configures and builds the probe project in a folder of its own, with CI set to `ci` (unset
// when none).
Build build_probe(const fs::path& root, const std::string& name, std::optional<std::string> ci) {
  const fs::path source = root / "probe";
  fs::create_directories(source);
  std::ofstream(source / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\n"
                                              "project(probe CXX)\n"
                                              "include(\"" TQ_SOURCE_DIR
                                              "/cmake/warnings.cmake\")\n"
                                              "add_library(probe OBJECT probe.cpp)\n";
  // An unused variable: -Wall's -Wunused-variable in every compiler we build with.
  std::ofstream(source / "probe.cpp") << "int probe() {\n  int unused = 0;\n  return 1;\n}\n";
  const fs::path binary = root / ("build-" + name);
  const fs::path log = root / (name + ".log");
  const std::string env = ci ? "env CI='" + *ci + "' " : std::string("env -u CI ");
  const std::string command =
      env + "'" TQ_CMAKE_COMMAND "' -S '" + source.string() + "' -B '" + binary.string() +
      "' -G Ninja -DCMAKE_CXX_COMPILER='" TQ_CXX_COMPILER "' -DCMAKE_MAKE_PROGRAM='" TQ_MAKE_PROGRAM
      "' >'" +
      log.string() + "' 2>&1 && " + env + "'" TQ_CMAKE_COMMAND "' --build '" + binary.string() +
      "' >>'" + log.string() + "' 2>&1";
  Build build;
  build.ok = std::system(command.c_str()) == 0;
  std::ifstream in(log);
  build.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return build;
}

TEST(Warnings, FailTheBuildUnderCiAndStayWarningsElsewhere) {
  struct Case {
    const char* name;
    std::optional<std::string> ci;
    bool fails;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false}, {"true", "true", true}, {"one", "1", true},
      {"false", "false", false},      {"zero", "0", false},
  };
  TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Build build = build_probe(home.root(), c.name, c.ci);
    EXPECT_EQ(build.ok, !c.fails) << build.output;
    // Either way the compiler said what it found.
    EXPECT_NE(build.output.find("unused"), std::string::npos) << build.output;
  }
}

}  // namespace
}  // namespace tq::test
