/*
 * Builds a main window on simulated parts and drives it by hand, with no event loop running. The
 * constructor points the environment at temporary directories and the API peer before it opens the
 * history, because the store must not see the real ones. open() then shows a view, and settle()
 * passes work between executor, background queue and rebuilds until all are quiet. Lookups go by
 * object name among visible widgets, and clicks and time steps settle before they return, so a
 * test can read the result at once. Widget pointers from before a settle may be dangling after it.
 */
#include "main_window_fixture.h"

#include <QCoreApplication>
#include <QTest>

#include <ctime>

#include "account/keychain.h"
#include "i18n/i18n.h"
#include "kit/icon.h"
#include "kit/text.h"
#include "main_window/elements.h"
#include "os/sim/processes.h"
#include "support/offscreen_app.h"

namespace tq::test {

QApplication& main_window_app() { return offscreen_app("tests_main_window"); }

int StubSettingsView::built = 0;

StubSettingsView::StubSettingsView(base::Executor& executor, QWidget* parent)
    : kit::View(executor, {}, parent) {
  // Counts constructions, not renders; the fixture's constructor sets it back to 0 for each test.
  ++built;
  set_id("stub-settings");
}

void StubSettingsView::render() {
  // Without this a second render would add another line below the first.
  clear();
  kit::TextStyle style;
  style.color = kit::key("foreground");
  auto* line = add(new kit::Text("Settings", style));
  line->set_id("stub-settings-line");
}

// The clock callback reads executor_, which is declared before auth_ and so already exists here.
MainWindowTest::MainWindowTest()
    : auth_(base::Shared<auth::AuthState>::make(
          auth::AuthState::from_config(config::Config{}, [this] { return executor_.now(); }))) {
  // Qt needs the application object before the first widget is made.
  main_window_app();
  i18n::init("en");
  env_.set("HOME", home_.home().string());
  env_.set("TMPDIR", home_.tmp().string());
  env_.set("XDG_RUNTIME_DIR", home_.runtime().string());
  env_.set("TALVO_API_URL", api_.origin());
  env_.set("TZ", "UTC");
  // The C library takes up a changed TZ when tzset() runs.
  tzset();
  os::sim::processes().set_host_tools(false);
  peers::add_dictionary_routes(api_, book_);
  set_wall_unix(1'767'225'600 + 12 * 3600);  // 2026-01-01 12:00 UTC
  // history_ is optional so that it can be opened this late, after HOME is set. Its clock callback
  // reads the wall time at each call, which add_entry() relies on.
  history_.emplace(base::Shared<history::HistoryStore>::make(
      history::HistoryStore::open([this] { return executor_.wall_now(); })));
  StubSettingsView::built = 0;
}

MainWindowTest::~MainWindowTest() {
  close_view();
  // received_ is declared after receiver_ and so destroyed first; dropping the receiver here keeps
  // its callback from outliving the vector it fills.
  receiver_.reset();
  tzset();
}

main_window::MainWindowDeps MainWindowTest::deps(std::optional<CommandSender> sender) {
  // The factory captures the executor member through this reference, so it stays usable after
  // deps() returns.
  base::Executor& executor = executor_;
  return main_window::MainWindowDeps{executor_,
                                     background_,
                                     config_,
                                     *history_,
                                     dictionary_,
                                     auth_,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     std::move(sender),
                                     [&executor](QWidget* parent) -> kit::View* {
                                       return new StubSettingsView(executor, parent);
                                     }};
}

// Overwrites view_ without deleting the old view, so close_view() has to come first when one is
// open.
void MainWindowTest::show_view(main_window::MainWindowView* view) {
  view_ = view;
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  view_->resize(920, 640);
  view_->show();
}

main_window::MainWindowView& MainWindowTest::open(bool with_commands) {
  if (with_commands) {
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    receiver_.emplace(std::move(receiver));
    // Subscribed before the view exists, so that commands from its first render are caught too.
    // received_ is not cleared between views.
    receiver_->subscribe(executor_, [this](AppCommand c) { received_.push_back(c); });
  }
  show_view(new main_window::MainWindowView(deps(sender_)));
  settle();
  return *view_;
}

main_window::MainWindowView& MainWindowTest::open_pending() {
  show_view(new main_window::MainWindowView(deps(sender_)));
  // background_ is not run here, which keeps the requests waiting. The second pass takes up what
  // the rebuild posted.
  executor_.run_until_idle();
  view_->flush_rebuild();
  executor_.run_until_idle();
  return *view_;
}

void MainWindowTest::close_view() {
  // Deleting null does nothing, so a test may close the view itself before the destructor does.
  delete view_;
  view_ = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MainWindowTest::settle() {
  // Each kind of work can start another. A request that posts a result and causes a rebuild keeps
  // round one going; round two finds nothing and stops. The limit of 20 ends work that keeps
  // renewing itself.
  for (int i = 0; i < 20; ++i) {
    executor_.run_until_idle();
    const bool ran = background_.run_all() > 0;
    executor_.run_until_idle();
    if (view_) view_->flush_rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ran && executor_.idle() && (!view_ || !view_->rebuild_pending())) break;
  }
  if (view_) view_->layout_now();
}

void MainWindowTest::advance_ms(long long ms) {
  executor_.advance(std::chrono::milliseconds(ms));
  settle();
}

QWidget* MainWindowTest::find(std::string_view id) const {
  if (!view_) return nullptr;
  const QString name = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  for (QWidget* w : view_->findChildren<QWidget*>(name)) {
    // Several widgets may share a name, for instance on hidden pages; the first visible one
    // counts.
    if (w->isVisibleTo(view_)) return w;
  }
  return nullptr;
}

bool MainWindowTest::click(std::string_view id) {
  QWidget* w = find(id);
  if (!w) return false;
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  settle();
  return true;
}

bool MainWindowTest::press_at(std::string_view id, int x, int y) {
  QWidget* w = find(id);
  if (!w) return false;
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x, y));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x, y));
  settle();
  return true;
}

std::string MainWindowTest::text_of(std::string_view id) const {
  QWidget* w = find(id);
  if (auto* t = dynamic_cast<kit::Text*>(w)) return t->text();
  if (auto* line = dynamic_cast<main_window::el::RowLine*>(w)) return line->text();
  // Tells a missing element from one whose text is empty. The casts above give null for a null
  // widget, so this check can follow them.
  if (!w) return "<missing>";
  std::string out;
  // The kit's widgets have no meta-object of their own: find them by their C++ type.
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (!c->isVisibleTo(view_)) continue;
    std::string piece;
    if (auto* t = dynamic_cast<kit::Text*>(c)) {
      piece = t->text();
    } else if (auto* line = dynamic_cast<main_window::el::RowLine*>(c)) {
      // Inside a container a row gives its time as well; asked for directly, above, it gives its
      // text alone.
      piece = line->time() + " " + line->text();
    } else {
      continue;
    }
    if (!out.empty()) out += " ";
    out += piece;
  }
  return out;
}

std::string MainWindowTest::icon_of(std::string_view id) const {
  QWidget* w = find(id);
  if (!w) return "<missing>";
  if (auto* icon = dynamic_cast<kit::Icon*>(w)) return icon->path();
  if (auto* button = dynamic_cast<main_window::el::IconButton*>(w)) return button->icon_path();
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (auto* icon = dynamic_cast<kit::Icon*>(c)) return icon->path();
  }
  return "<no icon>";
}

void MainWindowTest::sign_in(bool with_token) {
  auto auth = auth_.borrow_mut();
  auth->sign_in(with_token ? "token-1" : "", with_token ? 3600 : 0, "user@example.com");
  // Leaves an account that is signed in but has no usable access token.
  if (!with_token) auth->invalidate_access();
}

std::int64_t MainWindowTest::add_entry(std::int64_t unix_seconds, history::NewEntry entry) {
  const base::WallTime saved = executor_.wall_now();
  // The row's creation time comes from the store's clock, so the wall time is moved for the insert
  // and then put back. A failed insert returns -1.
  executor_.set_wall_now(base::WallTime(std::chrono::seconds(unix_seconds)));
  const auto id = history_->borrow_mut()->insert(entry);
  executor_.set_wall_now(saved);
  return id.value_or(-1);
}

history::NewEntry MainWindowTest::ok_entry(std::string text, std::int64_t audio_ms) const {
  history::NewEntry e;
  e.kind = history::EntryKind::Dictation;
  e.status = history::EntryStatus::Ok;
  // Counts bytes, so "é" gives 2, and has to be read before the text is moved away below.
  e.char_count = static_cast<std::int64_t>(text.size());
  e.cleaned_text = std::move(text);
  e.lang = "en";
  e.audio_ms = audio_ms;
  return e;
}

std::vector<AppCommand> MainWindowTest::sent_commands() {
  // Commands arrive through the executor, so those still under way are delivered first.
  settle();
  return received_;
}

void MainWindowTest::set_wall_unix(std::int64_t unix_seconds) {
  executor_.set_wall_now(base::WallTime(std::chrono::seconds(unix_seconds)));
}

}  // namespace tq::test
