#pragma once
// The application object as the system sees it: activation, activation policy (whether there
// is a Dock icon), hiding, the open-URL events through which sign-in callbacks arrive, and the
// orderly end.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/appearance.h"

namespace tq::os {

enum class ActivationPolicy { Regular, Accessory };

// The program's own standing as far as a desktop shows it: whether it is a regular program with
// a Dock icon (a taskbar entry) or an accessory one.
struct ActivationPart {
  void (*set_activation_policy)(ActivationPolicy policy);
};

// The system hands each batch of opened URLs to this handler on the main thread. Batches that
// arrive before a handler is set are held and delivered, in order, when it is set.
using OpenUrlsHandler = std::function<void(std::vector<std::string>)>;
// The application object: its activation, hiding, the open-URL events, the orderly end, and the
// appearance it forces on its windows.
struct ApplicationPart {
  // Makes the program the active application, taking the focus from the others; a hidden program
  // is shown again first.
  void (*activate)();
  // The system's Hide command: the program's windows leave the screen and stay open, with what
  // they show, until the next activation (or unhide_app) brings the same windows back as they
  // were. The floating panels the controller shows and hides over other programs (the capsule and
  // its hints, cards and toasts) are the controller's to show: they stay. Main thread.
  void (*hide)();
  void (*unhide)();
  bool (*hidden)();
  void (*set_open_urls_handler)(OpenUrlsHandler handler);
  // The orderly end (the status-bar Quit): the quit observers run, then the event loop ends.
  // Main thread only.
  void (*terminate)();
  // Forces `appearance` on every window of the application; nullopt clears it, so the windows
  // follow the system's appearance again.
  void (*set_appearance)(std::optional<Appearance> appearance);
  std::optional<Appearance> (*appearance)();
};

}  // namespace tq::os
