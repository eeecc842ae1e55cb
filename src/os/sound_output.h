#pragma once
// The system's sound output as the program mutes it while it records: on a Mac the scripting
// host's "set volume output muted"; a desktop with a sound server mutes its default output
// there and puts back what the person had set. And the system's sound player, which plays the
// cue sounds and the history's recordings.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "os/child_process.h"

namespace tq::os {

// Muting the output while recording, and the sound player of the cues and the recordings.
struct SoundOutputPart {
  // Muted: the output is silenced for a take. Not muted: the take is over, the output goes back
  // to how it was (the Mac's script unmutes it; a desktop that can read the person's own state
  // first puts exactly that back). Never blocks the caller; requests are carried out in order.
  void (*set_muted)(bool muted);
  // Starts the system's sound player on the sound file at `path` without waiting for it: the
  // player's child (the caller stops it when the clip is over), or why none could start. A missing
  // or unreadable file is no failure here: the player starts and gives up on its own.
  base::Result<std::unique_ptr<ChildProcess>, std::string> (*play_file)(
      const std::filesystem::path& path);
};

}  // namespace tq::os
