// The controller's work after an insertion and on timers: watching the field for the user's
// edit, the learning request and its terms toast, the account sync, the blacklist refresh, the
// start-up checks and the deferred update prompt.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.h"
#include "context/capture_blacklist.h"
#include "context/dictionary.h"
#include "context/field_snapshot.h"
#include "hud/hud_view.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

// watch_edits reads at counts 0 to 9 and gives up at 10, so with 100 ms between reads a field has
// about one second to show the inserted text.
constexpr int kFieldReads = 10;
constexpr auto kFieldReadGap = 100ms;
constexpr auto kEditPoll = 1s;
constexpr auto kTermsToastLife = 2600ms;
constexpr float kTermsToastHeight = 31.0f;
constexpr auto kSyncPeriod = 600s;
constexpr auto kBlacklistPeriod = 86'400s;
constexpr auto kInputMonitoringCheck = 3s;
constexpr auto kUpdateAnnouncement = 300ms;
constexpr auto kDeferredSlice = 1800s;

float clamp_toast_width(float width) { return std::clamp(width, 90.0f, 200.0f); }

// A fixed 28 plus 11.5 for each width unit: 10 units give 143, and 15 units give 200.5, which the
// clamp then cuts to 200.
float text_width(std::string_view text) { return 28.0f + 11.5f * text_measure::width_units(text); }

// ["a", "b"]: each term quoted, with its quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& terms) {
  std::string out = "[";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : terms[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

// Leaves one space for a run of white space inside the text and none at either end, so " a \n b "
// becomes "a b". The walk goes by Unicode scalar, not by byte, and a blank text comes back empty.
std::string collapse_whitespace(std::string_view text) {
  std::vector<char32_t> out;
  bool gap = false;
  for (char32_t c : text_measure::scalars(text)) {
    if (text_measure::is_white_space(c)) {
      // The gap is remembered here and written when the next visible scalar arrives. Leading white
      // space finds an empty result and is dropped; trailing white space has no scalar after it
      // and is dropped too.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return text_measure::encode(out);
}

// Builds the toast's sentence and its width. The callback wraps the joined terms into the sentence
// and may run twice: first with all the terms, then with the first one alone when the full
// sentence is too wide. left_out stays 0 when nothing was dropped.
TermsToastLayout terms_toast_layout(
    const std::vector<std::string>& terms, std::string_view locale,
    const std::function<std::string(const std::string& joined)>& learned) {
  const std::string separator = locale.substr(0, 2) == "en" ? ", " : "\u3001";
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) joined += separator;
    joined += terms[i];
  }
  TermsToastLayout layout{learned(joined), 0, 0};
  layout.width = clamp_toast_width(text_width(layout.text));
  // The clamp hides how wide the text really was, so a width at the upper limit is taken to mean
  // that it did not fit. With four such terms the first is shown and the badge reads +3. A single
  // term is not shortened, since there is nothing to leave out.
  if (layout.width > 199.9f && terms.size() >= 2) {
    layout.text = learned(terms.front());
    layout.left_out = terms.size() - 1;
    // Appended to the sign: GCC 12 warns of an overlap (-Wrestrict) in `"+" + std::to_string(n)`.
    std::string badge(1, '+');
    badge += std::to_string(layout.left_out);
    const float badge_width = 20.0f + 10.5f * text_measure::width_units(badge);
    layout.width = clamp_toast_width(text_width(layout.text) + badge_width + 6.0f);
  }
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Edit tracking

void HudView::track_edits(const std::string& inserted) {
  // The new number retires reads and polls still queued for the previous insertion, which compare
  // their own number before they act. The first read is posted to the main executor instead of
  // being made inside this call.
  const std::uint64_t generation = ++s_.edit_generation;
  edit_tracker_.reset();
  tap_->set_watch_typing(false);
  app_.main.post([w = weak(), inserted, generation] {
    if (auto self = w.lock()) self->watch_edits(inserted, generation, 0);
  });
}

// Waits for the inserted text to show up in the focused field. A failed read and a read without
// the text are treated alike: another try after the gap, with the count one higher.
void HudView::watch_edits(const std::string& inserted, std::uint64_t generation, int reads) {
  // A newer insertion or take owns the field now.
  if (s_.edit_generation != generation) return;
  if (reads == kFieldReads) {
    TQ_INFO(kTarget, "edit-track: focused field never showed the pasted text → not tracking");
    return;
  }
  if (std::optional<insertion::FieldSnapshot> snapshot = insertion::read_field_snapshot()) {
    const std::string needle = collapse_whitespace(inserted);
    // White space is collapsed on both sides, so a line break that the field turned into a space
    // does not hide the match. A blank insertion has nothing to look for, and tracking starts with
    // the first snapshot that can be read.
    if (needle.empty() ||
        collapse_whitespace(snapshot->full_text).find(needle) != std::string::npos) {
      if (begin_edit_tracker(generation, std::move(*snapshot), inserted)) poll_edits(generation);
      return;
    }
  }
  app_.main.post_after(kFieldReadGap, [w = weak(), inserted, generation, reads] {
    if (auto self = w.lock()) self->watch_edits(inserted, generation, reads + 1);
  });
}

bool HudView::begin_edit_tracker(std::uint64_t generation, insertion::FieldSnapshot snapshot,
                                 const std::string& inserted) {
  if (s_.edit_generation != generation) return false;
  TQ_INFO(kTarget, "edit-track: start bundle_id=" + snapshot.bundle_id.value_or("none") +
                       " role=" + snapshot.role.value_or("none") + " field_chars=" +
                       std::to_string(text_measure::scalar_count(snapshot.full_text)));
  edit_tracker_ = edit_tracker::EditTracker::start(inserted, snapshot, app_.main.now());
  tap_->set_watch_typing(true);
  return true;
}

// The next poll is armed after the current one has returned true, so polls do not overlap and the
// chain ends on the first false.
void HudView::poll_edits(std::uint64_t generation) {
  app_.main.post_after(kEditPoll, [w = weak(), generation] {
    auto self = w.lock();
    if (self && self->poll_edit_tracker(generation)) self->poll_edits(generation);
  });
}

bool HudView::poll_edit_tracker(std::uint64_t generation) {
  if (s_.edit_generation != generation || !edit_tracker_) return false;
  // A field that could not be read is still handed on, as an empty optional, and the tracker
  // decides whether to go on.
  std::optional<insertion::FieldSnapshot> snapshot = insertion::read_field_snapshot();
  return report_edit(edit_tracker_->on_poll(std::move(snapshot), app_.main.now()));
}

void HudView::stop_edit_tracking() {
  // Raising the number here as well means that a poll already on its timer finds a mismatch and
  // ends, even if a new tracker has started by the time it fires.
  ++s_.edit_generation;
  edit_tracker_.reset();
  tap_->set_watch_typing(false);
}

bool HudView::report_edit(edit_tracker::PollResult verdict) {
  if (std::holds_alternative<edit_tracker::KeepPolling>(verdict)) return true;
  if (const auto* stop = std::get_if<edit_tracker::Stop>(&verdict)) {
    TQ_INFO(kTarget, "edit-track: nothing to learn (" + stop->verdict + ")");
    stop_edit_tracking();
    return false;
  }
  // Tracking ends before the report goes out, so one insertion yields at most one learning
  // request.
  stop_edit_tracking();
  learn_edit(std::move(std::get<edit_tracker::Report>(verdict).report));
  return false;
}

void HudView::key_typed(bool ordinary) {
  if (!edit_tracker_) return;
  // The tracker may already be finished when a key arrives; it is then closed here instead of
  // waiting up to a second for the next poll. Otherwise the key and its time are stored on the
  // tracker.
  if (edit_tracker_->finished) {
    report_edit(edit_tracker::Stop{"finished"});
    return;
  }
  edit_tracker_->last_key = edit_tracker::LastKey{ordinary, app_.main.now()};
}

void HudView::learn_edit(edit_tracker::EditReport report) {
  std::optional<std::string> token;
  std::uint64_t account_revision = 0;
  {
    // Token and revision are read under one borrow so that they belong to the same account; the
    // borrow ends with the block.
    auto auth = auth_.borrow();
    token = auth->valid_access();
    account_revision = auth->account_revision();
  }
  if (!token) {
    TQ_INFO(kTarget, "edit-track: no valid access token → edit not reported");
    return;
  }
  std::string origin = config_.borrow()->effective_server_http_url();
  std::vector<std::string> terms = dictionary_->terms();
  base::Executor& main = app_.main;
  // The request runs off the main executor on its own copies. The view is held weakly and may be
  // gone when the answer comes, so main is captured separately by reference and has to outlive the
  // background work.
  app_.background.run([&main, w = weak(), origin = std::move(origin), token = std::move(*token),
                       report = std::move(report), terms = std::move(terms), account_revision] {
    auto learned = dictionary::learn_from_edit(origin, token, report, terms);
    main.post([w, learned = std::move(learned), account_revision] {
      if (auto self = w.lock()) self->apply_learned_terms(learned, account_revision);
    });
  });
}

void HudView::apply_learned_terms(
    const base::Result<std::vector<std::string>, dictionary::DictError>& learned,
    std::uint64_t account_revision) {
  // The account may have changed while the request ran; terms learned for the old one must not
  // enter the dictionary of the new one.
  if (auth_.borrow()->account_revision() != account_revision) return;
  if (!learned.ok()) {
    TQ_INFO(kTarget, "edit-track: learning this edit failed: " + learned.error().display());
    return;
  }
  const std::vector<std::string>& terms = learned.value();
  if (terms.empty()) {
    TQ_INFO(kTarget, "edit-track: no term learned");
    return;
  }
  TQ_INFO(kTarget, "edit-track: learned " + quoted_list(terms));
  dictionary_->add_auto_terms(terms);
  show_learned_terms(terms);
}

void HudView::show_learned_terms(const std::vector<std::string>& terms) {
  if (auto old = std::exchange(s_.terms_toast, std::nullopt)) panels_->close_panel(*old);
  if (terms.empty()) return;
  const TermsToastLayout layout =
      terms_toast_layout(terms, i18n::current_locale(), [](const std::string& joined) {
        return i18n::text("hud.dict_learned", {{"terms", joined}});
      });
  auto opened = panels_->open_terms_toast(layout.text, layout.left_out > 0, layout.left_out,
                                          PanelSize{layout.width, kTermsToastHeight});
  if (!opened) return;
  const PanelId toast = opened.value();
  place_anchored_window(toast, Anchor::Capsule, Placement::Pill);
  s_.terms_toast = toast;
  // The timer carries the toast's id. If another toast has replaced this one, expire_terms_toast
  // finds a different id and leaves the newer toast open.
  app_.main.post_after(kTermsToastLife, [w = weak(), toast] {
    if (auto self = w.lock()) self->expire_terms_toast(toast);
  });
}

void HudView::expire_terms_toast(PanelId toast) {
  if (s_.terms_toast != toast) return;
  s_.terms_toast.reset();
  panels_->close_panel(toast);
}

// ---------------------------------------------------------------------------------------------
// Account sync every ten minutes

void HudView::periodic_sync() {
  app_.main.post([w = weak()] {
    auto self = w.lock();
    if (!self) return;
    // The next round is armed whatever this one does, so being signed out or failing does not end
    // the loop. The 600 seconds run from the start of a round, not from the arrival of its answer.
    self->begin_periodic_sync();
    self->app_.main.post_after(kSyncPeriod, [w] {
      if (auto again = w.lock()) again->periodic_sync();
    });
  });
}

void HudView::begin_periodic_sync() {
  auth::TokenTicket ticket;
  {
    auto auth = auth_.borrow();
    if (!auth->email()) return;
    ticket = auth::TokenTicket::capture(*auth);
  }
  std::string api_origin = config_.borrow()->effective_api_url();
  if (ticket.access) {
    sync_dictionary(std::move(api_origin), std::move(*ticket.access), ticket.account_revision);
    return;
  }
  // Without a refresh token, or when the refresh failed, this run ends without a word.
  refresh_token([api_origin = std::move(api_origin), ticket](HudView& self,
                                                             const auth::RefreshOutcome& outcome) {
    if (!std::holds_alternative<auth::FreshToken>(outcome)) return;
    const auth::TokenStep step = auth::adopt_refresh(*self.auth_.borrow_mut(), ticket, outcome);
    if (step.kind == auth::TokenStep::Kind::Ready) {
      self.sync_dictionary(api_origin, *step.token, ticket.account_revision);
    }
  });
}

void HudView::sync_dictionary(std::string api_origin, std::string token,
                              std::uint64_t account_revision) {
  base::Executor& main = app_.main;
  app_.background.run([&main, w = weak(), api_origin = std::move(api_origin),
                       token = std::move(token), account_revision] {
    auto listed = dictionary::list(api_origin, token);
    main.post([w, listed = std::move(listed), account_revision] {
      if (auto self = w.lock()) self->apply_dictionary_sync(listed, account_revision);
    });
  });
}

void HudView::apply_dictionary_sync(
    const base::Result<std::vector<dictionary::DictTerm>, dictionary::DictError>& listed,
    std::uint64_t account_revision) {
  if (auth_.borrow()->account_revision() != account_revision) return;
  if (!listed.ok()) {
    TQ_DEBUG(kTarget, "dictionary sync failed: " + listed.error().display());
    return;
  }
  // The server's list replaces the local one. A failed listing has returned above, so it cannot
  // empty the dictionary.
  dictionary_->replace_all(listed.value());
}

// ---------------------------------------------------------------------------------------------
// The capture blacklist once a day

void HudView::blacklist_refresh_loop() {
  app_.main.post([w = weak()] {
    auto self = w.lock();
    if (!self) return;
    base::Executor& main = self->app_.main;
    std::string api_origin = self->config_.borrow()->effective_api_url();
    self->app_.background.run([&main, w, api_origin = std::move(api_origin)] {
      // The refresh decides on its own whether the cache is fresh enough, and logs its failures.
      capture_blacklist::refresh_from_server(api_origin, [&main] { return main.wall_now(); });
      main.post([&main, w] {
        // The view is checked again before a day-long timer is set for it. The day counts from the
        // end of the refresh, whether or not that succeeded.
        if (!w.lock()) return;
        main.post_after(kBlacklistPeriod, [w] {
          if (auto self = w.lock()) self->blacklist_refresh_loop();
        });
      });
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Start-up checks and the deferred update prompt

void HudView::check_input_monitoring() {
  app_.main.post_after(kInputMonitoringCheck, [w = weak()] {
    auto self = w.lock();
    // An open onboarding window suppresses the hint, and no second check is armed here.
    if (!self || self->window_open(self->windows_.onboarding)) return;
    if (self->tap_->status() == platform::TapStatus::InputMonitoringMissing) {
      self->show_feedback(feedback::FeedbackKind::InputMonitoring);
    }
  });
}

void HudView::announce_update(std::optional<std::string> notice) {
  app_.main.post_after(kUpdateAnnouncement, [w = weak(), notice = std::move(notice)] {
    auto self = w.lock();
    if (!self) return;
    if (notice) {
      self->show_toast(i18n::text("hud.updated_to", {{"version", *notice}}), std::nullopt, 2600);
    }
    self->show_update_ready();
  });
}

void HudView::wait_for_deferred_update(base::WallTime deadline) {
  app_.main.post([w = weak(), deadline] {
    auto self = w.lock();
    if (!self) return;
    const base::WallTime now = self->app_.main.wall_now();
    if (now >= deadline) {
      self->show_update_ready();
      return;
    }
    const auto slice = std::chrono::duration_cast<base::WallTime::duration>(kDeferredSlice);
    // Takes the shorter of one slice and the time left: with 70 minutes to go the waits are 30, 30
    // and 10 minutes, and the wall clock is read again after each. The comparison with max() -
    // slice comes first so that now + slice cannot overflow; when it fails, the time left is
    // itself shorter than a slice.
    const base::WallTime::duration remaining =
        now <= base::WallTime::max() - slice && now + slice < deadline ? slice : deadline - now;
    self->app_.main.post_after(std::chrono::duration_cast<base::Duration>(remaining),
                               [w, deadline] {
                                 if (auto again = w.lock())
                                   again->wait_for_deferred_update(deadline);
                               });
  });
}

}  // namespace tq::hud
