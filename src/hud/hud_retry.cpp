// Retry from the history: the row's audio replayed on a session of its own, around the retry
// coordinator that says which attempt owns the row and which owns the capsule.

#include "hud/hud_view.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "session/audio_store.h"

namespace tq::hud {

using namespace detail;

void HudView::retry_entry(std::int64_t id) {
  if (s_.busy != BusyState::Idle || slot().live_take()) {
    TQ_WARN(kTarget, "retry " + std::to_string(id) + ": ignored while a live session is active");
    return;
  }
  std::optional<history::HistoryEntry> row = ctx_.history.borrow_mut()->get(id);
  if (!row) return;
  if (!row->audio_path) {
    show_feedback(feedback::FeedbackKind::NoLocalAudio);
    return;
  }
  const bool correction = row->kind == history::EntryKind::Correction;
  const bool translate = row->kind == history::EntryKind::Translate;
  // A correction is replayed with its original text and a translation with its target language, so
  // a row that lacks its own field is turned away before an attempt is opened. A dictation needs
  // neither.
  if ((correction && text_measure::is_blank(row->original_text.value_or(""))) ||
      (translate && text_measure::is_blank(row->target_lang.value_or("")))) {
    show_feedback(feedback::FeedbackKind::RetryContextMissing);
    return;
  }
  if (!ctx_.auth.borrow()->signed_in()) {
    windows_.open(WindowKind::Login);
    return;
  }
  std::optional<audio_store::Pcm> pcm = audio_store::read_pcm(*row->audio_path);
  if (!pcm || pcm->empty()) {
    show_feedback(feedback::FeedbackKind::AudioMissing);
    return;
  }
  std::string url = config::Config::effective_server_url();
  // The checks that refuse a retry outright lie above, so from here on there is an attempt that
  // finish_retry has to close. Forgetting the insertion of an earlier retry keeps that one's paste
  // outcome from resetting the busy state.
  const recovery::RetryStart start = retries_.start_retry(id);
  s_.retry_insert.reset();
  rearm_hotkeys();

  const std::string style =
      row->kind == history::EntryKind::Dictation && ctx_.config.borrow()->cleanup_style == "asr"
          ? "asr"
          : "llm";
  // The capsule comes up before the token is looked at, so the user sees the retry begin even when
  // a refresh has to run first. The trace has to be made now, because pcm is moved away below.
  reveal_for_retry(row->audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(*pcm));

  auth::TokenTicket ticket = auth::TokenTicket::capture(*ctx_.auth.borrow());
  if (ticket.access) {
    start_retry_session(*row, std::move(*pcm), url, std::move(*ticket.access), start.attempt,
                        ticket.account_revision);
  } else {
    spawn_retry_refresh(std::move(*row), std::move(*pcm), std::move(url), start.attempt, ticket);
  }
}

void HudView::reveal_for_retry(std::int64_t audio_ms, const std::string& style,
                               capsule::VoiceQuorlHistory trace) {
  reveal_capsule();
  std::uint64_t predicted_ms = 0;
  {
    // The prediction rests on recent samples of the same style and on the length of this row's
    // audio.
    auto samples = ctx_.history.borrow_mut()->recent_transcribe_samples(kPredictionSamples, style);
    predicted_ms = history::predict_transcribe_ms(samples, audio_ms, style);
  }
  capsule_.reveal_for_retry(std::move(trace), predicted_ms);
}

void HudView::spawn_retry_refresh(history::HistoryEntry row, std::vector<std::uint8_t> pcm,
                                  std::string url, std::uint64_t attempt,
                                  const auth::TokenTicket& ticket) {
  ctx_.refresh_token([this, row = std::move(row), pcm = std::move(pcm), url = std::move(url),
                      attempt, ticket](const auth::RefreshOutcome& outcome) {
    on_retry_token(outcome, row, pcm, url, attempt, ticket);
  });
}

void HudView::on_retry_token(const auth::RefreshOutcome& outcome, const history::HistoryEntry& row,
                             std::vector<std::uint8_t> pcm, const std::string& url,
                             std::uint64_t attempt, const auth::TokenTicket& ticket) {
  if (std::holds_alternative<auth::FreshToken>(outcome)) {
    const recovery::RetryRights rights = retries_.rights(attempt);
    if (!rights.owns_record && !rights.is_latest) {
      finish_retry(attempt);
      return;
    }
  }
  const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome,
                                                   auth::WhenSuperseded::UseCurrent);
  // Ready passes the attempt on to the session; the other verdicts close it through finish_retry,
  // directly or by way of retry_account_changed.
  switch (step.kind) {
    case auth::TokenStep::Kind::Ready:
      start_retry_session(row, std::move(pcm), url, *step.token, attempt, ticket.account_revision);
      return;
    case auth::TokenStep::Kind::AccountChanged:
    case auth::TokenStep::Kind::NoToken:
      retry_account_changed(attempt);
      return;
    case auth::TokenStep::Kind::SignInNeeded:
      // The call in the condition closes the attempt in either case. Signing out and opening the
      // login window are left to the latest attempt, so an older one that ends late does not
      // interrupt a newer one.
      if (finish_retry(attempt).is_latest) {
        ctx_.app.account->apply_sign_out();
        set_capsule_visible();
        windows_.open(WindowKind::Login);
      }
      return;
    case auth::TokenStep::Kind::Failed:
      TQ_ERROR(kTarget, "retry token refresh failed: " + step.message);
      if (finish_retry(attempt).is_latest) {
        set_capsule_visible();
        show_feedback(feedback::FeedbackKind::RetryFailed, row.id, step.message);
      }
      return;
  }
}

void HudView::retry_account_changed(std::uint64_t attempt) {
  // With the mark cleared, a paste outcome that arrives afterwards no longer counts as current: it
  // neither copies text from the old account nor touches the busy state.
  if (s_.retry_insert == attempt) s_.retry_insert.reset();
  if (finish_retry(attempt).is_latest) {
    s_.busy = BusyState::Idle;
    set_capsule_visible();
  }
}

// Closes the attempt and hands back its rights; callers decide by the returned value whether the
// capsule is still theirs to change. Hotkeys are rearmed here as they are when an attempt starts.
recovery::RetryRights HudView::finish_retry(std::uint64_t attempt) {
  recovery::RetryRights rights = retries_.finish_retry(attempt);
  rearm_hotkeys();
  return rights;
}

void HudView::start_retry_session(const history::HistoryEntry& row, std::vector<std::uint8_t> pcm,
                                  const std::string& url, std::string token, std::uint64_t attempt,
                                  std::uint64_t account_revision) {
  // A token refresh may lie between the click and this point, so account and rights are checked
  // again. An attempt that has lost both the row and the capsule has no use for an answer and is
  // closed without sending anything.
  if (ctx_.auth.borrow()->account_revision() != account_revision) {
    retry_account_changed(attempt);
    return;
  }
  const recovery::RetryRights rights = retries_.rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    finish_retry(attempt);
    return;
  }
  config::Config settings = *ctx_.config.borrow();
  // The row supplies the kind, the original text and the target language, while context, cleanup
  // style and terms come from the current settings and dictionary. A repeated dictation can
  // therefore be cleaned up in another style than the first time.
  net::StartMsg msg = row.kind == history::EntryKind::Correction
                          ? net::StartMsg::correction(token, "auto", row.original_text.value_or(""))
                      : row.kind == history::EntryKind::Translate
                          ? net::StartMsg::translation(token, "auto", row.target_lang.value_or(""))
                          : net::StartMsg(token, "auto");
  token.clear();
  if (settings.context_enabled && row.kind != history::EntryKind::Correction) {
    msg.recent_context = ctx_.history.borrow_mut()->recent_context(settings.context_window_secs);
  }
  if (row.kind == history::EntryKind::Dictation) msg.cleanup = settings.cleanup_style;
  msg.terms = ctx_.app.context->rank_terms(ctx_.dictionary->terms());
  const std::string style = msg.cleanup == "asr" ? "asr" : "llm";

  auto [events_tx, events_rx] = base::make_channel<net::SessionEvent>();
  // Reveals the capsule again if something else has taken it since retry_entry showed it. The key
  // contains the attempt, so a match means that this retry is still on display and its progress is
  // not restarted. This has to precede the move of pcm into the replay.
  if (rights.is_latest && capsule_.key() != PhaseKey{kKeyRetry, attempt}) {
    reveal_for_retry(row.audio_ms, style, capsule::VoiceQuorlHistory::from_retry_pcm_s16le(pcm));
  }
  ctx_.app.sessions->replay(url, std::move(msg), std::move(pcm), std::move(events_tx));
  pump_retry_events(std::move(events_rx), row.id, attempt, account_revision);
}

void HudView::pump_retry_events(base::Receiver<net::SessionEvent> events, std::int64_t row,
                                std::uint64_t attempt, std::uint64_t account_revision) {
  // Retries can overlap, so each receiver is kept alive in the map under a number of its own.
  const std::uint64_t pump = ++next_pump_;
  // Shared by both callbacks. Once a result has ended the attempt, later events are ignored and
  // the end of the channel is not reported as a second failure.
  auto ended = std::make_shared<bool>(false);
  auto [it, inserted] = session_pumps_.emplace(pump, std::move(events));
  it->second.subscribe(
      ctx_.app.main,
      [w = weak(), row, attempt, account_revision, ended](net::SessionEvent event) {
        auto self = w.lock();
        if (!self || *ended) return;
        *ended = self->on_retry_result(row, attempt, account_revision, event);
      },
      [w = weak(), pump, row, attempt, account_revision, ended] {
        auto self = w.lock();
        if (!self) return;
        // A channel that ends without a final text or an error would leave the attempt open, so a
        // Closed event is made up here and takes the same path as a real one.
        if (!*ended) {
          *ended = true;
          self->on_retry_result(row, attempt, account_revision,
                                net::SessionEvent{net::SessionEvent::Closed{"connection closed"}});
        }
        // The erase is posted because this callback was subscribed on the receiver in the map;
        // erasing it here would destroy that receiver during its own call.
        self->ctx_.app.main.post([w, pump] {
          if (auto again = w.lock()) again->session_pumps_.erase(pump);
        });
      });
}

// Returns true when the attempt is over and false after a partial text. Rights are asked anew for
// each event, as a newer retry can take them in between. Row and capsule are judged separately: an
// attempt that owns its row but is not the latest writes its text to the history and inserts
// nothing.
bool HudView::on_retry_result(std::int64_t row, std::uint64_t attempt,
                              std::uint64_t account_revision, const net::SessionEvent& event) {
  if (ctx_.auth.borrow()->account_revision() != account_revision) {
    retry_account_changed(attempt);
    return true;
  }
  const recovery::RetryRights rights = retries_.rights(attempt);
  if (!rights.owns_record && !rights.is_latest) {
    finish_retry(attempt);
    return true;
  }
  if (std::holds_alternative<net::SessionEvent::Partial>(event.value)) return false;

  if (const auto* final = std::get_if<net::SessionEvent::Final>(&event.value)) {
    const bool blank = text_measure::is_blank(final->cleaned);
    if (rights.owns_record) {
      ctx_.history.borrow_mut()->update_result(
          row, final->cleaned, final->lang, text_measure::scalar_count(final->cleaned),
          blank ? history::EntryStatus::Empty : history::EntryStatus::Ok);
      if (auto main = windows_.main_view()) main->refresh_history();
    }
    if (!rights.is_latest) {
      finish_retry(attempt);
    } else if (blank) {
      finish_retry(attempt);
      set_capsule_visible();
      feedback_.show_toast(i18n::text("toast.retry_empty"));
    } else {
      capsule_.complete_progress();
      FocusSnapshot focus = ctx_.app.focus->focus_snapshot();
      // A paste is tried unless the focus is classed as not editable; in that case the text goes
      // to the clipboard and the attempt ends at once. On the paste path it stays open until
      // on_retry_paste_done.
      if (focus.focus_class != FocusClass::NotEditable) {
        s_.retry_insert = attempt;
        set_busy(BusyState::Inserting);
        base::Executor& main = ctx_.app.main;
        ctx_.app.insertion->paste(final->cleaned, account_revision,
                                  [&main, w = weak(), attempt, account_revision,
                                   text = final->cleaned](PasteOutcome outcome) {
                                    // The outcome is handled on the main executor, and the text
                                    // travels along for the clipboard fallback.
                                    main.post([w, attempt, account_revision, text, outcome] {
                                      if (auto self = w.lock()) {
                                        self->on_retry_paste_done(attempt, account_revision, text,
                                                                  outcome);
                                      }
                                    });
                                  });
      } else {
        ctx_.app.insertion->copy_to_clipboard(final->cleaned);
        feedback_.show_toast(i18n::text("toast.retry_ok"));
        finish_retry(attempt);
      }
    }
    return true;
  }

  std::string message;
  if (const auto* error = std::get_if<net::SessionEvent::Error>(&event.value)) {
    TQ_WARN(kTarget, "retry failed [" + error->code + "]: " + error->message);
    message = error->message;
  } else {
    message = std::get<net::SessionEvent::Closed>(event.value).message;
    TQ_WARN(kTarget, "retry disconnected: " + message);
  }
  // A failed retry does not write to the history, so the row keeps its earlier result. The
  // feedback carries the row's id and the message.
  if (finish_retry(attempt).is_latest) {
    set_capsule_visible();
    show_feedback(feedback::FeedbackKind::RetryFailed, row, message);
  }
  return true;
}

void HudView::on_retry_paste_done(std::uint64_t attempt, std::uint64_t account_revision,
                                  const std::string& text, PasteOutcome outcome) {
  // Both questions are answered before finish_retry closes the attempt. After a failed paste the
  // text goes to the clipboard, but not for a retry that has been overtaken or belongs to another
  // account.
  const bool current = s_.retry_insert == attempt;
  if (current) s_.retry_insert.reset();
  const bool latest = retries_.rights(attempt).is_latest;
  if (current && latest && ctx_.auth.borrow()->account_revision() == account_revision &&
      outcome == PasteOutcome::Failed) {
    ctx_.app.insertion->copy_to_clipboard(text);
    feedback_.show_toast(i18n::text("toast.retry_ok"));
  }
  finish_retry(attempt);
  // The busy state is given back by the retry that set it; if this one is no longer current, the
  // state belongs to something newer and stays.
  if (s_.busy == BusyState::Inserting && current) set_busy(BusyState::Idle);
}

}  // namespace tq::hud
