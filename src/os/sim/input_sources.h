#pragma once
// The simulated desktop's keyboard input sources: the one the user has selected (an ordinary
// layout or an input method) and the ASCII-capable layout the system would switch to. Tests pick
// sources, see what the program selected, and make a copy or a selection fail.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/input_sources.h"

namespace tq::os::sim {

struct InputSourceInfo {
  std::string id;
  // kTISPropertyInputSourceType; none: the source reports no type.
  std::optional<std::string> type = std::string(kTisTypeKeyboardLayout);
  bool operator==(const InputSourceInfo&) const = default;
};

// "com.apple.keylayout.ABC", the layout every Mac has.
InputSourceInfo abc_layout();
// A Chinese input method (Pinyin).
InputSourceInfo pinyin_input_method();

class InputSources {
 public:
  // The user selects a source; an ordinary layout also becomes the ASCII-capable one.
  void set_current(InputSourceInfo source);
  std::string current_id() const;
  // The ids the program selected, in order.
  std::vector<std::string> selections() const;

  void fail_copy_current(bool fail);
  // The selection `skip` + 1 selections from now gives `status`, once.
  void fail_next_select(OsStatus status, int skip = 0);

  InputSources();
  ~InputSources();
  InputSources(const InputSources&) = delete;
  InputSources& operator=(const InputSources&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

InputSources& input_sources();

}  // namespace tq::os::sim
