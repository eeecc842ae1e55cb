#pragma once
// Real child processes on the Linux host, started with posix_spawn from an argument list and
// reaped by a thread of their own, plus the Linux counterparts of the macOS tools.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/child_process.h"

namespace tq::os::linux_desktop {

base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_host(const Argv& argv);

// The sound servers that answer on their sockets now (a socket file left by a server that has
// gone does not count).
struct SoundServers {
  bool pipewire = false;    // "$PIPEWIRE_RUNTIME_DIR" or the runtime folder, "pipewire-0"
  bool pulseaudio = false;  // "$PULSE_SERVER", or "pulse/native" in the runtime folder
};
SoundServers answering_sound_servers();

// The players to try, in order: the answering server's own first (PipeWire's "pw-play", else
// PulseAudio's "paplay", else ALSA's "aplay"), then the others in that order.
std::vector<std::string> player_order(SoundServers servers);

// A player that exits with an error this soon after its start could not sound: the next one
// takes over.
inline constexpr std::chrono::milliseconds kPlayerHandOver{500};

// Plays the WAV file `path` with the first of `players` (names looked up on the search path, or
// paths) that starts; where it exits with an error within `hand_over` of its start, the next one
// that starts takes over. The child fails (`ChildProcess::when_failed`) when the last one tried
// did so too; none that starts is an error here.
base::Result<std::unique_ptr<ChildProcess>, std::string> play_with_hand_over(
    const std::vector<std::string>& players, const std::string& path,
    std::chrono::milliseconds hand_over = kPlayerHandOver);

// The WAV file `path` played by the players the answering sound server puts first.
base::Result<std::unique_ptr<ChildProcess>, std::string> play_sound(const std::string& path);

// xdg-open when it is installed.
std::optional<std::string> url_opener();

}  // namespace tq::os::linux_desktop
