#pragma once
// The main window's view: the sidebar with the account box and one of three pages (Home,
// History, Dictionary), with the embedded settings panel and the add/edit term dialog over them.
// Each part is a class of its own that draws itself and keeps its state across page switches
// (sidebar.h, home_page.h, history_page.h, dictionary_page.h); the view is the frame around them
// and hands each call made by name to the part it concerns. The controller opens the window and
// reaches the view through port(); start-up hands in the shared records. Main thread only;
// background results come back through a weak handle and are dropped once the view is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "account/usage.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/windows.h"
#include "kit/view.h"
#include "main_window/dictionary_page.h"
#include "main_window/history_page.h"
#include "main_window/home_page.h"
#include "main_window/model.h"
#include "main_window/sidebar.h"
#include "session/history.h"

namespace tq::hotkey {
class Hotkeys;
}
namespace tq::platform {
class TapHandle;
}
namespace tq::updater {
class Updater;
}
namespace tq::kit {
class ScrollArea;
class TextInput;
}  // namespace tq::kit

namespace tq::main_window {

inline constexpr std::string_view kTarget = "talvo_quorl_client::main_window";

// Builds the embedded settings view inside `parent` (which then owns it).
using SettingsViewFactory = std::function<kit::View*(QWidget* parent)>;

// What the view is made from: the executors and the single shared instances of start-up.
struct MainWindowDeps {
  base::Executor& executor;
  base::Background& background;
  base::Shared<config::Config> config;
  base::Shared<history::HistoryStore> history;
  base::Shared<dictionary::DictionaryStore> dictionary;
  base::Shared<auth::AuthState> auth;
  // Held for the window's lifetime and passed on; the view never calls them.
  std::shared_ptr<hotkey::Hotkeys> hotkeys;
  std::shared_ptr<platform::TapHandle> tap;
  std::shared_ptr<updater::Updater> updater;
  std::optional<CommandSender> commands;
  SettingsViewFactory make_settings_view;
};

// 920 x 640 centred, at least 720 x 520, titled "Talvo Quorl" or, for a development build,
// "Talvo Quorl(Dev)".
hud::WindowOptions window_options(bool dev_build);

class MainWindowView;

// The controller's handle on the view; it expires with the view.
class ViewHandle final : public hud::MainWindowPort {
 public:
  explicit ViewHandle(MainWindowView* view) : view_(view) {}
  MainWindowView& view() const { return *view_; }
  void show_history() override;
  void refresh_history() override;

 private:
  MainWindowView* view_;
};
using WeakView = std::weak_ptr<ViewHandle>;

class MainWindowView final : public kit::View {
 public:
  explicit MainWindowView(MainWindowDeps deps, QWidget* parent = nullptr);
  ~MainWindowView() override;

  std::weak_ptr<hud::MainWindowPort> port() const { return handle_; }
  WeakView weak() const { return handle_; }

  // ---- Window and navigation
  Page page() const { return page_; }
  void navigate(Page page);
  void show_history();
  void open_settings();
  void close_settings();
  bool settings_open() const { return settings_open_; }
  kit::View* settings_view() const { return settings_view_; }
  void retry_entry(std::int64_t id);
  void open_website();
  void open_onboarding();
  // The Dictionary page's add/edit term input and its search input.
  kit::TextInput* add_input() const { return add_input_; }
  kit::TextInput* search_input() const { return search_input_; }

  // ---- The parts of the window, each with the state it keeps across page switches
  const Sidebar& sidebar() const { return sidebar_; }
  const HomePage& home_page() const { return home_page_; }
  const HistoryPage& history_page() const { return history_page_; }
  // A copy's check mark shows on the History page's rows.
  HistoryPage& history_page() { return history_page_; }
  const DictionaryPage& dictionary_page() const { return dictionary_page_; }

  // ---- What the pages' buttons and the timers do; each goes to its page
  void apply_usage(const usage::UsageSummary& summary) { sidebar_.apply_usage(summary); }
  void copy_last(std::string text) { home_page_.copy(text, CopyTarget::last()); }
  void copy_entry(std::string text, std::int64_t id) {
    home_page_.copy(text, CopyTarget::entry(id));
  }
  void clear_copied(CopyTarget target) { home_page_.clear_copied(target); }
  void set_retention(std::optional<std::uint32_t> days) { history_page_.set_retention(days); }
  void set_history_filter(HistoryFilter filter) { history_page_.set_filter(filter); }
  void set_hovered_entry(std::int64_t id, bool hovered) {
    history_page_.set_hovered_entry(id, hovered);
  }
  void play_entry(std::int64_t id) { history_page_.play_entry(id); }
  void end_playback(std::uint64_t generation) { history_page_.end_playback(generation); }
  // No player could sound a recording: the controller's toast says so.
  void playback_silent();
  void delete_entry(std::int64_t id) { history_page_.delete_entry(id); }
  void open_new_term() { dictionary_page_.open_new_term(); }
  void open_edit_term(const std::string& term) { dictionary_page_.open_edit_term(term); }
  void close_term_modal() { dictionary_page_.close_term_modal(); }
  void toggle_search() { dictionary_page_.toggle_search(); }
  void set_dictionary_filter(DictFilter filter) { dictionary_page_.set_filter(filter); }
  void reload_dictionary() { dictionary_page_.reload(); }
  void submit_term() { dictionary_page_.submit_term(); }
  void delete_term(const std::string& term) { dictionary_page_.delete_term(term); }

 protected:
  void render() override;

 private:
  kit::Box* render_sidebar() { return sidebar_.render(); }
  kit::Box* render_home() { return home_page_.render(); }
  kit::Box* render_history() { return history_page_.render(); }
  kit::Box* render_dictionary() { return dictionary_page_.render(); }
  kit::Box* render_settings_overlay();
  void history_changed(const history::HistoryChange& change);
  // The page on show takes in what the history's writers changed: Home its figures and newest
  // row, History the rows concerned and its count.
  void follow_history();

  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<history::HistoryStore> history_;
  // Held for the window's lifetime and passed on; the view never calls them.
  std::shared_ptr<hotkey::Hotkeys> hotkeys_;
  std::shared_ptr<platform::TapHandle> tap_;
  std::shared_ptr<updater::Updater> updater_;
  std::optional<CommandSender> commands_;
  SettingsViewFactory make_settings_view_;
  std::shared_ptr<ViewHandle> handle_;

  // Made before the pages, which make their own scroll areas.
  kit::ScrollArea* main_content_ = nullptr;
  Sidebar sidebar_;
  HomePage home_page_;
  HistoryPage history_page_;
  DictionaryPage dictionary_page_;

  Page page_ = Page::Home;
  kit::TextInput* add_input_ = nullptr;
  kit::TextInput* search_input_ = nullptr;
  kit::View* settings_view_ = nullptr;
  bool settings_open_ = false;

  HistoryChanges history_changes_;
  // While it is held, the history tells the view of its changes.
  std::shared_ptr<void> history_watch_;
};

// The copied feedback's timer: 1.2 s after a copy, clear_copied on the view if it still exists.
void copied_feedback_timer(base::Executor& executor, WeakView view, CopyTarget target);
// The playback's end timer: playback_wait(audio_ms) after the start, end_playback on the view
// if it still exists.
void playback_end_timer(base::Executor& executor, WeakView view, std::int64_t audio_ms,
                        std::uint64_t generation);

// A top-level window around a new view with the window options (the development build probed
// once per process); it deletes itself when closed.
MainWindowView* open_main_window(MainWindowDeps deps);

}  // namespace tq::main_window
