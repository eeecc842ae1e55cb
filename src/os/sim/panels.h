#pragma once
// The simulated desktop's floating panels: a window of the simulation's own keeps every panel
// setting it is given and the order of the calls, as a test reads them. A window the simulation
// did not open (the toolkit's own, as the gallery shows one) is a panel of AppKit's default
// style whose settings it does not keep.

#include <cstdint>
#include <string>
#include <vector>

#include "os/desktop.h"

namespace tq::os::sim {

// What the simulation keeps of one of its panels; the window derives from it.
class PanelRecord {
 public:
  explicit PanelRecord(std::uint64_t style_mask = 0x0F, bool panel = true)
      : style_mask_(style_mask), panel_(panel) {}
  virtual ~PanelRecord() = default;

  std::uint64_t style_mask() const { return style_mask_; }
  bool is_panel() const { return panel_; }

  // Each call by name, in order ("level 101", "order out", ...); the window adds its own.
  std::vector<std::string> calls;
  int separator_style = 0;
  bool becomes_key_only_if_needed = false;
  bool opaque = true;
  bool has_shadow = true;
  int level = 0;
  bool hides_on_deactivate = true;
  bool movable = true;
  bool movable_by_background = false;
  bool excluded_from_windows_menu = false;
  std::uint64_t collection_behavior = 0;

 private:
  friend struct PanelAccess;
  std::uint64_t style_mask_;
  bool panel_;
};

PanelsPart panels_part();

}  // namespace tq::os::sim
