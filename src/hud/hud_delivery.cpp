// Result delivery: the session's events, the final text's routes (insert, replace, copy, the
// onboarding's practice field) and the insertions' completions.

#include "hud/hud_view.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "base/utf8.h"
#include "hud/controller_detail.h"
#include "hud/text_measure.h"
#include "session/correction.h"

namespace tq::hud {

using namespace detail;

namespace {

// Takes the events of a live take's session and brings the final text to the focused field, to the
// place of the previous insertion, or to the clipboard with a card. deliver_result first checks
// the take and the account revision; on_final then records the history row, plan_route chooses the
// route and follow_route carries it out. The insertions finish later, on the main executor, where
// end_insertion either records the success or falls back to the card. last_result links one take
// to the next: it holds what a following correction would replace.
std::string_view focus_class_name(FocusClass c) {
  switch (c) {
    case FocusClass::Editable:
      return "editable";
    case FocusClass::InsertOnly:
      return "insert-only";
    case FocusClass::NotEditable:
      return "not editable";
  }
  return "not editable";
}

std::string optional_text(std::optional<int> v) { return v ? std::to_string(*v) : "none"; }

std::string bool_text(bool v) { return v ? "true" : "false"; }

// Appended to the bracket: GCC 12 warns of an impossible size (-Wstringop-overflow) in
// `"(" + std::to_string(n)` at -O2.
std::string range_text(const std::optional<std::pair<std::int64_t, std::int64_t>>& r) {
  if (!r) return "none";
  std::string text(1, '(');
  text += std::to_string(r->first) + ", " + std::to_string(r->second) + ")";
  return text;
}

std::string recorded_text(const std::optional<RecordedRange>& r) {
  if (!r) return "none";
  std::string text(1, '(');
  text += std::to_string(r->location) + ", " + std::to_string(r->length) + ", pid " +
          std::to_string(r->pid) + ")";
  return text;
}

}  // namespace

void HudView::pump_session_events(base::Receiver<net::SessionEvent> events, std::uint64_t id,
                                  std::uint64_t revision) {
  // Streams are kept under a number of their own rather than the take's id, so that a second
  // stream for the same take does not collide with one whose erase is still posted.
  const std::uint64_t pump = ++next_pump_;
  auto [it, inserted] = session_pumps_.emplace(pump, std::move(events));
  // Subscribes the receiver stored in the map, not the moved-from parameter. The callbacks hold a
  // weak handle and the take's id and revision, so an event that arrives after the view has gone
  // is dropped.
  it->second.subscribe(
      ctx_.app.main,
      [w = weak(), id, revision](net::SessionEvent event) {
        if (auto self = w.lock()) self->deliver_result(id, revision, event);
      },
      [w = weak(), pump] {
        // The stream has ended; its receiver goes on a later turn, outside its own callback.
        auto self = w.lock();
        if (!self) return;
        self->ctx_.app.main.post([w, pump] {
          if (auto again = w.lock()) again->session_pumps_.erase(pump);
        });
      });
}

void HudView::deliver_result(std::uint64_t id, std::uint64_t revision,
                             const net::SessionEvent& event) {
  // Events may still arrive for a take that was cancelled or replaced; they must not touch the one
  // that is live now.
  if (!slot().holds_live(id)) return;
  // The take must belong both to the revision it started with and to the account signed in now.
  // Otherwise its text would be delivered under another account, so the take is aborted.
  if (s_.take_revision != revision || !account_matches(revision)) {
    abort_take(id);
    return;
  }
  const auto* final = std::get_if<net::SessionEvent::Final>(&event.value);
  const auto* error = std::get_if<net::SessionEvent::Error>(&event.value);
  // Without a session a final text or an error is dropped, while a partial text or a close still
  // goes through.
  if ((final || error) && !live_.session) return;

  if (const auto* partial = std::get_if<net::SessionEvent::Partial>(&event.value)) {
    // A blank partial does not wipe the last text that had something in it.
    if (!text_measure::is_blank(partial->text)) s_.partial_text = partial->text;
  } else if (final) {
    on_final(id, revision, *final);
  } else if (error) {
    on_server_error(id, revision, *error);
  } else {
    // Closed is taken to be the one alternative left. A new kind of event needs its own branch
    // above, or std::get would throw here.
    on_closed(std::get<net::SessionEvent::Closed>(event.value));
  }
}

void HudView::unmute_if_muted() {
  // The exchange makes repeated calls harmless, and output that the take did not mute is left as
  // it is.
  if (std::exchange(live_.output_muted, false)) ctx_.app.system->set_system_output_muted(false);
}

void HudView::on_final(std::uint64_t id, std::uint64_t revision,
                       const net::SessionEvent::Final& final) {
  // A final text can end the take before any stop; the output must not stay muted.
  unmute_if_muted();
  end_connection(false);
  // Only the newest take may clear the latest slot; an older number would wipe what belongs to a
  // later take.
  if (slot().holds_live(id) && id == s_.take_counter) {
    retries_.set_latest(recovery::TakeSlot::empty());
  }
  const bool practice = std::exchange(s_.practice, false);

  const TakeKind kind = take_kind();
  const bool correction = kind == TakeKind::Correction;
  const bool blank = text_measure::is_blank(final.cleaned);
  // Copied before clear_take_mode, because the routing below still needs the text being corrected
  // after the take's mode has gone.
  const std::string corrected = s_.original_text.value_or("");
  // A blank result still gets a row, with status Empty.
  record_history(kind, blank ? history::EntryStatus::Empty : history::EntryStatus::Ok,
                 final.cleaned, final.lang);
  clear_take_mode();
  s_.take_revision.reset();

  // Practice text goes to the onboarding's field and is not pasted. A blank result, or a practice
  // view that is no longer there, falls through to the ordinary routes.
  std::shared_ptr<OnboardingPort> onboarding =
      practice && !blank ? windows_.practice_view() : nullptr;
  if (onboarding) {
    TQ_INFO(kTarget, "result: diverted to onboarding practice step");
    onboarding->set_practice_text(final.cleaned);
    feedback_.reset_transient();
    capsule_.complete_progress();
    return;
  }

  // The stored focus dates from the start of the recording, so it is read again before a paste.
  // Only a move to a target that is not editable replaces it; otherwise the stored process and
  // selection stay in use. Corrections skip this, as plan_route checks their target itself.
  if (!correction && !blank && s_.focus.focus_class != FocusClass::NotEditable) {
    FocusSnapshot fresh = ctx_.app.focus->focus_snapshot();
    if (fresh.focus_class == FocusClass::NotEditable) {
      TQ_INFO(kTarget, std::string("result: focus left editable target since recording started (") +
                           std::string(focus_class_name(s_.focus.focus_class)) +
                           " → not editable) → pasteboard");
      s_.focus = std::move(fresh);
    }
  }
  follow_route(plan_route(final.cleaned, correction, corrected), final.cleaned, corrected,
               revision);
  // Shown after the route is carried out, since several routes call reset_transient.
  if (!final.terms.empty()) feedback_.show_learned_terms(final.terms);
}

// Where the final text goes: for a correction, whether the previous insertion's range is still
// there to replace, or whether the keyboard can replace it.
HudView::RoutePlan HudView::plan_route(const std::string& text, bool correction,
                                       const std::string& corrected) {
  RoutePlan plan;
  // Three values: 1 when the previous result was inserted, 0 when it was only copied to the card,
  // and 2 when there is no previous result.
  plan.last_auto = s_.last_result ? (s_.last_result->auto_inserted ? 1 : 0) : std::uint8_t{2};
  plan.has_range = s_.last_result && s_.last_result->range;
  correction::RangeCheck range_check;
  if (correction && plan.has_range) {
    const RecordedRange& r = *s_.last_result->range;
    // Asks whether the recorded place still holds the text being corrected. The verdict is kept in
    // the plan so that follow_route can log its reason.
    const RangeVerdict& verdict = plan.verdict.emplace(
        ctx_.app.insertion->check_recorded_range(r.pid, r.location, r.length, corrected));
    TQ_INFO(kTarget, "correction: AX range check ready=" + bool_text(verdict.ready) +
                         " reason=" + verdict.reason + " pid=" + optional_text(verdict.pid) +
                         " role=" + verdict.role.value_or("none") +
                         " selected_range=" + range_text(verdict.selected_range) +
                         " cursor_at_end=" + bool_text(verdict.cursor_at_end) +
                         " range_text_matches=" +
                         (verdict.range_text_matches ? bool_text(*verdict.range_text_matches)
                                                     : std::string("none")));
    // The first three reasons stop before the focused element's process was found to match.
    const bool found = verdict.reason != "accessibility-not-trusted" &&
                       verdict.reason != "focus-missing" && verdict.reason != "pid-mismatch";
    // The match is inferred from the reason text, so a new reason that stops before the process
    // comparison must be added to the list above, or it would count as a match.
    range_check.process_matches = found ? 1 : 0;
    range_check.cursor_at_end = verdict.cursor_at_end;
    // Text that could not be compared counts as not matching.
    range_check.range_text_matches = verdict.range_text_matches.value_or(false);
  }
  correction::KeyboardCheck keyboard_check;
  // The keyboard check is filled in only for insert-only targets; for the others it keeps its
  // defaults.
  if (correction && s_.focus.focus_class == FocusClass::InsertOnly) {
    keyboard_check.auto_inserted = plan.last_auto == 1 ? 1 : 0;
    // Two unknown processes would compare equal, so the previous one must be known before the
    // comparison counts.
    keyboard_check.same_process =
        s_.last_result && s_.last_result->target_pid && s_.last_result->target_pid == s_.focus.pid;
    keyboard_check.terminal = correction::is_terminal_bundle(s_.focus.bundle_id);
  }
  // The focus class is passed as its bare number, so the order of FocusClass must agree with what
  // decide_final_route expects.
  plan.decision = correction::decide_final_route(
      text, correction, static_cast<std::uint8_t>(s_.focus.focus_class), plan.last_auto,
      plan.has_range, range_check, keyboard_check);
  return plan;
}

// Each route ends in complete_progress, though an insertion it started is still running then. That
// is why the insert helpers set the busy state first: the capsule's leave keeps Inserting and
// resets other states to idle.
void HudView::follow_route(const RoutePlan& plan, const std::string& text,
                           const std::string& corrected, std::uint64_t revision) {
  const FocusSnapshot& f = s_.focus;
  switch (plan.decision.route) {
    case correction::FinalRoute::Empty:
      TQ_INFO(kTarget, "result: empty → nothing inserted");
      feedback_.reset_transient();
      break;
    case correction::FinalRoute::Insert:
      insert_result(text, revision);
      feedback_.reset_transient();
      break;
    case correction::FinalRoute::NotEditableCopiedCard:
      // The two branches differ only in the reason they log; the text goes to the card either way.
      if (!s_.ax_trusted) {
        TQ_INFO(kTarget, "result: route=copied_card no Accessibility permission target=" +
                             std::string(focus_class_name(f.focus_class)));
      } else {
        TQ_INFO(kTarget, "result: route=copied_card target not editable target=" +
                             std::string(focus_class_name(f.focus_class)) +
                             " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none"));
      }
      copy_result_to_card(text);
      break;
    case correction::FinalRoute::ReplaceRange:
      // replace_previous_range dereferences the recorded range unchecked, so a plan without one
      // must end at the card.
      if (!plan.has_range) {
        TQ_INFO(kTarget,
                "correction: replace route missing previous insertion → copied pasteboard window");
        copy_result_to_card(text);
        break;
      }
      replace_previous_range(text, revision);
      feedback_.reset_transient();
      break;
    case correction::FinalRoute::ReplaceByKeyboardSelect:
    case correction::FinalRoute::ReplaceByKeyboardBackspace: {
      const bool backspace =
          plan.decision.route == correction::FinalRoute::ReplaceByKeyboardBackspace;
      // Counted in Unicode scalars, unlike the recorded ranges, which use UTF-16 units: a letter
      // followed by an emoji outside the basic plane is 2 here and 3 there.
      const auto chars = static_cast<std::uint64_t>(text_measure::scalar_count(corrected));
      TQ_INFO(kTarget, "correction: route=replace_by_keyboard backspace=" + bool_text(backspace) +
                           " chars=" + std::to_string(chars) + " pid=" + optional_text(f.pid) +
                           " bundle_id=" + f.bundle_id.value_or("none"));
      replace_by_keyboard(text, chars, backspace, f.pid, revision);
      feedback_.reset_transient();
      break;
    }
    case correction::FinalRoute::CorrectionCopiedCard:
      TQ_INFO(kTarget, "correction: route=copied_card_window target=" +
                           std::string(focus_class_name(f.focus_class)) +
                           " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none") +
                           " last_auto_inserted=" + std::to_string(plan.last_auto) +
                           " has_range=" + bool_text(plan.has_range) + " check_reason=" +
                           (plan.verdict ? plan.verdict->reason : std::string("none")));
      copy_result_to_card(text);
      break;
  }
  capsule_.complete_progress();
}

// A dictation's text at the focused field; an editable field with a known selection records
// where the text will stand.
void HudView::insert_result(const std::string& text, std::uint64_t revision) {
  const FocusSnapshot& f = s_.focus;
  std::optional<RecordedRange> expected;
  // All three are needed to foretell the range. Without them the text is still pasted, but no
  // range is recorded, so a later correction cannot take the range route.
  if (f.focus_class == FocusClass::Editable && f.pid && f.selected_range) {
    // The paste replaces the selection, so the new text starts where the selection did: with (10,
    // 4) selected, pasting hello records location 10 and length 5. The length is measured on the
    // text made valid first, as malformed bytes have no UTF-16 length of their own.
    expected = RecordedRange{
        f.selected_range->first,
        static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(text))), *f.pid};
  }
  TQ_INFO(kTarget, "result: route=insert target=" + std::string(focus_class_name(f.focus_class)) +
                       " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none") +
                       " selected_range=" + range_text(f.selected_range) +
                       " recorded_range=" + recorded_text(expected));
  insert_by_paste(text, expected, f.pid, revision);
}

// A correction's text in place of the previous insertion's range.
void HudView::replace_previous_range(const std::string& text, std::uint64_t revision) {
  // Copied, since last_result is overwritten when the replacement finishes. The location stays and
  // only the length changes: hello at (10, 5) corrected to a six-letter word becomes (10, 6).
  const RecordedRange old_range = *s_.last_result->range;
  const RecordedRange new_range{
      old_range.location,
      static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(text))), old_range.pid};
  TQ_INFO(kTarget, "correction: route=replace pid=" + std::to_string(old_range.pid) +
                       " old_range=" + recorded_text(old_range) +
                       " new_range=" + recorded_text(new_range));
  replace_range_by_paste(text, old_range, new_range, revision);
}

void HudView::on_server_error(std::uint64_t id, std::uint64_t revision,
                              const net::SessionEvent::Error& error) {
  TQ_ERROR(kTarget, "server error [" + error.code + "]: " + error.message);
  // An expired token gets one refresh and another try; a second refusal in the same take signs the
  // user out. Neither case writes a row or shows feedback here.
  if (error.code == "unauthorized") {
    if (!s_.refresh_retried) {
      refresh_and_retry(id, revision);
    } else {
      sign_out();
    }
    return;
  }
  // Every other code keeps the take's recording as an "error" row, so that it can be retried;
  // without recorded audio no row is written.
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  // Comes after record_history, which needs the take's recorded audio.
  teardown_recording();
  // The row is passed on only if it was written, so that the feedback does not offer a retry of a
  // row that is not there.
  std::optional<std::int64_t> saved = written ? entry : std::nullopt;
  if (error.code == "client_timeout") {
    show_feedback(feedback::FeedbackKind::Timeout, saved);
  } else if (error.code == "quota_exceeded") {
    show_feedback(feedback::FeedbackKind::Quota, saved);
  } else {
    show_feedback(feedback::FeedbackKind::Server, saved, error.message);
  }
}

void HudView::on_closed(const net::SessionEvent::Closed& closed) {
  // A close while idle is the ordinary end of a session: nothing was lost, so no row and no
  // feedback. In any other state the take was cut off, and its recording is kept as an error row.
  if (s_.busy == BusyState::Idle) {
    teardown_recording();
    return;
  }
  TQ_ERROR(kTarget, "disconnected: " + closed.message);
  auto [written, entry] = record_history(take_kind(), history::EntryStatus::Error, "", "");
  teardown_recording();
  show_feedback(feedback::FeedbackKind::Disconnect, written ? entry : std::nullopt, closed.message);
}

void HudView::insert_by_paste(const std::string& text, std::optional<RecordedRange> expected,
                              std::optional<int> pid, std::uint64_t revision) {
  // Set before the paste is asked for, so the state is already right if the paste reports at once.
  set_busy(BusyState::Inserting);
  base::Executor& main = ctx_.app.main;
  // The report is posted to the main executor, whatever turn or thread it comes on. The text is
  // captured by value because the caller's string may be gone by then.
  ctx_.app.insertion->paste(
      text, revision, [&main, w = weak(), text, expected, pid, revision](PasteOutcome outcome) {
        main.post([w, outcome, text, expected, pid, revision] {
          if (auto self = w.lock()) self->on_paste_done(outcome, text, expected, pid, revision);
        });
      });
}

void HudView::on_paste_done(PasteOutcome outcome, const std::string& text,
                            std::optional<RecordedRange> recorded, std::optional<int> pid,
                            std::uint64_t revision) {
  // Capturing by reference is sound here because end_insertion runs the function before it
  // returns, or not at all.
  end_insertion(outcome, revision, text, "result: paste failed → copied card", [&] {
    TQ_INFO(kTarget,
            "result: paste succeeded auto_inserted=true recorded_range=" + recorded_text(recorded));
    // Written only after the paste succeeded, so a correction never aims at text that did not
    // arrive. The range is the one foretold before the paste and may be none.
    s_.last_result = LastResult{recorded, text, pid, ctx_.app.main.now(), true};
    if (recorded) {
      learning_.track(text);
    } else {
      TQ_INFO(kTarget, "edit-track: insert-only target → not tracking");
    }
  });
}

// Under the account the insertion started with, success runs `on_ok` and a failure copies the
// text to the card; either way the capsule leaves its inserting state.
void HudView::end_insertion(PasteOutcome outcome, std::uint64_t revision, const std::string& text,
                            std::string_view failure, const std::function<void()>& on_ok) {
  // If the account changed during the insertion, the text is neither remembered nor copied, but
  // the busy state is still released below.
  if (ctx_.auth.borrow()->account_revision() == revision) {
    switch (outcome) {
      case PasteOutcome::Ok:
        on_ok();
        break;
      case PasteOutcome::Failed:
        TQ_WARN(kTarget, std::string(failure));
        copy_result_to_card(text);
        break;
      // A stale paste is neither a success nor a failure: last_result stays as it was and no card
      // opens.
      case PasteOutcome::Stale:
        break;
    }
  }
  // Another state may have been set since the insertion began, and it must not be overwritten.
  if (s_.busy == BusyState::Inserting) set_busy(BusyState::Idle);
}

void HudView::copy_result_to_card(const std::string& text) {
  TQ_INFO(kTarget, "result: copying text to clipboard and opening the copied card");
  ctx_.app.insertion->copy_to_clipboard(text);
  // Without a range, a process or the inserted flag, the next plan_route sees last_auto 0 and
  // has_range false, so it does not look for this text in any field.
  s_.last_result = LastResult{std::nullopt, text, std::nullopt, ctx_.app.main.now(), false};
  feedback_.show_card(feedback::copied_card(text), Placement::CardOnAnchor);
}

void HudView::replace_range_by_paste(const std::string& text, RecordedRange old_range,
                                     RecordedRange new_range, std::uint64_t revision) {
  set_busy(BusyState::Inserting);
  base::Executor& main = ctx_.app.main;
  // The old range says what to replace; the new one is only carried along, to be recorded on
  // success.
  ctx_.app.insertion->replace_range(
      text, old_range.pid, old_range.location, old_range.length, revision,
      [&main, w = weak(), text, new_range, revision](PasteOutcome outcome) {
        main.post([w, outcome, text, new_range, revision] {
          if (auto self = w.lock()) self->on_range_replace_done(outcome, text, new_range, revision);
        });
      });
}

void HudView::on_range_replace_done(PasteOutcome outcome, const std::string& text,
                                    RecordedRange new_range, std::uint64_t revision) {
  end_insertion(
      outcome, revision, text, "correction: AX range replacement failed → copied pasteboard window",
      [&] {
        TQ_INFO(kTarget,
                "correction: AX range replacement succeeded pid=" + std::to_string(new_range.pid) +
                    " recorded_range=" + recorded_text(new_range));
        // The new range takes the old one's place, so one correction can follow another at the
        // same spot. Unlike a first insertion, the text is not handed to learning_.
        s_.last_result = LastResult{new_range, text, new_range.pid, ctx_.app.main.now(), true};
      });
}

void HudView::replace_by_keyboard(const std::string& text, std::uint64_t chars, bool backspace,
                                  std::optional<int> pid, std::uint64_t revision) {
  set_busy(BusyState::Inserting);
  base::Executor& main = ctx_.app.main;
  // Here the previous text is selected or erased by key presses, so the count of characters stands
  // in for a range.
  ctx_.app.insertion->replace_by_keyboard(
      text, chars, backspace, revision,
      [&main, w = weak(), text, chars, backspace, pid, revision](PasteOutcome outcome) {
        main.post([w, outcome, text, chars, backspace, pid, revision] {
          if (auto self = w.lock()) {
            self->on_keyboard_replace_done(outcome, text, chars, backspace, pid, revision);
          }
        });
      });
}

void HudView::on_keyboard_replace_done(PasteOutcome outcome, const std::string& text,
                                       std::uint64_t chars, bool backspace, std::optional<int> pid,
                                       std::uint64_t revision) {
  end_insertion(outcome, revision, text,
                "correction: keyboard replacement failed → copied pasteboard window", [&] {
                  TQ_INFO(kTarget, "correction: keyboard replacement succeeded backspace=" +
                                       bool_text(backspace) + " chars=" + std::to_string(chars));
                  // No range is known after keyboard editing. The process is kept, because
                  // plan_route compares it with the focused one before it allows another keyboard
                  // replacement.
                  s_.last_result = LastResult{std::nullopt, text, pid, ctx_.app.main.now(), true};
                });
}

}  // namespace tq::hud
