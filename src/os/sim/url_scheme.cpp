// The URL scheme as a Mac bundle has it: declared by packaging in the information file, and
// delivered by the system to the running program, so nothing is registered or handed over.

#include "base/utf8.h"
#include "os/bundle.h"
#include "os/sim/desktop.h"

namespace tq::os {

void sim::register_url_scheme(std::string_view) {}

bool sim::url_scheme_routes_here(std::string_view scheme) {
  std::optional<std::string> plist = read_main_bundle_info_plist();
  if (!plist || !base::utf8::is_valid(*plist)) return false;
  return plist->find("<string>" + std::string(scheme) + "</string>") != std::string::npos;
}

bool sim::hand_urls_to_running_instance(const std::vector<std::string>&) { return false; }

// The system activates a running application itself; a second process is never asked to.
bool sim::reopen_running_instance() { return false; }

void sim::set_reopen_handler(ReopenHandler) {}

}  // namespace tq::os
