// The main window: each page (Home, History, Dictionary) empty and full, and the settings panel
// and the term dialog over it. Built from a history and dictionary in a private temporary home;
// no request leaves the process (background work is dropped, the usage is set by hand).

#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "account/auth.h"
#include "account/updater.h"
#include "app/assets.h"
#include "app/theme.h"
#include "base/background.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/config.h"
#include "gallery.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "main_window/main_window.h"
#include "session/history.h"
#include "settings/settings_view.h"

namespace tq::gallery {
namespace {

using main_window::MainWindowView;

// Drops every task: the samples show what a page looks like, not what a server answers.
class NoBackground final : public base::Background {
 public:
  void run(base::Task) override {}
};

// The samples' own home, so no history or setting of the person running the gallery is touched.
void use_private_home() {
  static const bool done = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-gallery-XXXXXX").string();
    if (mkdtemp(pattern.data())) setenv("HOME", pattern.c_str(), 1);
    kit::set_asset_source(std::make_shared<const assets::Assets>());
    theme::load_all_themes(kit::theme());
    return true;
  }();
  (void)done;
}

// The samples' moment, a weekday morning: the history's rows, their time column and day labels
// are the same on every run, so the images of two runs compare pixel for pixel.
constexpr std::int64_t kSampleNowUnix = 1'773'829'800;  // 2026-03-18 10:30 UTC

// The gallery's executor with its wall clock standing still at the samples' moment.
class SampleClock final : public base::Executor {
 public:
  explicit SampleClock(base::Executor& inner) : inner_(inner) {}
  void post(base::Task task) override { inner_.post(std::move(task)); }
  base::TimerId post_after(base::Duration delay, base::Task task) override {
    return inner_.post_after(delay, std::move(task));
  }
  void cancel(base::TimerId id) override { inner_.cancel(id); }
  void defer(base::Task task) override { inner_.defer(std::move(task)); }
  base::TimePoint now() const override { return inner_.now(); }
  base::WallTime wall_now() const override {
    return base::WallTime(std::chrono::seconds(kSampleNowUnix));
  }
  bool on_executor_thread() const override { return inner_.on_executor_thread(); }

 private:
  base::Executor& inner_;
};

struct Fixture {
  explicit Fixture(base::Executor& executor) : clock(executor) {}
  SampleClock clock;
  NoBackground background;
  // The history's clock: rows are dated by it while the sample writes them.
  std::int64_t clock_unix = 0;
  base::Shared<config::Config> config = base::Shared<config::Config>::make();
  base::Shared<auth::AuthState> auth =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  base::Shared<dictionary::DictionaryStore> dictionary =
      base::Shared<dictionary::DictionaryStore>::make();
  std::optional<base::Shared<history::HistoryStore>> history;
  std::shared_ptr<updater::Updater> updater;
};

// The fixture lives as long as the sample's widget.
class SampleWindow final : public QWidget {
 public:
  explicit SampleWindow(std::unique_ptr<Fixture> fixture) : fixture_(std::move(fixture)) {
    // The view fills the window at every size, as in the program's windows.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  void hold(QWidget* view) { static_cast<QVBoxLayout*>(layout())->addWidget(view); }
  ~SampleWindow() override {
    // The view goes before the records it borrows.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  }
  Fixture& fixture() { return *fixture_; }

 private:
  std::unique_ptr<Fixture> fixture_;
};

// Rows of the last days in every kind and status, oldest first.
void fill_history(Fixture& f, const SampleContext& ctx) {
  struct Row {
    std::int64_t ago;
    history::EntryKind kind;
    history::EntryStatus status;
    const char* en;
    const char* zh;
    std::optional<std::string> source;
  };
  using K = history::EntryKind;
  using S = history::EntryStatus;
  const Row rows[] = {
      {4 * 86400, K::Dictation, S::Ok, "Booked the flight for the conference in March.",
       "三月开会的机票已经订好了。", "Mail"},
      {2 * 86400, K::Translate, S::Ok, "The deadline moves to Friday.", "截止日期改到周五。",
       "Slack"},
      {86400 + 600, K::Dictation, S::Ok, "Pick up the parcel before six.", "六点前去取快递。",
       "Notes"},
      {86400, K::Correction, S::Error, "", "", "Pages"},
      {3600, K::Dictation, S::Empty, "", "", std::nullopt},
      {1800, K::Dictation, S::Cancelled, "", "", "Safari"},
      {900, K::Correction, S::Ok,
       "Please send the revised draft to the whole team by tomorrow morning, with the figures "
       "of the second quarter included.",
       "请在明天上午之前把修改后的草稿发给整个团队，并附上第二季度的数据。", "Mail"},
      {120, K::Dictation, S::Ok, "Let's meet at the café on the corner at ten.",
       "我们十点在街角的咖啡馆见。", "Messages"},
  };
  const std::int64_t now = f.clock_unix;
  auto store = f.history->borrow_mut();
  for (const Row& r : rows) {
    history::NewEntry e;
    e.kind = r.kind;
    e.status = r.status;
    e.cleaned_text = ctx.text(r.en, r.zh);
    // Figures of a few weeks of use, so the statistics show minutes and saved time.
    e.char_count = 640;
    e.lang = ctx.chinese() ? "zh" : "en";
    e.source_app = r.source;
    e.audio_ms = 84'000;
    if (r.kind == K::Correction) e.original_text = "draft";
    f.clock_unix = now - r.ago;
    const auto id = store->insert(e);
    if (id && r.status != S::Empty)
      store->set_audio_path(*id, "/tmp/tq-gallery-" + std::to_string(*id) + ".wav");
  }
  f.clock_unix = now;
}

// A window holding a main window view at the gallery's size, with the history's rows spread
// over the last days and the fixture's records.
QWidget* build(const SampleContext& ctx, bool full, main_window::Page page,
               const std::function<void(MainWindowView&, Fixture&)>& after = {}) {
  use_private_home();
  i18n::init(ctx.locale);
  use_program_theme();
  auto fixture = std::make_unique<Fixture>(ctx.executor);
  Fixture& f = *fixture;
  // Each sample its own database: rows are dated by a clock the sample sets while it writes.
  static int serial = 0;
  const std::filesystem::path home =
      std::filesystem::path(std::getenv("HOME")) / ("sample-" + std::to_string(++serial));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  f.clock_unix = kSampleNowUnix;
  f.history.emplace(base::Shared<history::HistoryStore>::make(history::HistoryStore::open(
      [&f] { return base::WallTime(std::chrono::seconds(f.clock_unix)); })));
  if (full) {
    f.auth.borrow_mut()->sign_in("gallery-token", 3600, "lin.wei@example.com");
    fill_history(f, ctx);
    f.dictionary.borrow_mut()->entries = {
        {"Talvo Quorl", dictionary::TermSource::Manual},
        {"Kubernetes", dictionary::TermSource::Auto},
        {ctx.text("Lin Wei", "林薇"), dictionary::TermSource::Manual},
        {"PostgreSQL", dictionary::TermSource::Auto},
        {ctx.text("Zhongguancun", "中关村"), dictionary::TermSource::Auto},
        {"OKR", dictionary::TermSource::Manual},
        {ctx.text("Quarterly review", "季度复盘"), dictionary::TermSource::Manual},
        {"TypeScript", dictionary::TermSource::Auto},
        {"Figma", dictionary::TermSource::Manual},
    };
  }
  // The windows draw the capsule preview in the appearance the gallery shows.
  f.config.borrow_mut()->appearance_mode = ctx.appearance == kit::Appearance::Dark
                                               ? config::AppearanceMode::Dark
                                               : config::AppearanceMode::Light;
  // The settings panel names the language the sample is drawn in.
  f.config.borrow_mut()->ui_language = ctx.locale;
  f.updater = updater::Updater::create(ctx.executor);
  auto* window = new SampleWindow(std::move(fixture));
  base::Executor& executor = ctx.executor;
  // The settings panel holds the settings view the program embeds there.
  settings::SettingsHooks hooks;
  hooks.refresh_all_windows = [] {};
  auto make_settings = [&executor, &f, hooks](QWidget* parent) -> kit::View* {
    return new settings::SettingsView(executor, f.config, f.auth, nullptr, f.updater, hooks,
                                      parent);
  };
  main_window::MainWindowDeps deps{f.clock,      f.background, f.config,     *f.history,
                                   f.dictionary, f.auth,       nullptr,      nullptr,
                                   nullptr,      std::nullopt, make_settings};
  auto* view = new MainWindowView(std::move(deps), window);
  window->hold(view);
  if (full) {
    view->apply_usage(usage::UsageSummary{10000, 7420, 128, false});
  }
  switch (page) {
    case main_window::Page::Home:
      break;
    case main_window::Page::History:
      view->show_history();
      break;
    case main_window::Page::Dictionary:
      view->navigate(main_window::Page::Dictionary);
      break;
  }
  if (after) after(*view, f);
  view->flush_rebuild();
  return window;
}

Sample page_sample(std::string name, bool full, main_window::Page page,
                   std::function<void(MainWindowView&, Fixture&)> after = {}) {
  Sample s{std::move(name), 920, 640,
           [full, page, after](const SampleContext& ctx) { return build(ctx, full, page, after); }};
  s.min_width = 720;
  s.min_height = 520;
  // Every page shows the dictation key in the sidebar.
  s.linux_words = true;
  return s;
}

[[maybe_unused]] const bool kSamples = [] {
  using main_window::Page;
  add_sample(page_sample("main-home-empty", false, Page::Home));
  add_sample(page_sample("main-home-full", true, Page::Home));
  // With hold-to-talk on, the hint says to hold the key.
  add_sample(page_sample("main-home-hold", true, Page::Home, [](MainWindowView& v, Fixture& f) {
    f.config.borrow_mut()->hold_to_talk = true;
    v.request_rebuild();
  }));
  add_sample(page_sample("main-history-empty", false, Page::History));
  add_sample(page_sample("main-history-full", true, Page::History));
  add_sample(page_sample("main-dictionary-empty", false, Page::Dictionary));
  add_sample(page_sample("main-dictionary-full", true, Page::Dictionary,
                         [](MainWindowView& v, Fixture&) { v.toggle_search(); }));
  // Signed out while the store still holds terms: the Manual filter and the sign-in banner.
  add_sample(page_sample("main-dictionary-error", true, Page::Dictionary,
                         [](MainWindowView& v, Fixture& f) {
                           f.auth.borrow_mut()->clear();
                           v.set_dictionary_filter(main_window::DictFilter::Manual);
                           v.delete_term("Figma");
                         }));
  // The hovered row shows its source: the row of the long text, which ends before the badge.
  add_sample(
      page_sample("main-history-hover", true, Page::History, [](MainWindowView& v, Fixture& f) {
        const auto rows = f.history->borrow_mut()->query_entries(history::EntryQuery::Newest, 2);
        if (rows.size() == 2) v.set_hovered_entry(rows[1].id, true);
      }));
  add_sample(page_sample("main-settings-panel", true, Page::Home,
                         [](MainWindowView& v, Fixture&) { v.open_settings(); }));
  add_sample(page_sample("main-term-dialog", true, Page::Dictionary,
                         [](MainWindowView& v, Fixture&) { v.open_edit_term("Kubernetes"); }));
  // A term that could not be saved (here: signed out) brings the dialog back with it.
  add_sample(page_sample("main-term-dialog-failed", true, Page::Dictionary,
                         [](MainWindowView& v, Fixture& f) {
                           f.auth.borrow_mut()->clear();
                           v.open_new_term();
                           v.add_input()->set_text("Kubernetes Operator");
                           v.submit_term();
                         }));
  return true;
}();

}  // namespace
}  // namespace tq::gallery
