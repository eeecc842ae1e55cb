#pragma once
// The Linux desktop's way to open a URL in the user's browser: "xdg-open" with the URL as its one
// argument, started directly (never through a shell) and not waited for. Its exit status comes
// later: one that says it failed ("no method available") goes to `failed`, on the thread that
// reaps it.

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tq::os::xdg {

base::Result<void, std::string> open(const std::string& url,
                                     std::function<void(std::string reason)> failed = {});

// Why xdg-open ended as `wait_status` (waitpid's) tells, or nothing when it succeeded.
std::optional<std::string> failure_of(int wait_status);

}  // namespace tq::os::xdg
