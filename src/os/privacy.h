#pragma once
// The privacy permissions beyond the trust and preflight tests: the Input Monitoring prompt
// and the microphone's authorisation, whose request the system answers later, on a thread of
// its own choosing.

#include <cstdint>
#include <functional>

namespace tq::os {

// The system's answer for the audio media type, in the system's own numbering.
enum class AudioAuthorization : std::uint8_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

}  // namespace tq::os
