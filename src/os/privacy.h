#pragma once
// The privacy permissions beyond the trust and preflight tests: the Input Monitoring prompt
// and the microphone's authorisation, whose request the system answers later, on a thread of
// its own choosing.

#include <cstdint>
#include <functional>

namespace tq::os {

// Asks for listen-event access: the system shows its prompt when it was never answered.
void request_listen_event_access();

// The system's answer for the audio media type, in the system's own numbering.
enum class AudioAuthorization : std::uint8_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};
AudioAuthorization audio_authorization_status();
// Shows the system's request when the status is not determined; `completion` then runs once,
// on another thread, with the answer (at once with the standing answer otherwise).
void request_audio_access(std::function<void(bool granted)> completion);

}  // namespace tq::os
