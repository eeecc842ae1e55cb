#pragma once
// Links the program hands to the person's browser: the main window's and the result card's.
// The sign-in page has a part of its own (os/browser.h), which hears of a browser that gives up.

#include <string>

namespace tq::os {

// The links of the main window and the result card, opened in the person's browser.
struct LinksPart {
  // Opens `url` in the default browser without waiting for it; nothing is reported back.
  void (*open)(const std::string& url);
};

}  // namespace tq::os
