/*
 * Answers keychain calls from maps in memory, or forwards them to the desktop's own store when the
 * host offers one. In the in-memory store one mutex guards the items, the injected failures and
 * the call log. Copy, add, update and remove each take it, look for an injected failure first,
 * then work on the items and log the outcome, so one call leaves one log entry. Seeding and
 * inspection go straight to the data, past both failures and log.
 */
#include "os/sim/keychain.h"

#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os::sim {

Keychain& keychain() { return world().keychain(); }

// The key leaves out the account, so one entry covers all accounts of the service. A second call
// for the same pair replaces the status, which stays until clear_failures.
void Keychain::fail(KeychainOp op, std::string service, keychain::Status status) {
  std::lock_guard lock(mutex_);
  failures_[{op, std::move(service)}] = status;
}

void Keychain::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Overwrites a secret already stored under the pair, where add would refuse, and works even while
// Add is set to fail for the service.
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

// Logs only when it finds a failure. On nullopt the caller must record the outcome itself; on a
// status it must return without recording again, or the call would appear twice.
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

base::Result<std::string, keychain::Status> Keychain::copy(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOp::Copy, service, account)) return base::err(*status);
  auto it = items_.find({std::string(service), std::string(account)});
  keychain::Status status = it == items_.end() ? keychain::kItemNotFound : keychain::kSuccess;
  record(KeychainOp::Copy, service, account, status);
  if (status != keychain::kSuccess) return base::err(status);
  // Reached only with a found item, as a missing one has left with kItemNotFound. The secret is
  // copied out while the mutex is held.
  return it->second;
}

keychain::Status Keychain::add(std::string_view service, std::string_view account,
                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOp::Add, service, account)) return *status;
  // try_emplace leaves an existing entry alone: adding "b" where "a" is stored gives
  // kDuplicateItem and the secret stays "a".
  auto [it, added] = items_.try_emplace({std::string(service), std::string(account)}, secret);
  keychain::Status status = added ? keychain::kSuccess : keychain::kDuplicateItem;
  record(KeychainOp::Add, service, account, status);
  return status;
}

keychain::Status Keychain::update(std::string_view service, std::string_view account,
                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOp::Update, service, account)) return *status;
  auto it = items_.find({std::string(service), std::string(account)});
  keychain::Status status = it == items_.end() ? keychain::kItemNotFound : keychain::kSuccess;
  // Written through the found iterator, so updating a missing item creates nothing.
  if (status == keychain::kSuccess) it->second = std::string(secret);
  record(KeychainOp::Update, service, account, status);
  return status;
}

keychain::Status Keychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOp::Delete, service, account)) return *status;
  // The erased count is 0 or 1, as map keys are unique, and decides the status.
  keychain::Status status = items_.erase({std::string(service), std::string(account)})
                                ? keychain::kSuccess
                                : keychain::kItemNotFound;
  record(KeychainOp::Delete, service, account, status);
  return status;
}

// Needs no mutex, as it reads no member. A status without a case gives nullopt, which the caller
// must handle.
std::optional<std::string> Keychain::message(keychain::Status status) const {
  switch (status) {
    case keychain::kSuccess:
      return "No error.";
    case keychain::kAuthFailed:
      return "The user name or passphrase you entered is not correct.";
    case keychain::kDuplicateItem:
      return "The specified item already exists in the keychain.";
    case keychain::kItemNotFound:
      return "The specified item could not be found in the keychain.";
    case keychain::kInteractionNotAllowed:
      return "User interaction is not allowed.";
    default:
      return std::nullopt;
  }
}

}  // namespace tq::os::sim

// The keychain calls: the desktop's own keychain once the host found one, otherwise (no host,
// no service, no answer in time, or a process that never looked, as the tests) the world's
// keychain in memory.
namespace tq::os::sim {
namespace {

using keychain::Status;
using keychain::Store;

// Chosen anew on each call, so once the host has a keychain the next call goes there. Items
// already in the memory store are not carried over.
Store& store() {
  if (Store* desktop = sim::world().host()->user_keychain()) return *desktop;
  return sim::keychain();
}

}  // namespace

void keychain_open() { world().host()->open_user_keychain(); }

base::Result<std::string, Status> keychain_copy(std::string_view service,
                                                std::string_view account) {
  return store().copy(service, account);
}

Status keychain_add(std::string_view service, std::string_view account, std::string_view secret) {
  return store().add(service, account, secret);
}

Status keychain_update(std::string_view service, std::string_view account,
                       std::string_view secret) {
  return store().update(service, account, secret);
}

Status keychain_remove(std::string_view service, std::string_view account) {
  return store().remove(service, account);
}

std::optional<std::string> keychain_message(Status status) { return store().message(status); }

}  // namespace tq::os::sim
