#pragma once
// Ending the application the orderly way (the status-bar Quit): the quit observers run, then
// the event loop ends.

namespace tq::os {

// Main thread only.
void terminate_application();

}  // namespace tq::os
