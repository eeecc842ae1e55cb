// The keychain of the X11 desktop: the Secret Service on the session bus once one answers;
// without one (no bus, no service, no default keyring, no answer in time, or a process that never
// looked) the items are kept in memory for the run, and a sign-in lasts that run.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "os/linux/secret_service.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

using keychain::Status;

// Each operation that touches the items holds the mutex for its whole length, so calls from
// several threads do not interleave. Secrets stay in this process's memory and are never written
// out here.
class RunKeychain final : public keychain::Store {
 public:
  base::Result<std::string, Status> copy(std::string_view service,
                                         std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return base::err(keychain::kItemNotFound);
    // The returned string is a copy made before the lock is released, so a later update or remove
    // cannot change it under the caller.
    return it->second;
  }
  Status add(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing secret untouched, so a duplicate is reported and not
    // overwritten; replacing one takes update.
    return items_.try_emplace(key(service, account), secret).second ? keychain::kSuccess
                                                                    : keychain::kDuplicateItem;
  }
  Status update(std::string_view service, std::string_view account,
                std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, account));
    // A missing item is never created here, the mirror of add.
    if (it == items_.end()) return keychain::kItemNotFound;
    it->second = std::string(secret);
    return keychain::kSuccess;
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return items_.erase(key(service, account)) ? keychain::kSuccess : keychain::kItemNotFound;
  }
  std::optional<std::string> message(Status status) const override {
    switch (status) {
      case keychain::kSuccess:
        return "No error.";
      case keychain::kDuplicateItem:
        return "The specified item already exists in the keychain.";
      case keychain::kItemNotFound:
        return "The specified item could not be found in the keychain.";
      default:
        return std::nullopt;
    }
  }

 private:
  // A pair keeps the two parts apart: "ab" with "c" and "a" with "bc" are different items, though
  // joined both would read "abc".
  static std::pair<std::string, std::string> key(std::string_view service,
                                                 std::string_view account) {
    return {std::string(service), std::string(account)};
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// Never destroyed: a background refresh may still ask them while the program ends.
std::atomic<linux_desktop::SecretServiceKeychain*> g_service{nullptr};

// The static's initialisation is thread-safe, and the object is reached through a plain pointer,
// so no destructor runs at exit.
RunKeychain& run_keychain() {
  static auto* kept = new RunKeychain();
  return *kept;
}

// Chosen anew at every call, so the answer can change when the connection does. Nothing here
// carries items from one store to the other.
keychain::Store& store() {
  // Pairs with the release store in open: a thread that sees the pointer also sees the finished
  // object behind it.
  auto* service = g_service.load(std::memory_order_acquire);
  if (service && service->connected()) return *service;
  return run_keychain();
}

// Calls that arrive during the first one wait for it to finish; once it has returned, later calls
// do not connect again. A null result leaves g_service null, and store() keeps to memory.
void open() {
  static std::once_flag once;
  std::call_once(once, [] {
    // release() gives up the smart pointer's ownership, so nothing deletes the service afterwards.
    g_service.store(linux_desktop::SecretServiceKeychain::connect().release(),
                    std::memory_order_release);
  });
}

base::Result<std::string, Status> copy(std::string_view service, std::string_view account) {
  return store().copy(service, account);
}
Status add(std::string_view service, std::string_view account, std::string_view secret) {
  return store().add(service, account, secret);
}
Status update(std::string_view service, std::string_view account, std::string_view secret) {
  return store().update(service, account, secret);
}
Status remove(std::string_view service, std::string_view account) {
  return store().remove(service, account);
}
std::optional<std::string> message(Status status) { return store().message(status); }

}  // namespace

KeychainPart keychain_part() { return {open, copy, add, update, remove, message}; }

}  // namespace tq::os::x11
