#pragma once
// What a Wayland desktop's clipboard roads share, whichever carries the selection (data-control
// or mutter's remote-desktop session): the MIME types of the program's items and of the text,
// and the pipes a selection's bytes travel through, read and written off the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/pasteboard_item.h"
#include "os/x11/clipboard_reader.h"

namespace tq::os::wayland {

using Items = std::vector<std::shared_ptr<PasteboardItem>>;

inline constexpr char kPasswordHintType[] = "x-kde-passwordManagerHint";
inline constexpr char kPasswordHintValue[] = "secret";
// The plain text's MIME types, the one Wayland clients ask for first.
inline constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "text/plain",
                                                  "UTF8_STRING", "TEXT", "STRING"};

bool is_text_type(std::string_view mime);

// One MIME type of a selection another client offered, with its bytes.
struct Format {
  std::string mime;
  std::string data;
};
using Snapshot = std::vector<Format>;

std::optional<std::string> text_of(const Snapshot& snapshot);

// The pasteboard's type for a MIME type, and the bytes its data gives for that type.
std::string type_for(std::string_view mime);
std::optional<std::string> bytes_for(const std::string& type, const std::string& data);
// The data the items already hold for the pasteboard's `type`.
std::optional<std::string> data_of(const Items& items, const std::string& type);
// The MIME types the items are offered in; the snapshot's.
std::vector<std::string> mimes_of(const Items& items);
std::vector<std::string> mimes_of(const Snapshot& snapshot);
// The snapshot's bytes for the pasteboard's `type` (the text in any of its MIME types).
std::optional<std::string> snapshot_string(const Snapshot& snapshot, std::string_view type);
// The items' data for `type`, asked of their provider where they only promise it.
std::optional<std::string> items_string(const Items& items, std::string_view type);
// Whether an item promises `type` to a provider.
bool promised(const Items& items, const std::string& type);

// One MIME type's pipe, to be read.
struct Pending {
  std::string mime;
  int fd = -1;
};
struct Read {
  Snapshot formats;
  std::vector<std::string> left_out;
};
// Every pipe read at once until each ends, its bytes overrun the bound, or the budget is spent;
// each closed.
Read read_all(std::vector<Pending> pending, const x11::ClipboardLimits& limits);
void log_left_out(std::string_view selection, const Read& read);

// Writes `data` into `fd` on a thread of its own and closes it; `done` is told whether all of
// it went.
void write_and_close(int fd, std::string data, std::function<void(bool)> done = {});

}  // namespace tq::os::wayland
