/*
 * Builds and runs the main window: a sidebar beside one scrolling page, with the settings panel
 * and the term dialog laid over them. State changes such as navigation or opening the settings set
 * a member and request a rebuild, and render() then makes the widgets again from that state, while
 * the scroll area, the text inputs and the settings view are kept from one rebuild to the next.
 * Changes of the history take a shorter path: they are collected, handed over on a later turn, and
 * passed to the page on show, which renews only its own part where it can. Timers and posted work
 * hold a weak handle to the view, so they do nothing once it is gone.
 */
#include "main_window/main_window.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

#include "i18n/i18n.h"
#include "kit/scroll_area.h"
#include "kit/text_input.h"
#include "main_window/elements.h"
#include "system/platform.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

kit::BoxStyle frame_style() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  return s;
}

// The page's scroll area, kept across rebuilds.
kit::ScrollArea* main_content(MainWindowView& view) {
  kit::ScrollArea* content = view.keep(el::page_scroll(el::column()));
  content->set_id("main-content");
  kit::FlexItem item = el::remaining();
  item.height = kit::Length::full();
  content->set_item(item);
  // Parented to the view and hidden until render() places it in the root row.
  content->setParent(&view);
  content->hide();
  return content;
}

}  // namespace

hud::WindowOptions window_options(bool dev_build) {
  hud::WindowOptions o;
  o.kind = hud::WindowKind::Main;
  o.width = 920;
  o.height = 640;
  o.min_width = 720;
  o.min_height = 520;
  o.title = dev_build ? "Talvo Quorl(Dev)" : "Talvo Quorl";
  return o;
}

void ViewHandle::show_history() { view_->show_history(); }
void ViewHandle::refresh_history() { view_->request_rebuild(); }

// The pages and the sidebar are given the members rather than `deps`, whose fields have been moved
// from by then; `config_`, `history_`, `commands_` and `executor_` therefore have to be
// initialised before them. `deps.background` and `deps.auth` are passed on unmoved, as both the
// sidebar and the Dictionary page take them.
MainWindowView::MainWindowView(MainWindowDeps deps, QWidget* parent)
    : kit::View(deps.executor, frame_style(), parent),
      executor_(deps.executor),
      config_(std::move(deps.config)),
      history_(std::move(deps.history)),
      hotkeys_(std::move(deps.hotkeys)),
      tap_(std::move(deps.tap)),
      updater_(std::move(deps.updater)),
      commands_(std::move(deps.commands)),
      make_settings_view_(std::move(deps.make_settings_view)),
      handle_(std::make_shared<ViewHandle>(this)),
      main_content_(main_content(*this)),
      sidebar_(*this, executor_, deps.background, config_, deps.auth),
      home_page_(*this, executor_, config_, history_, commands_),
      history_page_(*this, executor_, config_, history_),
      dictionary_page_(*this, executor_, deps.background, config_, deps.auth,
                       std::move(deps.dictionary)) {
  set_id("main-window");
  set_fills_window(true);

  // Both inputs are made once here and not in render(): a change of the search text itself
  // requests a rebuild, and an input made anew each time would lose what is being typed.
  add_input_ = keep(new kit::TextInput(i18n::text("dict.add_placeholder"), true));
  add_input_->set_id("dict-add-input");
  add_input_->set_item(el::full_width());
  add_input_->on_submit([this] { submit_term(); });
  add_input_->setParent(this);
  add_input_->hide();

  search_input_ = keep(new kit::TextInput(i18n::text("dict.search_placeholder"), false));
  search_input_->set_id("dict-search-input");
  search_input_->set_item(el::remaining());
  search_input_->on_change([this](const std::string&) { request_rebuild(); });
  search_input_->setParent(this);
  search_input_->hide();

  history_watch_ = history_.borrow_mut()->observe(
      [this](const history::HistoryChange& change) { history_changed(change); });
}

MainWindowView::~MainWindowView() {
  // Pending timers and background results find the handle expired.
  // (A player still running plays to its end: dropping its handle does not stop it.)
  handle_.reset();
}

void MainWindowView::render() {
  dictionary_page_.housekeeping();
  sidebar_.request_usage();
  // The pages hold pointers to widgets of the last render, so they let go of them before the
  // clearing below.
  history_page_.drop_rendered();
  home_page_.drop_rendered();
  // The scroll area outlives the rebuild, so the old page inside it is emptied separately from the
  // view's own children.
  main_content_->content()->clear();
  clear();

  kit::BoxStyle root_style = el::row(0, kit::Align::Stretch);
  root_style.background = kit::key("background");
  kit::Box* root = add(el::box(root_style, kit::fill_item()));
  root->add(render_sidebar());
  kit::Box* page = nullptr;
  switch (page_) {
    case Page::Home:
      page = render_home();
      break;
    case Page::History:
      page = render_history();
      break;
    case Page::Dictionary:
      page = render_dictionary();
      break;
  }
  main_content_->content()->add(page);
  root->add(main_content_);

  if (settings_open_) add(render_settings_overlay());
  if (dictionary_page_.modal_open()) add(dictionary_page_.render_term_modal());
}

// Only the first change of a batch posts. If row 7 is written twice and row 3 deleted before the
// turn comes, `written` is {7, 7}, `deleted` is {3}, and follow_history() runs once.
void MainWindowView::history_changed(const history::HistoryChange& change) {
  switch (change.kind) {
    case history::HistoryChange::Kind::Written:
      history_changes_.written.push_back(change.id);
      break;
    case history::HistoryChange::Kind::Deleted:
      history_changes_.deleted.push_back(change.id);
      break;
    case history::HistoryChange::Kind::Many:
      history_changes_.many = true;
      break;
  }
  if (history_changes_.posted) return;
  history_changes_.posted = true;
  // The store is in use while it tells: it is read on a later turn, once for a take's writes.
  executor_.post([view = weak()] {
    if (auto h = view.lock()) h->view().follow_history();
  });
}

void MainWindowView::follow_history() {
  // Taking the batch also resets `posted`, so a change arriving from here on posts a new turn.
  // This comes before the early return; otherwise `posted` would stay true and no later change
  // would be followed.
  const HistoryChanges changes = std::exchange(history_changes_, {});
  // A rebuild on its way reads the history anyway; the Dictionary page shows none of it.
  if (rebuild_pending() || page_ == Page::Dictionary) return;
  if (page_ == Page::Home) {
    if (!home_page_.refresh_figures()) request_rebuild();
    return;
  }
  history_page_.follow(changes);
}

kit::Box* MainWindowView::render_settings_overlay() {
  auto* scrim = new kit::Overlay();
  scrim->set_id("settings-scrim");
  scrim->on_dismiss([this] { close_settings(); });

  kit::BoxStyle panel_style = el::column();
  panel_style.radii = kit::Corners::all(22);
  panel_style.border_widths = kit::Edges::all(1);
  panel_style.border = kit::key("border");
  panel_style.background = kit::key("background");
  panel_style.clip = true;
  kit::Box* panel = el::box(panel_style, el::fixed(660, 452));
  panel->set_id("settings-panel");
  panel->set_shadows(el::large_shadow());
  panel->set_blocks_mouse(true);
  // Null when no settings view could be made; the panel then shows just its close button.
  if (settings_view_) {
    kit::FlexItem fill = kit::fill_item();
    fill.width = kit::Length::full();
    settings_view_->set_item(fill);
    panel->add(settings_view_);
  }
  kit::Box* close = el::icon_button("close-settings", "x", kit::key("muted.foreground"), 28, 15, 7,
                                    kit::Rgba::black(0.05f), [this] { close_settings(); });
  // Starts from the button's own item, so that what icon_button() set stays and only the position
  // changes.
  kit::FlexItem at = close->item();
  at.absolute = true;
  at.top = 14;
  at.right = 16;
  close->set_item(at);
  panel->add(close);
  scrim->add(panel);
  return scrim;
}

void MainWindowView::navigate(Page page) {
  page_ = page;
  // Reloaded before the rebuild is requested, so that the page is rendered from the fresh terms.
  if (page == Page::Dictionary) reload_dictionary();
  request_rebuild();
}

void MainWindowView::show_history() {
  page_ = Page::History;
  request_rebuild();
}

// The settings view is made at the first opening and reused afterwards; if the factory returns
// null, the next opening tries again.
void MainWindowView::open_settings() {
  if (!settings_view_ && make_settings_view_) {
    settings_view_ = make_settings_view_(this);
    if (settings_view_) {
      keep(settings_view_);
      settings_view_->hide();
    }
  }
  settings_open_ = true;
  request_rebuild();
}

void MainWindowView::close_settings() {
  settings_open_ = false;
  request_rebuild();
}

void MainWindowView::retry_entry(std::int64_t id) {
  if (commands_) static_cast<void>(commands_->send(AppCommand::retry_history(id)));
}

void MainWindowView::open_website() { platform::open_url(config_.borrow()->effective_api_url()); }

void MainWindowView::open_onboarding() {
  if (commands_) static_cast<void>(commands_->send(AppCommand::OpenOnboarding));
}

void MainWindowView::playback_silent() {
  if (commands_) static_cast<void>(commands_->send(AppCommand::PlaybackSilent));
}

// The delay equals the 1200 ms that clear_copied() requires, as an earlier call would leave the
// mark standing. Copying the same target again after 500 ms starts a second timer: the first one
// finds 700 ms elapsed and leaves the mark, the second clears it.
void copied_feedback_timer(base::Executor& executor, WeakView view, CopyTarget target) {
  executor.post_after(std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000),
                      [view = std::move(view), target] {
                        if (auto h = view.lock()) h->view().clear_copied(target);
                      });
}

// `generation` tells end_playback() which playback this timer was started for, as another may have
// begun during the wait.
void playback_end_timer(base::Executor& executor, WeakView view, std::int64_t audio_ms,
                        std::uint64_t generation) {
  executor.post_after(playback_wait(audio_ms), [view = std::move(view), generation] {
    if (auto h = view.lock()) h->view().end_playback(generation);
  });
}

// The view deletes itself when closed, so the returned pointer is valid only until then.
MainWindowView* open_main_window(MainWindowDeps deps) {
  const hud::WindowOptions options = window_options(platform::is_dev_build());
  auto* view = new MainWindowView(std::move(deps));
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->setWindowTitle(QString::fromStdString(options.title.value_or("")));
  view->setMinimumSize(static_cast<int>(options.min_width), static_cast<int>(options.min_height));
  view->resize(static_cast<int>(options.width), static_cast<int>(options.height));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred in the area left free by panels and docks: with 1920 by 1040 available from the
    // origin, a 920 by 640 frame goes to (500, 200).
    QRect frame = view->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    view->move(frame.topLeft());
  }
  view->show();
  return view;
}

}  // namespace tq::main_window
