#include "account/keychain.h"

#include "account/auth.h"
#include "base/log.h"
#include "base/utf8.h"
#include "os/keychain.h"

namespace tq::auth {
namespace {

namespace kc = os::keychain;

std::string describe(kc::Status status) {
  if (auto message = kc::error_message(status)) return *message;
  return "error code " + std::to_string(status);
}

kc::Status write_current(const std::string& token) {
  kc::Status status = kc::add_generic_password(kKeychainService, kKeychainAccount, token);
  if (status == kc::kDuplicateItem) {
    status = kc::update_generic_password(kKeychainService, kKeychainAccount, token);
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
  if (auto current = kc::copy_generic_password(kKeychainService, kKeychainAccount)) {
    if (!base::utf8::is_valid(current.value())) return std::nullopt;
    return std::move(current).value();
  }
  auto legacy = kc::copy_generic_password(kLegacyKeychainService, kKeychainAccount);
  if (!legacy || !base::utf8::is_valid(legacy.value())) return std::nullopt;
  std::string token = std::move(legacy).value();
  // The legacy entry may be the only copy: it goes only once the current one holds the token.
  if (store_logged(token)) {
    kc::Status dropped = kc::delete_generic_password(kLegacyKeychainService, kKeychainAccount);
    if (dropped != kc::kSuccess) {
      TQ_WARN(kTarget, "keychain drop legacy refresh: " + describe(dropped));
    }
  }
  return token;
}

void clear_refresh() {
  kc::Status status = kc::delete_generic_password(kKeychainService, kKeychainAccount);
  if (status != kc::kSuccess) TQ_WARN(kTarget, "keychain clear refresh: " + describe(status));
  (void)kc::delete_generic_password(kLegacyKeychainService, kKeychainAccount);
}

}  // namespace tq::auth
