#pragma once
// The user's web browser, as the browser sign-in opens its page: the URL is handed over as it
// is and the browser is not waited for.

#include <functional>
#include <string>

#include "base/result.h"

namespace tq::os {

// The system's description of the failure when the browser could not be started. An opener that
// starts and gives up afterwards (a desktop that knows no browser) reports why to `failed`,
// once, later and on any thread.
using BrowserFailed = std::function<void(std::string reason)>;
struct BrowserPart {
  base::Result<void, std::string> (*open)(const std::string& url, BrowserFailed failed);
};

}  // namespace tq::os
