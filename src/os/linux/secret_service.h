#pragma once
// The Linux desktop's own keyring: the Secret Service on the session bus (GNOME Keyring, KWallet
// and others speak it), reached through libsecret. Items are generic passwords found by the
// attributes "service" and "account", the names the keychain calls give them, kept in the
// desktop's default keyring; secrets cross the bus encrypted for the session.
//
// The desktop's bus can be slow or wedged, and the main thread stores and deletes the sign-in.
// So every call runs on one thread of the store's own, in the order the calls were made, and
// has a time limit: a call that does not finish in time is cancelled and answers kNoAnswer, and
// the caller goes on at once.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/keychain.h"

namespace tq::os::linux_desktop {

// This store's own failures, numbered apart from the keychain's statuses.
inline constexpr keychain::Status kServiceFailed = -99101;
inline constexpr keychain::Status kNoAnswer = -99102;

struct SecretServiceLimits {
  // From the start of connect() until the service has answered and named its default keyring;
  // room for the bus to start the keyring daemon on demand.
  std::chrono::milliseconds connect{5000};
  // One call, from the moment it is made, waiting behind earlier calls included. A keyring
  // answers in milliseconds; the main thread's sign-out makes two calls.
  std::chrono::milliseconds call{3000};
};

class SecretServiceKeychain final : public keychain::Store {
 public:
  // Starts connecting, in the background, to the Secret Service on the session bus that the
  // environment names (DBUS_SESSION_BUS_ADDRESS, else the bus in XDG_RUNTIME_DIR); returns at
  // once. Logs once at INFO whether the service answered.
  static std::unique_ptr<SecretServiceKeychain> connect(SecretServiceLimits limits = {});
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  // Waits for the connection, at most until its limit: whether the service answered.
  bool connected() const;

  // The keychain calls, with the keychain's meanings: copy answers kItemNotFound when there is
  // no such item; add answers kDuplicateItem when it exists, update kItemNotFound when it does
  // not. The other failures are kServiceFailed, kNoAnswer, and kInteractionNotAllowed for a
  // locked keyring.
  base::Result<std::string, keychain::Status> copy(std::string_view service,
                                                   std::string_view account) override;
  keychain::Status add(std::string_view service, std::string_view account,
                       std::string_view secret) override;
  keychain::Status update(std::string_view service, std::string_view account,
                          std::string_view secret) override;
  keychain::Status remove(std::string_view service, std::string_view account) override;
  std::optional<std::string> message(keychain::Status status) const override;

  struct Impl;

 private:
  explicit SecretServiceKeychain(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tq::os::linux_desktop
