#pragma once
// The simulated desktop's keychain: its items live in memory for the run of the process. It
// answers the keychain calls where the desktop has no Secret Service (a signed-in account then
// lasts one run) and in tests, which seed items, read them back and make single operations fail
// with a status, as a locked or refusing keychain would.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/keychain.h"

namespace tq::os::sim {

enum class KeychainOp { Copy, Add, Update, Delete };

class Keychain final : public keychain::Store {
 public:
  // One operation as it was asked for; the secret is not kept.
  struct Call {
    KeychainOp op;
    std::string service;
    std::string account;
    keychain::Status status;
  };

  // From now on, every `op` on an item of `service` answers `status` and changes nothing.
  void fail(KeychainOp op, std::string service, keychain::Status status);
  void clear_failures();

  void put(std::string service, std::string account, std::string secret);
  std::optional<std::string> get(const std::string& service, const std::string& account) const;
  std::size_t size() const;
  std::vector<Call> calls() const;

  // The keychain calls as this store answers them.
  base::Result<std::string, keychain::Status> copy(std::string_view service,
                                                   std::string_view account) override;
  keychain::Status add(std::string_view service, std::string_view account,
                       std::string_view secret) override;
  keychain::Status update(std::string_view service, std::string_view account,
                          std::string_view secret) override;
  keychain::Status remove(std::string_view service, std::string_view account) override;
  std::optional<std::string> message(keychain::Status status) const override;

 private:
  // Records the call; the injected failure for it, if any. Called with the mutex held.
  std::optional<keychain::Status> injected(KeychainOp op, std::string_view service,
                                           std::string_view account);
  void record(KeychainOp op, std::string_view service, std::string_view account,
              keychain::Status status);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<std::pair<KeychainOp, std::string>, keychain::Status> failures_;
  std::vector<Call> calls_;
};

Keychain& keychain();

}  // namespace tq::os::sim
