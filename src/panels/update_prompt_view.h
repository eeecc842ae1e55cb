#pragma once
// The pill the controller shows at the capsule's place once an update waits only for a restart:
// its text between a round button that puts the prompt off and one that restarts into the
// update. Each click sends its command; the controller decides what the prompt shows and when.

#include <optional>
#include <string>

#include "base/executor.h"
#include "core/app_command.h"
#include "kit/view.h"

namespace tq::panels {

class UpdatePromptView final : public kit::View {
 public:
  UpdatePromptView(base::Executor& executor, std::string text, std::optional<CommandSender> sender,
                   QWidget* parent = nullptr);
  const std::string& text() const { return text_; }

 protected:
  void render() override;

 private:
  kit::Box* round_button(const char* id, bool filled, AppCommand command);

  std::string text_;
  std::optional<CommandSender> sender_;
};

}  // namespace tq::panels
