#pragma once
// How the development server recognises takes: each take gets the next transcript of a
// sequence, word by word as partial results while audio arrives and whole as the final result
// when the client stops; once the sequence is used up, every further take gets its last one.
// So a correction can be recognised as another text than the take it corrects.

#include <cstddef>
#include <string>
#include <vector>

#include "peers/recognition_peer.h"

namespace tq::devserver {

struct Transcripts {
  // At least one.
  std::vector<std::string> texts;
  std::string lang = "en";
  // Audio frames of 100 ms per further word of the partial text; at least 1.
  std::size_t frames_per_word = 3;
};

// Sets `peer` to answer its next takes with `transcripts`, in order.
void answer_with(peers::RecognitionPeer& peer, const Transcripts& transcripts);

}  // namespace tq::devserver
