#pragma once
// The main window under test with real parts around it: the history on SQLite in a temp HOME,
// the dictionary and account paths of the HTTP API peer, the simulated keychain, pasteboard and
// sound player, virtual time on the executor and a background queue the test runs by hand. A
// small stand-in plays the embedded settings view.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/app_command.h"
#include "core/config.h"
#include "kit/view.h"
#include "main_window/main_window.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "peers/dictionary_routes.h"
#include "session/history.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::test {

QApplication& main_window_app();

// Counts how often it was built; shows one line.
class StubSettingsView final : public kit::View {
 public:
  StubSettingsView(base::Executor& executor, QWidget* parent);
  static int built;

 protected:
  void render() override;
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest();
  ~MainWindowTest() override;

  // Creates the view (shown off screen, 920 x 640) and settles its first render.
  main_window::MainWindowView& open(bool with_commands = true);
  // Creates the view and runs its first render, leaving background requests waiting.
  main_window::MainWindowView& open_pending();
  void close_view();
  main_window::MainWindowView& view() { return *view_; }
  // What the view is built from: the fixture's state, `sender` for its commands and the stub
  // settings page.
  main_window::MainWindowDeps deps(std::optional<CommandSender> sender);
  // Takes `view` as the one under test and shows it off screen at 920 x 640.
  void show_view(main_window::MainWindowView* view);

  // Runs posted work, background requests and rebuilds until nothing is left.
  void settle();
  // Moves virtual time, then settles.
  void advance_ms(long long ms);

  QWidget* find(std::string_view id) const;
  template <class W>
  W* find_as(std::string_view id) const {
    return dynamic_cast<W*>(find(id));
  }
  bool exists(std::string_view id) const { return find(id) != nullptr; }
  // A left click on the middle of the element (false when it is not shown).
  bool click(std::string_view id);
  // A left press, on the element's top-left corner plus (x, y).
  bool press_at(std::string_view id, int x, int y);
  std::string text_of(std::string_view id) const;
  // The icon path of the first icon inside the element.
  std::string icon_of(std::string_view id) const;

  // Signs in with an access token that stays valid for an hour (or none).
  void sign_in(bool with_token = true);

  // A history row created at `unix_seconds`.
  std::int64_t add_entry(std::int64_t unix_seconds, history::NewEntry entry);
  history::NewEntry ok_entry(std::string text, std::int64_t audio_ms = 1000) const;

  std::vector<AppCommand> sent_commands();
  void set_wall_unix(std::int64_t unix_seconds);

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  TempHome home_;
  EnvGuard env_;
  ManualExecutor executor_;
  ManualBackground background_;
  peers::ApiPeer api_;
  std::shared_ptr<peers::DictionaryBook> book_ = std::make_shared<peers::DictionaryBook>();
  base::Shared<config::Config> config_ = base::Shared<config::Config>::make();
  base::Shared<auth::AuthState> auth_;
  std::optional<base::Shared<history::HistoryStore>> history_;
  base::Shared<dictionary::DictionaryStore> dictionary_ =
      base::Shared<dictionary::DictionaryStore>::make();
  std::optional<CommandSender> sender_;
  std::optional<CommandReceiver> receiver_;
  std::vector<AppCommand> received_;
  main_window::MainWindowView* view_ = nullptr;
};

}  // namespace tq::test
