// The build installed under a prefix of the test's own, as `cmake --install` installs it for a
// person or a package: exactly the expected files, the desktop entry and the AppStream metadata
// accepted by their validators, the icon in the theme's sizes, a manual page for each program that
// says what its --help says, and a program that runs from the prefix alone and answers --help and
// --version without starting.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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
    "talvo-quorl-clipboard",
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

// What a program's --help and its manual page both list: the usage line, and each option,
// environment variable and exit status by name with its description.
struct Manual {
  std::string usage;
  std::map<std::string, std::map<std::string, std::string>> sections;
};

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// From --help: "Usage: ..." (or "usage: ...") and, under a heading ending in ":", lines
// "  NAME  description", where a line indented deeper continues the description. A value the
// program fills in as it runs, " (now ...)", is not part of the description.
Manual help_manual(const std::string& help) {
  Manual manual;
  std::istringstream lines(help);
  std::string line, section, name;
  const std::regex entry("^  (\\S(?:.*?\\S)?)  +(\\S.*)$");
  const std::regex filled(" \\(now [^)]*\\)$");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.starts_with("Usage: ") || line.starts_with("usage: ")) {
      manual.usage = line.substr(7);
    } else if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      // The files' places are the person's own, which a page can only describe.
      section = line.substr(0, line.size() - 1);
      if (section != "Options" && section != "Environment" && section != "Exit status") {
        section.clear();
      }
      name.clear();
    } else if (section.empty() || line.empty()) {
      name.clear();
    } else if (line.starts_with("    ") && !name.empty()) {
      manual.sections[section][name] += " " + trim(line);
    } else if (std::regex_match(line, m, entry)) {
      name = m[1];
      manual.sections[section][name] = std::regex_replace(std::string(m[2]), filled, "");
    }
  }
  return manual;
}

// The same from the page's roff: SYNOPSIS's first command, and each ".TP" entry of a section
// (its name on the ".B" line, its description the text lines after it).
Manual page_manual(const std::string& roff) {
  auto plain = [](std::string text) {
    return std::regex_replace(std::regex_replace(text, std::regex("\\\\-"), "-"),
                              std::regex("\\\\f[BIRP]"), "");
  };
  auto words = [](const std::string& args) {
    std::vector<std::string> out;
    std::istringstream in(args);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
  };
  Manual manual;
  std::istringstream lines(roff);
  std::string line, section, name, synopsis;
  bool in_synopsis_command = false;
  const std::map<std::string, std::string> headings = {
      {"OPTIONS", "Options"}, {"ENVIRONMENT", "Environment"}, {"EXIT STATUS", "Exit status"}};
  while (std::getline(lines, line)) {
    line = plain(line);
    if (line.starts_with(".SH ")) {
      const std::string heading = line.substr(4);
      in_synopsis_command = heading == "SYNOPSIS";
      section = headings.count(heading) ? headings.at(heading) : "";
      name.clear();
      continue;
    }
    if (in_synopsis_command) {
      if (line == ".br") {
        in_synopsis_command = false;
        continue;
      }
      const auto space = line.find(' ');
      const std::string macro = line.substr(0, space);
      const auto args = words(space == std::string::npos ? "" : line.substr(space + 1));
      std::string part;
      if (macro == ".B" || macro == ".I") {
        for (const auto& w : args) part += (part.empty() ? "" : " ") + w;
      } else {
        for (const auto& w : args) part += w;  // the alternating macros join their words
      }
      synopsis += (synopsis.empty() ? "" : " ") + part;
      manual.usage = synopsis;
      continue;
    }
    if (section.empty()) continue;
    if (line == ".TP") {
      name = "-";
    } else if (name == "-" && line.starts_with(".B ")) {
      name = line.substr(3);
      manual.sections[section][name];
    } else if (!name.empty() && name != "-" && !line.starts_with(".")) {
      std::string& text = manual.sections[section][name];
      text += (text.empty() ? "" : " ") + trim(line);
    } else {
      name.clear();
    }
  }
  return manual;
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
  // The list the package is held to as well.
  std::set<std::string> expected;
  std::ifstream list(TQ_SOURCE_DIR "/packaging/installed-files.txt");
  ASSERT_TRUE(list);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] != '#') expected.insert(line);
  }
  for (const std::string& name : kPrograms) {
    EXPECT_TRUE(expected.count("bin/" + name)) << name;
    EXPECT_TRUE(expected.count("share/man/man1/" + name + ".1.gz")) << name;
  }
  for (int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(expected.count("share/icons/hicolor/" + folder + "/apps/" + kId + ".png"))
        << folder;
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

TEST_F(Installed, EachManualPageSaysWhatItsProgramsHelpSays) {
  test::TempHome home;
  for (const std::string& name : kPrograms) {
    SCOPED_TRACE(name);
    const Ran help = run((prefix() / "bin" / name).string(), {"--help"}, fresh_env(home));
    ASSERT_EQ(help.status, 0) << help.output;
    const fs::path page = prefix() / "share/man/man1" / (name + ".1.gz");
    const Ran roff = run("/bin/zcat", {page.string()});
    ASSERT_EQ(roff.status, 0) << roff.output;
    const Manual said = help_manual(help.output);
    const Manual written = page_manual(roff.output);
    EXPECT_FALSE(said.usage.empty()) << help.output;
    EXPECT_EQ(written.usage, said.usage);
    EXPECT_FALSE(said.sections.empty()) << help.output;
    EXPECT_EQ(written.sections, said.sections);
    // The page renders, and groff finds nothing in it to warn of.
    const Ran checked =
        run("/bin/sh", {"-c", "zcat \"$0\" | groff -man -Tutf8 -ww -z 2>&1", page.string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "") << checked.output;
  }
}

TEST(ManualPages, TheComparisonSeesAnOptionThatOnlyOneOfThemHas) {
  const std::string help =
      "Usage: tool [LINK]\n\nOptions:\n  --help     print this text and exit\n"
      "  --version  print the version\n\nEnvironment:\n  HOME       where it is (now /x)\n";
  const std::string roff =
      ".TH TOOL 1\n.SH SYNOPSIS\n.B tool\n.RI [ LINK ]\n.SH OPTIONS\n.TP\n.B \\-\\-help\n"
      "print this text\nand exit\n.TP\n.B \\-\\-version\nprint the version\n"
      ".SH ENVIRONMENT\n.TP\n.B HOME\nwhere it is\n.SH SEE ALSO\n";
  const Manual said = help_manual(help);
  EXPECT_EQ(said.usage, "tool [LINK]");
  EXPECT_EQ(page_manual(roff).usage, said.usage);
  EXPECT_EQ(page_manual(roff).sections, said.sections);
  // One side changed alone: an option more, a description reworded, a variable gone.
  EXPECT_NE(page_manual(roff).sections, help_manual(help + "  NO_COLOR   no colours\n").sections);
  EXPECT_NE(
      page_manual(std::regex_replace(roff, std::regex("print the version"), "show it")).sections,
      said.sections);
  EXPECT_NE(
      page_manual(std::regex_replace(roff, std::regex(".B HOME\nwhere it is\n"), "")).sections,
      said.sections);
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
