#pragma once
// Retry from the history: a row's recording replayed on a session of its own, and its result
// written back to the row and delivered. The take slot's coordinator says which attempt owns
// the row and which owns the capsule; the retry asks the take for it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "account/token_step.h"
#include "hud/capsule_faces.h"
#include "hud/controller_context.h"
#include "hud/controller_windows.h"
#include "hud/feedback.h"
#include "hud/feedback_panels.h"
#include "hud/session_pumps.h"
#include "hud/voice_trace.h"
#include "session/history.h"
#include "session/net.h"
#include "session/recovery.h"

namespace tq::hud {

class TakeRunner;

struct RetryState {
  // The attempt whose result is being pasted.
  std::optional<std::uint64_t> retry_insert;
};

class HistoryRetry {
 public:
  // What the retry asks of the rest of the controller.
  struct Links {
    TakeRunner& take;
    CapsuleFaces& capsule;
    FeedbackPanels& feedback;
    ControllerWindows& windows;
    CoordinatorCalls calls;
  };

  HistoryRetry(const ControllerContext& ctx, RetryState& state, Links links)
      : ctx_(ctx), s_(state), links_(std::move(links)) {}
  // A result still waiting for its paste's report is written as the controller goes (the
  // windows are going too: none is refreshed).
  ~HistoryRetry() { write_held_result(false); }
  HistoryRetry(const HistoryRetry&) = delete;
  HistoryRetry& operator=(const HistoryRetry&) = delete;

  // The row `id` is tried again, unless a live take is under way or the row cannot be.
  void retry(std::int64_t id);
  // The attempt gives up the capsule (Escape, the capsule's cancel).
  void drop_owner(std::uint64_t attempt);
  // A live take begins: no retry's insertion is current any more.
  void forget_insert() { s_.retry_insert.reset(); }
  // A result still waiting for its paste's report is written now, as the program ends.
  void write_held_now() { write_held_result(false); }

 private:
  void reveal(std::int64_t audio_ms, const std::string& style, capsule::VoiceQuorlHistory trace);
  void spawn_refresh(history::HistoryEntry row, std::vector<std::uint8_t> pcm, std::string url,
                     std::uint64_t attempt, const auth::TokenTicket& ticket);
  void on_token(const auth::RefreshOutcome& outcome, const history::HistoryEntry& row,
                std::vector<std::uint8_t> pcm, const std::string& url, std::uint64_t attempt,
                const auth::TokenTicket& ticket);
  void start_session(const history::HistoryEntry& row, std::vector<std::uint8_t> pcm,
                     const std::string& url, std::string token, std::uint64_t attempt,
                     std::uint64_t account_revision);
  void pump_events(base::Receiver<net::SessionEvent> events, std::int64_t row,
                   std::uint64_t attempt, std::uint64_t account_revision);
  // Whether the attempt has ended with `event`.
  bool on_result(std::int64_t row, std::uint64_t attempt, std::uint64_t account_revision,
                 const net::SessionEvent& event);
  void deliver(const std::string& text, std::uint64_t attempt, std::uint64_t account_revision);
  void account_changed(std::uint64_t attempt);
  void on_paste_done(std::uint64_t attempt, std::uint64_t account_revision, const std::string& text,
                     PasteOutcome outcome);

  // A retried result for the row's record. The paste route writes it once the paste reports,
  // so the keystroke waits on neither the history file nor the History page's refresh.
  struct HeldResult {
    std::int64_t row;
    std::string text;
    std::string lang;
    std::int64_t chars;
    history::EntryStatus status;
  };
  void hold_result(HeldResult result);
  void write_held_result(bool refresh_windows = true);

  const ControllerContext& ctx_;
  RetryState& s_;
  Links links_;
  std::optional<HeldResult> held_result_;
  SessionPumps pumps_{ctx_};
};

}  // namespace tq::hud
