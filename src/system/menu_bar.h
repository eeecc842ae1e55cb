#pragma once
// The status-bar menu: the program's menu-bar item with the dictation actions, the account
// line, settings, the first-run guide, updates and Quit. Built at start-up, rebuilt whole when
// the language, a trigger, the account or the update state changes; main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_command.h"
#include "os/status_item.h"

namespace tq::platform {

// 0 no update item, 1 an update is being prepared, 2 an update is ready to install.
using MenuUpdateState = std::uint8_t;

// The menu items' target: every action but Quit sends one command.
class MenuTarget final : public os::MenuActionTarget {
 public:
  explicit MenuTarget(CommandSender commands) : commands_(std::move(commands)) {}
  void perform(std::string_view selector) override;

 private:
  std::optional<CommandSender> commands_;
};

void install_menu_bar(CommandSender commands, std::string dictation_label,
                      std::string correction_label, std::string translation_label,
                      std::optional<std::string> account);
void relocalize_menu_bar();
void update_menu_bar_account(std::optional<std::string> account);
// After a trigger was recorded or the interface language changed: the labels of the three
// trigger key sets the menu's dictation items show; rebuilds only when one differs.
void update_menu_bar_triggers(std::string dictation_label, std::string correction_label,
                              std::string translation_label);
// Rebuilds only when the state differs from the one the menu holds.
void update_menu_bar_update_state(MenuUpdateState state);

// Routes the account's and the updater's reports (core/status_menu.h) to the menu.
void connect_status_menu();

}  // namespace tq::platform
