#include "main_window/history_page.h"

#include <QEnterEvent>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/log.h"
#include "i18n/i18n.h"
#include "kit/list.h"
#include "kit/scroll_area.h"
#include "kit/text_layout.h"
#include "main_window/elements.h"
#include "main_window/main_window.h"
#include "os/desktop.h"
#include "os/desktop_words.h"
#include "system/platform.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

using kit::key;

constexpr std::int64_t kHistoryLimit = 500;
// The three 24 px slots of a row's actions and the two gaps between them.
constexpr float kActionsWidth = 3 * 24 + 2 * 2;
constexpr float kRowPadding = 14;
// The narrowest the retention card's text column gets beside the chips: its title and a few
// words a line.
constexpr float kRetentionTextMinWidth = 200;
// A row shows one line of its text, cut with an ellipsis: it keeps no more of a long take than
// the widest window's line holds.
constexpr std::size_t kRowTextBytes = 2048;

// A history row tells the page when the pointer enters or leaves it.
class HistoryRow final : public kit::Box {
 public:
  explicit HistoryRow(kit::BoxStyle style) : kit::Box(std::move(style)) {}
  ~HistoryRow() override {
    if (on_gone_) on_gone_();
  }
  void on_hover(std::function<void(bool)> handler) { on_hover_ = std::move(handler); }
  void on_gone(std::function<void()> handler) { on_gone_ = std::move(handler); }
  // Made again where it stands in its day's list (which may have moved it since it was made).
  void remake() {
    auto* list = dynamic_cast<kit::VirtualList*>(parentWidget());
    if (!list) return;
    if (const std::optional<std::size_t> index = list->index_of(this)) list->remake_row(*index);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    kit::Box::enterEvent(event);
    if (on_hover_) on_hover_(true);
  }
  void leaveEvent(QEvent* event) override {
    kit::Box::leaveEvent(event);
    if (on_hover_) on_hover_(false);
  }

 private:
  std::function<void(bool)> on_hover_;
  std::function<void()> on_gone_;
};

kit::Box* segment_container() {
  kit::BoxStyle s = el::row(2);
  s.padding = kit::Edges::all(3);
  s.radii = kit::Corners::all(9);
  s.background = key("muted.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  return el::box(s, el::fixed());
}

kit::Color kind_dot(history::EntryKind kind) {
  switch (kind) {
    case history::EntryKind::Translate:
      return key("base.blue");
    case history::EntryKind::Correction:
      return key("base.yellow");
    case history::EntryKind::Dictation:
      break;
  }
  return key("muted.foreground", 0.35f);
}

kit::Box* empty_slot() { return el::box({}, el::fixed(24, 24)); }

std::string count_label(std::size_t kept) {
  return i18n::text("history.count", {{"n", std::to_string(kept)}});
}

std::int64_t unix_seconds(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

kit::Box* segment_chip(std::string_view id, std::string label, std::optional<kit::Color> dot,
                       bool selected, std::function<void()> on_click) {
  kit::BoxStyle s = el::row(6);
  s.padding = kit::Edges::symmetric(5, 12);
  s.radii = kit::Corners::all(6);
  s.pointer_cursor = true;
  s.background = selected ? key("tab.active.background") : kit::Color(kit::Rgba::transparent());
  kit::Box* chip = el::box(s, el::fixed());
  chip->set_id(id);
  if (selected) chip->set_shadows(el::small_shadow());
  if (dot) chip->add(el::dot(6, *dot));
  chip->add(
      el::text(std::move(label), 12.5f, 500, key(selected ? "foreground" : "muted.foreground")));
  chip->on_click(std::move(on_click));
  return chip;
}

HistoryPage::HistoryPage(MainWindowView& view, base::Executor& executor,
                         base::Shared<config::Config> config,
                         base::Shared<history::HistoryStore> history)
    : view_(view), executor_(executor), config_(std::move(config)), history_(std::move(history)) {
  auto [sender, receiver] = base::make_channel<std::uint64_t>();
  failed_playbacks_ = std::move(sender);
  failed_playback_ = std::move(receiver);
  failed_playback_.subscribe(executor_,
                             [this](std::uint64_t generation) { playback_failed(generation); });
  scroll_ = view_.keep(el::list_scroll(el::column()));
  scroll_->set_id("history-scroll");
  scroll_->set_item(kit::fill_item());
  scroll_->setParent(&view_);
  scroll_->hide();
}

void HistoryPage::drop_rendered() {
  rows_.clear();
  count_ = nullptr;
}

kit::Box* HistoryPage::render() {
  const std::optional<std::uint32_t> retention = config_.borrow()->history_retention_days;
  const std::size_t kept = fill_list();

  kit::BoxStyle page_style = el::column(18);
  page_style.padding = {34, 40, 40, 40};
  kit::FlexItem page_item = el::full_width();
  page_item.height = kit::Length::full();
  kit::Box* page = el::box(page_style, page_item);
  page->set_id("page-history");
  page->add(ui::section_title("clock", i18n::text("nav.history")));

  kit::BoxStyle card_style = el::row(20);
  card_style.justify = kit::Justify::SpaceBetween;
  // Where the page is too narrow for the text beside the four chips, the chips go under it.
  card_style.wrap = true;
  card_style.line_gap = 14;
  card_style.padding = kit::Edges::symmetric(18, 20);
  card_style.radii = kit::Corners::all(16);
  card_style.background = key("secondary.background");
  card_style.border_widths = kit::Edges::all(1);
  card_style.border = key("border");
  kit::Box* card = page->add(el::box(card_style, el::full_width()));
  card->set_id("history-retention");
  card->set_shadows(el::small_shadow());
  kit::FlexItem words_item = el::remaining();
  words_item.min_width = kRetentionTextMinWidth;
  kit::Box* words = card->add(el::box(el::column(2), words_item));
  words->add(el::text(i18n::text("history.retention_title"), 14, 500, key("foreground")));
  words->add(el::text(i18n::text(os::desktop().words.text_key("history.retention_desc")), 12.5f,
                      400, key("muted.foreground"), kit::TextMode::Wrap));
  kit::Box* retain = card->add(segment_container());
  const struct { std::optional<std::uint32_t> days; } choices[] = {{7}, {30}, {90}, {std::nullopt}};
  for (const auto& c : choices) {
    const std::string label =
        c.days ? i18n::text("history.retain_days", {{"n", std::to_string(*c.days)}})
               : i18n::text("history.retain_forever");
    retain->add(segment_chip("retain-" + label, label, std::nullopt,
                             retention_selected(c.days, retention),
                             [this, days = c.days] { set_retention(days); }));
  }

  page->add(ui::lock_note(i18n::text(os::desktop().words.text_key("history.privacy"))));

  kit::BoxStyle filter_style = el::row(12);
  filter_style.justify = kit::Justify::SpaceBetween;
  // The count never touches the chips: where the page is too narrow, it goes under them.
  filter_style.wrap = true;
  filter_style.line_gap = 8;
  kit::Box* filter_row = page->add(el::box(filter_style, el::full_width()));
  kit::Box* filters = filter_row->add(segment_container());
  const struct {
    HistoryFilter value;
    const char* key;
    std::optional<kit::Color> dot;
  } chips[] = {
      {HistoryFilter::All, "history.filter_all", std::nullopt},
      {HistoryFilter::Dictation, "kind.dictation", key("muted.foreground", 0.5f)},
      {HistoryFilter::Translate, "kind.translate", key("base.blue")},
      {HistoryFilter::Correction, "kind.correction", key("base.yellow")},
  };
  for (const auto& c : chips) {
    const std::string label = i18n::text(c.key);
    filters->add(segment_chip("filter-" + label, label, c.dot, filter_ == c.value,
                              [this, v = c.value] { set_filter(v); }));
  }
  kit::Text* count = filter_row->add(el::text(count_label(kept), 12, 400, key("muted.foreground")));
  count->set_id("history-count");
  count_ = count;
  page->add(scroll_);
  return page;
}

// The list of the page's scroll area from the newest rows: the day groups, or the empty state.
// Returns the number of rows it shows.
std::size_t HistoryPage::fill_list() {
  newest_ = history_.borrow_mut()->query_entries(history::EntryQuery::Newest, kHistoryLimit);
  std::vector<DayGroup> groups = group_by_day(newest_, filter_, unix_seconds(executor_.wall_now()));
  std::size_t kept = 0;
  for (const DayGroup& g : groups) kept += g.entries.size();
  kit::Box* list_box = scroll_->content();
  list_box->clear();
  groups_.clear();
  list_ = nullptr;
  if (kept == 0) {
    kit::BoxStyle empty_style = el::column();
    empty_style.justify = kit::Justify::Center;
    empty_style.align = kit::Align::Center;
    // 240 high, or the list's visible height where the window is lower, so that the words
    // show without scrolling at the minimum size too.
    kit::FlexItem empty_item = el::full_width();
    empty_item.height = kit::Length::full();
    empty_item.max_height = 240;
    kit::Box* empty = list_box->add(el::box(empty_style, empty_item));
    empty->set_id("history-empty");
    empty->add(el::text(i18n::text("history.empty"), 13, 400, key("muted.foreground")));
  } else {
    // Built apart from the window and put in place whole: one show of the finished list.
    kit::Box* list = el::box(el::column(18), el::full_width());
    list->set_id("history-list");
    for (DayGroup& g : groups) list->add(render_group(std::move(g)));
    list_box->add(list);
    list_ = list;
  }
  return kept;
}

kit::Box* HistoryPage::render_group(DayGroup g) {
  kit::Box* group = el::box(el::column(8), el::full_width());
  group->set_id("history-group");
  kit::Box* header = group->add(el::box(el::row(10), el::full_width()));
  header->add(el::text(g.label, 11, 600, key("muted.foreground")));
  kit::BoxStyle line_style;
  line_style.background = key("border");
  kit::FlexItem line_item = kit::fill_item();
  line_item.height = kit::Length::px(1);
  header->add(el::box(line_style, line_item));

  kit::BoxStyle group_card = el::column();
  group_card.radii = kit::Corners::all(12);
  group_card.background = key("secondary.background");
  group_card.border_widths = kit::Edges::all(1);
  group_card.border = key("border");
  group_card.clip = true;
  // Only the rows in view are made, as they scroll into it: a person sees a screenful of the
  // 500, and the page is built in one frame.
  auto entries = std::make_shared<std::vector<history::HistoryEntry>>(std::move(g.entries));
  auto* rows_box = new kit::VirtualList(group_card, entries->size(), row_maker(entries),
                                        [](std::size_t) -> QWidget* {
                                          kit::BoxStyle sep;
                                          sep.background = key("border");
                                          kit::FlexItem sep_item = el::full_width();
                                          sep_item.width = {};
                                          sep_item.height = kit::Length::px(1);
                                          sep_item.margin = {0, 14, 0, 14};
                                          kit::Box* line = el::box(sep, sep_item);
                                          line->set_id("history-separator");
                                          return line;
                                        });
  rows_box->set_item(el::full_width());
  group->add(rows_box);
  groups_.push_back({std::move(g.label), group, rows_box, std::move(entries)});
  return group;
}

kit::VirtualList::Make HistoryPage::row_maker(
    std::shared_ptr<std::vector<history::HistoryEntry>> entries) {
  return [this, entries = std::move(entries)](std::size_t i) -> QWidget* {
    return render_row((*entries)[i]);
  };
}

std::optional<std::size_t> HistoryPage::remove_row(std::int64_t id,
                                                   const history::HistoryEntry* moved_in) {
  if (!day_labels_hold()) return std::nullopt;
  const std::int64_t now = unix_seconds(executor_.wall_now());
  // A row that goes leaves the hover's list now; its widget goes on a later turn.
  const auto forget_row = [this](const QWidget* row) {
    if (row) std::erase_if(rows_, [row](const RowWidgets& r) { return r.row == row; });
  };
  // The group of the deleted row (a row the filter hides has none) and where the row stood.
  auto group = groups_.end();
  std::size_t index = 0;
  for (auto g = groups_.begin(); g != groups_.end(); ++g) {
    std::vector<history::HistoryEntry>& entries = *g->entries;
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [id](const history::HistoryEntry& e) { return e.id == id; });
    if (at == entries.end()) continue;
    group = g;
    index = static_cast<std::size_t>(at - entries.begin());
    forget_row(g->rows->row(index));
    entries.erase(at);
    break;
  }
  // The row that moves in joins the last day's rows, or starts a day after them.
  std::optional<DayGroup> new_day;
  bool joins_last = false;
  if (moved_in && filter_keeps(filter_, moved_in->kind)) {
    std::string label = day_label(moved_in->created_at_unix, now);
    if (groups_.back().label == label) {
      groups_.back().entries->push_back(*moved_in);
      joins_last = true;
    } else {
      new_day = DayGroup{std::move(label), {*moved_in}};
    }
  }
  if (group != groups_.end()) {
    const bool last = group + 1 == groups_.end();
    if (group->entries->empty()) {
      list_->remove(group->box);
      group->box->deleteLater();
      groups_.erase(group);
    } else {
      // The rows after the deleted one move up by one; one that moved in at the end is made.
      group->rows->replace_rows(group->entries->size(), row_maker(group->entries),
                                [index](std::size_t i) { return i < index ? i : i + 1; });
    }
    if (last) joins_last = false;
  }
  if (joins_last) {
    Group& last = groups_.back();
    last.rows->replace_rows(last.entries->size(), row_maker(last.entries),
                            [](std::size_t i) { return i; });
  }
  if (new_day) list_->add(render_group(std::move(*new_day)));
  std::size_t kept = 0;
  for (const Group& g : groups_) kept += g.entries->size();
  // The empty state is made with the list.
  if (kept == 0) return std::nullopt;
  return kept;
}

bool HistoryPage::day_labels_hold() const {
  if (!list_ || groups_.empty()) return false;
  const std::int64_t now = unix_seconds(executor_.wall_now());
  for (const Group& g : groups_) {
    if (!g.box || !g.rows || g.entries->empty()) return false;
    // Past midnight "Today" became "Yesterday": the labels are made again with the list.
    if (day_label(g.entries->front().created_at_unix, now) != g.label) return false;
  }
  return true;
}

bool HistoryPage::insert_row(const history::HistoryEntry& e) {
  if (!day_labels_hold()) return false;
  // Only a row newer than every row of the list goes on top; any other is placed by a refill.
  if (!newest_.empty()) {
    const history::HistoryEntry& first = newest_.front();
    if (std::pair(e.created_at_unix, e.id) < std::pair(first.created_at_unix, first.id))
      return false;
  }
  const bool shown = filter_keeps(filter_, e.kind);
  if (shown &&
      day_label(e.created_at_unix, unix_seconds(executor_.wall_now())) != groups_.front().label) {
    return false;
  }
  newest_.insert(newest_.begin(), e);
  std::optional<std::int64_t> dropped;
  if (newest_.size() > static_cast<std::size_t>(kHistoryLimit)) {
    dropped = newest_.back().id;
    newest_.pop_back();
  }
  if (shown) {
    // The rows of the day move down by one; the new one is made on top.
    Group& g = groups_.front();
    g.entries->insert(g.entries->begin(), e);
    g.rows->replace_rows(g.entries->size(), row_maker(g.entries),
                         [](std::size_t i) -> std::optional<std::size_t> {
                           if (i == 0) return std::nullopt;
                           return i - 1;
                         });
  }
  // The oldest of the newest 500 leaves the list, and with it a day left without rows.
  return !dropped || remove_row(*dropped, nullptr).has_value();
}

void HistoryPage::rewrite_row(const history::HistoryEntry& e) {
  for (history::HistoryEntry& shown : newest_)
    if (shown.id == e.id) shown = e;
  for (Group& g : groups_) {
    for (history::HistoryEntry& row : *g.entries) {
      if (row.id != e.id) continue;
      row = e;
      rows_changed({e.id});
      return;
    }
  }
}

void HistoryPage::follow(const HistoryChanges& changes) {
  if (!count_) {
    view_.request_rebuild();
    return;
  }
  if (changes.many) {
    list_changed();
    return;
  }
  const auto listed = [this](std::int64_t id) {
    return std::any_of(newest_.begin(), newest_.end(),
                       [id](const history::HistoryEntry& e) { return e.id == id; });
  };
  // A row the list no longer shows went by the page's own hand (or was never among the newest).
  for (const std::int64_t id : changes.deleted)
    if (listed(id)) list_changed(id);
  std::vector<std::int64_t> written;
  for (const std::int64_t id : changes.written)
    if (std::find(written.begin(), written.end(), id) == written.end()) written.push_back(id);
  bool inserted = false;
  for (const std::int64_t id : written) {
    // Gone again meanwhile: its deletion was noted too.
    const std::optional<history::HistoryEntry> entry = history_.borrow_mut()->get(id);
    if (!entry) continue;
    if (listed(id)) {
      rewrite_row(*entry);
    } else if (insert_row(*entry)) {
      inserted = true;
    } else {
      list_changed();
      return;
    }
  }
  if (!inserted) return;
  std::size_t kept = 0;
  for (const Group& g : groups_) kept += g.entries->size();
  count_->set_text(count_label(kept));
}

kit::Box* HistoryPage::render_row(const history::HistoryEntry& e) {
  const RowSlots slots = row_slots(e);
  const RowText shown = row_text(e);
  const std::int64_t id = e.id;
  const std::string sid = std::to_string(id);

  // The row's time, dot and text are painted by one element and its buttons paint their icons,
  // so a row is five widgets: the page rebuilds hundreds of them on every render.
  kit::BoxStyle s = el::row(2);
  s.padding = kit::Edges::symmetric(9, kRowPadding);
  s.hover_background = kit::Rgba::black(0.025f);
  auto* row = new HistoryRow(s);
  // A row replaced by a rebuild reports a leave as it is hidden; only the rows on the page now
  // move the hover, so the row under the pointer keeps it across the rebuild.
  row->on_hover([this, id, row](bool hovered) {
    for (const RowWidgets& r : rows_) {
      if (r.row == row) {
        set_hovered_entry(id, hovered);
        return;
      }
    }
  });
  row->set_item(el::full_width());
  row->set_id("hist-" + sid);

  auto* line = new el::RowLine(time_label(e.created_at_unix), kind_dot(e.kind),
                               kit::shown_prefix(shown.text, kRowTextBytes), shown.color_key);
  line->set_id("hist-text-" + sid);
  kit::FlexItem line_item = el::remaining();
  line_item.margin.right = 12 - 2;
  line->set_item(line_item);
  row->add(line);

  const kit::Color hover = kit::Rgba::black(0.05f);
  if (slots.has_audio) {
    const bool playing = playing_ && playing_->id == id;
    row->add(el::painted_icon_button("play-" + sid, playing ? "stop" : "play",
                                     key(playing ? "secondary.foreground" : "muted.foreground"), 24,
                                     13, 6, hover, [this, id] { play_entry(id); }));
  } else {
    row->add(empty_slot());
  }
  if (slots.can_retry) {
    row->add(el::painted_icon_button("retry-" + sid, "redo", key("muted.foreground"), 24, 13, 6,
                                     hover, [this, id] { view_.retry_entry(id); }));
  } else if (slots.can_copy) {
    const std::optional<Copied>& copied = view_.home_page().copied();
    const bool checked = copied && copied->target == CopyTarget::entry(id);
    row->add(el::painted_icon_button("copy-" + sid, checked ? "check" : "copy",
                                     key(checked ? "success.background" : "muted.foreground"), 24,
                                     13, 6, hover, [this, id] {
                                       // The text as the list holds it now: a row keeps no copy of
                                       // a long take of its own.
                                       for (const Group& g : groups_) {
                                         for (const history::HistoryEntry& entry : *g.entries) {
                                           if (entry.id == id)
                                             return view_.copy_entry(entry.cleaned_text, id);
                                         }
                                       }
                                     }));
  } else {
    row->add(empty_slot());
  }
  row->add(el::painted_icon_button("del-" + sid, "trash", key("muted.foreground"), 24, 13, 6,
                                   key("danger.background", 0.08f),
                                   [this, id] { delete_entry(id); }));

  RowWidgets widgets{id, row, nullptr, e.source_app.value_or(""), line};
  if (hovered_entry_ == id) show_source_badge(widgets);
  rows_.push_back(std::move(widgets));
  // A row scrolled far out of view is dropped: the hover's list forgets it then.
  row->on_gone([this, view = view_.weak(), row] {
    // The page lives as long as the view's handle.
    if (view.lock()) std::erase_if(rows_, [row](const RowWidgets& r) { return r.row == row; });
  });
  return row;
}

// The source badge of the hovered row, left of its buttons; made when first shown.
void HistoryPage::show_source_badge(RowWidgets& r) {
  if (r.source.empty()) return;
  if (!r.badge) {
    kit::BoxStyle holder_style = el::row(0);
    holder_style.padding.right = 8;
    kit::FlexItem at;
    at.absolute = true;
    at.top = 0;
    at.bottom = 0;
    at.right = kRowPadding + kActionsWidth;
    kit::Box* holder = el::box(holder_style, at);
    holder->set_id("source-" + std::to_string(r.id));
    kit::BoxStyle badge_style = el::row(0);
    badge_style.padding = kit::Edges::symmetric(2, 7);
    badge_style.radii = kit::Corners::all(5);
    badge_style.background = key("muted.background");
    badge_style.border_widths = kit::Edges::all(1);
    badge_style.border = key("border");
    badge_style.clip = true;
    kit::FlexItem badge_item = el::fixed();
    badge_item.max_width = 150;
    kit::Box* badge = holder->add(el::box(badge_style, badge_item));
    kit::Text* app = el::text(r.source, 11, 400, key("muted.foreground"), kit::TextMode::Elide);
    kit::FlexItem app_item;
    app_item.min_width = 0;
    app->set_item(app_item);
    badge->add(app);
    static_cast<kit::Box*>(r.row)->add(holder);
    r.badge = holder;
    // The text ends before the badge instead of running on under it.
    if (r.line) r.line->set_badge(holder);
  }
  r.badge->show();
}

void HistoryPage::rows_changed(std::initializer_list<std::optional<std::int64_t>> ids) {
  if (view_.page() != Page::History || view_.rebuild_pending()) {
    view_.request_rebuild();
    return;
  }
  // Gathered and forgotten first: a row made again joins the list of rows.
  std::vector<HistoryRow*> changed;
  for (const RowWidgets& r : rows_) {
    const bool listed = std::find(ids.begin(), ids.end(), std::optional(r.id)) != ids.end();
    if (listed && r.row) changed.push_back(static_cast<HistoryRow*>(r.row));
  }
  std::erase_if(rows_, [&changed](const RowWidgets& r) {
    return std::find(changed.begin(), changed.end(), r.row) != changed.end();
  });
  for (HistoryRow* row : changed) row->remake();
}

void HistoryPage::set_filter(HistoryFilter filter) {
  filter_ = filter;
  view_.request_rebuild();
}

void HistoryPage::set_retention(std::optional<std::uint32_t> days) {
  {
    auto config = config_.borrow_mut();
    config->history_retention_days = days;
    config->save();
  }
  history_.borrow_mut()->prune(days);
  view_.request_rebuild();
}

// The hovered row only shows or hides its source badge in place: rebuilding the list under the
// pointer would end the hover it reacts to.
void HistoryPage::set_hovered_entry(std::int64_t id, bool hovered) {
  if (hovered == (hovered_entry_ == id)) return;
  const std::optional<std::int64_t> before = hovered_entry_;
  if (hovered) {
    hovered_entry_ = id;
  } else {
    hovered_entry_.reset();
  }
  for (RowWidgets& r : rows_) {
    if (r.id != id && r.id != before) continue;
    if (hovered_entry_ == r.id) {
      show_source_badge(r);
    } else if (r.badge) {
      r.badge->hide();
    }
    if (auto* row = dynamic_cast<kit::Element*>(r.row)) row->layout_now();
    // Its text takes or gives back the badge's place.
    if (r.line) r.line->update();
  }
}

std::optional<std::int64_t> HistoryPage::playing_entry() const {
  if (!playing_) return std::nullopt;
  return playing_->id;
}

void HistoryPage::stop_playing() {
  std::optional<Playing> taken = std::move(playing_);
  playing_.reset();
  if (taken && taken->player) taken->player->kill();
}

void HistoryPage::play_entry(std::int64_t id) {
  if (playing_) {
    const std::int64_t was = playing_->id;
    stop_playing();
    rows_changed({was});
    if (was == id) return;
  }
  std::optional<history::HistoryEntry> entry = history_.borrow_mut()->get(id);
  if (!entry || !entry->audio_path) return;
  auto player = platform::play_wav(*entry->audio_path);
  if (!player) {
    TQ_WARN(kTarget, "playback failed to start: " + player.error());
    rows_changed({id});
    view_.playback_silent();
    return;
  }
  playing_ = Playing{id, std::move(player.value())};
  ++playback_generation_;
  playback_end_timer(executor_, view_.weak(), entry->audio_ms, playback_generation_);
  playing_->player->when_failed(
      [failed = failed_playbacks_, generation = playback_generation_] { failed.send(generation); });
  rows_changed({id});
}

void HistoryPage::playback_failed(std::uint64_t generation) {
  if (generation != playback_generation_ || !playing_) return;
  TQ_WARN(kTarget, "playback: no sound player could play the recording");
  const std::int64_t was = playing_->id;
  stop_playing();
  rows_changed({was});
  view_.playback_silent();
}

void HistoryPage::end_playback(std::uint64_t generation) {
  if (generation != playback_generation_) return;
  const std::optional<std::int64_t> was = playing_entry();
  stop_playing();
  rows_changed({was});
}

void HistoryPage::delete_entry(std::int64_t id) {
  if (playing_ && playing_->id == id) stop_playing();
  // A deletion the file refuses leaves the row, which the list read again shows.
  const bool gone = history_.borrow_mut()->delete_entry(id);
  list_changed(gone ? std::optional(id) : std::nullopt);
}

// Only the list and its count follow the history; the rest of the window stays as it is, and
// the list's scroll area keeps its position (limited to the new height).
void HistoryPage::list_changed(std::optional<std::int64_t> deleted) {
  if (view_.page() != Page::History || view_.rebuild_pending() || !count_) {
    view_.request_rebuild();
    return;
  }
  // A deleted row of the list: the next older one of the history moves in at the end of the
  // newest rows, read alone, and only the rows this touches change.
  const auto shown = deleted ? std::find_if(newest_.begin(), newest_.end(),
                                            [&](const auto& e) { return e.id == *deleted; })
                             : newest_.end();
  if (shown != newest_.end()) {
    newest_.erase(shown);
    // Asked also of a list shorter than 500, which the rows the store cannot read shorten.
    std::optional<history::HistoryEntry> moved_in;
    if (!newest_.empty()) {
      const history::HistoryEntry& last = newest_.back();
      std::vector<history::HistoryEntry> next =
          history_.borrow_mut()->older_than(last.created_at_unix, last.id, 1);
      if (!next.empty()) {
        moved_in = std::move(next.front());
        newest_.push_back(*moved_in);
      }
    }
    if (const std::optional<std::size_t> kept =
            remove_row(*deleted, moved_in ? &*moved_in : nullptr)) {
      count_->set_text(count_label(*kept));
      return;
    }
  }
  // The rows about to go leave the hover's list now; the widgets go on a later turn.
  rows_.clear();
  count_->set_text(count_label(fill_list()));
}

}  // namespace tq::main_window
