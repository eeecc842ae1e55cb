#pragma once
// The start and stop cue sounds: synthesised once per process into WAV files in the per-user
// temporary directory and played with the system's sound player without waiting. The
// controller plays them when recording starts and stops.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tq::platform {

struct CueNote {
  float frequency_hz;
  int duration_ms;
};

void play_start_cue();
void play_stop_cue();

// The WAV bytes of the notes played in sequence: 44,100 Hz mono 16-bit PCM with its 44-byte
// header.
std::string cue_wav_bytes(std::span<const CueNote> notes);
// "talvo-quorl-cue-<name>-v3.wav" in `dir`: a regular file of ours already there is used as it
// is; otherwise the file is written under a temporary name and renamed into place. None when it
// cannot be written.
std::optional<std::filesystem::path> synthesize_cue_wav(const std::filesystem::path& dir,
                                                        std::string_view name,
                                                        std::span<const CueNote> notes);

}  // namespace tq::platform
