/*
 * Finds a command's name by using the tag's number as an index, so the table must follow the
 * enum's order.
 */
#include "core/app_command.h"

namespace tq {

std::string_view command_name(AppCommand::Tag tag) {
  static constexpr std::string_view kNames[] = {
      "ToggleDictation", "Correct",        "Translate",   "Cancel",        "Copy",
      "OpenMain",        "RetryHistory",   "OpenHistory", "OpenSettings",  "OpenOnboarding",
      "OpenLogin",       "CheckUpdates",   "DeferUpdate", "RestartUpdate", "TapSuspended",
      "KeyTyped",        "PlaybackSilent",
  };
  auto i = static_cast<std::size_t>(tag);
  // A number of 17 or more gives "Unknown" instead of reading past the table.
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

}  // namespace tq
