#include "os/x11/autostart.h"

#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "os/x11/folders.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kAutostartTarget = "talvo_quorl_client::os";

std::optional<std::filesystem::path> autostart_folder() {
  auto config = xdg_base_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  return *config / "autostart";
}

}  // namespace

// Quoted where a character has a meaning in an Exec line, with the quoting's own characters
// escaped, then the value's backslashes doubled and "%" written "%%" (no field code).
std::optional<std::string> exec_argument(const std::string& path) {
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  bool quote = false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (reserved.find(static_cast<char>(c)) != std::string_view::npos) quote = true;
  }
  std::string word;
  if (quote) word += '"';
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    word += c;
  }
  if (quote) word += '"';
  std::string value;
  for (char c : word) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

namespace {

std::filesystem::path running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

bool run_from_build_folder(const std::filesystem::path& running, std::string_view what) {
  auto build = build_folder_of(running);
  if (!build) return false;
  const std::string line = std::string("launch at login: run from the build folder ") +
                           build->string() + ", so the autostart entry is not " + std::string(what);
  // Every start of a development run removes it while the switch is off: no news there.
  if (what == "written") {
    TQ_INFO(kAutostartTarget, line);
  } else {
    TQ_DEBUG(kAutostartTarget, line);
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> build_folder_of(const std::filesystem::path& executable) {
  std::error_code ec;
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return dir;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

std::optional<std::string> autostart_entry(const LoginItem& item) {
  if (!item.program.is_absolute()) return std::nullopt;
  auto exec = exec_argument(item.program.string());
  if (!exec) return std::nullopt;
  // TryExec makes the desktop pass the entry over once the program is gone (a package removed
  // leaves the person's own files behind): a plain string, where only the backslash is escaped.
  std::string try_exec;
  for (char c : item.program.string()) {
    if (c == '\\') try_exec += '\\';
    try_exec += c;
  }
  // The program's icon is named by its identifier, the item's label.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Talvo Quorl\n"
         "Icon=" +
         item.label +
         "\n"
         "TryExec=" +
         try_exec +
         "\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool write_autostart_entry(const LoginItem& item, const std::filesystem::path& running) {
  if (run_from_build_folder(running, "written")) return false;
  auto folder = autostart_folder();
  if (!folder) return false;
  auto text = autostart_entry(item);
  if (!text) {
    TQ_WARN(kAutostartTarget, "launch at login: the program's path " + item.program.string() +
                                  " cannot be started from an autostart entry");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  auto written = base::write_file_atomic(*folder / (item.label + ".desktop"), *text);
  if (!written) {
    TQ_WARN(kAutostartTarget, "launch at login: " + written.error());
    return false;
  }
  return true;
}

void remove_autostart_entry(std::string_view label, const std::filesystem::path& running) {
  if (run_from_build_folder(running, "removed")) return;
  auto folder = autostart_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::remove(*folder / (std::string(label) + ".desktop"), ec);
}

bool register_autostart_item(const LoginItem& item) {
  return write_autostart_entry(item, running_executable());
}

void unregister_autostart_item(std::string_view label) {
  remove_autostart_entry(label, running_executable());
}

}  // namespace tq::os::x11
