#pragma once
// Programs the system starts when the user logs in, as launch at login uses them: on a Mac a
// launch agent's property list in the user's LaunchAgents folder; a desktop of another kind
// keeps its own entry (an autostart file) for the same item.

#include <filesystem>
#include <string>
#include <string_view>

namespace tq::os {

struct LoginItem {
  // The program's identifier: names the item, so registering it again replaces it.
  std::string label;
  std::filesystem::path program;
};

// The launch agent's property list for `item`, every path and name XML-escaped.
std::string launch_agent_property_list(const LoginItem& item);

struct LoginItemsPart {
  // Starts `item.program` at the next login; false when the item could not be written.
  bool (*register_item)(const LoginItem& item);
  // Removes the item of `label`; nothing when there is none.
  void (*unregister_item)(std::string_view label);
};

}  // namespace tq::os
