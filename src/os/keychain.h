#pragma once
// The user's keychain as the refresh-token store uses it: generic passwords named by service and
// account, each holding a secret as bytes. Failures are the keychain's status codes, which have
// system messages of their own.
//
// On Linux the user's keychain is the desktop's Secret Service where the session bus offers one;
// elsewhere, and until start-up has looked for it, the simulated desktop keeps the items in
// memory for the run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::os::keychain {

using Status = std::int32_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kInteractionNotAllowed = -25308;
inline constexpr Status kDuplicateItem = -25299;
inline constexpr Status kItemNotFound = -25300;
inline constexpr Status kAuthFailed = -25293;

// Where a machine without the system's keychain keeps the items; the calls above go to one.
class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<std::string, Status> copy(std::string_view service,
                                                 std::string_view account) = 0;
  virtual Status add(std::string_view service, std::string_view account,
                     std::string_view secret) = 0;
  virtual Status update(std::string_view service, std::string_view account,
                        std::string_view secret) = 0;
  virtual Status remove(std::string_view service, std::string_view account) = 0;
  virtual std::optional<std::string> message(Status status) const = 0;
};

}  // namespace tq::os::keychain

namespace tq::os {

struct KeychainPart {
  // Start-up, once: begins finding the user's keychain without waiting for it. The calls below
  // wait for the answer, a bounded time.
  void (*open)();
  // The secret of the item, or the status that says why there is none to give.
  base::Result<std::string, keychain::Status> (*copy)(std::string_view service,
                                                      std::string_view account);
  // Creates the item; kDuplicateItem when it exists already.
  keychain::Status (*add)(std::string_view service, std::string_view account,
                          std::string_view secret);
  // Replaces the secret of an existing item; kItemNotFound when there is none.
  keychain::Status (*update)(std::string_view service, std::string_view account,
                             std::string_view secret);
  keychain::Status (*remove)(std::string_view service, std::string_view account);
  // The system's message for a status; none when the system has no message for it.
  std::optional<std::string> (*message)(keychain::Status status);
};

}  // namespace tq::os
