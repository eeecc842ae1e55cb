#include "main_window/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "base/log.h"
#include "i18n/i18n.h"
#include "kit/qt_painter.h"
#include "kit/scroll_area.h"
#include "kit/text_input.h"
#include "main_window/elements.h"
#include "system/platform.h"
#include "ui/ui.h"

namespace tq::main_window {
namespace {

// A scroll area whose style sheet reaches only its scroll bar. Qt gives every widget under a
// style sheet the style sheet's style, which makes each widget added to a page of hundreds of
// rows pay for polishing: the pages' content stays on the plain style.
class PageScroll : public kit::ScrollArea {
 public:
  explicit PageScroll(kit::BoxStyle style) : kit::ScrollArea(std::move(style)) { restyle(); }
  void theme_changed() override { restyle(); }

 private:
  void restyle() {
    area()->setStyleSheet(QString());
    area()->verticalScrollBar()->setStyleSheet(
        QString(
            "QScrollBar:vertical { background: %1; width: 10px; margin: 2px; }"
            "QScrollBar::handle:vertical { background: %2; border-radius: 3px;"
            " min-height: 24px; }"
            "QScrollBar::handle:vertical:hover { background: %3; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(kit::style_sheet_color(kit::theme().color("scrollbar.background")),
                 kit::style_sheet_color(kit::theme().color("scrollbar.thumb.background")),
                 kit::style_sheet_color(kit::theme().color("scrollbar.thumb.hover.background"))));
  }
};

// The History page's list scrolls by itself inside the page: it asks for no height of its own,
// so the page keeps the window's height and the list takes what is left.
class ListScroll final : public PageScroll {
 public:
  explicit ListScroll(kit::BoxStyle style) : PageScroll(std::move(style)) {}
  float height_for_width(float) const override { return 0; }
};

kit::BoxStyle frame_style() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Row;
  return s;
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

MainWindowView::MainWindowView(MainWindowDeps deps, QWidget* parent)
    : kit::View(deps.executor, frame_style(), parent),
      executor_(deps.executor),
      background_(deps.background),
      config_(std::move(deps.config)),
      history_(std::move(deps.history)),
      dictionary_(std::move(deps.dictionary)),
      auth_(std::move(deps.auth)),
      hotkeys_(std::move(deps.hotkeys)),
      tap_(std::move(deps.tap)),
      updater_(std::move(deps.updater)),
      commands_(std::move(deps.commands)),
      make_settings_view_(std::move(deps.make_settings_view)),
      handle_(std::make_shared<ViewHandle>(this)),
      dictionary_sync_(executor_, background_, config_, auth_, dictionary_,
                       [this](const dictionary::DictionarySync::Outcome& outcome) {
                         apply_dictionary_outcome(outcome);
                       }),
      usage_fetch_(executor_, background_, auth_,
                   [this](const usage::UsageSummary& summary) { apply_usage(summary); }) {
  set_id("main-window");
  set_fills_window(true);
  kit::BoxStyle content = el::column();
  main_content_ = keep(new PageScroll(content));
  main_content_->set_id("main-content");
  kit::FlexItem content_item = el::remaining();
  content_item.height = kit::Length::full();
  main_content_->set_item(content_item);
  main_content_->setParent(this);
  main_content_->hide();

  history_scroll_ = keep(new ListScroll(el::column()));
  history_scroll_->set_id("history-scroll");
  history_scroll_->set_item(kit::fill_item());
  history_scroll_->setParent(this);
  history_scroll_->hide();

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
  housekeeping();
  if (!usage_requested_) {
    usage_requested_ = true;
    usage_fetch_.start();
  }
  rows_.clear();
  history_count_ = nullptr;
  home_figures_ = nullptr;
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
  if (modal_open_) add(render_term_modal());
}

void MainWindowView::housekeeping() {
  if (clear_add_input_) {
    clear_add_input_ = false;
    add_input_->set_text("");
  }
  if (pending_add_text_) {
    add_input_->set_text(*pending_add_text_);
    pending_add_text_.reset();
  }
  if (clear_search_) {
    clear_search_ = false;
    search_input_->set_text("");
  }
  // Focus needs the inputs placed in the window, which the rest of this render does.
  if (focus_add_input_) {
    focus_add_input_ = false;
    executor_.defer([weak = weak()] {
      if (auto h = weak.lock()) h->view().add_input_->focus();
    });
  }
  if (focus_search_) {
    focus_search_ = false;
    executor_.defer([weak = weak()] {
      if (auto h = weak.lock()) h->view().search_input_->focus();
    });
  }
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
  if (settings_view_) {
    kit::FlexItem fill = kit::fill_item();
    fill.width = kit::Length::full();
    settings_view_->set_item(fill);
    panel->add(settings_view_);
  }
  kit::Box* close = el::icon_button("close-settings", "x", kit::key("muted.foreground"), 28, 15, 7,
                                    kit::Rgba::black(0.05f), [this] { close_settings(); });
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
  if (page == Page::Dictionary) reload_dictionary();
  request_rebuild();
}

void MainWindowView::show_history() {
  page_ = Page::History;
  request_rebuild();
}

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

bool MainWindowView::signed_in() const { return auth_.borrow()->email().has_value(); }

void copied_feedback_timer(base::Executor& executor, WeakView view, CopyTarget target) {
  executor.post_after(std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000),
                      [view = std::move(view), target] {
                        if (auto h = view.lock()) h->view().clear_copied(target);
                      });
}

void playback_end_timer(base::Executor& executor, WeakView view, std::int64_t audio_ms,
                        std::uint64_t generation) {
  executor.post_after(playback_wait(audio_ms), [view = std::move(view), generation] {
    if (auto h = view.lock()) h->view().end_playback(generation);
  });
}

MainWindowView* open_main_window(MainWindowDeps deps) {
  const hud::WindowOptions options = window_options(platform::is_dev_build());
  auto* view = new MainWindowView(std::move(deps));
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->setWindowTitle(QString::fromStdString(options.title.value_or("")));
  view->setMinimumSize(static_cast<int>(options.min_width), static_cast<int>(options.min_height));
  view->resize(static_cast<int>(options.width), static_cast<int>(options.height));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = view->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    view->move(frame.topLeft());
  }
  view->show();
  return view;
}

}  // namespace tq::main_window
