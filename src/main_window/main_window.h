#pragma once
// The main window's view: the sidebar with the account box and one of three pages (Home,
// History, Dictionary), with the embedded settings panel and the add/edit term dialog over them.
// The controller opens the window and reaches the view through port(); start-up hands in the
// shared records. Main thread only; background results come back through a weak handle and are
// dropped once the view is gone.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "account/usage.h"
#include "account/usage_fetch.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "context/dictionary_sync.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/windows.h"
#include "kit/list.h"
#include "kit/view.h"
#include "main_window/model.h"
#include "os/child_process.h"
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
class Text;
class TextInput;
}  // namespace tq::kit

namespace tq::main_window {
namespace el {
class RowLine;
}

inline constexpr std::string_view kTarget = "talvo_quorl_client::main_window";

// What a copy's check mark belongs to: the Home page's last transcription, or a history entry.
struct CopyTarget {
  enum class Kind : std::uint8_t { Last = 0, Entry = 1 };
  Kind kind = Kind::Last;
  std::int64_t id = 0;  // Entry only

  static CopyTarget last() { return {Kind::Last, 0}; }
  static CopyTarget entry(std::int64_t id) { return {Kind::Entry, id}; }
  friend bool operator==(const CopyTarget&, const CopyTarget&) = default;
};

struct Copied {
  CopyTarget target;
  base::TimePoint at;
};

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

  // ---- Sidebar
  const std::optional<UsageRecord>& usage() const { return usage_; }
  bool usage_requested() const { return usage_requested_; }
  void open_website();
  void open_onboarding();
  // Draws the plan badge and the quota of a fetched summary.
  void apply_usage(const usage::UsageSummary& summary);

  // ---- Home and the copied feedback
  void copy_last(std::string text);
  void copy_entry(std::string text, std::int64_t id);
  void clear_copied(CopyTarget target);
  const std::optional<Copied>& copied() const { return copied_; }

  // ---- History
  void set_retention(std::optional<std::uint32_t> days);
  void set_history_filter(HistoryFilter filter);
  void set_hovered_entry(std::int64_t id, bool hovered);
  HistoryFilter history_filter() const { return history_filter_; }
  std::optional<std::int64_t> hovered_entry() const { return hovered_entry_; }
  void play_entry(std::int64_t id);
  void end_playback(std::uint64_t generation);
  void delete_entry(std::int64_t id);
  std::optional<std::int64_t> playing_entry() const;
  std::uint64_t playback_generation() const { return playback_generation_; }

  // ---- Dictionary
  void open_new_term();
  void open_edit_term(const std::string& term);
  void close_term_modal();
  void toggle_search();
  void set_dictionary_filter(DictFilter filter);
  void reload_dictionary();
  void submit_term();
  void delete_term(const std::string& term);
  DictFilter dictionary_filter() const { return dict_filter_; }
  const std::optional<std::string>& dictionary_error() const { return dict_error_; }
  bool syncing() const { return syncing_; }
  bool modal_open() const { return modal_open_; }
  bool search_open() const { return search_open_; }
  const std::optional<std::string>& editing_term() const { return editing_term_; }
  // Why the term the dialog was opened again with could not be saved.
  const std::optional<std::string>& term_error() const { return term_error_; }
  kit::TextInput* add_input() const { return add_input_; }
  kit::TextInput* search_input() const { return search_input_; }

 protected:
  void render() override;

 private:
  friend class ViewHandle;
  struct Playing {
    std::int64_t id = 0;
    std::unique_ptr<os::ChildProcess> player;
  };

  void housekeeping();
  kit::Box* render_sidebar();
  kit::Box* render_home();
  kit::Box* render_history();
  kit::Box* render_dictionary();
  kit::Box* render_settings_overlay();
  kit::Box* render_term_modal();
  kit::Box* nav_item(std::string_view id, std::string_view icon, std::string label, Page row_page,
                     std::optional<std::string_view> keycap);
  kit::Box* render_history_row(const history::HistoryEntry& entry);

  // Draws what a call of the dictionary's server came back with.
  void apply_dictionary_outcome(const dictionary::DictionarySync::Outcome& outcome);
  void blocked_not_signed_in();
  // Adds `text`, or renames `old` to it.
  void send_term(std::optional<std::string> old, std::string text);
  // A term that could not be saved: the dialog opens again with it and `error`.
  void reopen_term(std::optional<std::string> old, std::string text, std::string error);
  bool signed_in() const;
  void copy_with_feedback(std::string_view text, CopyTarget target);
  void stop_playing();

  base::Executor& executor_;
  base::Background& background_;
  base::Shared<config::Config> config_;
  base::Shared<history::HistoryStore> history_;
  base::Shared<dictionary::DictionaryStore> dictionary_;
  base::Shared<auth::AuthState> auth_;
  std::shared_ptr<hotkey::Hotkeys> hotkeys_;
  std::shared_ptr<platform::TapHandle> tap_;
  std::shared_ptr<updater::Updater> updater_;
  std::optional<CommandSender> commands_;
  SettingsViewFactory make_settings_view_;
  std::shared_ptr<ViewHandle> handle_;
  dictionary::DictionarySync dictionary_sync_;
  // Started by the first render.
  usage::UsageFetch usage_fetch_;

  Page page_ = Page::Home;
  kit::ScrollArea* main_content_ = nullptr;
  kit::ScrollArea* history_scroll_ = nullptr;
  kit::TextInput* add_input_ = nullptr;
  kit::TextInput* search_input_ = nullptr;
  kit::View* settings_view_ = nullptr;
  bool settings_open_ = false;

  std::optional<UsageRecord> usage_;
  bool usage_requested_ = false;

  HistoryFilter history_filter_ = HistoryFilter::All;
  std::optional<std::int64_t> hovered_entry_;
  std::optional<Copied> copied_;
  std::optional<Playing> playing_;
  std::uint64_t playback_generation_ = 0;
  // The rows of the History page as last rendered, for the hover's in-place update.
  struct RowWidgets {
    std::int64_t id = 0;
    QWidget* row = nullptr;
    QWidget* badge = nullptr;
    std::string source;
    // The row's time, dot and text: its text makes room for the badge.
    el::RowLine* line = nullptr;
  };
  void show_source_badge(RowWidgets& r);
  // A change to the buttons of these entries' rows: on the History page the rows shown are made
  // again where they stand (a row out of view is made as it comes in); elsewhere a rebuild.
  void history_rows_changed(std::initializer_list<std::optional<std::int64_t>> ids);
  // A change to the rows the history holds: on the History page its list and count are made
  // again, the rest of the window stays; elsewhere a rebuild.
  // `deleted`: the row that went, when the list shows what the history holds but it.
  void history_list_changed(std::optional<std::int64_t> deleted = std::nullopt);
  std::size_t fill_history_list();
  // Whether each day group's label still names its rows' day (midnight passes).
  bool day_labels_hold() const;
  // A row new to the history, on top of the list (and the oldest of the newest 500 leaving it);
  // false where the list has to be made whole (the row is not the newest, it starts a day, or
  // the list shows its empty state).
  bool insert_history_row(const history::HistoryEntry& entry);
  // A row of the list written again (a retry's result, its recording): the row is made again.
  void rewrite_history_row(const history::HistoryEntry& entry);
  // The history's changes noted since the last turn.
  struct HistoryChanges {
    std::vector<std::int64_t> written;
    std::vector<std::int64_t> deleted;
    bool many = false;
    bool posted = false;
  };
  void history_changed(const history::HistoryChange& change);
  // The page on show takes in what the history's writers changed: Home its figures and newest
  // row, History the rows concerned and its count.
  void follow_history();
  // The Home page's statistics, privacy note and last transcription.
  void fill_home_figures(kit::Box* figures);
  // The deleted row leaves its day's group (and the group, when it was its last row), and
  // `moved_in`, the row that followed the newest rows, joins the last group or a new one after
  // it: the other groups and rows keep their widgets. The number of rows the list shows, or none
  // where the list has to be made whole (the row is not in it, a day's label changed meanwhile, or
  // nothing is left to show).
  std::optional<std::size_t> remove_history_row(std::int64_t id,
                                                const history::HistoryEntry* moved_in);
  kit::Box* render_history_group(DayGroup group);
  // Makes the rows of a day group as they come into view.
  kit::VirtualList::Make history_row_maker(
      std::shared_ptr<std::vector<history::HistoryEntry>> entries);
  // The History page's list as last filled: the newest rows it is made from (at most 500, before
  // the filter) and its day groups.
  struct HistoryGroup {
    std::string label;
    QPointer<kit::Box> box;
    QPointer<kit::VirtualList> rows;
    // What its rows are made from; a deletion changes it before it gives the list new rows.
    std::shared_ptr<std::vector<history::HistoryEntry>> entries;
  };
  std::vector<history::HistoryEntry> history_newest_;
  std::vector<HistoryGroup> history_groups_;
  QPointer<kit::Box> history_list_;
  std::vector<RowWidgets> rows_;
  kit::Text* history_count_ = nullptr;  // of the last render, while it showed the History page
  QPointer<kit::Box> home_figures_;     // of the last render, while it showed the Home page
  HistoryChanges history_changes_;
  // While it is held, the history tells the view of its changes.
  std::shared_ptr<void> history_watch_;

  std::optional<std::string> dict_error_;
  std::optional<std::string> editing_term_;
  std::optional<std::string> term_error_;
  // The adds and renames on their way, each with its own call.
  std::map<std::uint64_t, std::unique_ptr<dictionary::DictionarySync>> term_calls_;
  std::uint64_t term_calls_made_ = 0;
  std::optional<std::string> pending_add_text_;
  bool syncing_ = false;
  bool modal_open_ = false;
  bool search_open_ = false;
  bool clear_add_input_ = false;
  bool focus_add_input_ = false;
  bool clear_search_ = false;
  bool focus_search_ = false;
  DictFilter dict_filter_ = DictFilter::All;
};

// The chip drawing the History page's two selectors share.
kit::Box* segment_chip(std::string_view id, std::string label, std::optional<kit::Color> dot,
                       bool selected, std::function<void()> on_click);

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
