// The live take's session: its events other than the final text, the server's errors, the
// lost connection, the reconnect after an expired token, and the history row the take leaves.

#include "hud/take_runner.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"

namespace tq::hud {

using namespace detail;

// The id and revision are bound when the connection is made, so each event is judged against the
// take it was opened for, whatever take is current when it arrives.
void TakeRunner::pump_session_events(base::Receiver<net::SessionEvent> events, std::uint64_t id,
                                     std::uint64_t revision) {
  pumps_.listen(std::move(events), [this, id, revision](const net::SessionEvent& event) {
    on_event(id, revision, event);
  });
}

// Checks come before the dispatch: an event of a take that the slot no longer holds is dropped,
// and one that outlived its account aborts the take without a history row.
void TakeRunner::on_event(std::uint64_t id, std::uint64_t revision,
                          const net::SessionEvent& event) {
  if (!slot_.latest().holds_live(id)) return;
  if (s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  const auto* final = std::get_if<net::SessionEvent::Final>(&event.value);
  const auto* error = std::get_if<net::SessionEvent::Error>(&event.value);
  // The session can be gone while the take lives on, after a lost connection or during a token
  // refresh. A late error must not count then: a second "unauthorized" would find refresh_retried
  // set and sign out.
  if ((final || error) && !live_.session) return;

  if (const auto* partial = std::get_if<net::SessionEvent::Partial>(&event.value)) {
    // A blank partial leaves the previous text on display.
    if (!text_measure::is_blank(partial->text)) s_.partial_text = partial->text;
  } else if (final) {
    links_.final_text(id, revision, *final);
  } else if (error) {
    on_server_error(id, revision, *error);
  } else {
    on_closed(std::get<net::SessionEvent::Closed>(event.value));
  }
}

void TakeRunner::on_server_error(std::uint64_t id, std::uint64_t revision,
                                 const net::SessionEvent::Error& error) {
  TQ_ERROR(kTarget, "server error [" + log::outside_text(error.code) +
                        "]: " + log::outside_text(error.message));
  if (error.code == "unauthorized") {
    // One refresh per take: the flag survives the reconnect, and only end_connection() clears it.
    if (!s_.refresh_retried) {
      refresh_and_retry(id, revision);
    } else {
      sign_out_keeping_take();
    }
    return;
  }
  // Every other code keeps the take's recording as an "error" row, so that it can be retried;
  // without recorded audio no row is written.
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  // The row has to come first: teardown() drops the audio and clears the fields from which
  // take_kind() and the row are read.
  teardown();
  std::optional<std::int64_t> saved = written ? entry : std::nullopt;
  if (error.code == "client_timeout") {
    links_.calls.show_feedback(feedback::FeedbackKind::Timeout, saved);
  } else if (error.code == "quota_exceeded") {
    links_.calls.show_feedback(feedback::FeedbackKind::Quota, saved);
  } else {
    links_.calls.show_feedback(feedback::FeedbackKind::Server, saved, error.message);
  }
}

// What happens depends on how far the take is: idle only tears down, a running recording goes on
// without a session, and anything else ends at once with a row and the card.
void TakeRunner::on_closed(const net::SessionEvent::Closed& closed) {
  if (s_.busy == BusyState::Idle) {
    teardown();
    return;
  }
  TQ_ERROR(kTarget, "disconnected: " + closed.message);
  if (s_.busy == BusyState::Recording && live_.recorder) {
    // The person may still be speaking: what they say is kept, and the take ends when they
    // stop or cancel. A refused connection ends within milliseconds of the start.
    live_.lost = closed.message;
    // The slot stays held, so the take is still live. end_capture() or cancel() later finds
    // live_.lost and finishes through end_disconnected().
    live_.session.reset();
    s_.partial_text.reset();
    if (links_.capsule.capturing()) {
      links_.feedback.show_standing_hint(i18n::text("card.err_disconnect_title"));
    }
    return;
  }
  end_disconnected(closed.message);
}

// Reached directly when nothing is being recorded, otherwise from end_capture() or cancel(). A
// pending sign-out replaces the card, but the row is written before either.
void TakeRunner::end_disconnected(const std::string& message) {
  const bool signed_out = std::exchange(live_.sign_out_at_end, false);
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  if (signed_out) {
    links_.sign_out();
    return;
  }
  teardown();
  links_.calls.show_feedback(feedback::FeedbackKind::Disconnect, written ? entry : std::nullopt,
                             message);
}

void TakeRunner::sign_out_keeping_take() {
  if (s_.busy == BusyState::Recording && live_.recorder) {
    // The person may still be speaking: as for a lost connection, what they say is kept, and
    // the take ends at their stop or cancel, its row first, then the sign-out.
    live_.lost = "the sign-in has expired";
    live_.sign_out_at_end = true;
    live_.session.reset();
    s_.partial_text.reset();
    return;
  }
  record_history(take_kind(), history::EntryStatus::Error, "", "");
  links_.sign_out();
}

// Replaces the session while the take keeps its id. The audio so far travels as the prefix; a
// restarted recorder fills a new channel while the token is fetched, and reconnect() hands both to
// the new session.
void TakeRunner::refresh_and_retry(std::uint64_t id, std::uint64_t revision) {
  // Without the start message there is nothing to send again, so the take ends here and its audio
  // is dropped.
  if (!live_.intent) {
    teardown();
    links_.calls.show_feedback(feedback::FeedbackKind::LoginExpired);
    return;
  }
  net::StartMsg msg = live_.intent->msg;
  std::vector<std::uint8_t> prefix = live_.audio.hand_over_prefix();
  // Set before the refresh starts, so a second "unauthorized" on the new connection leads to the
  // sign-out and not to another refresh.
  s_.refresh_retried = true;

  ctx_.auth.borrow_mut()->invalidate_access();
  // Captured after the invalidation, so the ticket belongs to the state this refresh starts from.
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());

  const bool recording = s_.busy == BusyState::Recording;
  live_.recorder.reset();
  if (live_.session) {
    live_.session->send(net::SessionCommand::cancel());
    live_.session.reset();
  }

  auto [chunk_tx, chunk_rx] = base::make_channel<net::AudioChunk>();
  if (recording) {
    // The same id, level sender and audio sink are passed again, so the new recorder continues
    // this take.
    auto started = ctx_.app.sessions->start_recorder(std::move(chunk_tx), level_sender_, id,
                                                     live_.audio.sink());
    if (!started) {
      TQ_ERROR(kTarget, "start recording failed: " + started.error());
      // What was recorded before the failure is kept, so the take can be retried.
      record_history(take_kind(), history::EntryStatus::Error, "", "");
      teardown();
      links_.calls.show_feedback(feedback::FeedbackKind::MicStart, std::nullopt, started.error());
      return;
    }
    live_.recorder = std::move(started.value());
  } else {
    // No live audio follows: the new session learns it from the closed channel.
    chunk_tx = base::Sender<net::AudioChunk>{};
  }

  // The lambda is not mutable, so its captures are const. Behind a shared pointer the receiver can
  // still be moved out in reconnect().
  auto chunks = std::make_shared<base::Receiver<net::AudioChunk>>(std::move(chunk_rx));
  ctx_.refresh_token([this, id, revision, ticket, msg = std::move(msg), prefix = std::move(prefix),
                      chunks](const auth::RefreshOutcome& outcome) {
    on_reauth_token(outcome, id, revision, ticket, msg, prefix, chunks);
  });
}

void TakeRunner::on_reauth_token(const auth::RefreshOutcome& outcome, std::uint64_t id,
                                 std::uint64_t revision, const auth::TokenTicket& ticket,
                                 net::StartMsg msg, std::vector<std::uint8_t> prefix,
                                 std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  // The take may have ended or the account changed while the token was being fetched. The outcome
  // is then not even adopted.
  if (!slot_.latest().holds_live(id) || s_.take_revision != revision ||
      ctx_.auth.borrow()->account_revision() != revision) {
    return;
  }
  // Mid-take a refresh that brought no tokens signs out; it borrows no token stored meanwhile.
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome);
  if (step.kind == auth::TokenStep::Kind::Failed) {
    TQ_ERROR(kTarget, "re-auth refresh failed: " + step.message);
  }
  // Any step other than Ready signs out; only Failed carries a message for the log.
  if (step.kind != auth::TokenStep::Kind::Ready) {
    sign_out_keeping_take();
    return;
  }
  msg.auth = *step.token;
  // The intent is renewed with the new token before msg is moved away.
  live_.intent = LiveIntent{msg, revision};
  reconnect(id, revision, std::move(msg), std::move(prefix), std::move(chunks));
}

void TakeRunner::reconnect(std::uint64_t id, std::uint64_t revision, net::StartMsg msg,
                           std::vector<std::uint8_t> prefix,
                           std::shared_ptr<base::Receiver<net::AudioChunk>> chunks) {
  std::string url = config::Config::effective_server_url();
  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  // The flag is true once no recording runs. It is read here and not when the refresh began,
  // because a stop may have come in between, when end_capture() had no session to send it to.
  net::AudioPrefix audio{std::move(prefix), s_.busy != BusyState::Recording};
  // The session is stored before its events are pumped, since on_event() ignores a final text or
  // an error without one.
  live_.session = ctx_.app.sessions->connect(std::move(url), std::move(msg), std::move(audio),
                                             std::move(*chunks), std::move(events_tx));
  pump_session_events(std::move(events_rx), id, revision);
}

// Derived from the take's mode fields, with the original text winning if both are set. After
// clear_take_mode() the answer is Dictation for every take, so callers ask before clearing.
TakeKind TakeRunner::take_kind() const {
  if (s_.original_text) return TakeKind::Correction;
  if (s_.target_lang) return TakeKind::Translate;
  return TakeKind::Dictation;
}

// Ends the take on its final text but only holds its history row; a later write_held_row() stores
// it. The kind, the original text and the row are all read before clear_take_mode() empties their
// sources.
FinishedTake TakeRunner::conclude(std::uint64_t id, const net::SessionEvent::Final& final) {
  // A final text can end the take before any stop; the output must not stay muted.
  unmute_if_muted();
  end_connection(false);
  // The slot is released only if this is also the current take, so a newer one is not disturbed.
  if (slot_.latest().holds_live(id) && id == s_.take_counter) release_slot();
  FinishedTake finished{take_kind(), std::exchange(s_.practice, false),
                        s_.original_text.value_or("")};
  const bool blank = text_measure::is_blank(final.cleaned);
  std::optional<HistoryRow> row =
      history_row(finished.kind, blank ? history::EntryStatus::Empty : history::EntryStatus::Ok,
                  final.cleaned, final.lang);
  // Any row still held goes first, so the rows keep their order.
  write_held_row();
  held_row_ = std::move(row);
  clear_take_mode();
  s_.take_revision.reset();
  return finished;
}

void TakeRunner::write_held_row() {
  // The exchange empties the field before the write, so a held row is written at most once.
  if (std::optional<HistoryRow> row = std::exchange(held_row_, std::nullopt)) {
    write_history_row(*ctx_.history.borrow_mut(), *row);
  }
}

// Saves a take in progress as an "error" row without ending it: the slot, session and recorder are
// left alone.
void TakeRunner::write_live_take() {
  write_held_row();
  if (!slot_.latest().holds_live(s_.take_counter)) return;
  if (s_.busy != BusyState::Recording && s_.busy != BusyState::Processing) return;
  // Fixes the length at this moment. While processing, capture_started is already empty and the
  // length set at the stop stands.
  if (s_.capture_started) s_.audio_ms = ms_since(*s_.capture_started);
  s_.capture_started.reset();
  record_history(take_kind(), history::EntryStatus::Error, "", "");
}

// Collects what is known without a result, for the journal as well as for the finished row. A
// field that belongs to another kind of take stays unset.
history::NewEntry TakeRunner::facts_of(TakeKind kind) const {
  history::NewEntry e;
  e.kind = kind == TakeKind::Correction  ? history::EntryKind::Correction
           : kind == TakeKind::Translate ? history::EntryKind::Translate
                                         : history::EntryKind::Dictation;
  if (kind == TakeKind::Correction) e.original_text = s_.original_text;
  if (kind == TakeKind::Translate) e.target_lang = s_.target_lang;
  e.source_app = ctx_.app.system->app_name_for_pid(s_.focus.pid);
  if (kind == TakeKind::Dictation && s_.cleanup_style) {
    // Any style other than "asr" is stored as "llm".
    e.cleanup = *s_.cleanup_style == "asr" ? "asr" : "llm";
  }
  return e;
}

std::shared_ptr<history::TakeJournal> TakeRunner::journal_of(std::uint64_t id) {
  return ctx_.history.borrow_mut()->journal(id, facts_of(take_kind()));
}

// Builds the row without storing it. The recording, the journal and the processing start are taken
// out of the live state, so this is a step in ending a take and not a query.
std::optional<HistoryRow> TakeRunner::history_row(TakeKind kind, history::EntryStatus status,
                                                  const std::string& text,
                                                  const std::string& lang) {
  HistoryRow row;
  row.audio = live_.audio.take_recording();
  row.journal = live_.audio.take_journal();
  // Said into a password field: neither the text nor the recording is kept (see
  // is_password_role), nor a text that was being corrected there.
  const bool secret = into_password_field();
  if (secret) row.audio.clear();
  const bool failed =
      status == history::EntryStatus::Error || status == history::EntryStatus::Cancelled;
  // A failed take is worth a row only for its audio. A password take has just lost its own, so its
  // failure leaves nothing, while its success leaves a row without text or recording.
  if (failed && row.audio.empty()) return std::nullopt;

  row.entry = facts_of(kind);
  history::NewEntry& e = row.entry;
  if (secret) e.original_text.reset();
  e.status = status;
  e.cleaned_text = secret ? std::string() : text;
  e.lang = lang;
  // If the capture was never stopped, the length is measured up to now; otherwise it is the one
  // fixed earlier, which after a normal stop includes the tail.
  e.audio_ms =
      static_cast<std::int64_t>(s_.capture_started ? ms_since(*s_.capture_started) : s_.audio_ms);
  e.char_count = secret ? 0 : text_measure::scalar_count(text);
  std::optional<base::TimePoint> processing = std::exchange(s_.processing_started, std::nullopt);
  // An "error" row gets no transcription time, but the start mark is cleared all the same. A
  // cancel during processing does record the time.
  if (status != history::EntryStatus::Error && processing) {
    e.transcribe_ms = static_cast<std::int64_t>(ms_since(*processing));
  }
  // Kept with the row because a held row is written later.
  row.retention = ctx_.config.borrow()->history_retention_days;
  return row;
}

// Returns {true, id} only if a row was stored; no row to write and a failed write both give
// {false, nullopt}. A row still held is written first, so the older take precedes this one.
std::pair<bool, std::optional<std::int64_t>> TakeRunner::record_history(TakeKind kind,
                                                                        history::EntryStatus status,
                                                                        const std::string& text,
                                                                        const std::string& lang) {
  std::optional<HistoryRow> row = history_row(kind, status, text, lang);
  if (!row) return {false, std::nullopt};
  write_held_row();
  std::optional<std::int64_t> id = write_history_row(*ctx_.history.borrow_mut(), *row);
  if (!id) return {false, std::nullopt};
  return {true, id};
}

}  // namespace tq::hud
