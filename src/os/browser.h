#pragma once
// The user's web browser, as the browser sign-in opens its page: the URL is handed over as it
// is and the browser is not waited for.

#include <string>

#include "base/result.h"

namespace tq::os {

// The system's description of the failure when the browser could not be started.
base::Result<void, std::string> open_in_browser(const std::string& url);

}  // namespace tq::os
