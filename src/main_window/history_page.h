#pragma once
// The History page: the retention choice, the privacy note, the kind filter and the newest 500
// entries grouped by local day, each row with its play, copy or retry and delete buttons. Rows
// are made as they scroll into view; a change of the history or of a row's buttons makes only
// the rows concerned again while the page is shown. Main thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "base/channel.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "kit/box.h"
#include "kit/list.h"
#include "main_window/model.h"
#include "os/child_process.h"
#include "session/history.h"

namespace tq::kit {
class ScrollArea;
class Text;
}  // namespace tq::kit

namespace tq::main_window {

class MainWindowView;
namespace el {
class RowLine;
}

// The chip drawing the History page's two selectors share.
kit::Box* segment_chip(std::string_view id, std::string label, std::optional<kit::Color> dot,
                       bool selected, std::function<void()> on_click);

// The history's changes noted since the window last took them in.
struct HistoryChanges {
  std::vector<std::int64_t> written;
  std::vector<std::int64_t> deleted;
  bool many = false;
  bool posted = false;
};

class HistoryPage {
 public:
  // `view` owns the page and the list's scroll area, made here.
  HistoryPage(MainWindowView& view, base::Executor& executor, base::Shared<config::Config> config,
              base::Shared<history::HistoryStore> history);
  HistoryPage(const HistoryPage&) = delete;
  HistoryPage& operator=(const HistoryPage&) = delete;

  kit::Box* render();
  // The widgets of the last render are about to go.
  void drop_rendered();
  // The page on show takes in what the history's writers changed: the rows concerned and its
  // count.
  void follow(const HistoryChanges& changes);
  // A change to the buttons of these entries' rows: on the History page the rows shown are made
  // again where they stand (a row out of view is made as it comes in); elsewhere a rebuild.
  void rows_changed(std::initializer_list<std::optional<std::int64_t>> ids);

  void set_retention(std::optional<std::uint32_t> days);
  void set_filter(HistoryFilter filter);
  void set_hovered_entry(std::int64_t id, bool hovered);
  void play_entry(std::int64_t id);
  void end_playback(std::uint64_t generation);
  // The player of that playback could not sound: while it is the current one, its row goes idle
  // at once and the person is told.
  void playback_failed(std::uint64_t generation);
  void delete_entry(std::int64_t id);

  HistoryFilter filter() const { return filter_; }
  std::optional<std::int64_t> hovered_entry() const { return hovered_entry_; }
  std::optional<std::int64_t> playing_entry() const;
  std::uint64_t playback_generation() const { return playback_generation_; }

 private:
  struct Playing {
    std::int64_t id = 0;
    std::unique_ptr<os::ChildProcess> player;
  };
  // The rows of the page as last rendered, for the hover's in-place update.
  struct RowWidgets {
    std::int64_t id = 0;
    QWidget* row = nullptr;
    QWidget* badge = nullptr;
    std::string source;
    // The row's time, dot and text: its text makes room for the badge.
    el::RowLine* line = nullptr;
  };
  // The list as last filled: a day's label, its boxes and what its rows are made from (a
  // deletion changes it before it gives the list new rows).
  struct Group {
    std::string label;
    QPointer<kit::Box> box;
    QPointer<kit::VirtualList> rows;
    std::shared_ptr<std::vector<history::HistoryEntry>> entries;
  };

  void stop_playing();
  void show_source_badge(RowWidgets& r);
  // A change to the rows the history holds: on the History page its list and count are made
  // again, the rest of the window stays; elsewhere a rebuild.
  // `deleted`: the row that went, when the list shows what the history holds but it.
  void list_changed(std::optional<std::int64_t> deleted = std::nullopt);
  std::size_t fill_list();
  // Whether each day group's label still names its rows' day (midnight passes).
  bool day_labels_hold() const;
  // A row new to the history, on top of the list (and the oldest of the newest 500 leaving it);
  // false where the list has to be made whole (the row is not the newest, it starts a day, or
  // the list shows its empty state).
  bool insert_row(const history::HistoryEntry& entry);
  // A row of the list written again (a retry's result, its recording): the row is made again.
  void rewrite_row(const history::HistoryEntry& entry);
  // The deleted row leaves its day's group (and the group, when it was its last row), and
  // `moved_in`, the row that followed the newest rows, joins the last group or a new one after
  // it: the other groups and rows keep their widgets. The number of rows the list shows, or none
  // where the list has to be made whole (the row is not in it, a day's label changed meanwhile, or
  // nothing is left to show).
  std::optional<std::size_t> remove_row(std::int64_t id, const history::HistoryEntry* moved_in);
  kit::Box* render_group(DayGroup group);
  // Makes the rows of a day group as they come into view.
  kit::VirtualList::Make row_maker(std::shared_ptr<std::vector<history::HistoryEntry>> entries);
  kit::Box* render_row(const history::HistoryEntry& entry);

  MainWindowView& view_;
  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<history::HistoryStore> history_;
  kit::ScrollArea* scroll_ = nullptr;

  HistoryFilter filter_ = HistoryFilter::All;
  std::optional<std::int64_t> hovered_entry_;
  std::optional<Playing> playing_;
  std::uint64_t playback_generation_ = 0;
  // A player's failure comes on a thread of the player's; its generation reaches the main
  // thread through here (dropped once the page is gone).
  base::Sender<std::uint64_t> failed_playbacks_;
  base::Receiver<std::uint64_t> failed_playback_;

  // The newest rows the list is made from (at most 500, before the filter) and its day groups.
  std::vector<history::HistoryEntry> newest_;
  std::vector<Group> groups_;
  QPointer<kit::Box> list_;
  std::vector<RowWidgets> rows_;
  kit::Text* count_ = nullptr;  // of the last render, while it showed the History page
};

}  // namespace tq::main_window
