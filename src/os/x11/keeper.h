#pragma once
// What the program holds on the clipboard for the person, handed at its quit to
// talvo-quorl-clipboard (src/app/clipboard_keeper.c), a process of the program's own that keeps
// it on offer after the program, on the X display or through Wayland's data-control. No X11 or
// Qt header comes with this one.

#include <string>
#include <vector>

namespace tq::os::x11 {

// One format of a selection, under the name its readers ask for it by (an X11 target, a MIME
// type), with its bytes.
struct KeptFormat {
  std::string name;
  std::string data;
};

struct KeptSelections {
  std::vector<KeptFormat> clipboard;
  std::vector<KeptFormat> primary;
};

enum class KeeperRoad { X11, Wayland };

// Starts the keeper beside the program's executable with `kept` and waits, a bounded moment, until
// it holds the selections; false (with a WARN line) when it does not. Nothing to hold: true.
bool hand_to_keeper(const KeptSelections& kept, KeeperRoad road);

}  // namespace tq::os::x11
