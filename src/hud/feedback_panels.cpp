/*
 * Opens, places, replaces and closes the windows around the capsule, and works out what some of
 * them say and how wide they get. Window ids live in the shared FeedbackState, and an id leaves
 * its slot before its window is closed, so an empty slot means there is nothing to close. Timers
 * are not called off; each carries the take, panel id or hint generation it was set for and does
 * nothing once the state has moved on. The hint goes through the capsule, the other windows
 * through the panels port. Closing a card also hands the hotkeys back and looks at the update
 * prompt again.
 */
#include "hud/feedback_panels.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "hud/controller_detail.h"
#include "hud/panel_layout.h"
#include "hud/receipt.h"
#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "system/hotkey.h"

namespace tq::hud {

using namespace detail;

namespace {

constexpr std::string_view kUnplaced = "anchored window: NSWindow unavailable, stays hidden";
constexpr auto kTermsToastLife = 2600ms;
constexpr float kTermsToastHeight = 31.0f;

float clamp_toast_width(float width) { return std::clamp(width, 90.0f, 200.0f); }

// Before clamping: 5 width units give 28 + 57.5 = 85.5, which clamp_toast_width raises to 90; 15
// units give 200.5, which it cuts to 200.
float text_width(std::string_view text) { return 28.0f + 11.5f * text_measure::width_units(text); }

}  // namespace

std::optional<PromptShown> prompt_for(const UpdateSnapshot& update, base::WallTime now) {
  const bool ready = update.phase == updater::PhaseTag::Ready ||
                     update.phase == updater::PhaseTag::FailedWithPrepared;
  // The comparison is strict, so at the very moment of deferred_until the prompt may show again.
  const bool deferred = update.deferred_until && now < *update.deferred_until;
  if (!ready || deferred || !update.prepared_version) return std::nullopt;
  PromptShown prompt{*update.prepared_version, std::nullopt};
  // An error is taken over in this phase only. It is part of the comparison in show_update_ready,
  // so a failed restart of the same version makes a different prompt.
  if (update.phase == updater::PhaseTag::FailedWithPrepared) prompt.error = update.error;
  return prompt;
}

TermsToastLayout terms_toast_layout(
    const std::vector<std::string>& terms, std::string_view locale,
    const std::function<std::string(const std::string& joined)>& learned) {
  // "en" and "en-US" both get the comma; other locales, an empty one included, get the ideographic
  // one.
  const std::string separator = locale.substr(0, 2) == "en" ? ", " : "\u3001";
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) joined += separator;
    joined += terms[i];
  }
  TermsToastLayout layout{learned(joined), 0, 0};
  layout.width = clamp_toast_width(text_width(layout.text));
  // A width this close to the upper bound means the joined text was probably cut by the clamp, so
  // only the first term is kept. Three terms that come to 230 are clamped to 200, and the layout
  // becomes the first term with left_out 2 and the badge "+2". A single long term has nothing to
  // leave out and stays as it is.
  if (layout.width > 199.9f && terms.size() >= 2) {
    layout.text = learned(terms.front());
    layout.left_out = terms.size() - 1;
    const std::string badge = "+" + std::to_string(layout.left_out);
    const float badge_width = 20.0f + 10.5f * text_measure::width_units(badge);
    // Clamped again, because the first term alone can be too long once the badge is added.
    layout.width = clamp_toast_width(text_width(layout.text) + badge_width + 6.0f);
  }
  return layout;
}

void FeedbackPanels::hide_hint() {
  s_.hint_text.reset();
  // Makes a restore_hint still waiting on its timer stale, so it can't touch a hint opened later.
  ++s_.hint_generation;
  if (auto hint = std::exchange(s_.hint_window, std::nullopt)) ctx_.capsule->close_hint(*hint);
}

void FeedbackPanels::show_standing_hint(const std::string& text) {
  s_.hint_text = text;
  show_hint(text);
}

// Leaves hint_text alone: that is how a receipt's tail can take the window while the standing text
// is kept for restore_hint.
void FeedbackPanels::show_hint(const std::string& text) {
  if (auto old = std::exchange(s_.hint_window, std::nullopt)) ctx_.capsule->close_hint(*old);
  auto opened =
      ctx_.capsule->open_hint(text, ctx_.config.borrow()->appearance_mode, hint_size(text));
  if (!opened) return;
  // A failed placement is only logged. The id is still stored, so the window can be closed later.
  if (!ctx_.capsule->place_hint(opened.value())) TQ_ERROR(kTarget, kUnplaced);
  s_.hint_window = opened.value();
}

void FeedbackPanels::receipt_loop(std::uint64_t id) { receipt_at(id, ctx_.app.main.now(), 0); }

void FeedbackPanels::receipt_at(std::uint64_t id, base::TimePoint start, std::uint64_t n) {
  // Due times count from the start of the loop and not from the last run, so late timers don't add
  // up. With a 15 s interval, n = 1 is due at 30 s; if the first run came at 15.2 s, the wait is
  // 14.8 s. A due time already past gives a zero wait.
  const base::TimePoint due = start + kReceiptEvery * static_cast<std::int64_t>(n + 1);
  const base::Duration wait =
      due > ctx_.app.main.now() ? due - ctx_.app.main.now() : base::Duration{};
  ctx_.after(wait, [this, id, start, n] {
    if (show_receipt(id)) receipt_at(id, start, n + 1);
  });
}

// The result says whether the take still records, not whether a tail was shown: with receipts
// switched off or no text yet the loop still goes on.
bool FeedbackPanels::show_receipt(std::uint64_t id) {
  if (!links_.recording(id)) return false;
  std::optional<std::string> partial =
      ctx_.config.borrow()->quorl_receipt_enabled ? links_.partial_text() : std::nullopt;
  if (partial) {
    if (std::optional<std::string> tail = receipt::tail(*partial)) {
      // Each tail takes a new generation, so only the restore set for the newest one acts.
      const std::uint64_t generation = ++s_.hint_generation;
      show_hint(*tail);
      ctx_.after(kHintRestore, [this, generation] { restore_hint(generation); });
    }
  }
  return true;
}

void FeedbackPanels::restore_hint(std::uint64_t generation) {
  if (s_.hint_generation != generation) return;
  if (s_.hint_text) {
    // Reopens the standing text in place of the tail. Without a standing text the tail's window is
    // just closed.
    show_hint(*s_.hint_text);
  } else if (auto hint = std::exchange(s_.hint_window, std::nullopt)) {
    ctx_.capsule->close_hint(*hint);
  }
}

void FeedbackPanels::show_toast(const std::string& message, std::optional<ToastAction> action,
                                std::uint64_t lifetime_ms) {
  if (auto old = std::exchange(s_.toast_window, std::nullopt)) ctx_.panels->close_panel(*old);
  // Measured before the action is moved away in the next call.
  const PanelSize size = toast_size(message, action.has_value());
  auto opened = ctx_.panels->open_toast(message, std::move(action), ctx_.command_sender, size);
  if (!opened) return;
  const PanelId toast = opened.value();
  place(toast, s_.card_window ? Anchor::Card : Anchor::Capsule, Placement::Pill);
  s_.toast_window = toast;
  // The timer holds this toast's id. If another toast has replaced it by then, expire_toast finds
  // a different id and leaves the newer one its full time.
  ctx_.after(std::chrono::milliseconds(lifetime_ms), [this, toast] { expire_toast(toast); });
}

void FeedbackPanels::expire_toast(PanelId toast) {
  if (s_.toast_window != toast) return;
  s_.toast_window.reset();
  ctx_.panels->close_panel(toast);
}

void FeedbackPanels::close_toast() {
  if (auto toast = std::exchange(s_.toast_window, std::nullopt)) ctx_.panels->close_panel(*toast);
}

void FeedbackPanels::close_toasts() {
  if (auto terms = std::exchange(s_.terms_toast, std::nullopt)) ctx_.panels->close_panel(*terms);
  close_toast();
}

void FeedbackPanels::show_learned_terms(const std::vector<std::string>& terms) {
  if (auto old = std::exchange(s_.terms_toast, std::nullopt)) ctx_.panels->close_panel(*old);
  // Tested after the old toast is closed, so an empty list still takes that one down.
  if (terms.empty()) return;
  const TermsToastLayout layout =
      terms_toast_layout(terms, i18n::current_locale(), [](const std::string& joined) {
        return i18n::text("hud.dict_learned", {{"terms", joined}});
      });
  auto opened = ctx_.panels->open_terms_toast(layout.text, layout.left_out > 0, layout.left_out,
                                              PanelSize{layout.width, kTermsToastHeight});
  if (!opened) return;
  const PanelId toast = opened.value();
  place(toast, Anchor::Capsule, Placement::Pill);
  s_.terms_toast = toast;
  ctx_.after(kTermsToastLife, [this, toast] { expire_terms_toast(toast); });
}

void FeedbackPanels::expire_terms_toast(PanelId toast) {
  if (s_.terms_toast != toast) return;
  s_.terms_toast.reset();
  ctx_.panels->close_panel(toast);
}

void FeedbackPanels::place(PanelId panel, Anchor anchor, Placement placement) {
  if (!ctx_.panels->place_anchored(panel, anchor, placement)) {
    TQ_ERROR(kTarget, kUnplaced);
  }
}

void FeedbackPanels::show_card(const feedback::CardSpec& spec, Placement placement) {
  close_update_prompt();
  reset_transient();
  // Escape and Copy are the card's before its window is made, which can take a while on a busy
  // machine: a press meanwhile would otherwise go to the window behind and the card stay open.
  // Their commands come once this returns, with the card there.
  if (ctx_.hotkeys) {
    // Must follow reset_transient, whose rearm_hotkeys sets the keys by the controller's state and
    // would undo this.
    ctx_.hotkeys->set_cancel_enabled(true);
    ctx_.hotkeys->set_copy_enabled(true);
  }
  TQ_INFO(kTarget, "card: opening severity=" + std::string(feedback::tone_name(spec.tone)) +
                       " title=" + spec.title +
                       " body_len=" + std::to_string(text_measure::scalar_count(spec.body)));
  // Kept before the window is opened, since the failure branch below copies from it.
  s_.copy_text = spec.copy_text;
  const PanelSize size{kCardWidth, card::estimate_height(spec)};
  auto opened = ctx_.panels->open_card(spec, ctx_.command_sender, size);
  if (!opened) {
    TQ_ERROR(kTarget, "card: window open failed: " + opened.error());
    // The copied card's text must not be lost with the window.
    if (s_.copy_text) ctx_.app.insertion->copy_to_clipboard(*s_.copy_text);
    // Takes back the early enabling above, as there is no card to answer the keys.
    links_.rearm_hotkeys();
    return;
  }
  place(opened.value(), Anchor::Capsule, placement);
  s_.card_window = opened.value();
}

void FeedbackPanels::reset_transient() {
  // The slot has to be empty before the two calls at the end: show_update_ready shows nothing
  // while a card window is set.
  if (auto card = std::exchange(s_.card_window, std::nullopt)) ctx_.panels->close_panel(*card);
  s_.copy_text.reset();
  links_.rearm_hotkeys();
  show_update_ready();
}

void FeedbackPanels::copy_and_dismiss() {
  // Copying comes first because reset_transient clears copy_text.
  ctx_.app.insertion->copy_to_clipboard(*s_.copy_text);
  reset_transient();
}

void FeedbackPanels::close_update_prompt() {
  s_.update_prompt.reset();
  if (auto prompt = std::exchange(s_.update_prompt_window, std::nullopt)) {
    ctx_.panels->close_panel(*prompt);
  }
}

// Brings the prompt in line with the current state, so it can be called after any change: it
// opens, replaces, keeps or closes the window as needed.
void FeedbackPanels::show_update_ready() {
  // A pending card counts as not idle too, since its error face is still waiting for the details
  // button.
  const bool idle = links_.quiet() && !s_.pending_card && !s_.card_window;
  std::optional<PromptShown> wanted;
  if (idle) wanted = prompt_for(ctx_.updater->snapshot(), ctx_.app.main.wall_now());
  if (!wanted) {
    close_update_prompt();
    return;
  }
  // An unchanged prompt keeps its window; a new version or a new error opens another.
  if (s_.update_prompt_window && s_.update_prompt == wanted) return;
  close_update_prompt();
  const std::string message =
      wanted->error ? i18n::text("hud.update_restart_failed", {{"error", *wanted->error}})
                    : i18n::text("hud.update_ready");
  auto opened =
      ctx_.panels->open_update_prompt(message, ctx_.command_sender, update_prompt_size(message));
  // Both prompt slots are still empty here, so the next call tries again.
  if (!opened) return;
  place(opened.value(), Anchor::None, Placement::Pill);
  s_.update_prompt_window = opened.value();
  s_.update_prompt = std::move(wanted);
}

}  // namespace tq::hud
