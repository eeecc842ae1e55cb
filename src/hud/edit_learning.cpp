/*
 * Follows one insertion from the paste to the terms learned from its edit. Tracking first rereads
 * the focused field until the inserted text appears, then starts a tracker and polls it once a
 * second until it gives a verdict. A report goes to the server off the main thread, and the terms
 * that come back enter the dictionary and are announced. Timers are not cancelled: each carries
 * the edit generation it started with and ends when the shared number has moved on, so whatever
 * ends a watch must raise that number.
 */
#include "hud/edit_learning.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "hud/history_row.h"
#include "hud/text_measure.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

// The first read comes at the next turn and the others follow at 100 ms gaps, so the watch gives
// up about one second after the paste.
constexpr int kFieldReads = 10;
constexpr auto kFieldReadGap = 100ms;
constexpr auto kEditPoll = 1s;

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::vector<char32_t> out;
  bool gap = false;
  for (char32_t c : text_measure::scalars(text)) {
    if (text_measure::is_white_space(c)) {
      // The space is only noted here and written before the next visible character. White space at
      // the start is dropped because the output is still empty, and at the end because nothing
      // follows: " a \n b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return text_measure::encode(out);
}

void EditLearning::track(const std::string& inserted, const CapturedApp& app) {
  // Comes before the blocked check, so that a blocked take also ends the watch of the insertion
  // before it.
  stop();
  if (app.blocked) {
    // The blacklist holds for the whole take: nothing of the field is read after the paste either.
    TQ_INFO(kTarget, "edit-track: the take's context is blocked → not tracking");
    return;
  }
  // Must be read after stop has raised it; an earlier value would make the new watch end at its
  // first check.
  const std::uint64_t generation = s_.edit_generation;
  auto watched = std::make_shared<const Watched>(Watched{
      inserted, collapse_whitespace(inserted), insertion::FieldOwner{app.pid, app.bundle_id}});
  ctx_.soon([this, watched = std::move(watched), generation]() mutable {
    watch(std::move(watched), generation, 0);
  });
}

void EditLearning::watch(std::shared_ptr<const Watched> watched, std::uint64_t generation,
                         int reads) {
  // A newer insertion or take owns the field now.
  if (s_.edit_generation != generation) return;
  if (reads == kFieldReads) {
    TQ_INFO(kTarget, "edit-track: focused field never showed the pasted text → not tracking");
    return;
  }
  if (std::optional<insertion::FieldSnapshot> snapshot =
          insertion::read_field_snapshot(watched->owner)) {
    // Both sides are collapsed, so a field that shows a line break as a space still matches. Text
    // of white space alone leaves nothing to look for, and the first readable snapshot is
    // accepted.
    if (watched->needle.empty() ||
        collapse_whitespace(snapshot->full_text).find(watched->needle) != std::string::npos) {
      // The text was found, so the search ends here even when begin refuses the field; only an
      // accepted field sets the owner and starts the polling.
      if (begin(generation, std::move(*snapshot), watched->inserted)) {
        owner_ = watched->owner;
        poll_later(generation);
      }
      return;
    }
  }
  ctx_.after(kFieldReadGap, [this, watched = std::move(watched), generation, reads]() mutable {
    watch(std::move(watched), generation, reads + 1);
  });
}

bool EditLearning::begin(std::uint64_t generation, insertion::FieldSnapshot snapshot,
                         const std::string& inserted) {
  if (s_.edit_generation != generation) return false;
  if (is_password_role(snapshot.role)) {
    TQ_INFO(kTarget, "edit-track: password field → not tracking");
    return false;
  }
  TQ_INFO(kTarget, "edit-track: start bundle_id=" + snapshot.bundle_id.value_or("none") +
                       " role=" + snapshot.role.value_or("none") + " field_chars=" +
                       std::to_string(text_measure::scalar_count(snapshot.full_text)));
  tracker_ = edit_tracker::EditTracker::start(inserted, snapshot, ctx_.app.main.now());
  // Lets key_typed hear of keys while the tracker runs; stop turns it off again.
  ctx_.tap->set_watch_typing(true);
  return true;
}

void EditLearning::poll_later(std::uint64_t generation) {
  ctx_.after(kEditPoll, [this, generation] {
    // The next poll is scheduled only after this one returns, so the polls of one watch never
    // overlap.
    if (poll(generation)) poll_later(generation);
  });
}

bool EditLearning::poll(std::uint64_t generation) {
  // Without the generation check, a timer left from an older watch would go on to poll the newer
  // tracker beside its own timer.
  if (s_.edit_generation != generation || !tracker_) return false;
  // A failed read is passed on as an empty snapshot; the tracker decides what it means.
  std::optional<insertion::FieldSnapshot> snapshot = insertion::read_field_snapshot(owner_);
  return report(tracker_->on_poll(std::move(snapshot), ctx_.app.main.now()));
}

void EditLearning::stop() {
  ++s_.edit_generation;
  tracker_.reset();
  ctx_.tap->set_watch_typing(false);
}

// Returns true only when polling should go on; either other verdict has already stopped the watch.
bool EditLearning::report(edit_tracker::PollResult verdict) {
  if (std::holds_alternative<edit_tracker::KeepPolling>(verdict)) return true;
  if (const auto* stopped = std::get_if<edit_tracker::Stop>(&verdict)) {
    TQ_INFO(kTarget, "edit-track: nothing to learn (" + stopped->verdict + ")");
    stop();
    return false;
  }
  // The watch ends before the request is sent, so a later insertion can be tracked while the reply
  // is still awaited.
  stop();
  learn(std::move(std::get<edit_tracker::Report>(verdict).report));
  return false;
}

void EditLearning::key_typed(bool ordinary) {
  if (!tracker_) return;
  if (tracker_->finished) {
    // Ends the watch at this key instead of waiting for the next poll, which then finds a newer
    // generation.
    report(edit_tracker::Stop{"finished"});
    return;
  }
  // Keeps only whether the key was ordinary and when it came, not which key it was.
  tracker_->last_key = edit_tracker::LastKey{ordinary, ctx_.app.main.now()};
}

void EditLearning::learn(edit_tracker::EditReport report) {
  std::optional<std::string> token;
  std::uint64_t account_revision = 0;
  {
    // The token and the revision are taken under one borrow, so the revision is that of the
    // account whose token is sent.
    auto auth = ctx_.auth.borrow();
    token = auth->valid_access();
    account_revision = auth->account_revision();
  }
  if (!token) {
    TQ_INFO(kTarget, "edit-track: no valid access token → edit not reported");
    return;
  }
  // Everything the request needs is copied in beforehand. The first function must not capture
  // this, because it may still be running when the controller is gone.
  ctx_.off_main(
      [origin = ctx_.config.borrow()->effective_server_http_url(), token = std::move(*token),
       report = std::move(report), terms = ctx_.dictionary->terms()] {
        return dictionary::learn_from_edit(origin, token, report, terms);
      },
      [this, account_revision](
          const base::Result<std::vector<std::string>, dictionary::DictError>& learned) {
        apply(learned, account_revision);
      });
}

void EditLearning::apply(
    const base::Result<std::vector<std::string>, dictionary::DictError>& learned,
    std::uint64_t account_revision) {
  // A reply for an earlier account is dropped, so its terms cannot enter the dictionary after a
  // change of account. The edit generation is deliberately not compared: a newer take does not
  // make learned terms stale.
  if (ctx_.auth.borrow()->account_revision() != account_revision) return;
  if (!learned.ok()) {
    TQ_INFO(kTarget, "edit-track: learning this edit failed: " + learned.error().display());
    return;
  }
  const std::vector<std::string>& terms = learned.value();
  if (terms.empty()) {
    TQ_INFO(kTarget, "edit-track: no term learned");
    return;
  }
  // How many, not which: the terms are what the person typed into another application.
  TQ_INFO(kTarget, "edit-track: learned terms=" + std::to_string(terms.size()));
  ctx_.dictionary->add_auto_terms(terms);
  on_learned_(terms);
}

}  // namespace tq::hud
