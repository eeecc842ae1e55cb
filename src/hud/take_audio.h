#pragma once
// The live take's recorded audio, with one owner: what the take's recorders captured, whether or
// not a connection sent it. A reconnect starts a new recorder, which captures into a buffer of
// its own after the first one's bytes; those bytes are also what the new connection sends first.
// With a journal, what the recorders capture also goes to disk as it comes.

#include <cstdint>
#include <memory>
#include <vector>

#include "session/net.h"
#include "session/take_journal.h"

namespace tq::hud {

class TakeAudio {
 public:
  // A fresh buffer for a take's first recorder; whatever was recorded before is forgotten, its
  // journal with it. Everything the take's recorders capture also goes to `journal`, if any.
  std::shared_ptr<net::RecordingSink> begin(std::shared_ptr<history::TakeJournal> journal = {});
  // From now on what the take's recorders captured, from its start, also goes to `journal`.
  void keep_journal(std::shared_ptr<history::TakeJournal> journal);
  // Before a reconnect: the take's audio so far, which the new connection sends again first. It
  // stays the start of the recording; the next recorder captures into a fresh buffer, and what
  // the old one still delivers while it stops is not kept.
  std::vector<std::uint8_t> hand_over_prefix();
  // The buffer the take's recorder captures into, made when there is none.
  std::shared_ptr<net::RecordingSink> sink();
  // The take's recording, once: afterwards nothing is held.
  std::vector<std::uint8_t> take_recording();
  // The take's journal, once; it is to live until the take's row is written.
  std::shared_ptr<history::TakeJournal> take_journal();
  void drop();

 private:
  std::shared_ptr<net::RecordingSink> fresh_buffer();
  net::RecordingSink::Mirror to_journal() const;

  std::shared_ptr<net::RecordingSink> buffer_;
  // What the take's earlier recorders captured, in order.
  std::vector<std::uint8_t> earlier_;
  std::shared_ptr<history::TakeJournal> journal_;
};

}  // namespace tq::hud
