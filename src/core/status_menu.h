#pragma once
// What the account and the updater tell the status-bar menu (its account line and its update
// state) without depending on the module that draws it: start-up connects these to the menu
// once it is installed; before that, the values are dropped, as the menu drops them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tq::status_menu {

using AccountSink = std::function<void(std::optional<std::string> email)>;
using UpdateStateSink = std::function<void(std::uint8_t menu_update_state)>;

// Main thread only, like the menu itself.
void connect(AccountSink account, UpdateStateSink update_state);
void disconnect();

void update_account(std::optional<std::string> email);
void update_update_state(std::uint8_t menu_update_state);

}  // namespace tq::status_menu
