#pragma once
// The program installed by the build's own install rules (`cmake --install`) under a prefix of
// a test's own, as a person or a package installs it.

#include <filesystem>
#include <string>

namespace tq::test {

// Installs the build into `prefix`; the install's output when it failed, empty when it worked.
std::string install_program(const std::filesystem::path& prefix);

// "<prefix>/bin/talvo-quorl".
std::filesystem::path installed_program(const std::filesystem::path& prefix);

}  // namespace tq::test
