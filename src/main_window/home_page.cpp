#include "main_window/home_page.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "i18n/i18n.h"
#include "kit/text.h"
#include "kit/text_layout.h"
#include "main_window/elements.h"
#include "main_window/main_window.h"
#include "os/desktop.h"
#include "os/desktop_words.h"
#include "system/insertion.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

using kit::key;

struct KindLook {
  const char* text_key;
  const char* dot_key;
};

KindLook kind_look(history::EntryKind kind) {
  switch (kind) {
    case history::EntryKind::Correction:
      return {"kind.correction", "base.yellow"};
    case history::EntryKind::Translate:
      return {"kind.translate", "base.blue"};
    case history::EntryKind::Dictation:
      break;
  }
  return {"kind.dictation", "foreground"};
}

// Home shows the start of the newest entry: some minutes of speech whole, and of a longer take
// as many lines as a window shows beside the page's cards, the last one ending with an ellipsis.
// The copy button gives the whole text. The bytes kept are more than those lines hold at any
// window's width, so that neither the page's layout nor its memory grows with the take.
constexpr std::size_t kLastLines = 50;
constexpr std::size_t kLastBytes = 16 * 1024;

kit::BoxStyle page_style() {
  kit::BoxStyle s = el::column(18);
  s.padding = {34, 40, 40, 40};
  return s;
}

}  // namespace

HomePage::HomePage(MainWindowView& view, base::Executor& executor,
                   base::Shared<config::Config> config, base::Shared<history::HistoryStore> history,
                   std::optional<CommandSender> commands)
    : view_(view),
      executor_(executor),
      config_(std::move(config)),
      history_(std::move(history)),
      commands_(std::move(commands)) {}

kit::Box* HomePage::render() {
  const config::AppearanceMode appearance = config_.borrow()->appearance_mode;

  kit::Box* page = el::box(page_style(), el::full_width());
  page->set_id("page-home");
  page->add(ui::section_title("home", i18n::text("nav.home")));
  page->add(el::text(i18n::text("home.headline"), 26, 500, key("foreground"), kit::TextMode::Wrap));

  kit::Box* tap = page->add(el::box(el::row(5), {}));
  tap->set_id("home-tap");
  // The key that starts a dictation now, in the interface language, and how it is used: held
  // through the take with hold-to-talk, else tapped to start and again to finish.
  std::string trigger;
  bool hold = false;
  {
    auto c = config_.borrow();
    trigger = c->trigger.label();
    hold = c->hold_to_talk;
  }
  tap->add(
      el::text(i18n::text(hold ? "home.hold" : "home.tap"), 14.5f, 400, key("muted.foreground")));
  tap->add(ui::keycap(trigger.empty() ? i18n::text("common.unset") : trigger));
  kit::Text* suffix = el::text(i18n::text(hold ? "home.hold_suffix" : "home.tap_suffix"), 14.5f,
                               400, key("muted.foreground"), kit::TextMode::Wrap);
  suffix->set_item(el::remaining());
  tap->add(suffix);

  page->add(ui::capsule_cue_card("home-capsule-preview", appearance, commands_));

  // What the history holds, made again alone when it changes.
  kit::Box* figures = page->add(el::box(el::column(18), el::full_width()));
  figures->set_id("home-figures");
  fill_figures(figures);
  figures_ = figures;
  return page;
}

bool HomePage::refresh_figures() {
  if (!figures_) return false;
  figures_->clear();
  fill_figures(figures_);
  return true;
}

void HomePage::fill_figures(kit::Box* page) {
  const history::HistoryStats stats = history_.borrow_mut()->stats();
  std::optional<history::HistoryEntry> newest;
  {
    auto rows = history_.borrow_mut()->query_entries(history::EntryQuery::Newest, 1);
    if (!rows.empty()) newest = std::move(rows.front());
  }
  const HomeFigures f = home_figures(stats);

  // Four equal cards in one row; where the page is too narrow for four cards to show their
  // figures and labels whole, two rows of two (each pair wraps as a whole).
  kit::BoxStyle stats_style = el::row(14);
  stats_style.wrap = true;
  kit::Box* stat_row = page->add(el::box(stats_style, el::full_width()));
  stat_row->set_id("home-stats");
  kit::Box* first = stat_row->add(el::box(el::row(14), kit::fill_item()));
  first->add(
      ui::stat_card(f.total_time.value, f.total_time.unit, i18n::text("home.stat_total_time")));
  first->add(ui::stat_card(f.characters, std::nullopt, i18n::text("home.stat_total_chars")));
  kit::Box* second = stat_row->add(el::box(el::row(14), kit::fill_item()));
  second->add(ui::stat_card(f.sessions, std::nullopt, i18n::text("home.stat_count")));
  second->add(
      ui::stat_card(f.saved_time.value, f.saved_time.unit, i18n::text("home.stat_saved_time")));

  page->add(ui::lock_note(i18n::text(os::desktop().words.text_key("home.privacy"))));
  if (!newest) return;

  kit::Box* section = page->add(el::box(el::column(12), el::full_width()));
  section->set_id("home-last");
  section->add(el::text(i18n::text("home.last_transcription"), 12, 600, key("muted.foreground")));
  kit::BoxStyle card_style = el::column(16);
  card_style.padding = kit::Edges::symmetric(22, 26);
  card_style.radii = kit::Corners::all(16);
  card_style.background = key("secondary.background");
  card_style.border_widths = kit::Edges::all(1);
  card_style.border = key("border");
  card_style.align = kit::Align::Stretch;
  kit::Box* card = section->add(el::box(card_style, el::full_width()));
  card->set_shadows(el::small_shadow());
  kit::Text* body = el::text(kit::shown_prefix(newest->cleaned_text, kLastBytes), 18, 400,
                             key("secondary.foreground"), kit::TextMode::Wrap);
  kit::TextStyle body_style = body->style();
  body_style.max_lines = kLastLines;
  body->set_style(body_style);
  body->set_id("home-last-text");
  card->add(body);

  kit::BoxStyle footer_style = el::row(0);
  footer_style.justify = kit::Justify::SpaceBetween;
  kit::Box* footer = card->add(el::box(footer_style, {}));
  kit::Box* left = footer->add(el::box(el::row(10), {}));
  const KindLook look = kind_look(newest->kind);
  kit::BoxStyle badge_style = el::row(5);
  badge_style.padding = kit::Edges::symmetric(2, 7);
  badge_style.radii = kit::Corners::all(5);
  badge_style.border_widths = kit::Edges::all(1);
  badge_style.border = key("border");
  badge_style.background = key("muted.background");
  kit::Box* badge = left->add(el::box(badge_style, el::fixed()));
  badge->set_id("home-kind");
  badge->add(el::dot(5, key(look.dot_key)));
  badge->add(el::text(i18n::text(look.text_key), 10.5f, 600, key("muted.foreground")));
  const std::string speed = f.speed_cpm > 0
                                ? i18n::text("home.avg_cpm", {{"n", std::to_string(f.speed_cpm)}})
                                : i18n::text("home.local_storage");
  kit::Text* speed_text = left->add(el::text(speed, 12, 400, key("muted.foreground")));
  speed_text->set_id("home-speed");

  const bool checked = copied_ && copied_->target == CopyTarget::last();
  footer->add(el::icon_button("copy-last", checked ? "check" : "copy",
                              key(checked ? "success.background" : "muted.foreground"), 24, 13, 6,
                              kit::Rgba::black(0.05f), [this, id = newest->id] {
                                // The entry's text read at the click (the page is made again
                                // whenever the history changes, so it is the text shown): the page
                                // keeps no copy of a long take.
                                if (std::optional<history::HistoryEntry> entry =
                                        history_.borrow_mut()->get(id))
                                  view_.copy_last(std::move(entry->cleaned_text));
                              }));
}

void HomePage::copy(std::string_view text, CopyTarget target) {
  // A failed copy is logged by the clipboard and shows no check mark: the text is not there.
  if (!insertion::copy_to_clipboard(text)) return;
  const std::optional<Copied> before = copied_;
  copied_ = Copied{target, executor_.now()};
  // The check mark moves: from the row that had it (if any) to this one.
  if (target.kind == CopyTarget::Kind::Entry &&
      (!before || before->target.kind == CopyTarget::Kind::Entry)) {
    view_.history_page().rows_changed(
        {target.id, before ? std::optional(before->target.id) : std::nullopt});
  } else {
    view_.request_rebuild();
  }
  copied_feedback_timer(executor_, view_.weak(), target);
}

void HomePage::clear_copied(CopyTarget target) {
  if (!copied_ || copied_->target != target) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(executor_.now() - copied_->at);
  if (elapsed.count() < 1200) return;
  copied_.reset();
  if (target.kind == CopyTarget::Kind::Entry) {
    view_.history_page().rows_changed({target.id});
  } else {
    view_.request_rebuild();
  }
}

}  // namespace tq::main_window
