#pragma once
// Real child processes on the Linux machine, started with posix_spawn from an argument list and
// reaped by a thread of their own, plus the Linux counterparts of the macOS tools.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/child_process.h"

namespace tq::os::linux_desktop {

// Where a child's standard stream comes from or goes to.
enum class Stream {
  // /dev/null: the tools' chatter stays out of the program's own output, and no child reads the
  // program's input.
  Null,
  // The program's own.
  Inherited,
};

struct StartOptions {
  Stream input = Stream::Null;
  // Standard output and standard error.
  Stream output = Stream::Null;
  // A descriptor the child's standard output goes to instead (a pipe's end); -1: `output`.
  int standard_output = -1;
  // The child's environment ("NAME=value" each); none: the program's own.
  std::optional<std::vector<std::string>> environment;
};

// The one way the program starts a child: `argv` as it is, never through a shell, argv[0] a path
// or a name looked up on the search path. The child's pid, not waited for: the caller reaps it.
// The system's reason when it cannot be started.
base::Result<pid_t, std::string> start_child(const Argv& argv, const StartOptions& options = {});

// A child whose end is not waited for: reaped by a thread of its own, failed whenever it ends
// with an error.
base::Result<std::unique_ptr<ChildProcess>, std::string> spawn_host(const Argv& argv);

// Starts `argv` and waits for it, keeping what it writes to its standard output (its input and
// errors go to /dev/null). A child that has not ended within `limit` is killed, and that is the
// error.
inline constexpr std::chrono::seconds kRunLimit{10};
base::Result<ProcessOutput, std::string> run_host(const Argv& argv,
                                                  std::chrono::milliseconds limit = kRunLimit);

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
