// Above src/os/ the program speaks only through the seam: no library there includes a desktop's
// own headers (the simulation's, the X11 desktop's, the Linux machine's), except app/, which
// chooses the desktop; and no code there starts a Mac's tool or reads a Mac's file itself, by
// the strings that would name them. Comments may name them; the desktops' own code and the
// tests may use them.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_paths.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// The desktops' own folders under src/os/.
const std::vector<std::string> kDesktopFolders = {"os/sim/", "os/x11/", "os/linux/"};
// The modules that may include them: the seam itself and start-up, which chooses.
const std::vector<std::string> kChoosers = {"os", "app"};

// A string literal of the code and the line it starts on.
struct Literal {
  int line = 0;
  std::string text;
  // The code just before it, white space left out ("{" in `{"open", url}`).
  char before = 0;
};

// The string literals of C++ source `text`, its comments and character literals left out. The
// text between the quotes is kept as written (escapes are not undone: none of the names looked
// for has one).
std::vector<Literal> string_literals(std::string_view text) {
  std::vector<Literal> out;
  int line = 1;
  char before = 0;
  std::size_t i = 0;
  const auto count_lines = [&](std::size_t from, std::size_t to) {
    line += static_cast<int>(std::count(text.begin() + from, text.begin() + to, '\n'));
  };
  while (i < text.size()) {
    const char c = text[i];
    if (text.substr(i, 2) == "//") {
      i = std::min(text.find('\n', i), text.size());
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = std::min(text.find("*/", i + 2), text.size());
      count_lines(i, end);
      i = std::min(end + 2, text.size());
    } else if (c == 'R' && text.substr(i + 1, 1) == "\"") {
      // R"delimiter( ... )delimiter"
      const std::size_t open = text.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = std::min(text.find(close, open + 1), text.size());
      out.push_back({line, std::string(text.substr(open + 1, end - open - 1)), before});
      count_lines(i, end);
      i = std::min(end + close.size(), text.size());
      before = '"';
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"' && text[end] != '\n') {
        end += text[end] == '\\' ? 2 : 1;
      }
      out.push_back({line, std::string(text.substr(i + 1, end - i - 1)), before});
      i = end + 1;
      before = '"';
    } else if (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      // A character literal; a quote after a digit or letter is a digit separator (44'100).
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '\'' && text[end] != '\n') {
        end += text[end] == '\\' ? 2 : 1;
      }
      i = end + 1;
      before = '\'';
    } else {
      if (c == '\n') ++line;
      if (!std::isspace(static_cast<unsigned char>(c))) before = c;
      ++i;
    }
  }
  return out;
}

// What a literal names of the Mac's tools and files, or nothing: the tools' programs, the
// settings' tool and domain, the bundle's information file, and "open" where it is the program
// of an argument list.
std::string mac_step_of(const Literal& literal) {
  for (const char* exact :
       {"/usr/bin/open", "/usr/bin/afplay", "afplay", "defaults", "Info.plist"}) {
    if (literal.text == exact) return exact;
  }
  if (literal.text.find("com.apple.HIToolbox") != std::string::npos) return "com.apple.HIToolbox";
  if (literal.text.ends_with("/Info.plist")) return "Info.plist";
  if (literal.text == "open" && (literal.before == '{' || literal.before == '(')) {
    return "open started as a program";
  }
  return "";
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every include of a desktop's own header and every Mac step named in src/<module>/** outside
// the modules that choose, as "src/<file>:<line>: ...".
std::vector<std::string> seam_violations(const fs::path& src) {
  std::vector<std::string> problems;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string module = fs::relative(entry.path(), src).begin()->string();
    if (std::find(kChoosers.begin(), kChoosers.end(), module) != kChoosers.end()) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string name = "src/" + fs::relative(file, src).generic_string();
    const std::string text = read_text(file);
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      const std::size_t hash = line.find_first_not_of(" \t");
      if (hash == std::string::npos || line[hash] != '#') continue;
      const std::size_t quote = line.find('"');
      if (line.find("include", hash) == std::string::npos || quote == std::string::npos) continue;
      const std::string target = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      for (const auto& folder : kDesktopFolders) {
        if (target.starts_with(folder)) {
          problems.push_back(name + ":" + std::to_string(number) + ": includes \"" + target +
                             "\", a desktop's own header: only os/ and app/ may");
        }
      }
    }
    for (const Literal& literal : string_literals(text)) {
      const std::string step = mac_step_of(literal);
      if (step.empty()) continue;
      problems.push_back(name + ":" + std::to_string(literal.line) + ": \"" + literal.text +
                         "\" names a Mac's own step (" + step + "): a desktop part answers it");
    }
  }
  return problems;
}

TEST(AboveTheSeam, NothingIncludesADesktopOrNamesAMacTool) {
  for (const auto& problem : seam_violations(fs::path(TQ_SOURCE_DIR) / "src")) {
    ADD_FAILURE() << problem;
  }
}

// The check itself, on a small tree: an include of a desktop's header and the Mac's strings
// are named with file and line; comments, character literals, digit separators, "open" as a
// word of a text, and the choosing modules pass.
TEST(AboveTheSeam, ACheckOfASmallTreeNamesTheFileTheLineAndTheString) {
  const fs::path root =
      fs::temp_directory_path() / ("tq-above-the-seam-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  };
  write("system/a.cpp",
        "#include \"os/x11/terminals.h\"\n"
        "#include \"os/workspace.h\"\n"
        "// runs \"defaults\" and \"/usr/bin/open\" /* \"afplay\" */\n"
        "int rate = 44'100; char q = '\"';\n"
        "auto argv = Argv{\"open\", url};\n"
        "const char* t = \"open\";\n"
        "auto p = dir / \"Info.plist\"; auto r = R\"x(com.apple.HIToolbox)x\";\n");
  write("hud/deep/b.h", "  #  include \"os/sim/world.h\"\nspawn(\"/usr/bin/afplay\");\n");
  write("app/c.cpp", "#include \"os/linux/host.h\"\nrun({\"defaults\", \"read\"});\n");
  write("os/d.cpp", "#include \"os/sim/desktop.h\"\nrun({\"open\", url});\n");
  EXPECT_EQ(seam_violations(root),
            (std::vector<std::string>{
                "src/hud/deep/b.h:1: includes \"os/sim/world.h\", a desktop's own header: only "
                "os/ and app/ may",
                "src/hud/deep/b.h:2: \"/usr/bin/afplay\" names a Mac's own step "
                "(/usr/bin/afplay): a desktop part answers it",
                "src/system/a.cpp:1: includes \"os/x11/terminals.h\", a desktop's own header: "
                "only os/ and app/ may",
                "src/system/a.cpp:5: \"open\" names a Mac's own step (open started as a "
                "program): a desktop part answers it",
                "src/system/a.cpp:7: \"Info.plist\" names a Mac's own step (Info.plist): a "
                "desktop part answers it",
                "src/system/a.cpp:7: \"com.apple.HIToolbox\" names a Mac's own step "
                "(com.apple.HIToolbox): a desktop part answers it"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq::test
