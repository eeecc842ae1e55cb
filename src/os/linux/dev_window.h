#pragma once
// The development window of the simulated desktop (not a product window): the simulated
// editor's text field as an editable field a person types in and sees dictation land in, the
// pasteboard's text, and the frontmost application, which follows the window the person
// focuses (this window: the simulated editor; one of the program's own windows: the program).

#include <memory>

namespace tq::os::linux_desktop {

class DevWindow {
 public:
  // Closes the window; the frontmost application stays as it was.
  virtual ~DevWindow() = default;
  // Re-reads the simulated field, the pasteboard and the frontmost application now, as the
  // window's own timer does every 100 ms.
  virtual void refresh() = 0;
};

// Its widgets' ids, for whoever finds them among the top-level windows.
inline constexpr const char* kDevWindowId = "dev-desktop-window";
inline constexpr const char* kDevFieldId = "dev-desktop-field";
inline constexpr const char* kDevPasteboardId = "dev-desktop-pasteboard";
inline constexpr const char* kDevFrontmostId = "dev-desktop-frontmost";

// Opens and shows the window, in front. Main thread, with a Qt widget application running.
std::unique_ptr<DevWindow> open_dev_window();

}  // namespace tq::os::linux_desktop
