#pragma once
// The panels around the capsule: the hint and the receipt's tail, the toasts, the result and
// error cards with the card an error face keeps for its details button, and the update prompt.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/update_state.h"
#include "hud/controller_context.h"
#include "hud/feedback.h"
#include "hud/ports.h"

namespace tq::hud {

// What the update prompt shows.
struct PromptShown {
  std::string version;
  std::optional<std::string> error;
  friend bool operator==(const PromptShown&, const PromptShown&) = default;
};

// The prompt the updater asks for at `now`, whether or not the controller is idle: none unless
// an update is prepared (Ready, or FailedWithPrepared with its error) and not deferred.
std::optional<PromptShown> prompt_for(const UpdateSnapshot& update, base::WallTime now);

// The learned-terms toast: its text, how many terms were left out of it, and its width.
struct TermsToastLayout {
  std::string text;
  std::uint64_t left_out = 0;
  float width = 0;
  friend bool operator==(const TermsToastLayout&, const TermsToastLayout&) = default;
};
// `learned` is the interface text with "%{terms}" filled; `terms` is not empty.
TermsToastLayout terms_toast_layout(
    const std::vector<std::string>& terms, std::string_view locale,
    const std::function<std::string(const std::string& joined)>& learned);

struct FeedbackState {
  std::optional<PanelId> card_window;
  std::optional<PanelId> toast_window;
  std::optional<PanelId> hint_window;
  std::optional<PanelId> terms_toast;
  std::optional<PanelId> update_prompt_window;
  // The standing hint of the recording, which the receipt's tail gives way to again.
  std::optional<std::string> hint_text;
  std::uint64_t hint_generation = 0;
  std::optional<std::string> copy_text;
  std::optional<feedback::CardSpec> pending_card;
  std::optional<PromptShown> update_prompt;
};

class FeedbackPanels {
 public:
  // What the panels ask of the rest of the controller.
  struct Links {
    // No take, retry or capsule face is under way: the update prompt may show.
    std::function<bool()> quiet;
    // The take `id` still records: its receipt goes on.
    std::function<bool(std::uint64_t id)> recording;
    // The recording's partial text so far.
    std::function<std::optional<std::string>()> partial_text;
    // Escape and Command-C follow the controller's state again.
    std::function<void()> rearm_hotkeys;
  };

  FeedbackPanels(const ControllerContext& ctx, FeedbackState& state, Links links)
      : ctx_(ctx), s_(state), links_(std::move(links)) {}

  // The recording's hint, which stays while the receipt's tail comes and goes.
  void show_standing_hint(const std::string& text);
  void hide_hint();
  // Every 15 s while the take `id` records, the tail of its partial text.
  void receipt_loop(std::uint64_t id);

  void show_toast(const std::string& message, std::optional<ToastAction> action = std::nullopt,
                  std::uint64_t lifetime_ms = 2600);
  void close_toasts();
  void close_toast();
  void show_learned_terms(const std::vector<std::string>& terms);

  void show_card(const feedback::CardSpec& spec, Placement placement);
  // The card goes with its text to copy; the update prompt may come back.
  void reset_transient();
  // Copies the card's text, then closes it.
  void copy_and_dismiss();
  bool card_shown() const { return s_.card_window.has_value(); }
  bool has_copy_text() const { return s_.copy_text.has_value(); }

  // The card an error face keeps for its details button.
  void keep_pending_card(feedback::CardSpec spec) { s_.pending_card = std::move(spec); }
  std::optional<feedback::CardSpec> take_pending_card() {
    return std::exchange(s_.pending_card, std::nullopt);
  }

  void show_update_ready();
  void close_update_prompt();

 private:
  void show_hint(const std::string& text);
  void receipt_at(std::uint64_t id, base::TimePoint start, std::uint64_t n);
  bool show_receipt(std::uint64_t id);
  void restore_hint(std::uint64_t generation);
  void expire_toast(PanelId toast);
  void expire_terms_toast(PanelId toast);
  void place(PanelId panel, Anchor anchor, Placement placement);

  const ControllerContext& ctx_;
  FeedbackState& s_;
  Links links_;
};

}  // namespace tq::hud
