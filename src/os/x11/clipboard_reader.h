#pragma once
// What another client of the display holds on CLIPBOARD, read on a connection of the reader's
// own, so that no thread but the caller's waits for that client. An owner may never answer,
// answer late, die in the middle of a transfer or offer more than anyone would keep: the read as
// a whole ends at its budget, a format that has not come by then is left out, and so is one
// larger than the bound. No X11 header comes with this one.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq::os::x11 {

struct ClipboardLimits {
  // For the whole read, every format together: what one owner costs the paste, however many
  // formats it offers.
  std::chrono::milliseconds budget{500};
  // For one format's bytes, and for all of them together.
  std::size_t format_bytes = 16u << 20;
  std::size_t total_bytes = 32u << 20;
};

// One format as Qt names it: every text target the owner offers is the one "text/plain" (its
// UTF-8 bytes), any other keeps its target's name.
struct ClipboardFormat {
  std::string mime;
  std::string data;
};

struct ClipboardRead {
  // Another client owned CLIPBOARD when the read began.
  bool owned = false;
  // In the order the owner listed them.
  std::vector<ClipboardFormat> formats;
  // Formats offered but not kept, each with why (for the log).
  std::vector<std::string> left_out;
};

// Blocks the calling thread for at most the budget (and the time to connect to the display):
// call it off the main thread. The display is $DISPLAY's; `selection` is "CLIPBOARD" or "PRIMARY".
ClipboardRead read_other_clipboard(std::string_view selection, const ClipboardLimits& limits);

}  // namespace tq::os::x11
