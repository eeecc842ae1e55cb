#pragma once
// The application object as the system sees it: activation, activation policy (whether there
// is a Dock icon) and the open-URL events through which sign-in callbacks arrive.

#include <functional>
#include <string>
#include <vector>

namespace tq::os {

enum class ActivationPolicy { Regular, Accessory };

void set_activation_policy(ActivationPolicy policy);
// Makes the program the active application, taking the focus from the others.
void activate_ignoring_other_apps();

// The system hands each batch of opened URLs to this handler on the main thread. Batches that
// arrive before a handler is set are held and delivered, in order, when it is set.
using OpenUrlsHandler = std::function<void(std::vector<std::string>)>;
void set_open_urls_handler(OpenUrlsHandler handler);

}  // namespace tq::os
