// Retry from the history: the row's audio replayed on a session of its own, around the retry
// coordinator that says which attempt owns the row and which owns the capsule.

#include "hud/history_retry.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "hud/take_runner.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "session/audio_store.h"

namespace tq::hud {

using namespace detail;

// Checks everything that can refuse the retry before start_retry, so a refusal leaves the
// coordinator and the capsule untouched. After that the attempt number goes along through token,
// session and paste, and the paths that end the attempt give it back with finish_retry.
void HistoryRetry::retry(std::int64_t id) {
  if (links_.take.busy() != BusyState::Idle || links_.take.slot().live_take()) {
    TQ_WARN(kTarget, "retry " + std::to_string(id) + ": ignored while a live session is active");
    return;
  }
  // An earlier retry's result goes in first: the row read below may be the one it rewrites.
  write_held_result();
  std::optional<history::HistoryEntry> row = ctx_.history.borrow_mut()->get(id);
  if (!row) return;
  if (!row->audio_path) {
    links_.calls.show_feedback(feedback::FeedbackKind::NoLocalAudio);
    return;
  }
  const bool correction = row->kind == history::EntryKind::Correction;
  const bool translate = row->kind == history::EntryKind::Translate;
  // A correction needs the text it corrects and a translation its target language. Both come from
  // the row, so a row without them can't be replayed, whatever its audio.
  if ((correction && text_measure::is_blank(row->original_text.value_or(""))) ||
      (translate && text_measure::is_blank(row->target_lang.value_or("")))) {
    links_.calls.show_feedback(feedback::FeedbackKind::RetryContextMissing);
    return;
  }
  if (!ctx_.auth.borrow()->signed_in()) {
    links_.windows.open(WindowKind::Login);
    return;
  }
  std::optional<audio_store::Pcm> pcm = audio_store::read_pcm(*row->audio_path);
  // An unreadable file and one without samples end the same way.
  if (!pcm || pcm->empty()) {
    links_.calls.show_feedback(feedback::FeedbackKind::AudioMissing);
    return;
  }
  std::string url = config::Config::effective_server_url();
  const recovery::RetryStart start = links_.take.start_retry(id);
  // Should a paste of an earlier attempt still report back, on_paste_done no longer finds it
  // current and leaves the busy state alone.
  s_.retry_insert.reset();
  links_.calls.rearm_hotkeys();

  // Only a dictation can count as "asr"; corrections and translations are predicted from "llm"
  // samples whatever the configured style.
  const std::string style =
      row->kind == history::EntryKind::Dictation && ctx_.config.borrow()->cleanup_style == "asr"
          ? "asr"
          : "llm";
  // Done before the token is settled, so the capsule is already up while a refresh runs. The trace
  // is built here because pcm is moved away below.
  reveal(row->audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(*pcm));

  // Fixes the account revision this attempt belongs to. Later steps compare it with the current
  // one to notice a change of account.
  auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());
  if (ticket.access) {
    start_session(*row, std::move(*pcm), url, std::move(*ticket.access), start.attempt,
                  ticket.account_revision);
  } else {
    spawn_refresh(std::move(*row), std::move(*pcm), std::move(url), start.attempt, ticket);
  }
}

// The predicted time comes from recent samples of the same style and the length of this audio, and
// is handed to the capsule with the trace.
void HistoryRetry::reveal(std::int64_t audio_ms, const std::string& style,
                          capsule::VoiceQuorlHistory trace) {
  links_.calls.reveal_capsule();
  std::uint64_t predicted_ms = 0;
  {
    auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    predicted_ms = history::predict_transcribe_ms(samples, audio_ms, style);
  }
  links_.capsule.reveal_for_retry(std::move(trace), predicted_ms);
}

void HistoryRetry::spawn_refresh(history::HistoryEntry row, std::vector<std::uint8_t> pcm,
                                 std::string url, std::uint64_t attempt,
                                 const auth::TokenTicket& ticket) {
  // The callback owns row, audio and address, since retry() has returned by the time the outcome
  // arrives. Its captures are const, so on_token receives a copy of the audio.
  ctx_.refresh_token([this, row = std::move(row), pcm = std::move(pcm), url = std::move(url),
                      attempt, ticket](const auth::RefreshOutcome& outcome) {
    on_token(outcome, row, pcm, url, attempt, ticket);
  });
}

void HistoryRetry::on_token(const auth::RefreshOutcome& outcome, const history::HistoryEntry& row,
                            std::vector<std::uint8_t> pcm, const std::string& url,
                            std::uint64_t attempt, const auth::TokenTicket& ticket) {
  if (std::holds_alternative<auth::FreshToken>(outcome)) {
    const recovery::RetryRights rights = links_.take.retry_rights(attempt);
    if (!rights.owns_record && !rights.is_latest) {
      links_.take.finish_retry(attempt);
      return;
    }
  }
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome,
                                                   auth::WhenSuperseded::UseCurrent);
  switch (step.kind) {
    case auth::TokenStep::Kind::Ready:
      // Passes the ticket's revision rather than the current one, which lets start_session catch
      // an account that changed during the refresh.
      start_session(row, std::move(pcm), url, *step.token, attempt, ticket.account_revision);
      return;
    case auth::TokenStep::Kind::AccountChanged:
    case auth::TokenStep::Kind::NoToken:
      account_changed(attempt);
      return;
    case auth::TokenStep::Kind::SignInNeeded:
      // Only the latest attempt may sign out and open the login window; an older one is just
      // finished, without disturbing what the capsule shows now.
      if (links_.take.finish_retry(attempt).is_latest) {
        ctx_.app.account->apply_sign_out();
        links_.calls.hide();
        links_.windows.open(WindowKind::Login);
      }
      return;
    case auth::TokenStep::Kind::Failed:
      TQ_ERROR(kTarget, "retry token refresh failed: " + step.message);
      // The capsule is hidden before the feedback goes up, and the row's id goes along as the
      // entry to retry.
      if (links_.take.finish_retry(attempt).is_latest) {
        links_.calls.hide();
        links_.calls.show_feedback(feedback::FeedbackKind::RetryFailed, row.id, step.message);
      }
      return;
  }
}

// Ends the attempt without telling the user or writing its result. The capsule and the busy state
// are cleared only if this attempt was the latest, as they may already belong to a newer one.
void HistoryRetry::account_changed(std::uint64_t attempt) {
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  if (links_.take.finish_retry(attempt).is_latest) {
    links_.take.clear_busy();
    links_.calls.hide();
  }
}

// Unlike account_changed, this doesn't finish the attempt, and it clears the busy state without
// asking which attempt is the latest.
void HistoryRetry::drop_owner(std::uint64_t attempt) {
  links_.take.release_slot();
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  links_.take.clear_busy();
  links_.calls.hide();
}

void HistoryRetry::start_session(const history::HistoryEntry& row, std::vector<std::uint8_t> pcm,
                                 const std::string& url, std::string token, std::uint64_t attempt,
                                 std::uint64_t account_revision) {
  // A refresh may lie between retry() and this point, so the account and the rights are both
  // checked again before audio is sent.
  if (ctx_.auth.borrow()->account_revision() != account_revision) {
    account_changed(attempt);
    return;
  }
  const recovery::RetryRights rights = links_.take.retry_rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    links_.take.finish_retry(attempt);
    return;
  }
  const TakeKind kind = row.kind == history::EntryKind::Correction  ? TakeKind::Correction
                        : row.kind == history::EntryKind::Translate ? TakeKind::Translate
                                                                    : TakeKind::Dictation;
  net::StartMsg msg = take_start_message(kind, std::move(token), row.original_text.value_or(""),
                                         row.target_lang.value_or(""), *ctx_.config.borrow(), ctx_);
  // Read from the message that is really sent, because the configuration may have changed since
  // retry() chose its style.
  const std::string style = msg.cleanup == "asr" ? "asr" : "llm";

  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  // After a refresh the capsule may be showing something else. It is revealed again only for the
  // latest attempt and only if its key doesn't already name this one. This has to come before
  // replay, which takes the audio.
  if (rights.is_latest && links_.capsule.key() != PhaseKey{kKeyRetry, attempt}) {
    reveal(row.audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(pcm));
  }
  ctx_.app.sessions->replay(url, std::move(msg), std::move(pcm), std::move(events_tx));
  pump_events(std::move(events_rx), row.id, attempt, account_revision);
}

void HistoryRetry::pump_events(base::Receiver<net::SessionEvent> events, std::int64_t row,
                               std::uint64_t attempt, std::uint64_t account_revision) {
  // Shared by both callbacks. Without it, the channel closing after a final result would count as
  // a disconnect and report a failure for a retry that worked.
  auto ended = std::make_shared<bool>(false);
  pumps_.listen(
      std::move(events),
      [this, row, attempt, account_revision, ended](const net::SessionEvent& event) {
        if (*ended) return;
        *ended = on_result(row, attempt, account_revision, event);
      },
      [this, row, attempt, account_revision, ended] {
        if (*ended) return;
        *ended = true;
        // A channel that closes without a closing event is turned into one, so the attempt still
        // reaches its end in on_result.
        on_result(row, attempt, account_revision,
                  net::SessionEvent{net::SessionEvent::Closed{"connection closed"}});
      });
}

// Returns true once the session has nothing more to do for this attempt; only a partial result
// returns false. The account is checked before the event is looked at, so a text from one account
// isn't stored or pasted under another.
bool HistoryRetry::on_result(std::int64_t row, std::uint64_t attempt,
                             std::uint64_t account_revision, const net::SessionEvent& event) {
  if (ctx_.auth.borrow()->account_revision() != account_revision) {
    account_changed(attempt);
    return true;
  }
  // The two rights are separate. With owns_record but not is_latest, the text still goes into the
  // row, but nothing is shown or pasted; with is_latest alone, it is delivered and the row stays
  // as it was. With neither, the result is dropped.
  const recovery::RetryRights rights = links_.take.retry_rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    links_.take.finish_retry(attempt);
    return true;
  }
  if (std::holds_alternative<net::SessionEvent::Partial>(event.value)) return false;

  if (const auto* final = std::get_if<net::SessionEvent::Final>(&event.value)) {
    const bool blank = text_measure::is_blank(final->cleaned);
    // Held first and written later: at once when nothing is to be pasted, otherwise after the copy
    // or when the paste reports back. A blank text is stored with the status Empty.
    if (rights.owns_record) {
      hold_result({row, final->cleaned, final->lang, text_measure::scalar_count(final->cleaned),
                   blank ? history::EntryStatus::Empty : history::EntryStatus::Ok});
    }
    if (!rights.is_latest) {
      write_held_result();
      links_.take.finish_retry(attempt);
    } else if (blank) {
      write_held_result();
      links_.take.finish_retry(attempt);
      links_.calls.hide();
      links_.feedback.show_toast(i18n::text("toast.retry_empty"));
    } else {
      links_.capsule.complete_progress();
      deliver(final->cleaned, attempt, account_revision);
    }
    return true;
  }

  std::string message;
  if (const auto* error = std::get_if<net::SessionEvent::Error>(&event.value)) {
    TQ_WARN(kTarget, "retry failed [" + log::outside_text(error->code) +
                         "]: " + log::outside_text(error->message));
    message = error->message;
  } else {
    message = std::get<net::SessionEvent::Closed>(event.value).message;
    TQ_WARN(kTarget, "retry disconnected: " + message);
  }
  // The row is not rewritten on a failure. An attempt that is no longer the latest ends with just
  // the log line.
  if (links_.take.finish_retry(attempt).is_latest) {
    links_.calls.hide();
    links_.calls.show_feedback(feedback::FeedbackKind::RetryFailed, row, message);
  }
  return true;
}

// The retried text at the focused field, or copied when the field takes no text.
void HistoryRetry::deliver(const std::string& text, std::uint64_t attempt,
                           std::uint64_t account_revision) {
  FocusSnapshot focus = ctx_.app.focus->focus_snapshot();
  // Only a field known to take no text leads to the clipboard; any other focus class gets a paste.
  if (focus.focus_class == FocusClass::NotEditable) {
    ctx_.app.insertion->copy_to_clipboard(text);
    write_held_result();
    links_.feedback.show_toast(i18n::text("toast.retry_ok"));
    links_.take.finish_retry(attempt);
    return;
  }
  // Both marks are set before the paste starts: on_paste_done recognises its own paste by the
  // first, and the second makes retry() refuse another attempt meanwhile.
  s_.retry_insert = attempt;
  links_.take.set_busy(BusyState::Inserting);
  ctx_.app.insertion->paste(
      text, account_revision,
      ctx_.on_main([this, attempt, account_revision, text](PasteOutcome outcome) {
        on_paste_done(attempt, account_revision, text, outcome);
      }));
}

void HistoryRetry::on_paste_done(std::uint64_t attempt, std::uint64_t account_revision,
                                 const std::string& text, PasteOutcome outcome) {
  // Written whatever the outcome, since the text itself is good even when the paste failed.
  write_held_result();
  // Remembered before the slot is cleared, because the busy state below depends on it too.
  const bool current = s_.retry_insert == attempt;
  if (current) s_.retry_insert.reset();
  const bool latest = links_.take.retry_rights(attempt).is_latest;
  // The text falls back to the clipboard only after a failed paste of the current, latest attempt
  // under the same account. Any other outcome leaves the clipboard alone here.
  if (current && latest && ctx_.auth.borrow()->account_revision() == account_revision &&
      outcome == PasteOutcome::Failed) {
    ctx_.app.insertion->copy_to_clipboard(text);
    links_.feedback.show_toast(i18n::text("toast.retry_ok"));
  }
  links_.take.finish_retry(attempt);
  // Goes back to Idle only from this paste's own Inserting, so a state set by something else in
  // the meantime survives.
  if (links_.take.busy() == BusyState::Inserting && current) {
    links_.take.set_busy(BusyState::Idle);
  }
}

// There is one slot, so a result still waiting is written out before the new one takes its place.
void HistoryRetry::hold_result(HeldResult result) {
  write_held_result();
  held_result_ = std::move(result);
}

void HistoryRetry::write_held_result(bool refresh_windows) {
  // The slot is emptied before the write, so a result is written once however often this is
  // called, and a call with nothing held does nothing. Callers can therefore call it without
  // checking.
  if (std::optional<HeldResult> held = std::exchange(held_result_, std::nullopt)) {
    ctx_.history.borrow_mut()->update_result(held->row, held->text, held->lang, held->chars,
                                             held->status);
    // With false the row is still updated; only the main window's list isn't refreshed.
    if (!refresh_windows) return;
    if (auto main = links_.windows.main_view()) main->refresh_history();
  }
}

}  // namespace tq::hud
