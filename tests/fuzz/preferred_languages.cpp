// The fuzz programs run without the simulated desktop (its world would bring every part of it
// along): nothing scripts the preferred languages there, so they are the session's own, as the
// desktop would answer.

#include "os/preferred_languages.h"

namespace tq::os {

std::vector<std::string> preferred_languages() { return sim::session_languages(); }

}  // namespace tq::os
