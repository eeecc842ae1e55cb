#pragma once
// An X display of the test's own: Xvfb on a display number it picks itself, with no window
// manager, with openbox, or with openbox and the xcompmgr compositor, its root painted a colour
// no window of the program uses; and what the display shows, read back with XGetImage.

#include <QImage>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace tq::test {

enum class WindowManager { Absent, Openbox, OpenboxComposited };

// "none", "openbox" or "openbox-composited": the name of the screenshots' folder.
const char* manager_name(WindowManager manager);

class XSession {
 public:
  // The root's colour: where a window shows it, the window drew nothing.
  static constexpr QRgb kRoot = 0xff3c6e5a;

  // Starts the server (and the manager, and waits until it manages the screen); the reason in
  // `error` when something would not start. `server_options` go to Xvfb besides its own (for
  // example "-extension", "XTEST" for a display without XTest).
  static std::unique_ptr<XSession> start(WindowManager manager, std::string* error,
                                         const std::vector<std::string>& server_options = {});
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Ends the server under every client, as its crash or the session's end would. The harness's
  // own connection goes first, so that the test does not end with it.
  void end_server();

  // ":N", for DISPLAY.
  const std::string& display_name() const { return name_; }
  QSize screen_size() const;
  // The display's pixels in `rect` (clipped to the screen), as a person would see them.
  QImage capture(const QRect& rect) const;

 private:
  XSession() = default;
  bool wait_for_manager(WindowManager manager, std::string* error);

  std::string name_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::test
