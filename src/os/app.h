#pragma once
// The application object as the system sees it: activation, activation policy (whether there
// is a Dock icon), hiding, and the open-URL events through which sign-in callbacks arrive.

#include <functional>
#include <string>
#include <vector>

namespace tq::os {

enum class ActivationPolicy { Regular, Accessory };

void set_activation_policy(ActivationPolicy policy);
// Makes the program the active application, taking the focus from the others; a hidden program
// is shown again first.
void activate_ignoring_other_apps();

// The system's Hide command: the program's windows leave the screen and stay open, with what
// they show, until the next activation (or unhide_app) brings the same windows back as they
// were. The floating panels the controller shows and hides over other programs (the capsule and
// its hints, cards and toasts) are the controller's to show: they stay. Main thread.
void hide_app();
void unhide_app();
bool app_hidden();

// The system hands each batch of opened URLs to this handler on the main thread. Batches that
// arrive before a handler is set are held and delivered, in order, when it is set.
using OpenUrlsHandler = std::function<void(std::vector<std::string>)>;
void set_open_urls_handler(OpenUrlsHandler handler);

// What a desktop's parts tell the application object: a batch of URLs the desktop hands to the
// program (to the handler above, or held until it is set), and the activation policy the
// desktop's activation part has just put in place.
void deliver_open_urls(std::vector<std::string> urls);
void record_activation_policy(ActivationPolicy policy);

}  // namespace tq::os
