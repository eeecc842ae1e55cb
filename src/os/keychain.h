#pragma once
// The user's keychain as the refresh-token store uses it: generic passwords named by service and
// account, each holding a secret as bytes. Failures are the keychain's status codes, which have
// system messages of their own.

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

// The secret of the item, or the status that says why there is none to give.
base::Result<std::string, Status> copy_generic_password(std::string_view service,
                                                        std::string_view account);
// Creates the item; kDuplicateItem when it exists already.
Status add_generic_password(std::string_view service, std::string_view account,
                            std::string_view secret);
// Replaces the secret of an existing item; kItemNotFound when there is none.
Status update_generic_password(std::string_view service, std::string_view account,
                               std::string_view secret);
Status delete_generic_password(std::string_view service, std::string_view account);

// The system's message for a status; none when the system has no message for it.
std::optional<std::string> error_message(Status status);

}  // namespace tq::os::keychain
