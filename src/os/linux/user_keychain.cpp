// The keychain calls on Linux: the desktop's Secret Service once start-up found one, otherwise
// (no session bus, no service, no answer in time, or a process that never looked, as the
// tests) the simulated desktop's keychain in memory.

#include <atomic>
#include <mutex>

#include "os/keychain.h"
#include "os/linux/secret_service.h"
#include "os/sim/keychain.h"

namespace tq::os::keychain {
namespace {

std::atomic<linux_desktop::SecretServiceKeychain*> g_desktop{nullptr};

Store& store() {
  auto* desktop = g_desktop.load(std::memory_order_acquire);
  if (desktop && desktop->connected()) return *desktop;
  return sim::keychain();
}

}  // namespace

void open_user_keychain() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: a background refresh may still ask it while the program ends.
    g_desktop.store(linux_desktop::SecretServiceKeychain::connect().release(),
                    std::memory_order_release);
  });
}

base::Result<std::string, Status> copy_generic_password(std::string_view service,
                                                        std::string_view account) {
  return store().copy(service, account);
}

Status add_generic_password(std::string_view service, std::string_view account,
                            std::string_view secret) {
  return store().add(service, account, secret);
}

Status update_generic_password(std::string_view service, std::string_view account,
                               std::string_view secret) {
  return store().update(service, account, secret);
}

Status delete_generic_password(std::string_view service, std::string_view account) {
  return store().remove(service, account);
}

std::optional<std::string> error_message(Status status) { return store().message(status); }

}  // namespace tq::os::keychain
