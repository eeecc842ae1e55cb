/*
 * Builds the sidebar's element tree afresh on each render and keeps the usage record behind the
 * plan badge and the quota block. Clicks go back to the view, which changes page or opens the
 * website, the onboarding or the settings. Usage comes in by its own path: request_usage starts
 * the fetch once, the result reaches apply_usage, and that stores it and asks the view for a
 * rebuild. Until then render leaves out both badge and quota. The trigger key and the account are
 * read from shared state during render, so a change in them shows only at the next one.
 */
#include "main_window/sidebar.h"

#include <utility>

#include "i18n/i18n.h"
#include "main_window/elements.h"
#include "main_window/main_window.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

using kit::key;

// The border takes the fill's colour for Pro, so the badge looks solid, while Free keeps a visible
// outline. The click handler is passed in because this free function has no view to call.
kit::Box* plan_badge(bool pro, std::function<void()> on_click) {
  kit::BoxStyle s = el::row(0);
  s.padding = kit::Edges::symmetric(2, 7);
  s.radii = kit::Corners::all(6);
  s.border_widths = kit::Edges::all(1);
  s.pointer_cursor = true;
  s.background = key(pro ? "primary.background" : "muted.background");
  s.border = key(pro ? "primary.background" : "border");
  kit::Box* badge = el::box(s, el::fixed());
  badge->set_id("plan-badge");
  badge->add(el::text(pro ? "Pro" : "Free", 10.5f, 600,
                      key(pro ? "primary.foreground" : "muted.foreground")));
  badge->on_click(std::move(on_click));
  return badge;
}

// The outer box carries the 10 px gap below the card, so the gap disappears together with the
// block when there is no quota to show.
kit::Box* quota_block(const Quota& q) {
  kit::BoxStyle wrap = el::column();
  wrap.padding.bottom = 10;
  kit::Box* wrapper = el::box(wrap, el::full_width());
  wrapper->set_id("quota");

  kit::BoxStyle s = el::column(8);
  s.padding = kit::Edges::symmetric(11, 12);
  s.radii = kit::Corners::all(11);
  s.background = key("muted.background");
  s.border_widths = kit::Edges::all(1);
  s.border = key("border");
  kit::Box* card = wrapper->add(el::box(s, {}));

  kit::BoxStyle header_style = el::row(6);
  header_style.justify = kit::Justify::SpaceBetween;
  kit::Box* header = card->add(el::box(header_style, {}));
  // The figures stay whole; the label gives way where the font is wide.
  kit::Text* label = el::text(i18n::text("quota.this_week"), 11, 400, key("muted.foreground"),
                              kit::TextMode::Elide);
  kit::FlexItem label_item;
  // A minimum width of 0 lets the label shrink below the width of its text, which the eliding
  // depends on.
  label_item.min_width = 0;
  label->set_item(label_item);
  header->add(label);
  const std::string used = format_thousands(q.used);
  const std::string limit = format_thousands(q.limit);
  kit::Text* figures =
      el::text(i18n::text("quota.used_of_limit", {{"used", used}, {"limit", limit}}), 11.5f, 500,
               key(q.over ? "base.red" : "foreground"));
  figures->set_id("quota-figures");
  header->add(figures);

  kit::BoxStyle track_style;
  track_style.radii = kit::Corners::all(9999);
  // A radius far above half the 6 px height gives fully round ends; the fill uses the same so that
  // both shapes match.
  track_style.background = kit::Rgba::black(0.08f);
  kit::FlexItem track_item = el::full_width();
  track_item.height = kit::Length::px(6);
  kit::Box* track = card->add(el::box(track_style, track_item));
  track->set_id("quota-track");
  kit::BoxStyle fill_style;
  fill_style.radii = kit::Corners::all(9999);
  fill_style.background = key(q.over ? "base.red" : "primary.background");
  kit::FlexItem fill_item = el::fixed();
  // The width is a share of the track: 1500 of 2000 words fill 0.75 of it. quota_of caps the
  // fraction at 1, so going over the limit does not push the fill past the track.
  fill_item.width = kit::Length::fraction(q.fraction);
  fill_item.height = kit::Length::px(6);
  kit::Box* fill = track->add(el::box(fill_style, fill_item));
  fill->set_id("quota-fill");
  return wrapper;
}

}  // namespace

// The fetch is given the member auth_, since the parameter has been moved from by then; auth_ must
// therefore be initialised before usage_fetch_. The callback holds this, so the sidebar must stay
// at one address while a result can still arrive, as it does as a direct member of the view.
Sidebar::Sidebar(MainWindowView& view, base::Executor& executor, base::Background& background,
                 base::Shared<config::Config> config, base::Shared<auth::AuthState> auth)
    : view_(view),
      config_(std::move(config)),
      auth_(std::move(auth)),
      usage_fetch_(executor, background, auth_,
                   [this](const usage::UsageSummary& summary) { apply_usage(summary); }) {}

kit::Box* Sidebar::nav_item(std::string_view id, std::string_view icon, std::string label,
                            Page row_page, std::optional<std::string_view> keycap) {
  // The selection is read from the view at each build and not stored here, so a page change shows
  // once the sidebar is rendered again.
  const bool selected = row_page == view_.page();
  kit::BoxStyle s = el::row(11);
  s.padding = kit::Edges::symmetric(8, 10);
  s.radii = kit::Corners::all(9);
  s.pointer_cursor = true;
  s.border_widths = kit::Edges::all(1);
  if (selected) {
    s.background = key("sidebar.accent.background");
    s.border = key("sidebar.border");
  } else {
    // An unselected row keeps a transparent border of the same 1 px width, so its content does not
    // shift when the row becomes selected. Only these rows get a hover fill.
    s.border = kit::Rgba::transparent();
    s.hover_background = kit::Rgba::black(0.045f);
  }
  kit::Box* row = el::box(s, {});
  row->set_id(id);
  if (selected) row->set_shadows(el::small_shadow());
  row->add(ui::icon(icon, key(selected ? "sidebar.accent.foreground" : "muted.foreground"), 17));
  // The label's box takes the width that is left, which pushes a keycap to the far end of the row.
  kit::Box* label_box = row->add(el::box({}, el::remaining()));
  label_box->add(el::text(std::move(label), 13.5f, 400,
                          key(selected ? "sidebar.accent.foreground" : "sidebar.foreground")));
  if (keycap) row->add(ui::keycap(*keycap));
  // The page is captured by value because the parameter is gone by the time of a click.
  row->on_click([this, row_page] { view_.navigate(row_page); });
  return row;
}

// Returns the bar without adding it to a parent; placing it is up to the caller. Element pointers
// from an earlier render must not be kept, since each call makes new ones.
kit::Box* Sidebar::render() {
  kit::BoxStyle s = el::column();
  s.padding = {18, 14, 14, 14};
  s.background = key("sidebar.background");
  s.border_widths = {0, 1, 0, 0};
  s.border = key("sidebar.border");
  kit::FlexItem item = el::fixed();
  item.width = kit::Length::px(236);
  kit::Box* bar = el::box(s, item);
  bar->set_id("sidebar");

  kit::BoxStyle brand_style = el::row(11);
  brand_style.padding = {6, 8, 18, 8};
  kit::Box* brand = bar->add(el::box(brand_style, {}));
  brand->set_id("brand");
  brand->add(ui::brand_mark(30));
  // The name and the plan badge at the far end; where the sidebar is too narrow for both on one
  // line, the badge goes under the name, so the name always shows whole.
  kit::BoxStyle name_style = el::row(11);
  name_style.justify = kit::Justify::SpaceBetween;
  name_style.wrap = true;
  name_style.line_gap = 3;
  kit::Box* name_line = brand->add(el::box(name_style, el::remaining()));
  kit::Text* product = el::text("Talvo Quorl", 19, 600, key("foreground"));
  product->set_id("brand-name");
  name_line->add(product);
  // No badge before the first usage record, so a Pro account is not shown as Free while the fetch
  // is still running.
  if (usage_) name_line->add(plan_badge(usage_->is_pro, [this] { view_.open_website(); }));

  kit::Box* nav = bar->add(el::box(el::column(3), {}));
  kit::BoxStyle label_style;
  label_style.padding = {6, 10, 5, 10};
  kit::Box* label = nav->add(el::box(label_style, {}));
  label->add(el::text(i18n::text("nav.navigation"), 11, 600, key("muted.foreground")));
  // The key that starts a dictation now, in the interface language (none while unset).
  const std::string trigger = config_.borrow()->trigger.label();
  nav->add(nav_item("nav-home", "home", i18n::text("nav.home"), Page::Home,
                    trigger.empty() ? std::nullopt : std::optional<std::string_view>(trigger)));
  nav->add(nav_item("nav-history", "clock", i18n::text("nav.history"), Page::History, {}));
  nav->add(nav_item("nav-dict", "book", i18n::text("nav.dictionary"), Page::Dictionary, {}));

  kit::FlexItem push = kit::fill_item();
  // An empty box that takes the spare height and so holds the quota and the footer at the bottom.
  bar->add(el::box({}, push));
  // quota_of gives nothing for a missing record, a Pro plan or a plan without a limit, and the
  // footer then follows the spacer directly.
  if (const auto q = quota_of(usage_)) bar->add(quota_block(*q));

  kit::BoxStyle footer_style = el::column(4);
  footer_style.padding.top = 12;
  footer_style.border_widths = {1, 0, 0, 0};
  footer_style.border = key("sidebar.border");
  kit::Box* footer = bar->add(el::box(footer_style, {}));

  // Styled like an unselected page row but built apart from nav_item: it leads to no Page, so it
  // has no selected state.
  kit::BoxStyle guide_style = el::row(11);
  guide_style.padding = kit::Edges::symmetric(8, 10);
  guide_style.radii = kit::Corners::all(9);
  guide_style.pointer_cursor = true;
  guide_style.hover_background = kit::Rgba::black(0.045f);
  kit::Box* guide = footer->add(el::box(guide_style, {}));
  guide->set_id("nav-onboarding");
  guide->add(ui::icon("sparkles", key("muted.foreground"), 17));
  guide->add(
      el::text(i18n::text("sidebar.onboarding_guide"), 13.5f, 400, key("sidebar.foreground")));
  guide->on_click([this] { view_.open_onboarding(); });

  // The email is copied out, so the auth state is borrowed for this statement only. Its presence
  // is what counts as signed in for the rest of the footer.
  const std::optional<std::string> email = auth_.borrow()->email();
  // Signed out, the placeholder text stands in for the name and also supplies the avatar's initial
  // below.
  const std::string name = email ? *email : i18n::text("common.not_signed_in");
  kit::BoxStyle acct_style = el::row(10);
  acct_style.padding = kit::Edges::all(8);
  acct_style.radii = kit::Corners::all(12);
  acct_style.background = key("muted.background");
  acct_style.border_widths = kit::Edges::all(1);
  acct_style.border = key("border");
  acct_style.pointer_cursor = true;
  acct_style.hover_background = kit::Rgba::black(0.04f);
  kit::Box* acct = footer->add(el::box(acct_style, {}));
  acct->set_id("acct");
  // The whole box is the click target for the settings; the gear inside it has no handler of its
  // own.
  acct->on_click([this] { view_.open_settings(); });

  kit::BoxStyle avatar_style = el::row(0);
  avatar_style.justify = kit::Justify::Center;
  avatar_style.radii = kit::Corners::all(9999);
  avatar_style.background = key("primary.background");
  kit::Box* avatar = acct->add(el::box(avatar_style, el::fixed(30, 30)));
  avatar->set_id("acct-avatar");
  avatar->add(el::text(avatar_initial(name), 12, 600, key("primary.foreground")));

  kit::Box* names = acct->add(el::box(el::column(2), el::remaining()));
  // A long address is shortened to the width left between the avatar and the gear.
  kit::Text* name_text = names->add(el::elided(name, 12.5f, 500, key("foreground")));
  name_text->set_id("acct-name");
  // The dot and the status line appear only with an email; otherwise the placeholder name already
  // tells the state.
  if (email) {
    kit::Box* status = names->add(el::box(el::row(5), {}));
    status->set_id("acct-status");
    status->add(el::dot(6, key("success.background")));
    status->add(el::text(i18n::text("common.signed_in"), 11, 400, key("muted.foreground")));
  }
  kit::BoxStyle gear_style = el::row(0);
  gear_style.justify = kit::Justify::Center;
  gear_style.radii = kit::Corners::all(8);
  kit::Box* gear = acct->add(el::box(gear_style, el::fixed(28, 28)));
  gear->add(ui::icon("gear", key("muted.foreground"), 15));
  return bar;
}

// The flag is set before the fetch starts, so calls made during or after it return at once, and
// render can run any number of times without a new request. Neither this method nor apply_usage
// clears it.
void Sidebar::request_usage() {
  if (usage_requested_) return;
  usage_requested_ = true;
  usage_fetch_.start();
}

void Sidebar::apply_usage(const usage::UsageSummary& u) {
  // The values are matched by position, so they must follow the field order of UsageRecord;
  // swapping its two weekly counts there would still compile and mix them up here. The old record
  // is replaced whole.
  usage_ = UsageRecord{u.quota_limit, u.words_this_week, u.dictations_this_week, u.is_pro};
  // Storing the record changes nothing on screen by itself; the badge and the quota appear when
  // the rebuild calls render again.
  view_.request_rebuild();
}

}  // namespace tq::main_window
