// Result delivery: the final text's routes (insert, replace, copy, the onboarding's practice
// field) and the insertions' completions.

#include "hud/result_delivery.h"

#include <utility>
#include <variant>

#include "base/log.h"
#include "base/utf8.h"
#include "hud/controller_detail.h"
#include "hud/take_runner.h"
#include "hud/text_measure.h"
#include "session/correction.h"

namespace tq::hud {

using namespace detail;

namespace {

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

// The window that names a target without a process, for the log; nothing where there is none.
std::string window_text(std::optional<std::uint64_t> window) {
  return window ? " window=" + std::to_string(*window) : std::string();
}

std::string range_text(const std::optional<std::pair<std::int64_t, std::int64_t>>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->first) + ", " + std::to_string(r->second) + ")";
}

std::string recorded_text(const std::optional<RecordedRange>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->location) + ", " + std::to_string(r->length) + ", pid " +
         std::to_string(r->pid) + ")";
}

}  // namespace

// Concludes the take, then sends its text one of two ways: into the practice field, which ends the
// method early, or through plan_route, which decides, and follow_route, which acts. The held
// history row is written here unless an insertion was started; in that case end_insertion writes
// it.
void ResultDelivery::on_final(std::uint64_t id, std::uint64_t revision,
                              const net::SessionEvent::Final& final) {
  TakeRunner& take = links_.take;
  const FinishedTake finished = take.conclude(id, final);
  const bool correction = finished.kind == TakeKind::Correction;
  const bool blank = text_measure::is_blank(final.cleaned);

  // A blank text is not put into the practice field, and when the view is gone by now the text
  // takes the normal routes below.
  std::shared_ptr<OnboardingPort> onboarding =
      finished.practice && !blank ? links_.windows.practice_view() : nullptr;
  if (onboarding) {
    TQ_INFO(kTarget, "result: diverted to onboarding practice step");
    onboarding->set_practice_text(final.cleaned);
    // This branch returns before follow_route, so it has to write the row and complete the
    // capsule's progress itself. The last result stays as it was: a later correction does not read
    // practice text.
    take.write_held_row();
    links_.feedback.reset_transient();
    links_.capsule.complete_progress();
    return;
  }

  // The focus was read when the take started and may have moved since. Only a change to a target
  // that is not editable is taken over; a move to another editable field leaves the take's first
  // snapshot in place. This must come before plan_route, which reads the take's focus.
  if (!correction && !blank && take.focus().focus_class != FocusClass::NotEditable) {
    FocusSnapshot fresh = ctx_.app.focus->focus_snapshot();
    if (fresh.focus_class == FocusClass::NotEditable) {
      TQ_INFO(kTarget, std::string("result: focus left editable target since recording started (") +
                           std::string(focus_class_name(take.focus().focus_class)) +
                           " → not editable) → pasteboard");
      take.refocus(std::move(fresh));
    }
  }
  const bool inserting = follow_route(plan_route(final.cleaned, correction, finished.corrected),
                                      final.cleaned, finished.corrected, revision);
  // Without a keystroke to wait for, the row is written once the text has gone its way.
  if (!inserting) take.write_held_row();
  if (!final.terms.empty()) links_.feedback.show_learned_terms(final.terms);
}

// Where the final text goes: for a correction, whether the previous insertion's range is still
// there to replace, or whether the keyboard can replace it.
ResultDelivery::RoutePlan ResultDelivery::plan_route(const std::string& text, bool correction,
                                                     const std::string& corrected) {
  const FocusSnapshot& focus = links_.take.focus();
  RoutePlan plan;
  // Three states: 1 for a last result that was inserted, 0 for one that was only copied, 2 when
  // there is no last result.
  plan.last_auto = s_.last_result ? (s_.last_result->auto_inserted ? 1 : 0) : std::uint8_t{2};
  // Copies, keyboard replacements and pastes into a field without a known selection leave no
  // range, so this is false after them.
  plan.has_range = s_.last_result && s_.last_result->range;
  correction::RangeCheck range_check;
  if (correction && plan.has_range) {
    const RecordedRange& r = *s_.last_result->range;
    // The verdict is stored in the plan as well as used here, because the copied-card route logs
    // its reason later.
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
    range_check.process_matches = found ? 1 : 0;
    range_check.cursor_at_end = verdict.cursor_at_end;
    // A text comparison that gave no answer counts as a mismatch.
    range_check.range_text_matches = verdict.range_text_matches.value_or(false);
  }
  correction::KeyboardCheck keyboard_check;
  // Outside a correction into an insert-only target the keyboard check keeps its default values.
  if (correction && focus.focus_class == FocusClass::InsertOnly) {
    keyboard_check.auto_inserted = plan.last_auto == 1 ? 1 : 0;
    // The keys go to the window in front: only where it is the one the text went to.
    keyboard_check.same_process = s_.last_result && s_.last_result->target.holds(focus);
    keyboard_check.terminal = correction::is_terminal_bundle(focus.bundle_id);
  }
  // The focus class is passed as its number, so the order of the enumerators is part of the
  // agreement with decide_final_route.
  plan.decision =
      correction::decide_final_route(text, correction, static_cast<std::uint8_t>(focus.focus_class),
                                     plan.last_auto, plan.has_range, range_check, keyboard_check);
  return plan;
}

// Carries out the planned route. The result is true just for the routes that hand the text to an
// insertion with a completion; returning false makes on_final write the history row, so a new
// route has to report correctly or the row is written at the wrong time.
bool ResultDelivery::follow_route(const RoutePlan& plan, const std::string& text,
                                  const std::string& corrected, std::uint64_t revision) {
  const FocusSnapshot& f = links_.take.focus();
  bool inserting = false;
  switch (plan.decision.route) {
    case correction::FinalRoute::Empty:
      TQ_INFO(kTarget, "result: empty → nothing inserted");
      links_.feedback.reset_transient();
      break;
    case correction::FinalRoute::Insert:
      insert_result(text, revision);
      inserting = true;
      links_.feedback.reset_transient();
      break;
    case correction::FinalRoute::NotEditableCopiedCard:
      // Both branches end in the same card; the permission only changes what the log gives as the
      // cause.
      if (!links_.take.ax_trusted()) {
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
      // replace_previous_range reads the stored range without checking it, so a plan without one
      // has to turn to the card here. The break keeps inserting false, and the row is then written
      // by on_final.
      if (!plan.has_range) {
        TQ_INFO(kTarget,
                "correction: replace route missing previous insertion → copied pasteboard window");
        copy_result_to_card(text);
        break;
      }
      replace_previous_range(text, revision);
      inserting = true;
      links_.feedback.reset_transient();
      break;
    case correction::FinalRoute::ReplaceByKeyboardSelect:
    case correction::FinalRoute::ReplaceByKeyboardBackspace: {
      const bool backspace =
          plan.decision.route == correction::FinalRoute::ReplaceByKeyboardBackspace;
      // This counts the previous text, which is to be removed, not the new one. The unit is code
      // points, unlike the UTF-16 units of the recorded ranges: an emoji beyond the basic plane is
      // one here and two there.
      const auto chars = static_cast<std::uint64_t>(text_measure::scalar_count(corrected));
      TQ_INFO(kTarget, "correction: route=replace_by_keyboard backspace=" + bool_text(backspace) +
                           " chars=" + std::to_string(chars) + " pid=" + optional_text(f.pid) +
                           window_text(f.window) + " bundle_id=" + f.bundle_id.value_or("none"));
      replace_by_keyboard(text, chars, backspace, InsertionTarget::of(f), revision);
      inserting = true;
      links_.feedback.reset_transient();
      break;
    }
    case correction::FinalRoute::CorrectionCopiedCard:
      TQ_INFO(kTarget,
              "correction: route=copied_card_window target=" +
                  std::string(focus_class_name(f.focus_class)) + " pid=" + optional_text(f.pid) +
                  window_text(f.window) + " role=" + f.role.value_or("none") +
                  " last_auto_inserted=" + std::to_string(plan.last_auto) +
                  " has_range=" + bool_text(plan.has_range) +
                  " check_reason=" + (plan.verdict ? plan.verdict->reason : std::string("none")));
      copy_result_to_card(text);
      break;
  }
  // Reached on every route, also while a started insertion may still be waiting for its outcome.
  links_.capsule.complete_progress();
  return inserting;
}

// A dictation's text at the focused field; an editable field with a known selection records
// where the text will stand.
void ResultDelivery::insert_result(const std::string& text, std::uint64_t revision) {
  const FocusSnapshot& f = links_.take.focus();
  std::optional<RecordedRange> expected;
  // All three are needed to say where the text will stand. Without them the range stays empty,
  // which later rules out both replacing by range and tracking the person's edits.
  if (f.focus_class == FocusClass::Editable && f.pid && f.selected_range) {
    // The paste takes the place of the selection, so the text starts where the selection started
    // and has its own length: a selection starting at 10 and the text "hello" give location 10,
    // length 5.
    expected = RecordedRange{
        f.selected_range->first,
        static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(text))), *f.pid};
  }
  TQ_INFO(kTarget, "result: route=insert target=" + std::string(focus_class_name(f.focus_class)) +
                       " pid=" + optional_text(f.pid) + " role=" + f.role.value_or("none") +
                       " selected_range=" + range_text(f.selected_range) +
                       " recorded_range=" + recorded_text(expected));
  insert_by_paste(text, expected, InsertionTarget::of(f), links_.take.captured_app(), revision);
}

// A correction's text in place of the previous insertion's range.
void ResultDelivery::replace_previous_range(const std::string& text, std::uint64_t revision) {
  // follow_route has checked has_range before calling, so the optional holds a value.
  const RecordedRange old_range = *s_.last_result->range;
  // The start stays and only the length changes: location 10, length 5 replaced by "hello there"
  // becomes location 10, length 11.
  const RecordedRange new_range{
      old_range.location,
      static_cast<std::int64_t>(base::utf8::utf16_len(base::utf8::to_valid(text))), old_range.pid};
  TQ_INFO(kTarget, "correction: route=replace pid=" + std::to_string(old_range.pid) +
                       " old_range=" + recorded_text(old_range) +
                       " new_range=" + recorded_text(new_range));
  replace_range_by_paste(text, old_range, new_range, revision);
}

void ResultDelivery::insert_by_paste(const std::string& text, std::optional<RecordedRange> expected,
                                     InsertionTarget target, CapturedApp app,
                                     std::uint64_t revision) {
  // Set before the request goes out, since end_insertion returns the state to idle only if it
  // finds it at Inserting.
  links_.take.set_busy(BusyState::Inserting);
  // The completion holds its own copies of the text, the target and the application, because the
  // references given to this method need not outlive the call.
  ctx_.app.insertion->paste(text, revision,
                            ctx_.on_main([this, text, expected, target, app = std::move(app),
                                          revision](PasteOutcome outcome) {
                              on_paste_done(outcome, text, expected, target, app, revision);
                            }));
}

// Success makes the text the last result, with the range worked out before the paste, and then
// decides whether the person's edits to it are followed.
void ResultDelivery::on_paste_done(PasteOutcome outcome, const std::string& text,
                                   std::optional<RecordedRange> recorded, InsertionTarget target,
                                   const CapturedApp& app, std::uint64_t revision) {
  end_insertion(outcome, revision, text, "result: paste failed → copied card", [&] {
    TQ_INFO(kTarget,
            "result: paste succeeded auto_inserted=true recorded_range=" + recorded_text(recorded));
    s_.last_result = LastResult{recorded, text, target, ctx_.app.main.now(), true};
    if (links_.take.into_password_field()) {
      // What the person then types there is a secret too.
      TQ_INFO(kTarget, "edit-track: password field → not tracking");
    } else if (recorded) {
      // Tracking needs the known place in the field; a paste with no recorded range goes to the
      // branch below.
      links_.learning.track(text, app);
    } else {
      TQ_INFO(kTarget, "edit-track: insert-only target → not tracking");
    }
  });
}

// The common end of the three kinds of insertion. on_ok is run within this call and not kept, so
// the callers' lambdas can capture their parameters by reference.
void ResultDelivery::end_insertion(PasteOutcome outcome, std::uint64_t revision,
                                   const std::string& text, std::string_view failure,
                                   const std::function<void()>& on_ok) {
  links_.take.write_held_row();
  // The row above and the busy state below are handled for any account. Only the last result, the
  // clipboard and the card depend on the revision: an insertion started under revision 4 and
  // finished under 5 touches none of them.
  if (ctx_.auth.borrow()->account_revision() == revision) {
    switch (outcome) {
      case PasteOutcome::Ok:
        on_ok();
        break;
      case PasteOutcome::Failed:
        TQ_WARN(kTarget, std::string(failure));
        copy_result_to_card(text);
        break;
      // A stale outcome neither records a last result nor falls back to the card.
      case PasteOutcome::Stale:
        break;
    }
  }
  // If something else has changed the state meanwhile, that state is left alone.
  if (links_.take.busy() == BusyState::Inserting) links_.take.set_busy(BusyState::Idle);
}

void ResultDelivery::copy_result_to_card(const std::string& text) {
  TQ_INFO(kTarget, "result: copying text to clipboard and opening the copied card");
  ctx_.app.insertion->copy_to_clipboard(text);
  // The text is kept so that a correction can still start from it. With no range, an empty target
  // that holds no focus, and auto_inserted false, the next plan sees last_auto 0 and has_range
  // false.
  s_.last_result = LastResult{std::nullopt, text, {}, ctx_.app.main.now(), false};
  links_.feedback.show_card(feedback::copied_card(text), Placement::CardOnAnchor);
}

// The old range tells the insertion service what to replace; the new one is only carried to the
// completion, which records it.
void ResultDelivery::replace_range_by_paste(const std::string& text, RecordedRange old_range,
                                            RecordedRange new_range, std::uint64_t revision) {
  links_.take.set_busy(BusyState::Inserting);
  ctx_.app.insertion->replace_range(
      text, old_range.pid, old_range.location, old_range.length, revision,
      ctx_.on_main([this, text, new_range, revision](PasteOutcome outcome) {
        on_range_replace_done(outcome, text, new_range, revision);
      }));
}

void ResultDelivery::on_range_replace_done(PasteOutcome outcome, const std::string& text,
                                           RecordedRange new_range, std::uint64_t revision) {
  end_insertion(outcome, revision, text,
                "correction: AX range replacement failed → copied pasteboard window", [&] {
                  TQ_INFO(kTarget, "correction: AX range replacement succeeded pid=" +
                                       std::to_string(new_range.pid) +
                                       " recorded_range=" + recorded_text(new_range));
                  // The new range becomes the one the next correction checks, so corrections can
                  // follow one another in the same place. The target is known by its process
                  // alone.
                  s_.last_result = LastResult{
                      new_range, text, {new_range.pid, std::nullopt}, ctx_.app.main.now(), true};
                });
}

// chars is the length of the text to remove, and backspace tells which of the two keyboard routes
// was chosen.
void ResultDelivery::replace_by_keyboard(const std::string& text, std::uint64_t chars,
                                         bool backspace, InsertionTarget target,
                                         std::uint64_t revision) {
  links_.take.set_busy(BusyState::Inserting);
  ctx_.app.insertion->replace_by_keyboard(
      text, chars, backspace, revision,
      ctx_.on_main([this, text, chars, backspace, target, revision](PasteOutcome outcome) {
        on_keyboard_replace_done(outcome, text, chars, backspace, target, revision);
      }));
}

void ResultDelivery::on_keyboard_replace_done(PasteOutcome outcome, const std::string& text,
                                              std::uint64_t chars, bool backspace,
                                              InsertionTarget target, std::uint64_t revision) {
  end_insertion(
      outcome, revision, text, "correction: keyboard replacement failed → copied pasteboard window",
      [&] {
        TQ_INFO(kTarget, "correction: keyboard replacement succeeded backspace=" +
                             bool_text(backspace) + " chars=" + std::to_string(chars));
        // The keys do not tell where the text stands, so no range is kept. The target is, which
        // lets a further correction compare it with the focus and go by the keyboard again.
        s_.last_result = LastResult{std::nullopt, text, target, ctx_.app.main.now(), true};
      });
}

}  // namespace tq::hud
