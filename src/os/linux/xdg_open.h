#pragma once
// The Linux desktop's way to open a URL in the user's browser: "xdg-open" with the URL as its one
// argument, started directly (never through a shell) and not waited for.

#include <string>

#include "base/result.h"

namespace tq::os::xdg {

base::Result<void, std::string> open(const std::string& url);

}  // namespace tq::os::xdg
