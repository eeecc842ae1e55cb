#include "os/sim/keychain.h"

namespace tq::os::sim {

Keychain& keychain() {
  static Keychain* k = new Keychain();  // never destroyed: background threads may still ask it
  return *k;
}

void Keychain::fail(KeychainOp op, std::string service, keychain::Status status) {
  std::lock_guard lock(mutex_);
  failures_[{op, std::move(service)}] = status;
}

void Keychain::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void Keychain::put(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::optional<std::string> Keychain::get(const std::string& service,
                                         const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t Keychain::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<Keychain::Call> Keychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void Keychain::reset() {
  std::lock_guard lock(mutex_);
  items_.clear();
  failures_.clear();
  calls_.clear();
}

std::optional<keychain::Status> Keychain::injected(KeychainOp op, std::string_view service,
                                                   std::string_view account) {
  auto it = failures_.find({op, std::string(service)});
  if (it == failures_.end()) return std::nullopt;
  record(op, service, account, it->second);
  return it->second;
}

void Keychain::record(KeychainOp op, std::string_view service, std::string_view account,
                      keychain::Status status) {
  calls_.push_back(Call{op, std::string(service), std::string(account), status});
}

}  // namespace tq::os::sim

namespace tq::os::keychain {

using sim::KeychainOp;

base::Result<std::string, Status> copy_generic_password(std::string_view service,
                                                        std::string_view account) {
  auto& k = sim::keychain();
  std::lock_guard lock(k.mutex_);
  if (auto status = k.injected(KeychainOp::Copy, service, account)) return base::err(*status);
  auto it = k.items_.find({std::string(service), std::string(account)});
  Status status = it == k.items_.end() ? kItemNotFound : kSuccess;
  k.record(KeychainOp::Copy, service, account, status);
  if (status != kSuccess) return base::err(status);
  return it->second;
}

Status add_generic_password(std::string_view service, std::string_view account,
                            std::string_view secret) {
  auto& k = sim::keychain();
  std::lock_guard lock(k.mutex_);
  if (auto status = k.injected(KeychainOp::Add, service, account)) return *status;
  auto [it, added] = k.items_.try_emplace({std::string(service), std::string(account)}, secret);
  Status status = added ? kSuccess : kDuplicateItem;
  k.record(KeychainOp::Add, service, account, status);
  return status;
}

Status update_generic_password(std::string_view service, std::string_view account,
                               std::string_view secret) {
  auto& k = sim::keychain();
  std::lock_guard lock(k.mutex_);
  if (auto status = k.injected(KeychainOp::Update, service, account)) return *status;
  auto it = k.items_.find({std::string(service), std::string(account)});
  Status status = it == k.items_.end() ? kItemNotFound : kSuccess;
  if (status == kSuccess) it->second = std::string(secret);
  k.record(KeychainOp::Update, service, account, status);
  return status;
}

Status delete_generic_password(std::string_view service, std::string_view account) {
  auto& k = sim::keychain();
  std::lock_guard lock(k.mutex_);
  if (auto status = k.injected(KeychainOp::Delete, service, account)) return *status;
  Status status =
      k.items_.erase({std::string(service), std::string(account)}) ? kSuccess : kItemNotFound;
  k.record(KeychainOp::Delete, service, account, status);
  return status;
}

std::optional<std::string> error_message(Status status) {
  switch (status) {
    case kSuccess:
      return "No error.";
    case kAuthFailed:
      return "The user name or passphrase you entered is not correct.";
    case kDuplicateItem:
      return "The specified item already exists in the keychain.";
    case kItemNotFound:
      return "The specified item could not be found in the keychain.";
    case kInteractionNotAllowed:
      return "User interaction is not allowed.";
    default:
      return std::nullopt;
  }
}

}  // namespace tq::os::keychain
