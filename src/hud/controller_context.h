#pragma once
// What every part of the controller is given: the shared records, the ports, the executors and
// the controller's lifetime. Continuations that a part posts run only while the controller lives,
// so a part may capture `this`: the controller owns its parts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/auth.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "hud/feedback.h"
#include "hud/ports.h"
#include "hud/windows.h"
#include "session/history.h"

namespace tq::hotkey {
class Hotkeys;
}

namespace tq::hud {

inline constexpr std::string_view kTarget = "talvo_quorl_client::hud";

// The executors and the services a take reaches, besides the shared records.
struct HudServices {
  base::Executor& main;
  base::Background& background;
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<SystemServices> system;
  std::shared_ptr<Insertion> insertion;
  std::shared_ptr<SessionService> sessions;
  std::shared_ptr<FocusSource> focus;
  std::shared_ptr<ContextSource> context;
  std::shared_ptr<AccountService> account;
};

// The coordinator's operations that more than one part calls.
struct CoordinatorCalls {
  // The capsule's reveal for the owner of the take slot.
  std::function<void()> reveal_capsule;
  // The controller's hide: the hint, the busy state and the hot keys, then the capsule.
  std::function<void()> hide;
  std::function<void()> rearm_hotkeys;
  std::function<void(feedback::FeedbackKind kind, std::optional<std::int64_t> entry,
                     std::optional<std::string> detail)>
      feedback;

  // The error face, or the card while a take or retry is under way.
  void show_feedback(feedback::FeedbackKind kind, std::optional<std::int64_t> entry = {},
                     std::optional<std::string> detail = {}) const {
    feedback(kind, entry, std::move(detail));
  }
};

struct ControllerContext {
  base::Shared<config::Config> config;
  base::Shared<history::HistoryStore> history;
  std::shared_ptr<Dictionary> dictionary;
  base::Shared<auth::AuthState> auth;
  // Null when their registration failed.
  hotkey::Hotkeys* hotkeys = nullptr;
  std::shared_ptr<KeyTap> tap;
  std::shared_ptr<UpdaterPort> updater;
  std::optional<CommandSender> command_sender;
  std::shared_ptr<CapsuleWindow> capsule;
  std::shared_ptr<PanelHost> panels;
  HudServices app;
  // Set once the controller is owned by its shared_ptr.
  std::weak_ptr<const void> life;

  // `task` on the main thread at the next turn, while the controller lives.
  void soon(std::function<void()> task) const {
    app.main.post([life = life, task = std::move(task)] {
      if (auto keep = life.lock()) task();
    });
  }
  // `task` on the main thread after `delay`, while the controller lives.
  void after(base::Duration delay, std::function<void()> task) const {
    app.main.post_after(delay, [life = life, task = std::move(task)] {
      if (auto keep = life.lock()) task();
    });
  }
  // `work` off the main thread, then `done` with its result on the main thread, while the
  // controller lives.
  template <class Work, class Done>
  void off_main(Work work, Done done) const {
    base::Executor& main = app.main;
    app.background.run([&main, life = life, work = std::move(work), done = std::move(done)] {
      auto result = work();
      main.post([life, result = std::move(result), done] {
        if (auto keep = life.lock()) done(result);
      });
    });
  }
  // An insertion's completion, which may come on any thread: `done` gets the outcome on the
  // main thread, while the controller lives.
  std::function<void(PasteOutcome)> on_main(std::function<void(PasteOutcome)> done) const {
    return [&main = app.main, life = life, done = std::move(done)](PasteOutcome outcome) {
      main.post([life, done, outcome] {
        if (auto keep = life.lock()) done(outcome);
      });
    };
  }
  // The blocking refresh runs off the main thread; `done` gets its outcome on the main thread,
  // while the controller lives.
  void refresh_token(std::function<void(const auth::RefreshOutcome&)> done) const;
};

}  // namespace tq::hud
