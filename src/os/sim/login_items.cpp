// Launch at login as a Mac has it: a launch agent's property list in the user's LaunchAgents
// folder, which launchd reads at the next login.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/markup.h"
#include "os/login_items.h"
#include "os/sim/desktop.h"

namespace tq::os {
namespace {

// Written in place, as launchd reads it; a failure is the caller's to ignore.
bool write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = base::open_no_follow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return fd && base::write_all(fd.value().get(), bytes);
}

std::optional<std::filesystem::path> launch_agents_folder() {
  auto home = base::env_raw("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / "Library" / "LaunchAgents";
}

}  // namespace

std::string launch_agent_property_list(const LoginItem& item) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>Label</key><string>" +
         base::markup_escaped(item.label) +
         "</string>\n"
         "<key>ProgramArguments</key><array><string>" +
         base::markup_escaped(item.program.string()) +
         "</string></array>\n"
         "<key>RunAtLoad</key><true/>\n"
         "</dict></plist>\n";
}

bool sim::register_login_item(const LoginItem& item) {
  auto folder = launch_agents_folder();
  if (!folder) return false;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  return write_in_place(*folder / (item.label + ".plist"), launch_agent_property_list(item));
}

void sim::unregister_login_item(std::string_view label) {
  auto folder = launch_agents_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::remove(*folder / (std::string(label) + ".plist"), ec);
}

}  // namespace tq::os
