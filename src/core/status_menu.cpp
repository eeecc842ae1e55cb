/*
 * Holds one callback for the account and one for the update state and passes values on; a value
 * sent while its callback is empty is lost, not replayed on connect.
 */
#include "core/status_menu.h"

namespace tq::status_menu {
namespace {
AccountSink g_account;
UpdateStateSink g_update_state;
}  // namespace

void connect(AccountSink account, UpdateStateSink update_state) {
  g_account = std::move(account);
  g_update_state = std::move(update_state);
}

void disconnect() {
  g_account = nullptr;
  g_update_state = nullptr;
}

void update_account(std::optional<std::string> email) {
  if (g_account) g_account(std::move(email));
}

void update_update_state(std::uint8_t state) {
  if (g_update_state) g_update_state(state);
}

}  // namespace tq::status_menu
