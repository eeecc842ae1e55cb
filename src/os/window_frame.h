#pragma once
// A window's frame as AppKit places it (screen points, origin at the bottom left). The
// program's windows implement it so platform code can move them without knowing the toolkit.

#include "os/workspace.h"

namespace tq::os {

class WindowFrame {
 public:
  virtual ~WindowFrame() = default;
  virtual ScreenRect frame() const = 0;
  virtual void set_frame_origin(double x, double y) = 0;
};

}  // namespace tq::os
