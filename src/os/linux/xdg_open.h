#pragma once
// The Linux desktop's way to open a URL in the user's browser: "xdg-open", started directly
// (never through a shell) and not waited for. Its one argument is not the URL: every user of the
// machine can read a process's arguments (/proc/<pid>/cmdline), and the sign-in page's address
// carries the attempt's challenge and loopback port. It is a page of this user's alone (0600, in
// a folder of its own, 0700) that sends the browser on to the URL. Its exit status comes later:
// one that says it failed ("no method available") goes to `failed`, on the thread that reaps it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tq::os::xdg {

base::Result<void, std::string> open(const std::string& url,
                                     std::function<void(std::string reason)> failed = {});

// The page that sends a browser on to `url` at once (the URL escaped for HTML).
std::string forwarding_page(const std::string& url);

// Writes forwarding_page(url) to a new file of this user's alone, in a new folder of its own in
// the temporary directory; its path. The newest few pages are kept for the browser to load, an
// older one is removed with its folder; what a killed run left is removed at the next start.
base::Result<std::filesystem::path, std::string> write_forwarding_page(const std::string& url);

// Why xdg-open ended as `wait_status` (waitpid's) tells, or nothing when it succeeded.
std::optional<std::string> failure_of(int wait_status);

}  // namespace tq::os::xdg
