/*
 * Builds the answers to the two questions the program can settle without starting, and picks one
 * from the arguments. command_line_answer scans the arguments and returns the text of help_text or
 * version_text, or none when start-up should go on. The help is put together on each call, asking
 * for the addresses and file places at that moment. Nothing here prints or exits; the caller gets
 * a string.
 */
#include "app/command_line.h"

#include <filesystem>

#include "app/desktop_choice.h"
#include "core/config.h"
#include "core/logging.h"
#include "os/x11/folders.h"

namespace tq::app {
namespace {

// A missing path is not an error: the help prints the note in its place and goes on.
std::string place(const std::optional<std::filesystem::path>& path) {
  return path ? path->string() : std::string("(none: HOME is not set)");
}

}  // namespace

std::string version_text() { return std::string("talvo-quorl ") + TQ_VERSION + "\n"; }

std::string help_text() {
  std::optional<std::filesystem::path> autostart =
      os::x11::xdg_base_folder("XDG_CONFIG_HOME", ".config");
  // The literals join at compile time, so TQ_BUNDLE_IDENTIFIER must be a string literal: "a.b"
  // would append "autostart/a.b.desktop". With no base folder the value stays none and place
  // prints its note.
  if (autostart) *autostart /= "autostart/" TQ_BUNDLE_IDENTIFIER ".desktop";
  std::string text;
  text += "Talvo Quorl " TQ_VERSION
          ": voice dictation into the focused field. Press the trigger key, speak, and\n"
          "press it again; the recognised text is pasted where you type. It lives in the\n"
          "system tray.\n\n";
  text += "Usage: talvo-quorl [talvoquorl://LINK]\n\n";
  text += "Options:\n";
  text += "  --help                 print this text and exit\n";
  text += "  --version              print the version and exit\n";
  text += "  " + std::string(kDevelopmentDesktopFlag) +
          "  run on the simulated desktop with its development window\n\n";
  text += "Environment:\n";
  text += "  TALVO_API_URL          origin of the HTTP API (now " +
          config::Config::effective_api_url() + ")\n";
  text += "  TALVO_SERVER_URL       streaming recognition WebSocket (now " +
          config::Config::effective_server_url() + ")\n";
  // The columns are lined up by hand with fixed spaces, so a variable name of another length needs
  // its padding changed too.
  text += "  " + std::string(logging::kFilterVariable) +
          "        log filter, e.g. warn,talvo_quorl_client::net=debug (default info)\n";
  text += "  NO_COLOR               set to a non-empty value: no colour on standard error\n";
  text += "  " + std::string(kTestChannelVariable) +
          "  1: on a display's real desktop the control channel for test\n"
          "                         harnesses opens (the simulated desktop always has it)\n";
  text += "  " + std::string(kDevelopmentDesktopVariable) + "  1, true, yes or on: as " +
          std::string(kDevelopmentDesktopFlag) + "\n";
  text += "  HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME  where the files below are\n\n";
  text += "Files:\n";
  text += "  data (config.json, history.db, audio/)  " + place(os::x11::data_dir_in_use()) + "\n";
  text += "  log (talvo-quorl.log)                   " + place(os::x11::xdg_log_dir()) + "\n";
  text += "  launch at login                         " + place(autostart) + "\n";
  text +=
      "  Without a display (the simulated desktop) the data and log are in\n"
      "  ~/Library/Application Support/talvo-quorl and ~/Library/Logs/talvo-quorl.\n";
  return text;
}

std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    // Only a whole argument matches, at any position: "--help=x" passes as no question, while
    // "--help" standing as another option's value is still answered.
    if (argument == kHelpFlag) return help_text();
    if (argument == kVersionFlag) return version_text();
  }
  return std::nullopt;
}

}  // namespace tq::app
