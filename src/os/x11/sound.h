#pragma once
// Muting the output while recording through the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service), never starting one. A mute reads the person's own mute state
// of the default output first; the unmute after the take puts exactly that back on the same
// output, named, so a person who had muted stays muted. The calls never block: one thread of
// its own carries them out in order. Without a sound server one INFO line says so and nothing
// is muted.

#include <memory>
#include <optional>
#include <string>

namespace tq::os::x11 {

class SoundServerMute {
 public:
  // `server` as libpulse names one ("unix:/path/native"); none: the person's own, as
  // PULSE_SERVER or the runtime folder say.
  explicit SoundServerMute(std::optional<std::string> server = std::nullopt);
  ~SoundServerMute();
  SoundServerMute(const SoundServerMute&) = delete;
  SoundServerMute& operator=(const SoundServerMute&) = delete;

  void set_muted(bool muted);
  // Blocks until every request made so far has been carried out or given up.
  void wait_until_done();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The real desktop's sound-output part: one SoundServerMute for the run.
void set_output_muted_through_sound_server(bool muted);

}  // namespace tq::os::x11
