#pragma once
// The card the controller opens above the capsule: an error card with its buttons, or the
// copied card with the text that was not pasted. The view only draws its spec and turns each
// button, and the Escape key of the focused card, into application commands; the controller
// closes the card when it handles them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/executor.h"
#include "core/app_command.h"
#include "hud/feedback.h"
#include "kit/box.h"
#include "kit/view.h"

namespace tq::kit {
class ScrollArea;
}

namespace tq::card {

inline constexpr std::string_view kKeyContext = "QuorlCard";

// The text of the action's button.
std::string action_label(const CardAction& action);

// One button of the card's row: element id "card-action-<index>" (the primary one is index 0),
// a click calls `on_action` with a copy of the action.
kit::Box* action_row(std::uint32_t index, const CardAction& action, bool primary,
                     std::function<void(const CardAction&)> on_action);

// A key press as the card sees it: the key's name ("escape", "c", ...) and whether the command
// modifier was held.
struct KeyDown {
  std::string key;
  bool command = false;
};

class QuorlCardView final : public kit::View {
 public:
  QuorlCardView(base::Executor& executor, feedback::CardSpec spec,
                std::optional<CommandSender> sender, QWidget* parent = nullptr);

  const feedback::CardSpec& spec() const { return spec_; }
  // The scrolling body area ("card-body").
  kit::ScrollArea* body() const { return body_; }

  void on_action(const CardAction& action);
  // Escape sends Cancel. Command-C sends Copy: the controller's Command-C hot key does the same
  // while the card is shown, but a key typed into the focused card reaches the card first.
  void on_key(const KeyDown& event);

 protected:
  void render() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void send(AppCommand command);

  feedback::CardSpec spec_;
  std::optional<CommandSender> sender_;
  kit::ScrollArea* body_ = nullptr;
};

}  // namespace tq::card
