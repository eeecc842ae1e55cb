#pragma once
// The refresh token's only home: a generic password in the user's keychain (service
// "talvo-quorl", account "refresh_token"), stored after a sign-in, read at every refresh and
// deleted at sign-out. A token an older version left under the service "talvo" is moved over.

#include <optional>
#include <string>
#include <string_view>

namespace tq::auth {

inline constexpr std::string_view kKeychainService = "talvo-quorl";
inline constexpr std::string_view kLegacyKeychainService = "talvo";
inline constexpr std::string_view kKeychainAccount = "refresh_token";

// Stores (or replaces) the token. A failure is logged, not reported.
void store_refresh(const std::string& token);
// The stored token; none when there is none, it is not UTF-8, or the keychain cannot be read.
std::optional<std::string> load_refresh();
// Deletes the current and the legacy entry.
void clear_refresh();

}  // namespace tq::auth
