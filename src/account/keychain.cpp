/*
 * Keeps one refresh token in the desktop keychain, replacing it in place and reading it back as
 * UTF-8. Loading tries the current entry first and falls back to the legacy one, which it moves
 * across through the same write that storing uses. Keychain failures become log lines or an empty
 * result, so callers get no error code.
 */
#include "account/keychain.h"

#include "account/auth.h"
#include "base/log.h"
#include "base/utf8.h"
#include "os/desktop.h"
#include "os/keychain.h"

namespace tq::auth {
namespace {

namespace kc = os::keychain;

std::string describe(kc::Status status) {
  if (auto message = os::desktop().keychain.message(status)) return *message;
  return "error code " + std::to_string(status);
}

// Add comes first; only a duplicate turns into an update, so any other failure is returned as it
// is.
kc::Status write_current(const std::string& token) {
  kc::Status status = os::desktop().keychain.add(kKeychainService, kKeychainAccount, token);
  if (status == kc::kDuplicateItem) {
    status = os::desktop().keychain.update(kKeychainService, kKeychainAccount, token);
  }
  return status;
}

// Whether the token is stored now; a failure is logged.
bool store_logged(const std::string& token) {
  kc::Status status = write_current(token);
  if (status == kc::kSuccess) return true;
  TQ_WARN(kTarget, "keychain store refresh failed: " + describe(status));
  return false;
}

}  // namespace

void store_refresh(const std::string& token) { (void)store_logged(token); }

std::optional<std::string> load_refresh() {
  if (auto current = os::desktop().keychain.copy(kKeychainService, kKeychainAccount)) {
    // An unreadable text here ends the load: the legacy entry is not consulted.
    if (!base::utf8::is_valid(current.value())) return std::nullopt;
    return std::move(current).value();
  }
  auto legacy = os::desktop().keychain.copy(kLegacyKeychainService, kKeychainAccount);
  if (!legacy || !base::utf8::is_valid(legacy.value())) return std::nullopt;
  std::string token = std::move(legacy).value();
  // The legacy entry may be the only copy: it goes only once the current one holds the token.
  if (store_logged(token)) {
    kc::Status dropped = os::desktop().keychain.remove(kLegacyKeychainService, kKeychainAccount);
    if (dropped != kc::kSuccess) {
      TQ_WARN(kTarget, "keychain drop legacy refresh: " + describe(dropped));
    }
  }
  // Returned even if the move failed; the legacy entry then remains for the next load.
  return token;
}

// Both entries must go, or load_refresh would bring the legacy token back after sign-out.
void clear_refresh() {
  kc::Status status = os::desktop().keychain.remove(kKeychainService, kKeychainAccount);
  if (status != kc::kSuccess) TQ_WARN(kTarget, "keychain clear refresh: " + describe(status));
  (void)os::desktop().keychain.remove(kLegacyKeychainService, kKeychainAccount);
}

}  // namespace tq::auth
