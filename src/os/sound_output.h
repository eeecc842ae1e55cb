#pragma once
// The system's sound output as the program mutes it while it records: on a Mac the scripting
// host's "set volume output muted"; a desktop with a sound server mutes its default output
// there and puts back what the person had set.

namespace tq::os {

// Muted: the output is silenced for a take. Not muted: the take is over, the output goes back
// to how it was (the Mac's script unmutes it; a desktop that can read the person's own state
// first puts exactly that back). Never blocks the caller; requests are carried out in order.
void set_system_output_muted(bool muted);

}  // namespace tq::os
