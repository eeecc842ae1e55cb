/*
 * Builds the dictionary's widgets afresh from the page's state and the stored terms. Click
 * handlers seldom touch a widget: they change that state and ask the view for a rebuild, and the
 * next render shows the result. The two text inputs outlive those rebuilds, so changes to them are
 * left as flags for housekeeping, which has to run before render because render filters by the
 * search input's text. Submitting and deleting go on to the sync service, whose outcome comes back
 * through the callback given in the constructor.
 */
#include "main_window/dictionary_page.h"

#include <cstddef>
#include <utility>

#include "i18n/i18n.h"
#include "kit/list.h"
#include "kit/text_input.h"
#include "kit/text_layout.h"
#include "main_window/elements.h"
#include "main_window/main_window.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

using kit::key;

// `current` is the filter in force and `value` the one this chip stands for; the chip is drawn as
// selected when they are equal. With no icon given, `icon_color` is not used.
kit::Box* dictionary_filter_chip(DictFilter current, std::string label,
                                 std::optional<std::string_view> icon, kit::Color icon_color,
                                 DictFilter value, std::function<void()> on_click) {
  const bool selected = current == value;
  kit::BoxStyle s = el::row(5);
  s.padding = kit::Edges::symmetric(5, 12);
  s.radii = kit::Corners::all(6);
  s.pointer_cursor = true;
  s.background = selected ? key("tab.active.background") : kit::Color(kit::Rgba::transparent());
  kit::Box* chip = el::box(s, el::fixed());
  // The id takes in the translated label, so it differs between languages. It has to be built
  // before the label is moved into the text below.
  chip->set_id("dict-filter-" + label);
  if (icon) chip->add(ui::icon(*icon, std::move(icon_color), 12.5f));
  chip->add(
      el::text(std::move(label), 12.5f, 500, key(selected ? "foreground" : "muted.foreground")));
  chip->on_click(std::move(on_click));
  return chip;
}

// A card's icon and term, painted by one element where a row of an icon and a text cut with an
// ellipsis stood (three widgets): measured and laid out as that row was, 8 apart and centred,
// and each part painted at the pixels its own widget had, so the card looks as it did.
class TermLine final : public kit::Element {
 public:
  // A card shows one line of its term: a term too long for any card is kept as its start, so
  // that a layout and each paint measure no more of it.
  static constexpr std::size_t kShownBytes = 1024;

  TermLine(std::string term, bool automatic)
      : term_(kit::shown_prefix(term, kShownBytes)),
        icon_path_(ui::icon_path(automatic ? "sparkles" : "feather")),
        icon_color_(key(automatic ? "success.background" : "muted.foreground")) {}

  // The width with nothing to limit it: icon, gap and the whole term. A term 60 wide gives 14 + 8
  // + 60 = 82.
  float content_width() const override {
    if (!cached_width_)
      cached_width_ = kit::layout_flex(row(), std::nullopt, std::nullopt, parts()).size.w;
    return *cached_width_;
  }
  float min_content_width() const override {
    if (!cached_min_width_) cached_min_width_ = kit::flex_min_content_width(row(), parts());
    return *cached_min_width_;
  }
  // The term never wraps, so the width does not change the result: it is the taller of the 14 of
  // the icon and one line of text.
  float height_for_width(float width) const override {
    return kit::layout_flex(row(), width, std::nullopt, parts()).size.h;
  }

  void paint(kit::Painter& p) override {
    const kit::RectF b = bounds();
    // Laid out again at the size the element really got, which may be narrower than its content.
    // The rects come in the order of parts(), 0 for the icon and 1 for the text, and serve as
    // paint coordinates without a shift.
    const kit::FlexResult r = kit::layout_flex(row(), b.w, b.h, parts());
    // Colours are kept as theme keys and resolved in each paint, so a repaint after a theme change
    // picks up the new ones. The same alpha goes on icon and text, so both fade together.
    const float alpha = enabled_alpha();
    // An icon paints itself at its widget's corner, at its own size.
    const QRect icon = kit::snap_to_pixels(r.rects[0]);
    p.icon({icon_path_,
            {static_cast<float>(icon.x()), static_cast<float>(icon.y()), kIcon, kIcon},
            icon_color_.resolve().alpha_mul(alpha)});
    // A text inside its widget's pixels, cut to the exact width its layout gave it.
    const QRect pixels = kit::snap_to_pixels(r.rects[1]);
    const kit::RectF clip{static_cast<float>(pixels.x()), static_cast<float>(pixels.y()),
                          static_cast<float>(pixels.width()), static_cast<float>(pixels.height())};
    // In a row 22 wide the icon and the gap take everything and the text gets 0. The icon is
    // already painted by then, and no clip has been pushed that would need a pop.
    if (clip.w <= 0 || clip.h <= 0) return;
    kit::TextRun run;
    run.font = font();
    // Cut to the layout's width, not to the snapped one: a term 60.4 wide that was given its full
    // width may get only 60 pixels, and measuring against those would put an ellipsis on a term
    // that fits.
    run.text = kit::elide_text(term_, r.rects[1].w, run.font, kit::text_metrics());
    run.box = {clip.x, clip.y, r.rects[1].w, kit::text_metrics().line_height(run.font)};
    run.color = key("foreground").resolve().alpha_mul(alpha);
    run.clip = true;
    p.push_clip(clip, {});
    p.text(run);
    p.pop_clip();
  }

 private:
  static constexpr float kIcon = 14;
  static kit::FontSpec font() { return kit::FontSpec{13.5f, 400, {}}; }
  static kit::FlexContainer row() {
    kit::FlexContainer c;
    c.direction = kit::Direction::Row;
    c.gap = 8;
    c.align = kit::Align::Center;
    return c;
  }
  // The icon at its fixed size, and the text: its one line wide, shrinking to nothing.
  std::vector<kit::FlexChild> parts() const {
    kit::FlexChild icon;
    icon.item.width = kit::Length::px(kIcon);
    icon.item.height = kit::Length::px(kIcon);
    // The icon never gives way; in a narrow row the whole shortage falls on the text.
    icon.item.shrink = 0;
    icon.content_width = kIcon;
    icon.min_content_width = kIcon;
    icon.height_for_width = [](float) { return kIcon; };
    kit::FlexChild text;
    // A minimum of 0 lets the text become narrower than its content, which is what makes the
    // ellipsis in paint possible.
    text.item.min_width = 0;
    text.content_width = kit::single_line_width(term_, font(), kit::text_metrics());
    const float line = kit::text_metrics().line_height(font());
    // The line height is captured by value because the function is called from the returned parts,
    // after this local is gone.
    text.height_for_width = [line](float) { return line; };
    // paint() relies on this order when it picks rects 0 and 1.
    return {icon, text};
  }

  std::string term_;
  std::string icon_path_;
  kit::Color icon_color_;
};

kit::Box* dictionary_card(const dictionary::DictTerm& term, std::function<void()> on_edit,
                          std::function<void()> on_delete) {
  kit::BoxStyle s = el::row(8);
  // Pushes the buttons to the right edge when the term is short. When it is long there is no free
  // space to share out, and the gap of 8 still keeps the two apart.
  s.justify = kit::Justify::SpaceBetween;
  s.padding = kit::Edges::symmetric(10, 13);
  s.radii = kit::Corners::all(10);
  s.background = key("secondary.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  s.clip = true;
  kit::FlexItem item = el::fixed();
  // Every card has the same width whatever its term. The side padding takes 2 × 13 = 26 of the
  // 190, so term, gap and buttons share at most 164.
  item.width = kit::Length::px(190);
  kit::Box* card = el::box(s, item);
  card->set_id("dict-card-" + term.term);

  kit::FlexItem left_item;
  // The term's line may shrink to nothing while the box of buttons is fixed, so a long term is
  // shortened and the buttons stay whole and within reach.
  left_item.min_width = 0;
  left_item.shrink = 1;
  auto* left = new TermLine(term.term, term.source == dictionary::TermSource::Auto);
  left->set_item(left_item);
  card->add(left);

  // Buttons that paint their icons themselves, as the History rows' do: with the term's line,
  // five widgets to a card instead of nine, and the page makes some forty-five cards (those in
  // view and half a view more).
  kit::Box* right = card->add(el::box(el::row(2), el::fixed()));
  right->add(el::painted_icon_button("dict-edit-" + term.term, "edit", key("muted.foreground"), 22,
                                     13, 6, kit::Rgba::black(0.05f), std::move(on_edit)));
  right->add(el::painted_icon_button("dict-del-" + term.term, "trash", key("base.red"), 22, 13, 6,
                                     kit::Rgba::black(0.05f), std::move(on_delete)));
  return card;
}

// Used both for a dictionary without terms and for a filter that keeps none of them; only the
// words differ.
kit::Box* empty_state(const std::string& title, const std::string& desc) {
  kit::BoxStyle s = el::column(16);
  s.justify = kit::Justify::Center;
  s.align = kit::Align::Center;
  s.padding = kit::Edges::symmetric(56, 0);
  kit::Box* box = el::box(s, el::full_width());
  box->set_id("dict-empty");
  kit::BoxStyle icon_style = el::row(0);
  icon_style.justify = kit::Justify::Center;
  icon_style.radii = kit::Corners::all(16);
  icon_style.background = key("muted.background");
  icon_style.border_widths = kit::Edges::all(1);
  icon_style.border = key("border");
  kit::Box* icon_box = box->add(el::box(icon_style, el::fixed(64, 64)));
  icon_box->add(ui::icon("book", key("muted.foreground"), 28));
  kit::BoxStyle words_style = el::column(6);
  words_style.align = kit::Align::Center;
  kit::Box* words = box->add(el::box(words_style, {}));
  kit::Text* t = words->add(el::text(title, 15, 500, key("foreground")));
  t->set_id("dict-empty-title");
  kit::Text* d = words->add(el::text(desc, 13, 400, key("muted.foreground"), kit::TextMode::Wrap));
  // Wrapped in a narrow window, its lines stay centred under the title.
  kit::TextStyle centred = d->style();
  // `centred` is a copy of the text's style, so size, weight and colour stay as they were made
  // above, and nothing changes until set_style hands it back.
  centred.align = kit::TextAlign::Center;
  d->set_style(centred);
  return box;
}

kit::Box* dialog_button(std::string_view id, std::string label, bool primary,
                        std::function<void()> on_click) {
  kit::BoxStyle s = el::row(0);
  s.padding = kit::Edges::symmetric(8, 14);
  s.radii = kit::Corners::all(8);
  s.pointer_cursor = true;
  if (primary) {
    s.background = key("primary.background");
  } else {
    s.border_widths = kit::Edges::all(1);
    s.border = key("border");
    s.hover_background = kit::Rgba::black(0.05f);
  }
  kit::Box* b = el::box(s, el::fixed());
  b->set_id(id);
  b->add(el::text(std::move(label), 13, primary ? 500 : 400,
                  key(primary ? "primary.foreground" : "foreground")));
  b->on_click(std::move(on_click));
  return b;
}

// One line of what failed, with the "x" icon, in red: `id`, and `id` + "-text" for the line.
kit::Box* error_banner(const std::string& id, const std::string& text) {
  // The page and the term dialog can each show a banner at the same time, after a failed add for
  // one, so the caller passes an id that tells them apart.
  kit::BoxStyle s = el::row(8);
  s.padding = kit::Edges::symmetric(10, 14);
  s.radii = kit::Corners::all(10);
  s.background = key("muted.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("base.red");
  kit::Box* banner = el::box(s, el::full_width());
  banner->set_id(id);
  banner->add(ui::icon("x", key("base.red"), 14));
  kit::Text* message = el::text(text, 13, 400, key("base.red"), kit::TextMode::Wrap);
  message->set_id(id + "-text");
  // Taking the width the icon leaves gives the message a limit to wrap at, so a long error grows
  // downwards.
  message->set_item(el::remaining());
  banner->add(message);
  return banner;
}

}  // namespace

// The sync service is built from the members, since the parameters have been moved from by then.
// Members are initialised in the order of their declaration, so `sync_` must stay declared after
// those it is given. Its callback holds `this`, which is one reason the page cannot be copied.
DictionaryPage::DictionaryPage(MainWindowView& view, base::Executor& executor,
                               base::Background& background, base::Shared<config::Config> config,
                               base::Shared<auth::AuthState> auth,
                               base::Shared<dictionary::DictionaryStore> dictionary)
    : view_(view),
      executor_(executor),
      background_(background),
      config_(std::move(config)),
      auth_(std::move(auth)),
      dictionary_(std::move(dictionary)),
      sync_(
          executor_, background_, config_, auth_, dictionary_,
          [this](const dictionary::DictionarySync::Outcome& outcome) { apply_outcome(outcome); }) {}

void DictionaryPage::housekeeping() {
  kit::TextInput* add_input = view_.add_input();
  kit::TextInput* search_input = view_.search_input();
  // Clearing comes before setting because both may be pending: submitting "foo" while signed out
  // asks for a clear and then reopens the dialog with "foo". In this order the input ends up with
  // "foo"; the other way round it would end up empty.
  if (clear_add_input_) {
    clear_add_input_ = false;
    add_input->set_text("");
  }
  if (pending_add_text_) {
    add_input->set_text(*pending_add_text_);
    pending_add_text_.reset();
  }
  // Done before render reads the input; otherwise the page would be filtered once more by the text
  // of a search already closed.
  if (clear_search_) {
    clear_search_ = false;
    search_input->set_text("");
  }
  // Focus needs the inputs placed in the window, which the rest of this render does.
  if (focus_add_input_) {
    focus_add_input_ = false;
    // The view may be gone when the deferred call runs, so it holds a weak handle and does nothing
    // if that can no longer be locked. The input is looked up then, not captured now.
    executor_.defer([weak = view_.weak()] {
      if (auto h = weak.lock()) h->view().add_input()->focus();
    });
  }
  if (focus_search_) {
    focus_search_ = false;
    executor_.defer([weak = view_.weak()] {
      if (auto h = weak.lock()) h->view().search_input()->focus();
    });
  }
}

kit::Box* DictionaryPage::render() {
  // Copied, so that the borrow of the store ends with this statement and is not held while the
  // widgets are built.
  const std::vector<dictionary::DictTerm> terms = dictionary_.borrow()->entries;
  // The chip's filter and the search text narrow the terms together. The full list is kept beside
  // the result because its size is needed further down.
  std::vector<dictionary::DictTerm> kept =
      filter_terms(terms, filter_, view_.search_input()->text());

  kit::BoxStyle page_style = el::column(18);
  page_style.padding = {34, 40, 40, 40};
  kit::Box* page = el::box(page_style, el::full_width());
  page->set_id("page-dictionary");

  kit::BoxStyle header_style = el::row(0);
  header_style.justify = kit::Justify::SpaceBetween;
  kit::Box* header = page->add(el::box(header_style, el::full_width()));
  header->add(ui::section_title("book", i18n::text("nav.dictionary")));
  kit::BoxStyle new_style = el::row(7);
  new_style.padding = kit::Edges::symmetric(8, 14);
  new_style.radii = kit::Corners::all(9);
  new_style.background = key("primary.background");
  new_style.pointer_cursor = true;
  kit::Box* add_button = header->add(el::box(new_style, el::fixed()));
  add_button->set_id("dict-new");
  add_button->add(ui::icon("plus", key("primary.foreground"), 14));
  add_button->add(el::text(i18n::text("dict.new_term"), 13, 500, key("primary.foreground")));
  add_button->on_click([this] { open_new_term(); });

  page->add(
      el::text(i18n::text("dict.intro"), 14.5f, 400, key("muted.foreground"), kit::TextMode::Wrap));

  kit::BoxStyle bar_style = el::row(12);
  bar_style.justify = kit::Justify::SpaceBetween;
  // Where the page is too narrow for the open search box beside the filters, it goes under
  // them.
  bar_style.wrap = true;
  bar_style.line_gap = 8;
  kit::Box* bar = page->add(el::box(bar_style, el::full_width()));
  bar->set_id("dict-filters");
  kit::BoxStyle seg_style = el::row(2);
  seg_style.padding = kit::Edges::all(3);
  seg_style.radii = kit::Corners::all(9);
  seg_style.background = key("muted.background");
  seg_style.border_widths = kit::Edges::all(1);
  seg_style.border = key("border");
  kit::Box* segments = bar->add(el::box(seg_style, el::fixed()));
  // "All" has no icon, so its colour is left at the default. Each chip's handler names the same
  // filter as the value it is compared by.
  segments->add(dictionary_filter_chip(filter_, i18n::text("dict.filter_all"), std::nullopt, {},
                                       DictFilter::All, [this] { set_filter(DictFilter::All); }));
  segments->add(dictionary_filter_chip(filter_, i18n::text("dict.filter_auto"), "sparkles",
                                       key("success.background"), DictFilter::Auto,
                                       [this] { set_filter(DictFilter::Auto); }));
  segments->add(dictionary_filter_chip(filter_, i18n::text("dict.filter_manual"), "feather",
                                       key("muted.foreground"), DictFilter::Manual,
                                       [this] { set_filter(DictFilter::Manual); }));
  // Closed, the search is a round button and the input has no place in the page; open, the box
  // around the input takes the button's place. Both are 34 high, so the bar keeps its height when
  // they swap.
  if (!search_open_) {
    kit::BoxStyle s = el::row(0);
    s.justify = kit::Justify::Center;
    s.radii = kit::Corners::all(9999);
    s.background = key("muted.background");
    s.border_widths = kit::Edges::all(1);
    s.border = key("border");
    s.hover_background = kit::Rgba::black(0.04f);
    s.pointer_cursor = true;
    kit::Box* open = bar->add(el::box(s, el::fixed(34, 34)));
    open->set_id("dict-search-open");
    open->add(ui::icon("search", key("muted.foreground"), 15));
    open->on_click([this] { toggle_search(); });
  } else {
    kit::BoxStyle s = el::row(7);
    s.padding = kit::Edges::symmetric(0, 11);
    s.radii = kit::Corners::all(9999);
    s.background = key("muted.background");
    s.border_widths = kit::Edges::all(1);
    s.border = key("border");
    kit::Box* pill = bar->add(el::box(s, el::fixed(230, 34)));
    pill->set_id("dict-search");
    pill->add(ui::icon("search", key("muted.foreground"), 14));
    kit::Box* holder = pill->add(el::box(el::row(0), el::remaining()));
    // This is the view's own input and not a new one, so what has been typed survives the rebuild.
    holder->add(view_.search_input());
    pill->add(el::icon_button("dict-search-close", "x", key("muted.foreground"), 20, 12, 9999,
                              kit::Rgba::black(0.06f), [this] { toggle_search(); }));
  }

  if (error_) page->add(error_banner("dict-error", *error_));

  // Both counts are passed because `kept` is 0 in two different cases: 12 terms of which the
  // filter keeps none, and a dictionary that holds no terms at all.
  switch (dict_content(terms.size(), kept.size(), syncing_)) {
    case DictContent::Syncing: {
      kit::BoxStyle s = el::column();
      s.justify = kit::Justify::Center;
      s.align = kit::Align::Center;
      s.padding = kit::Edges::symmetric(56, 0);
      kit::Box* box = page->add(el::box(s, el::full_width()));
      box->set_id("dict-syncing");
      box->add(el::text(i18n::text("dict.syncing"), 14, 400, key("muted.foreground")));
      break;
    }
    case DictContent::Grid: {
      kit::BoxStyle s = el::row(8, kit::Align::Start);
      // As many cards go on a line as fit: a page 800 wide holds four, 4 × 190 + 3 × 8 = 784, and
      // a fifth would need 982.
      s.wrap = true;
      // Only the cards of the lines in view are made, as they scroll into it: a dictionary of
      // thousands of terms opens in one frame.
      auto cards = std::make_shared<const std::vector<dictionary::DictTerm>>(std::move(kept));
      auto* grid = new kit::VirtualList(s, cards->size(), [this, cards](std::size_t i) -> QWidget* {
        // Only a reference here, but the two handlers capture `text` by value, so each button
        // keeps its own copy of the term.
        const std::string& text = (*cards)[i].term;
        return dictionary_card((*cards)[i], [this, text] { open_edit_term(text); },
                               [this, text] { delete_term(text); });
      });
      grid->set_item(el::full_width());
      grid->set_id("dict-grid");
      page->add(grid);
      break;
    }
    case DictContent::NoMatch:
      page->add(empty_state(i18n::text("dict.no_match_title"), i18n::text("dict.no_match_desc")));
      break;
    case DictContent::Empty:
      page->add(empty_state(i18n::text("dict.empty_title"), i18n::text("dict.empty_desc")));
      break;
  }
  return page;
}

kit::Box* DictionaryPage::render_term_modal() {
  auto* scrim = new kit::Overlay();
  scrim->set_id("term-scrim");
  // Dismissing does the same as Cancel: what was typed is dropped.
  scrim->on_dismiss([this] { close_term_modal(); });
  kit::BoxStyle s = el::column(16);
  s.padding = kit::Edges::all(22);
  s.radii = kit::Corners::all(18);
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  s.background = key("background");
  s.align = kit::Align::Stretch;
  kit::FlexItem item = el::fixed();
  item.width = kit::Length::px(440);
  kit::Box* dialog = el::box(s, item);
  dialog->set_id("term-dialog");
  dialog->set_shadows(el::large_shadow());
  // Keeps a click inside the dialog from counting as one on the scrim behind it, which would close
  // the dialog.
  dialog->set_blocks_mouse(true);
  // One dialog serves both adding and editing. The same optional picks the title and the button's
  // label here and decides in submit_term between an add and a rename, so the words match what is
  // sent.
  const bool editing = editing_term_.has_value();
  kit::Text* title =
      el::text(i18n::text(editing ? "dict.edit_modal_title" : "dict.add_modal_title"), 17, 600,
               key("foreground"));
  title->set_id("term-dialog-title");
  dialog->add(title);
  dialog->add(view_.add_input());
  // Opened again after the term could not be saved: why, beside what was typed.
  if (term_error_) dialog->add(error_banner("term-dialog-error", *term_error_));
  kit::BoxStyle buttons_style = el::row(8);
  buttons_style.justify = kit::Justify::End;
  kit::Box* buttons = dialog->add(el::box(buttons_style, el::full_width()));
  buttons->add(dialog_button("add-cancel", i18n::text("common.cancel"), false,
                             [this] { close_term_modal(); }));
  buttons->add(dialog_button("add-confirm", i18n::text(editing ? "dict.save" : "dict.add_confirm"),
                             true, [this] { submit_term(); }));
  scrim->add(dialog);
  return scrim;
}

void DictionaryPage::open_new_term() {
  // No term being edited means that submit_term will add. The input is not cleared here: closing
  // or submitting the dialog has already asked for that.
  editing_term_.reset();
  term_error_.reset();
  modal_open_ = true;
  focus_add_input_ = true;
  view_.request_rebuild();
}

void DictionaryPage::open_edit_term(const std::string& term) {
  // The term as it was, kept apart from the input's text: submit_term compares the two and needs
  // the old one to name what is renamed.
  editing_term_ = term;
  term_error_.reset();
  pending_add_text_ = term;
  modal_open_ = true;
  focus_add_input_ = true;
  view_.request_rebuild();
}

void DictionaryPage::close_term_modal() {
  modal_open_ = false;
  editing_term_.reset();
  term_error_.reset();
  // Without this, a text given up here would still be in the input when the dialog is next opened
  // for a new term.
  clear_add_input_ = true;
  view_.request_rebuild();
}

void DictionaryPage::toggle_search() {
  search_open_ = !search_open_;
  if (search_open_) {
    focus_search_ = true;
  } else {
    // render filters by the input's text even while the box is closed, so text left behind would
    // go on hiding terms with nothing on the page to show why.
    clear_search_ = true;
  }
  view_.request_rebuild();
}

void DictionaryPage::set_filter(DictFilter filter) {
  // Only the choice is stored; the next render filters the stored terms again, with no call to the
  // server.
  filter_ = filter;
  view_.request_rebuild();
}

}  // namespace tq::main_window
