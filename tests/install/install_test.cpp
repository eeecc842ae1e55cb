// The build installed under a prefix of the test's own, as `cmake --install` installs it for a
// person or a package: exactly the expected files, the desktop entry and the AppStream metadata
// accepted by their validators, the icon in the theme's sizes, and a program that runs from the
// prefix alone and answers --help and --version without starting.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/installed.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kToolLimit = 60s;
const std::string kId = "com.talvoquorl.client";
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The executables the prefix's bin holds, one line each.
const std::string kPrograms[] = {
    "talvo-quorl",
    "talvo-quorl-trigger",
};

struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::string& program, const std::vector<std::string>& args,
        std::map<std::string, std::string> env = {}) {
  if (!env.count("PATH")) {
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  }
  test::ChildProcess child(program, env, args);
  const auto status = child.wait_exit(kToolLimit);
  Ran ran;
  ran.output = child.output();
  if (status && WIFEXITED(*status)) ran.status = WEXITSTATUS(*status);
  return ran;
}

// The width and height a PNG file's header gives.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes || bytes.value().size() < 24 || bytes.value().compare(1, 3, "PNG") != 0) return {};
  auto at = [&](std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.value().data()) + i;
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  };
  return {at(16), at(20)};
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempHome();
    install_error_ = new std::string(test::install_program(prefix()));
  }
  static void TearDownTestSuite() {
    delete install_error_;
    delete home_;
  }
  void SetUp() override { ASSERT_EQ(*install_error_, "") << *install_error_; }
  static fs::path prefix() { return home_->root() / "prefix with space"; }
  static fs::path program() { return test::installed_program(prefix()); }
  static fs::path entry() { return prefix() / "share/applications" / (kId + ".desktop"); }
  static fs::path metainfo() { return prefix() / "share/metainfo" / (kId + ".metainfo.xml"); }
  // A fresh home for one run of the installed program.
  static std::map<std::string, std::string> fresh_env(const test::TempHome& home) {
    auto env =
        test::program_env(home.home().string(), home.tmp().string(), home.runtime().string());
    env.erase("QT_QPA_PLATFORM");
    return env;
  }

  static test::TempHome* home_;
  static std::string* install_error_;
};

test::TempHome* Installed::home_ = nullptr;
std::string* Installed::install_error_ = nullptr;

TEST_F(Installed, ThePrefixHoldsExactlyTheProgramItsEntryIconsMetadataAndCopyright) {
  std::set<std::string> expected = {
      "share/applications/" + kId + ".desktop",
      "share/icons/hicolor/scalable/apps/" + kId + ".svg",
      "share/icons/hicolor/symbolic/apps/" + kId + "-symbolic.svg",
      "share/metainfo/" + kId + ".metainfo.xml",
      "share/doc/talvo-quorl/copyright",
  };
  for (const std::string& name : kPrograms) expected.insert("bin/" + name);
  for (int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    expected.insert("share/icons/hicolor/" + folder + "/apps/" + kId + ".png");
  }
  std::set<std::string> found;
  std::set<std::string> libraries;
  for (const auto& item : fs::recursive_directory_iterator(prefix())) {
    if (item.is_directory()) continue;
    const std::string relative = fs::relative(item.path(), prefix()).string();
    if (relative.starts_with("lib/talvo-quorl/")) {
      libraries.insert(item.path().filename().string());
    } else {
      found.insert(relative);
    }
  }
  EXPECT_EQ(found, expected);
  // Our shared libraries, in a build that makes them, in a folder of the program's own.
  if (TQ_TEST_SHARED_LIBRARIES) {
    EXPECT_FALSE(libraries.empty());
    for (const auto& name : libraries) {
      EXPECT_TRUE(name.starts_with("libtq_") && name.ends_with(".so")) << name;
    }
  } else {
    EXPECT_TRUE(libraries.empty()) << *libraries.begin();
  }
  for (const std::string& name : kPrograms) {
    struct stat info {};
    ASSERT_EQ(::stat((prefix() / "bin" / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0111, 0111u) << name;
  }
}

TEST_F(Installed, TheDesktopEntryStartsTheInstalledProgramWithTheLinkAndPassesItsValidator) {
  const auto text = base::read_file(entry());
  ASSERT_TRUE(text);
  for (const std::string& line :
       {"Exec=\"" + program().string() + "\" %u", "Icon=" + kId,
        std::string("MimeType=x-scheme-handler/talvoquorl;"),
        std::string("StartupWMClass=talvo-quorl"), std::string("Name=Talvo Quorl"),
        std::string("Comment[ja]="), std::string("Comment[zh_CN]="), std::string("Comment[zh_TW]="),
        std::string("Categories=")}) {
    EXPECT_NE(text.value().find("\n" + line), std::string::npos) << line << "\n" << text.value();
  }
  EXPECT_EQ(text.value().find("NoDisplay"), std::string::npos);
  const Ran validated = run("/usr/bin/desktop-file-validate", {entry().string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "");
}

TEST_F(Installed, TheAppStreamMetadataPassesItsValidator) {
  const Ran validated = run("/usr/bin/appstreamcli", {"validate", "--no-net", metainfo().string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  const auto text = base::read_file(metainfo());
  ASSERT_TRUE(text);
  EXPECT_NE(text.value().find("<release version=\"" TQ_TEST_VERSION "\""), std::string::npos);
  EXPECT_NE(text.value().find("<launchable type=\"desktop-id\">" + kId + ".desktop"),
            std::string::npos);
}

TEST_F(Installed, TheIconIsDrawnInEveryThemeSize) {
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const auto [width, height] =
        png_size(prefix() / "share/icons/hicolor" / folder / "apps" / (kId + ".png"));
    EXPECT_EQ(width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(height, static_cast<std::uint32_t>(size));
  }
}

TEST_F(Installed, TheProgramsNeedNothingOfTheBuildFolder) {
  for (const std::string& name : kPrograms) {
    SCOPED_TRACE(name);
    const std::string path = (prefix() / "bin" / name).string();
    const Ran dynamic = run("/usr/bin/readelf", {"-d", path});
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    EXPECT_EQ(dynamic.output.find(TQ_BUILD_DIR), std::string::npos) << dynamic.output;
    const Ran libraries = run("/usr/bin/ldd", {path});
    ASSERT_EQ(libraries.status, 0) << libraries.output;
    EXPECT_EQ(libraries.output.find(TQ_BUILD_DIR), std::string::npos) << libraries.output;
    EXPECT_EQ(libraries.output.find("not found"), std::string::npos) << libraries.output;
  }
}

TEST_F(Installed, HelpAndVersionPrintAndExitWithoutStartingAnything) {
  test::TempHome home;
  const Ran version = run(program().string(), {"--version"}, fresh_env(home));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "talvo-quorl " TQ_TEST_VERSION "\n");

  auto env = fresh_env(home);
  env["XDG_DATA_HOME"] = (home.root() / "data").string();
  const Ran help = run(program().string(), {"--help"}, env);
  EXPECT_EQ(help.status, 0) << help.output;
  for (const std::string& part :
       {std::string("Talvo Quorl " TQ_TEST_VERSION),
        // A press starts a take and the next ends it, unless push-to-talk is switched on.
        std::string("Press the trigger key, speak, and\npress it again"),
        std::string("TALVO_API_URL"), std::string("TALVO_SERVER_URL"),
        std::string("TALVO_QUORL_LOG"), std::string("NO_COLOR"),
        (home.root() / "data" / "talvo-quorl").string(),
        (home.home() / ".local" / "state" / "talvo-quorl").string(),
        (home.home() / ".config" / "autostart" / (kId + ".desktop")).string()}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
  }
  // The first flag decides; nothing was started, locked or made.
  EXPECT_EQ(run(program().string(), {"--version", "--help"}, fresh_env(home)).output,
            version.output);
  EXPECT_TRUE(fs::is_empty(home.home()));
  EXPECT_TRUE(fs::is_empty(home.tmp()));
  EXPECT_FALSE(fs::exists(home.root() / "data"));
}

}  // namespace
}  // namespace tq
