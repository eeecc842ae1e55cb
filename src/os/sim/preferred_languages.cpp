/*
 * Answers with the scripted language list when there is one, even an empty one, and otherwise asks
 * the session for its languages.
 */
#include "os/preferred_languages.h"

#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os {

std::vector<std::string> sim::preferred_languages() {
  if (auto scripted = sim::world().scripted_preferred_languages()) return *std::move(scripted);
  return common::session_languages();
}

namespace sim {

void set_preferred_languages(std::optional<std::vector<std::string>> languages) {
  world().set_preferred_languages(std::move(languages));
}

}  // namespace sim
}  // namespace tq::os
