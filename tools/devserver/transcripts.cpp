/*
 * Turns the transcripts into scripts for the recognition peer, one for each take. The texts before
 * the last are queued in order and the last becomes the default script, so it also serves every
 * take after the queue is empty. The responder in each script keeps no counter: it derives what to
 * show from the binary frames the connection has recorded.
 */
#include "transcripts.h"

#include <sstream>

namespace tq::devserver {
namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One more word of the transcript every `frames_per_word` audio frames; the whole transcript
// when the client stops.
peers::Responder transcript_responder(const std::string& transcript, const std::string& lang,
                                      std::size_t frames_per_word) {
  return [words = words_of(transcript), transcript, lang, frames_per_word](
             const peers::StreamConnection& so_far, const peers::ClientFrame& frame) {
    std::vector<peers::Action> out;
    if (frame.kind == peers::ClientFrame::Kind::Binary) {
      std::size_t frames = so_far.binary_sizes().size();
      std::size_t shown = frames / frames_per_word;
      // With 3 frames per word, a count of 6 gives shown = 2 and sends the first two words; a
      // count of 7 sends nothing. Counts past the last word send nothing either.
      if (frames % frames_per_word == 0 && shown >= 1 && shown <= words.size()) {
        std::string text;
        for (std::size_t i = 0; i < shown; ++i) text += (i ? " " : "") + words[i];
        out.push_back(peers::Action::text(peers::msg::partial(text)));
      }
    } else if (frame.kind == peers::ClientFrame::Kind::Text && frame.data == R"({"type":"stop"})") {
      out.push_back(peers::Action::text(peers::msg::final_result(transcript, lang, {})));
    }
    return out;
  };
}

}  // namespace

void answer_with(peers::RecognitionPeer& peer, const Transcripts& transcripts) {
  // The responder divides by this number, so zero becomes 1.
  const std::size_t frames = transcripts.frames_per_word == 0 ? 1 : transcripts.frames_per_word;
  const auto& texts = transcripts.texts;
  if (texts.empty()) return;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    peer.push_script(peers::Script{
        peers::Upgrade::Accept, {}, transcript_responder(texts[i], transcripts.lang, frames)});
  }
  peer.set_default_script(peers::Script{
      peers::Upgrade::Accept, {}, transcript_responder(texts.back(), transcripts.lang, frames)});
}

}  // namespace tq::devserver
