// The settings view on the offscreen platform with the simulated desktop: a real key tap, a
// real settings file in a temporary home, the HTTP peer for the sign-in and the scripted update
// framework for the update row. Time is virtual.

#include "settings/settings_view.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/main_thread.h"
#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "kit/switch.h"
#include "kit/text.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/desktop.h"
#include "os/sim/keyboard.h"
#include "os/sim/keychain.h"
#include "os/sim/privacy.h"
#include "os/sim/status_bar.h"
#include "os/sim/update_framework.h"
#include "os/sim/world.h"
#include "os/update_framework.h"
#include "peers/api_peer.h"
#include "settings/settings_fixture.h"
#include "settings/settings_world.h"
#include "support/eventually.h"
#include "support/linux_words.h"
#include "support/mac_keys.h"
#include "support/manual_executor.h"
#include "support/manual_tap_clock.h"
#include "support/temp_home.h"
#include "system/menu_bar.h"
#include "system/platform.h"

namespace tq::settings {
namespace {

using namespace test::mac_key;

using namespace std::chrono_literals;
using platform::TapStatus;

using test_support::settings_app;

// Opens real settings views and works them by clicking widgets and confirming selects, or by
// calling the view directly, then looks for the effect in the shown texts, the record, the
// settings file, the hook log, the tap's commands and the simulated system. A view rebuilds its
// content later rather than inside the change, so steps are followed by settle(), and widgets
// found earlier have to be looked up again. The tap runs on its own thread, so recording tests
// wait for its mode. Tests with two views separate what views share through the record from what
// belongs to one view.
config::KeySet keys(std::vector<std::uint16_t> codes) {
  return config::KeySet::from_codes(std::move(codes));
}

using test::eventually;

using test::ManualTapClock;

// A left press and release in the middle of the widget, sent to it directly (a row scrolled
// out of sight is clicked all the same).
void click(QWidget* w) {
  // An ASSERT here leaves click() but not the calling test: a missing widget is reported as a
  // failure and the test goes on.
  ASSERT_NE(w, nullptr);
  const QPointF mid(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(mid);
  // The press names the left button as held and the release names none, as a real click does.
  // sendEvent() delivers at once, so the widget's handlers have run when click() returns.
  QMouseEvent press(QEvent::MouseButtonPress, mid, global, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, mid, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &release);
}

// A single list, so that the order between the different hooks can be compared too.
struct HookLog {
  std::vector<std::string> calls;
};

// Holds the views, the updater and the hook log. Every view opened here gets the same record,
// account, tap and updater, so two views differ just in what they keep for themselves, such as the
// tab or a recording.
class SettingsViewTest : public test_support::SettingsWorldTest {
 protected:
  // Qt needs the application object before the first widget is made, so it comes ahead of
  // everything else.
  void SetUp() override {
    settings_app();
    SettingsWorldTest::SetUp();
  }

  // The views go first: their hooks point into this fixture, and they work with the record and the
  // tap of the base class. The updater is let go last, when no view holds it any more.
  void TearDown() override {
    views_.clear();
    SettingsWorldTest::TearDown();
    updater_.reset();
  }

  // The menu and relabel hooks note the locale at the moment of the call, which shows that the
  // language was switched before they ran. The language and refresh hooks are left unset, so the
  // view has to manage without them.
  SettingsHooks hooks() {
    SettingsHooks h;
    h.apply_theme = [this](const std::string& id, config::AppearanceMode mode) {
      hooks_.calls.push_back("theme " + id + " " + config::label(mode));
    };
    h.rebuild_menus = [this] {
      hooks_.calls.push_back("menus " + std::string(i18n::current_locale()));
    };
    h.relabel_windows = [this] {
      hooks_.calls.push_back("relabel " + std::string(i18n::current_locale()));
    };
    h.restart_app = [this] { hooks_.calls.push_back("restart"); };
    return h;
  }

  // The views are held by pointer, so a returned reference stays valid when another view is
  // opened. It dangles once views_ is cleared or that view is erased.
  SettingsView& open() {
    views_.push_back(
        std::make_unique<SettingsView>(exec_, config_, auth_, tap_, updater_, hooks()));
    SettingsView& v = *views_.back();
    v.resize(660, 480);
    v.show();
    settle();
    return v;
  }

  // The executor runs first because its tasks can ask for a rebuild, which the flush then carries
  // out in every open view. What a flush itself queues waits for the next call.
  void settle() {
    exec_.run_until_idle();
    for (auto& v : views_) v->flush_rebuild();
  }

  // The program as a production build in /Applications with its update framework, and the
  // updater made for it.
  void install_production_bundle() {
    // The directory, the identifier and the path have to be in place before the updater is created
    // at the end. Call this before open(), which hands the view the updater of that moment.
    auto& framework = os::sim::update_framework();
    const auto bundle = home_.root() / "Applications" / "Talvo Quorl.app";
    std::filesystem::create_directories(os::update_framework_path(bundle));
    framework.set_main_bundle_identifier(std::string(updater::production_bundle_identifier()));
    framework.set_application_path(bundle);
    updater_ = updater::Updater::create(exec_);
  }

  // The kit's widgets carry no meta-object of their own, so they are told apart by their C++
  // type.
  template <class W = QWidget>
  W* find(SettingsView& v, const char* id) {
    // isVisibleTo() passes over widgets that are hidden within the view but accepts those scrolled
    // out of sight. A null result is how the tests say that something is not on show.
    for (QWidget* w : v.findChildren<QWidget*>(id)) {
      if (!w->isVisibleTo(&v)) continue;
      if (auto* typed = dynamic_cast<W*>(w)) return typed;
    }
    return nullptr;
  }

  // Every text on show in the view, in tree order.
  std::vector<std::string> texts(QWidget& root) {
    std::vector<std::string> out;
    for (QWidget* w : root.findChildren<QWidget*>()) {
      auto* t = dynamic_cast<kit::Text*>(w);
      if (t && t->isVisibleTo(&root)) out.push_back(t->text());
    }
    return out;
  }
  // Compares whole texts, so "Granted" does not match "Not granted". Tests that look for a part of
  // a text search texts() themselves.
  bool shows(QWidget& root, const std::string& text) {
    for (const auto& t : texts(root)) {
      if (t == text) return true;
    }
    return false;
  }

  // The click rebuilds the view, so pointers to the content of the previous tab should not be used
  // after this.
  void go_to(SettingsView& v, const char* tab) {
    click(find(v, tab));
    settle();
  }

  // Stays null unless a test sets it, so views also have to open without an updater.
  std::shared_ptr<updater::Updater> updater_;
  HookLog hooks_;
  std::vector<std::unique_ptr<SettingsView>> views_;
};

// --- Window, frame and tabs ------------------------------------------------------------------

TEST_F(SettingsViewTest, TheWindowIsANormal660By480WindowWithATranslatedTitle) {
  hud::WindowOptions o = window_options();
  EXPECT_EQ(o.kind, hud::WindowKind::Settings);
  EXPECT_EQ(o.width, 660);
  EXPECT_EQ(o.height, 480);
  EXPECT_EQ(o.min_width, 660);
  EXPECT_EQ(o.min_height, 480);
  EXPECT_EQ(o.title, "Talvo Quorl Settings");
  EXPECT_TRUE(o.focus && o.show && o.movable && o.resizable && o.minimizable);
  // The title is built on each call, so a switch of language shows in the next window_options().
  // The second check rules out a lookup that merely falls back to English.
  i18n::init("zh-Hans");
  EXPECT_EQ(window_options().title, i18n::text("settings.window_title"));
  EXPECT_NE(window_options().title, "Talvo Quorl Settings");
}

TEST_F(SettingsViewTest, TwoViewsKeepTheirOwnTabAndTheActiveButtonStandsOut) {
  SettingsView& a = open();
  SettingsView& b = open();
  EXPECT_EQ(a.tab(), SettingsTab::General);
  go_to(a, "tab-account");
  EXPECT_EQ(a.tab(), SettingsTab::Account);
  EXPECT_EQ(b.tab(), SettingsTab::General) << "the other view keeps its tab";

  // Looked up after the tab change, since the click made the tab buttons anew.
  auto* active = find<kit::Box>(a, "tab-account");
  auto* inactive = find<kit::Box>(a, "tab-general");
  EXPECT_EQ(active->style().background.key, "secondary.background");
  EXPECT_EQ(active->style().border.key, "border");
  EXPECT_EQ(active->shadows().size(), 2u);
  EXPECT_FALSE(inactive->style().background.is_set());
  EXPECT_TRUE(inactive->shadows().empty());
  EXPECT_FLOAT_EQ(inactive->style().hover_background.resolve().a, 0.045f);
  // Compared by its resolved alpha: the inactive button may have a border colour as long as it
  // cannot be seen.
  EXPECT_EQ(inactive->style().border.resolve().a, 0);

  // The body scrolls alone; the header and the sidebar stay.
  ASSERT_NE(find<kit::ScrollArea>(a, "settings-body"), nullptr);
  EXPECT_TRUE(shows(a, "Settings"));
}

// Each tab opens where the person left it: Recording never opens at General's offset with its
// shortcuts scrolled out of sight, and General comes back where it was.
TEST_F(SettingsViewTest, EachTabKeepsItsOwnScrollOffset) {
  SettingsView& v = open();
  // At a height of 300 General no longer fits. Without that its largest offset would be 0 and
  // could not be told apart from the offset of a fresh tab.
  v.resize(660, 300);
  settle();
  // This pointer is used across all the tab changes below: the scroll area itself stays while the
  // content in it changes, so an offset could leak from one tab to the next.
  auto* body = find<kit::ScrollArea>(v, "settings-body");
  ASSERT_NE(body, nullptr);
  ASSERT_GT(body->max_scroll_y(), 0) << "General is longer than the window";
  body->set_scroll_y(body->max_scroll_y());
  const int general = body->scroll_y();
  ASSERT_GT(general, 0);
  go_to(v, "tab-recording");
  EXPECT_EQ(body->scroll_y(), 0) << "Recording opened at General's offset";
  go_to(v, "tab-about");
  EXPECT_EQ(body->scroll_y(), 0);
  go_to(v, "tab-general");
  EXPECT_EQ(body->scroll_y(), general);
  // Reaches About without a click on its tab button; this way in has to bring back that tab's own
  // offset as well.
  v.show_about_tab();
  settle();
  EXPECT_EQ(body->scroll_y(), 0);
}

// The hover highlight is where the pointer is: a click that rebuilds the tab bar under a still
// pointer leaves it on the button under the pointer, on no other (the bar is made anew, its last
// button first shown where the first one ends up).
TEST_F(SettingsViewTest, TheHoverHighlightStaysWithThePointerAcrossATabClick) {
  // Puts the pointer far from the window, so no button is highlighted before the first move.
  QCursor::setPos(2000, 2000);
  SettingsView& v = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
  const struct {
    const char* id;
    SettingsTab tab;
  } tabs[] = {{"tab-general", SettingsTab::General},
              {"tab-recording", SettingsTab::Recording},
              {"tab-account", SettingsTab::Account},
              {"tab-about", SettingsTab::About}};
  // Gathers all the highlighted buttons instead of stopping at the first, so a second highlight
  // left behind would fail the comparison.
  const auto hovered = [&] {
    std::vector<std::string> out;
    for (const auto& t : tabs) {
      if (auto* b = find<kit::Box>(v, t.id); b && b->hovered()) out.emplace_back(t.id);
    }
    return out;
  };
  // General is open at the start, and each step goes to another tab, so every click really
  // rebuilds the bar. The order moves both right and left and ends on the last button.
  for (const int i : {1, 2, 0, 3}) {
    SCOPED_TRACE(tabs[i].id);
    QWidget* button = find(v, tabs[i].id);
    ASSERT_NE(button, nullptr);
    // Moves the pointer first and clicks the same spot. `button` is not used after settle(),
    // because the click replaces the whole bar.
    QTest::mouseMove(&v, button->mapTo(&v, button->rect().center()));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
    // The layout of the new bar, as the event loop's next turn runs it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(v.tab(), tabs[i].tab);
    EXPECT_EQ(hovered(), (std::vector<std::string>{tabs[i].id}));
  }
}

TEST_F(SettingsViewTest, TheControllerSwitchesToAboutThroughAPortThatExpiresWithTheView) {
  SettingsView& v = open();
  go_to(v, "tab-recording");
  // Held weakly, as a controller would hold it: the view owns the port. lock() below makes a
  // strong pointer that lives just to the end of its statement, so it does not keep the port alive
  // past the view.
  std::weak_ptr<hud::SettingsPort> port = v.port();
  ASSERT_FALSE(port.expired());
  port.lock()->show_about_tab();
  settle();
  EXPECT_EQ(v.tab(), SettingsTab::About);
  EXPECT_TRUE(shows(v, "Version"));
  EXPECT_TRUE(shows(v, std::string(updater::running_version())));
  views_.clear();
  EXPECT_TRUE(port.expired());
}

// --- Permission poll -------------------------------------------------------------------------

TEST_F(SettingsViewTest, ThePollRedrawsWithinAboutSixHundredMillisecondsOnlyOnAChange) {
  os::sim::world().set_accessibility_trusted(false);
  os::sim::privacy().set_microphone_status(0);
  SettingsView& v = open();
  // Counts exact matches, so the chips that say "Not granted" are left out and the number is that
  // of the permissions granted.
  auto chip_text = [&] {
    std::vector<std::string> t = texts(v);
    return std::count(t.begin(), t.end(), "Granted");
  };
  EXPECT_EQ(chip_text(), 1) << "Input Monitoring only";
  // Comparing texts would miss a redraw that draws the same thing again; the count of rebuilds
  // does not.
  const int before = v.rebuild_count();
  exec_.advance(600ms);
  settle();
  EXPECT_EQ(v.rebuild_count(), before) << "nothing changed, nothing redrawn";

  os::sim::world().set_accessibility_trusted(true);
  // The change is made right after a poll, so the next one is 600 ms away: still the old chip at
  // 599, the new one a millisecond later.
  exec_.advance(599ms);
  settle();
  EXPECT_EQ(chip_text(), 1);
  exec_.advance(1ms);
  settle();
  EXPECT_EQ(chip_text(), 2) << "the Accessibility chip turned green without a click";

  os::sim::privacy().set_microphone_status(3);
  exec_.advance(600ms);
  settle();
  EXPECT_EQ(chip_text(), 3);

  // Ten seconds are many poll periods. An idle executor shows that closing the view left no timer
  // running.
  views_.clear();
  exec_.advance(10s);
  EXPECT_TRUE(exec_.idle()) << "the poll ended with the view";
}

// --- Selects ---------------------------------------------------------------------------------

TEST_F(SettingsViewTest, StoredValuesPickTheShownItems) {
  {
    // The block ends the mutable borrow before the view is opened and reads the same record.
    auto c = config_.borrow_mut();
    c->theme = "Gruvbox";
    // Case is ignored for the theme but not for the language, so "Gruvbox" finds its item while
    // "EN" matches none and the first language is shown. The unknown target shows English, and the
    // unknown clean-up style shows the AI polish.
    c->ui_language = "EN";
    c->translation_target_lang = "xx";
    c->cleanup_style = "fast";
    c->appearance_mode = config::AppearanceMode::Dark;
  }
  SettingsView& v = open();
  EXPECT_EQ(find<kit::Select>(v, "theme-select")->selected_text(), "Gruvbox");
  EXPECT_EQ(find<kit::Select>(v, "language-select")->selected_text(), "简体中文");
  EXPECT_EQ(find<kit::Select>(v, "appearance-select")->selected_text(), "Dark");
  go_to(v, "tab-recording");
  EXPECT_EQ(find<kit::Select>(v, "translation-select")->selected_text(), "English");
  EXPECT_EQ(find<kit::Select>(v, "cleanup-select")->selected_text(), "AI polish (accurate)");
  EXPECT_EQ(config_.borrow()->translation_target_lang, "xx") << "shown, not written";
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "settings.json"));
}

TEST_F(SettingsViewTest, EachSelectWritesTheSettingsFileAndTellsTheProgram) {
  SettingsView& v = open();
  // The cases share one view and one record and run in order, so the appearance case expects the
  // gruvbox of the case before it. An index is the item's position in its select, for example 5
  // for gruvbox. An empty hook list means that the change is stored without telling the program.
  struct Case {
    const char* tab;
    const char* select;
    std::size_t index;
    std::function<bool(const config::Config&)> stored;
    std::vector<std::string> hooks;
  } cases[] = {
      {"tab-general",
       "theme-select",
       5,
       [](const config::Config& c) { return c.theme == "gruvbox"; },
       {"theme gruvbox Automatic"}},
      {"tab-general",
       "appearance-select",
       1,
       [](const config::Config& c) { return c.appearance_mode == config::AppearanceMode::Dark; },
       {"theme gruvbox Dark"}},
      {"tab-recording",
       "translation-select",
       2,
       [](const config::Config& c) { return c.translation_target_lang == "ja"; },
       {}},
      {"tab-recording",
       "cleanup-select",
       0,
       [](const config::Config& c) { return c.cleanup_style == "asr"; },
       {}},
      {"tab-general",
       "language-select",
       3,
       [](const config::Config& c) { return c.ui_language == "ja"; },
       {"menus ja", "relabel ja"}},
  };
  for (const Case& c : cases) {
    hooks_.calls.clear();
    go_to(v, c.tab);
    // Looked up for each case, after the tab change, because the selects are built with the tab's
    // content.
    auto* select = find<kit::Select>(v, c.select);
    ASSERT_NE(select, nullptr) << c.select;
    select->confirm(c.index);
    settle();
    EXPECT_TRUE(c.stored(*config_.borrow())) << c.select;
    EXPECT_TRUE(c.stored(config::Config::load())) << c.select << ": saved to the file";
    EXPECT_EQ(hooks_.calls, c.hooks) << c.select;
  }
  // The hooks here just write to the log, so the switch of the locale itself is the work of the
  // settings and not of a hook.
  EXPECT_EQ(i18n::current_locale(), "ja");
}

TEST_F(SettingsViewTest, AConfirmedTextThatMatchesNothingChangesNothing) {
  SettingsView& v = open();
  // A full copy, not a reference into the record, so the comparison below covers every field that
  // equality looks at.
  const config::Config before = *config_.borrow();
  v.choose_theme(std::nullopt);
  v.choose_theme("Nord");
  v.choose_appearance("Dunkel");
  // These are near misses or words of another language. A confirmed text has to equal a label of
  // the current language; it is not guessed at or replaced by the first item.
  v.choose_language("English (UK)");
  v.choose_translation_target("Klingon");
  v.choose_cleanup_style("");
  EXPECT_EQ(*config_.borrow(), before);
  EXPECT_TRUE(hooks_.calls.empty());
  // An unchanged record could still have been written out again. The absent file shows that no
  // save was made either.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "settings.json"));
}

TEST_F(SettingsViewTest, ALanguageChangeRelabelsMenusAndEveryWindowAndTheTranslatedSelects) {
  // The status item has to exist before the language changes, since its renaming is part of what
  // is tested.
  platform::install_menu_bar(commands_, "R⌘", "R⌘R⌥", "R⌥", std::nullopt);
  // Reads the newest status item on each call, so the title is that of the moment even when the
  // menu has been built again.
  auto menu_title = [] { return os::sim::status_bar().items().back().menu.at(0).title; };
  EXPECT_EQ(menu_title(), i18n::text("menubar.open_talvo_quorl"));
  SettingsView& a = open();
  SettingsView& b = open();
  go_to(b, "tab-recording");
  // `b` makes a choice of its own before `a` changes the language, so the test can tell whether
  // the rebuild keeps it.
  find<kit::Select>(b, "cleanup-select")->confirm(0);
  settle();

  find<kit::Select>(a, "language-select")->confirm(0);  // 简体中文
  settle();
  EXPECT_EQ(i18n::current_locale(), "zh-Hans");
  // One pair of calls although two views are open, and none from the clean-up choice made before.
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"menus zh-Hans", "relabel zh-Hans"}));
  // The hooks do not touch the menu, so the new title comes from the language change itself. The
  // check against the English title makes sure that it was really translated.
  EXPECT_EQ(menu_title(), i18n::text("menubar.open_talvo_quorl"));
  EXPECT_NE(menu_title(), "Open Talvo Quorl");
  const std::string general = i18n::text("settings.tab_general");
  EXPECT_NE(general, "General");
  EXPECT_TRUE(shows(a, general));
  EXPECT_TRUE(shows(b, general)) << "the other view is redrawn in the new language too";

  // Both views list the new labels and keep their own choices.
  auto* a_cleanup = find<kit::Select>(a, "appearance-select");
  EXPECT_EQ(a_cleanup->items(),
            (std::vector<std::string>{i18n::text("appearance.auto"), i18n::text("appearance.dark"),
                                      i18n::text("appearance.light")}));
  auto* b_cleanup = find<kit::Select>(b, "cleanup-select");
  // The choice is kept as a position and not as a text: item 0 is still selected and now carries
  // its label in the new language.
  EXPECT_EQ(b_cleanup->selected_text(), i18n::text("cleanup.asr"));

  // A choice confirmed in the new language takes effect.
  a_cleanup->confirm(2);
  settle();
  EXPECT_EQ(config_.borrow()->appearance_mode, config::AppearanceMode::Light);
  go_to(b, "tab-recording");
  // The earlier pointer may belong to content that a rebuild has replaced since, so the select is
  // looked up again.
  b_cleanup = find<kit::Select>(b, "cleanup-select");
  b_cleanup->confirm(1);
  settle();
  EXPECT_EQ(config_.borrow()->cleanup_style, "llm");
  go_to(a, "tab-recording");
  EXPECT_EQ(find<kit::Select>(a, "cleanup-select")->selected_text(), i18n::text("cleanup.llm"))
      << "a never chose; it shows what it was built with";
}

// --- General: switches and permissions -------------------------------------------------------

TEST_F(SettingsViewTest, EachSwitchWritesItsFieldAtOnce) {
  SettingsView& v = open();
  // Each case reads the field first and expects its opposite, so the test does not depend on the
  // defaults.
  struct Case {
    const char* id;
    std::function<bool(const config::Config&)> field;
  } cases[] = {
      {"hold", [](const config::Config& c) { return c.hold_to_talk; }},
      {"snd", [](const config::Config& c) { return c.play_sounds; }},
      {"mute", [](const config::Config& c) { return c.mute_while_recording; }},
      {"receipt", [](const config::Config& c) { return c.quorl_receipt_enabled; }},
      {"login", [](const config::Config& c) { return c.launch_at_login; }},
  };
  for (const Case& c : cases) {
    auto* sw = find<kit::Switch>(v, c.id);
    ASSERT_NE(sw, nullptr) << c.id;
    const bool before = c.field(*config_.borrow());
    EXPECT_EQ(sw->checked(), before) << c.id;
    click(sw);
    settle();
    EXPECT_EQ(c.field(*config_.borrow()), !before) << c.id;
    EXPECT_EQ(c.field(config::Config::load()), !before) << c.id << ": in the file";
    // Found again after settle(), so this checks the switch the view shows now and not the widget
    // that was clicked.
    EXPECT_EQ(find<kit::Switch>(v, c.id)->checked(), !before) << c.id;
  }
}

TEST_F(SettingsViewTest, PushToTalkResetsTheHintCountOnlyOnARealChangeAndReachesTheTap) {
  start_tap();
  ASSERT_TRUE(tap_installed());
  // Not zero, so a count that was reset can be told from one left alone.
  config_.borrow_mut()->recording_hint_count = 2;
  SettingsView& v = open();
  v.actions().set_hold_to_talk(false);
  EXPECT_EQ(config_.borrow()->recording_hint_count, 2u) << "unchanged value";

  auto& kb = os::sim::keyboard();
  kb.press(kRightCommand);
  kb.release(kRightCommand);
  // sent() hands over the commands gathered since the last call, so this holds just the press and
  // release in toggle mode. The same key after the change has to give a different list.
  const std::vector<AppCommand> toggle = sent();
  v.actions().set_hold_to_talk(true);
  EXPECT_EQ(config_.borrow()->recording_hint_count, 0u);
  EXPECT_TRUE(config::Config::load().hold_to_talk);
  kb.press(kRightCommand);
  kb.release(kRightCommand);
  EXPECT_NE(sent(), toggle) << "the running tap holds to talk now, without a restart";
}

TEST_F(SettingsViewTest, LaunchAtLoginWritesAndRemovesTheLaunchAgent) {
  SettingsView& v = open();
  const auto agents = home_.home() / "Library" / "LaunchAgents";
  click(find(v, "login"));
  settle();
  // Has to hold before the next check, because asking whether a missing directory is empty throws.
  ASSERT_TRUE(std::filesystem::exists(agents)) << "written when switched on";
  EXPECT_FALSE(std::filesystem::is_empty(agents));
  click(find(v, "login"));
  settle();
  // Switching off removes the file but leaves the directory, so the directory is expected to be
  // empty rather than gone.
  EXPECT_TRUE(std::filesystem::is_empty(agents)) << "removed when switched off";
  EXPECT_FALSE(config::Config::load().launch_at_login);
}

TEST_F(SettingsViewTest, PermissionRowsFollowTheDesktop) {
  // The first three fields set the desktop, the others are what the rows should show. There are
  // three chips, so those not granted number 3 - granted: with input monitoring alone allowed, 1
  // granted and 2 not.
  struct Case {
    bool ax;
    bool im;
    int microphone;
    bool restart;
    bool open_im;
    int granted;
  } cases[] = {
      {true, true, 3, false, false, 3},
      {false, true, 0, false, false, 1},
      {true, false, 2, false, true, 1},
      {false, false, 1, false, true, 0},
  };
  for (const Case& c : cases) {
    os::sim::world().set_accessibility_trusted(c.ax);
    os::sim::world().set_input_monitoring_granted(c.im);
    os::sim::privacy().set_microphone_status(c.microphone);
    // A new view for each case, so this is the state read on opening and not a change found by the
    // poll.
    SettingsView& v = open();
    const std::vector<std::string> t = texts(v);
    EXPECT_EQ(std::count(t.begin(), t.end(), "Granted"), c.granted) << c.ax << c.im;
    EXPECT_EQ(std::count(t.begin(), t.end(), "Not granted"), 3 - c.granted);
    EXPECT_EQ(find(v, "settings-restart-app") != nullptr, c.restart);
    EXPECT_EQ(find(v, "settings-open-im") != nullptr, c.open_im);
    views_.clear();
  }
}

TEST_F(SettingsViewTest, RestartAppShowsOnlyWhenTrustedAndTheTapFailedThreeTimes) {
  auto clock = std::make_shared<ManualTapClock>();
  os::sim::keyboard().fail_tap_creation(true, true);
  start_tap(clock);
  // Takes the tap's clock one second further in ten steps of 100 ms. The count of sleeps is read
  // before each step and the step waits for a later sleep, so the tap's thread has caught up
  // before the clock moves again.
  auto next_failure = [&] {
    for (int i = 0; i < 10; ++i) {
      const auto seen = clock->sleeps_started();
      clock->advance(100ms);
      ASSERT_TRUE(clock->wait_for_sleep_after(seen));
    }
  };
  // The first sleep means that the first attempt is over. With the two retries below that makes
  // three failures, and then the status is Failed.
  ASSERT_TRUE(eventually([&] { return clock->sleeps_started() > 0; }));
  next_failure();
  next_failure();
  ASSERT_EQ(tap_->status(), TapStatus::Failed);

  SettingsView& v = open();
  ASSERT_NE(find(v, "settings-restart-app"), nullptr);
  click(find(v, "settings-restart-app"));
  EXPECT_EQ(hooks_.calls, std::vector<std::string>{"restart"});

  // The tap is still failed, but a restart is offered just while the program is trusted. The view
  // learns of the lost trust from its poll, hence the 600 ms.
  os::sim::world().set_accessibility_trusted(false);
  exec_.advance(600ms);
  settle();
  EXPECT_EQ(find(v, "settings-restart-app"), nullptr) << "only Not granted without trust";
  views_.clear();
  // Lets the tap's thread out of its sleep on the manual clock, so that it is not left waiting
  // when the fixture takes the tap down.
  clock->release();
}

// --- Shortcuts -------------------------------------------------------------------------------

// A desktop that keeps the keys from the program: no recorder that would wait forever, but the
// desktop's own binding lines for the mode in use, and what stands in for Escape and the copy key.
TEST_F(SettingsViewTest, WhereTheDesktopKeepsTheKeysTheShortcutsAreItsOwnBindingLines) {
  os::sim::world().set_reads_person_keys(false);
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold-to-talk" : "toggle");
    // Set before the view is opened, since the lines are written for the mode found then.
    config_.borrow_mut()->hold_to_talk = hold;
    SettingsView& v = open();
    go_to(v, "tab-recording");
    for (const char* id : {"record-hotkey", "record-translation", "record-correction",
                           "reset-hotkey", "reset-translation", "reset-correction"}) {
      EXPECT_EQ(find(v, id), nullptr) << id;
    }
    EXPECT_FALSE(shows(v, "Record"));
    auto* lines = find<kit::Text>(v, "desktop-shortcut-lines");
    ASSERT_NE(lines, nullptr);
    const std::string& text = lines->text();
    // The release line is there in both modes. The press line is added for hold-to-talk, where the
    // program also has to know when the key goes down, so its presence has to equal `hold`.
    EXPECT_NE(text.find("bindsym --release Super_R exec talvo-quorl-trigger dictation release"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("bindsym --no-repeat Super_R exec talvo-quorl-trigger dictation press") !=
                  std::string::npos,
              hold)
        << text;
    EXPECT_NE(text.find("translation release"), std::string::npos) << text;
    EXPECT_NE(text.find("correction release"), std::string::npos) << text;
    // The sentence is matched by a part of it, so every text on the tab is searched.
    bool says_keys = false;
    for (const auto& t : texts(v)) says_keys |= t.find("cancel button") != std::string::npos;
    EXPECT_TRUE(says_keys) << "Escape and the copy key are named with what replaces them";
    views_.clear();
  }
}

// A desktop that binds the triggers for the program (its shortcuts portal): what it assigned, no
// binding lines to add, and its own dialog's button only where it offers one.
TEST_F(SettingsViewTest, WhereTheDesktopBindsTheShortcutsTheyShowAsItAssignedThem) {
  os::sim::world().set_reads_person_keys(false);
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "with its dialog" : "without a dialog");
    // Given before the view is opened. The list shows the triggers in this same order under their
    // display names.
    os::sim::world().set_desktop_shortcuts(
        {{"dictation", "Super_R"}, {"correction", ""}, {"translation", "Ctrl+Alt+T"}}, dialog);
    SettingsView& v = open();
    go_to(v, "tab-recording");
    EXPECT_EQ(find(v, "record-hotkey"), nullptr);
    EXPECT_EQ(find(v, "desktop-shortcut-lines"), nullptr);
    auto* assigned = find<kit::Text>(v, "desktop-shortcuts-assigned");
    ASSERT_NE(assigned, nullptr);
    EXPECT_EQ(assigned->text(),
              "Dictation: Super_R\nCorrection: not assigned\nTranslation: Ctrl+Alt+T");
    auto* change = find(v, "desktop-shortcuts-dialog");
    // The button's presence has to equal `dialog`, so the round without a dialog checks that no
    // button is offered.
    EXPECT_EQ(change != nullptr, dialog);
    if (change) {
      click(change);
      settle();
      // Opened in one of the two rounds, by one click, so the total is 1.
      EXPECT_EQ(os::sim::world().desktop_shortcuts_dialogs(), 1);
    }
    views_.clear();
  }
}

// KDE Plasma's custom shortcuts run a command as their key goes down and never as it goes up: the
// commands of toggle mode, whatever the mode, and hold-to-talk named as not available there.
TEST_F(SettingsViewTest, OnKdeTheShortcutsAreItsCustomShortcutsAndToggle) {
  os::sim::world().set_reads_person_keys(false);
  // The installed desktop is global, so the previous one is kept and put back at the end for the
  // tests that follow.
  const os::Desktop before = os::desktop();
  os::Desktop kde = before;
  // Replaces this one answer and leaves the rest of the simulated desktop as it was.
  kde.key_stream.trigger_bindings = [] { return os::TriggerBindings::KdeShortcuts; };
  os::install_desktop(kde);
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold-to-talk" : "toggle");
    config_.borrow_mut()->hold_to_talk = hold;
    SettingsView& v = open();
    go_to(v, "tab-recording");
    EXPECT_EQ(find(v, "record-hotkey"), nullptr);
    auto* lines = find<kit::Text>(v, "desktop-shortcut-lines");
    ASSERT_NE(lines, nullptr);
    // The same three lines are expected in both rounds, although hold-to-talk is on in the second:
    // a press line would be of no use where the release cannot be reported.
    EXPECT_EQ(lines->text(),
              "talvo-quorl-trigger dictation release\ntalvo-quorl-trigger correction release\n"
              "talvo-quorl-trigger translation release");
    bool says_steps = false, says_no_hold = false;
    for (const auto& t : texts(v)) {
      says_steps |= t.find("Custom Shortcuts") != std::string::npos;
      says_no_hold |= t.find("Hold-to-talk is not available here") != std::string::npos;
    }
    EXPECT_TRUE(says_steps);
    EXPECT_TRUE(says_no_hold);
    views_.clear();
  }
  os::install_desktop(before);
}

TEST_F(SettingsViewTest, ARecordedChordIsStoredSavedAndAppliedToTheRunningTap) {
  start_tap();
  ASSERT_TRUE(tap_installed());
  SettingsView& v = open();
  go_to(v, "tab-recording");
  click(find(v, "record-hotkey"));
  settle();
  EXPECT_TRUE(v.recording());
  EXPECT_TRUE(shows(v, "Press keys…"));
  // The row that records turns its own button into Cancel; the others keep saying Record.
  EXPECT_EQ(find<kit::Button>(v, "record-hotkey")->label_text(), "Cancel");
  EXPECT_EQ(find<kit::Button>(v, "record-translation")->label_text(), "Record");
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "recording needs a consuming tap";

  auto& kb = os::sim::keyboard();
  // A single modifier counts as a chord: it is pressed and let go, and the recording ends without
  // any other key.
  kb.press(kRightOption);
  kb.release(kRightOption);
  EXPECT_TRUE(sent().empty()) << "keys are swallowed while recording";
  // The chord is stored on the main thread. Until it has run, the view is still recording and the
  // old trigger is in the record.
  settle();
  EXPECT_FALSE(v.recording());
  EXPECT_EQ(config_.borrow()->trigger, keys({kRightOption}))
      << "stored though translation uses it too";
  EXPECT_EQ(config::Config::load().trigger, keys({kRightOption}));
  // The consuming tap gives way to a listening one on the tap's thread. A key pressed before that
  // could be missed, so the test waits.
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  kb.press(kRightOption);
  kb.release(kRightOption);
  const std::vector<AppCommand> fired = sent();
  EXPECT_FALSE(fired.empty()) << "the new shortcut works at once";
  // sent() was emptied above, so whatever showed up now would come from the old shortcut.
  kb.press(kRightCommand);
  kb.release(kRightCommand);
  EXPECT_TRUE(sent().empty()) << "the old one no longer does";
}

// While one row records, the button of another row acts as a cancel and does not move the
// recording over. A second click would be needed to record there.
TEST_F(SettingsViewTest, AnotherRowsRecordButtonCancelsAndStartsNothing) {
  start_tap();
  ASSERT_TRUE(tap_installed());
  SettingsView& v = open();
  go_to(v, "tab-recording");
  click(find(v, "record-hotkey"));
  settle();
  // The tap thread changes taps when it gets to it. A cancel that came before would leave the
  // listening tap in place for a moment with its replacement already asked for, and keys pressed
  // then would pass by unseen: the recording's own tap comes first.
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "recording needs a consuming tap";
  click(find(v, "record-translation"));
  settle();
  EXPECT_FALSE(v.recording());
  EXPECT_EQ(find<kit::Button>(v, "record-hotkey")->label_text(), "Record");
  EXPECT_TRUE(tap_in(os::TapOptions::ListenOnly)) << "the tap is back to listening";
  auto& kb = os::sim::keyboard();
  kb.press(kRightCommand);
  kb.release(kRightCommand);
  EXPECT_FALSE(sent().empty()) << "the triggers work again";
  // The cancelled recording stored nothing, and the default trigger is still in place.
  EXPECT_EQ(config_.borrow()->trigger, keys({kRightCommand}));
}

// Two views compete for the one recording a tap can have. Each goes by its own state, so a view
// whose recording was replaced may still cancel or close, and neither may end the recording that
// replaced it.
TEST_F(SettingsViewTest, OneViewsCancelLeavesAnotherViewsRecordingAlone) {
  start_tap();
  ASSERT_TRUE(tap_installed());
  SettingsView& a = open();
  SettingsView& b = open();
  go_to(a, "tab-recording");
  go_to(b, "tab-recording");
  click(find(a, "record-hotkey"));
  settle();
  click(find(b, "record-correction"));  // replaces a's recording on the tap
  settle();
  EXPECT_TRUE(a.recording()) << "a stays recording until its Cancel";
  EXPECT_TRUE(b.recording());

  click(find(a, "record-hotkey"));  // a's Cancel
  settle();
  EXPECT_FALSE(a.recording());
  EXPECT_TRUE(b.recording());
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "b's recording still holds the tap";
  auto& kb = os::sim::keyboard();
  // Two keys held together and released in reverse order give one chord. The expected set names
  // the codes the other way round: the order does not count when sets are compared.
  kb.press(kLeftCommand);
  kb.press(kA);
  kb.release(kA);
  kb.release(kLeftCommand);
  EXPECT_TRUE(sent().empty());
  settle();
  EXPECT_FALSE(b.recording());
  EXPECT_EQ(config_.borrow()->correction_trigger, keys({kA, kLeftCommand}))
      << "b's recording went on";
  EXPECT_EQ(config_.borrow()->trigger, keys({kRightCommand})) << "a stored nothing";

  // Closing a view that is not the tap's recorder does not end the other's recording either.
  click(find(b, "record-translation"));
  settle();
  click(find(a, "record-hotkey"));  // now a records, b's is replaced
  settle();
  // `b` is the second view and its reference is dead from here on. Its destructor runs while it
  // still believes it is recording, which must not take the tap from `a`.
  views_.erase(views_.begin() + 1);  // b closes while it still shows its recording
  settle();
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering));
  kb.press(kFn);
  kb.release(kFn);
  settle();
  EXPECT_EQ(config_.borrow()->trigger, keys({kFn})) << "a's recording survived b's closing";
}

// Closing the view has to do what Cancel does. Otherwise the consuming tap would stay and swallow
// the keys, with no view left to end it.
TEST_F(SettingsViewTest, ClosingTheViewDuringARecordingGivesTheKeysBackToTheTriggers) {
  start_tap();
  ASSERT_TRUE(tap_installed());
  SettingsView& v = open();
  go_to(v, "tab-recording");
  click(find(v, "record-hotkey"));
  settle();
  // As above: the listening tap found afterwards is then the one that stays.
  ASSERT_TRUE(tap_in(os::TapOptions::Filtering)) << "recording needs a consuming tap";
  views_.clear();
  settle();
  ASSERT_TRUE(tap_in(os::TapOptions::ListenOnly));
  auto& kb = os::sim::keyboard();
  kb.press(kRightCommand);
  kb.release(kRightCommand);
  EXPECT_FALSE(sent().empty());
  EXPECT_EQ(config_.borrow()->trigger, keys({kRightCommand}));
}

TEST_F(SettingsViewTest, ResetStoresTheDefaultAndAnFnChordSuppressesTheEmojiPickerOnce) {
  // An empty chord is a valid stored value and is shown as "Not set". Starting from it makes the
  // effect of the reset visible.
  config_.borrow_mut()->correction_trigger = keys({});
  SettingsView& v = open();
  go_to(v, "tab-recording");
  EXPECT_TRUE(shows(v, "Not set"));
  click(find(v, "reset-correction"));
  settle();
  EXPECT_EQ(config_.borrow()->correction_trigger, keys({kRightCommand, kRightOption}));
  EXPECT_EQ(config::Config::load().correction_trigger, keys({kRightCommand, kRightOption}));
  EXPECT_FALSE(shows(v, "Not set"));
  // The row shows a chip for each key, so each label is looked for on its own and not the joined
  // chord.
  for (const std::string& l : keys({kRightCommand, kRightOption}).labels())
    EXPECT_TRUE(shows(v, l)) << l;

  v.set_trigger(TriggerKind::Dictation, keys({kFn}));
  // The system setting is written within the call, so neither the executor nor a rebuild is needed
  // before it is read.
  EXPECT_EQ(platform::fn_emoji_suppressed(), 1) << "Fn alone no longer opens the picker";
  v.reset_trigger(TriggerKind::Dictation);
  EXPECT_EQ(platform::fn_emoji_suppressed(), 1) << "nothing turns it back on";
}

TEST_F(SettingsViewTest, TheStatusMenuNamesTheKeysOfTheSettingsAfterEachChangeAndLanguage) {
  platform::install_menu_bar(commands_, "R⌘", "R⌘R⌥", "R⌥", std::nullopt);
  // Item 2 of the status menu is dictation and item 4 translation. The title is read anew on each
  // call.
  auto dictation_item = [] { return os::sim::status_bar().items().back().menu.at(2).title; };
  SettingsView& v = open();
  v.set_trigger(TriggerKind::Dictation, keys({kRightControl}));
  // Checked without settle(): the menu follows within the change and does not wait for the view to
  // be rebuilt.
  EXPECT_EQ(dictation_item(), "Press R⌃ to dictate");
  v.reset_trigger(TriggerKind::Dictation);
  EXPECT_EQ(dictation_item(), "Press R⌘ to dictate");
  v.set_trigger(TriggerKind::Translation, keys({kRightControl, kRightOption}));
  // Control was given first but Option is shown first: the label has an order of its own, whatever
  // the order of the codes.
  EXPECT_EQ(os::sim::status_bar().items().back().menu.at(4).title, "Press R⌥R⌃ to translate");

  // The side words of the labels are the language's own.
  v.choose_language("日本語");
  settle();
  // The key's own name changes with the language, not just the sentence around it, so the label
  // has to be made again when the language changes.
  EXPECT_EQ(dictation_item(), i18n::text("menubar.start_dictation", {{"key", "右⌘"}}));
}

TEST_F(SettingsViewTest, WithoutInputMonitoringRecordIsDisabledAndResetStillWorks) {
  // Withdrawn before the tap starts, so the tap finds the permission missing. The wait below is
  // for its thread to report that.
  os::sim::world().set_input_monitoring_granted(false);
  start_tap();
  ASSERT_TRUE(eventually([&] { return tap_->status() == TapStatus::InputMonitoringMissing; }));
  // A trigger other than the default, so the reset at the end has something to change.
  config_.borrow_mut()->trigger = keys({kS});
  SettingsView& v = open();
  go_to(v, "tab-recording");
  EXPECT_TRUE(shows(v, i18n::text("onboarding.hotkey_needs_im")));
  // A recording could never finish without the permission, so the buttons are disabled. Reset
  // needs no keys and goes on working.
  for (const char* id : {"record-hotkey", "record-translation", "record-correction"}) {
    EXPECT_FALSE(find(v, id)->isEnabled()) << id;
  }
  click(find(v, "reset-hotkey"));
  settle();
  EXPECT_EQ(config_.borrow()->trigger, keys({kRightCommand}));
}

// --- Account ---------------------------------------------------------------------------------

const char* const kDeclaringPlist =
    "<?xml version=\"1.0\"?><plist><dict><key>CFBundleURLSchemes</key><array>"
    "<string>talvoquorl</string></array></dict></plist>";

TEST_F(SettingsViewTest, SignInFromTheAccountTabAgainstTheApiPeerThenSignOut) {
  os::sim::bundle().set_info_plist(kDeclaringPlist);
  // The sending end takes the place of the system handing the program a link. The task on the
  // other end does the exchange and stores the account.
  auto [links, links_rx] = base::make_channel<std::string>();
  login::DeepLinkTask task =
      login::deep_link_task(std::move(links_rx), auth_, config_, exec_, background_);
  SettingsView& a = open();
  SettingsView& b = open();
  go_to(a, "tab-account");
  go_to(b, "tab-account");
  EXPECT_TRUE(shows(a, "Not signed in"));
  EXPECT_EQ(find<kit::Button>(a, "settings-login")->label_text(), "Sign in with browser");

  click(find(a, "settings-login"));
  settle();
  EXPECT_TRUE(a.signing_in());
  EXPECT_TRUE(shows(a, "Finish signing in in your browser…"));
  EXPECT_EQ(find<kit::Button>(a, "settings-login")->label_text(), "Reopen browser");
  // An empty string stands in when nothing was opened, so the comparison fails with a message
  // instead of the access failing.
  const std::string first = os::sim::browser().last_opened().value_or("");
  // rfind() from position 0 can match at the very start alone, so this asks whether the address
  // begins with the peer's login page.
  EXPECT_EQ(first.rfind(peer_.origin() + "/app/login?", 0), 0u) << first;
  click(find(a, "settings-login"));  // Reopen browser: a new attempt replaces the first
  settle();
  EXPECT_EQ(os::sim::browser().opened().size(), 2u);

  links.send("talvoquorl://auth/?code=the-code");
  // The link is taken on the main thread, the blocking request runs in the background, and
  // settle() brings the result back to the main thread and redraws both views.
  exec_.run_until_idle();
  background_.run_all();
  settle();
  // Two browser windows were opened, but the one link that came back leads to one exchange.
  ASSERT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
  EXPECT_FALSE(a.signing_in());
  EXPECT_FALSE(a.sign_in_error());
  EXPECT_EQ(auth_.borrow()->email(), peers::ApiPeer::kEmail);
  EXPECT_EQ(config::Config::load().account_email, peers::ApiPeer::kEmail);
  EXPECT_TRUE(shows(a, std::string(peers::ApiPeer::kEmail)));
  EXPECT_TRUE(shows(a, "U")) << "the avatar's letter";
  EXPECT_TRUE(shows(b, std::string(peers::ApiPeer::kEmail))) << "every window follows";

  // Signs out in the other view than the one that signed in, which shows that the account is
  // shared and both views follow it.
  click(find(b, "sign-out"));
  settle();
  EXPECT_FALSE(auth_.borrow()->email());
  EXPECT_FALSE(config::Config::load().account_email);
  EXPECT_TRUE(shows(a, "Not signed in"));
  EXPECT_TRUE(shows(b, "Not signed in"));
}

// No link is ever sent, so the attempt ends by its time limit. The line stays until the next
// attempt starts, and that start removes it without waiting for an outcome.
TEST_F(SettingsViewTest, AFailedOrTimedOutSignInShowsItsLineAndTheNextAttemptClearsIt) {
  os::sim::bundle().set_info_plist(kDeclaringPlist);
  SettingsView& v = open();
  go_to(v, "tab-account");
  click(find(v, "settings-login"));
  settle();
  exec_.advance(300s);
  settle();
  EXPECT_FALSE(v.signing_in());
  EXPECT_EQ(v.sign_in_error(), "Sign-in timed out. Please try again.");
  EXPECT_TRUE(shows(v, "Sign-in timed out. Please try again."));
  EXPECT_EQ(find<kit::Button>(v, "settings-login")->label_text(), "Sign in with browser");
  click(find(v, "settings-login"));
  settle();
  EXPECT_FALSE(v.sign_in_error());
  // The row itself has to be gone, not merely emptied.
  EXPECT_EQ(find(v, "settings-login-error"), nullptr);
}

TEST_F(SettingsViewTest, TheAvatarShowsTheFirstCharacterInUpperCase) {
  struct Case {
    // The first character is not the first byte: "é" takes two bytes in UTF-8. Upper case can also
    // be longer than the original, as "ß" becomes "SS".
    std::string email;
    std::string letter;
  } cases[] = {{"éva@example.com", "É"}, {"ßig@example.com", "SS"}, {"", "A"}};
  for (const Case& c : cases) {
    auth_.borrow_mut()->sign_in("token", 3600, c.email);
    SettingsView& v = open();
    go_to(v, "tab-account");
    auto* avatar = find(v, "settings-avatar");
    ASSERT_NE(avatar, nullptr);
    // Just the texts inside the avatar are compared, so the address shown beside it cannot satisfy
    // the check.
    EXPECT_EQ(texts(*avatar), std::vector<std::string>{c.letter}) << c.email;
    views_.clear();
  }
}

// --- About: the update row -------------------------------------------------------------------

TEST_F(SettingsViewTest, TheUpdateRowFollowsTheScriptedUpdateFramework) {
  auto& framework = os::sim::update_framework();
  // Before open(), because the view takes the updater it is given when it is built.
  install_production_bundle();
  SettingsView& v = open();
  go_to(v, "tab-about");
  ASSERT_NE(find(v, "check-updates"), nullptr);

  click(find(v, "check-updates"));
  settle();
  EXPECT_EQ(framework.background_checks(), 1);
  EXPECT_TRUE(shows(v, "Checking…"));
  // The button is gone while a check runs, so a second check cannot be started from here.
  EXPECT_EQ(find(v, "check-updates"), nullptr);

  // From here on the test plays the framework. Each report moves the row one stage further, and
  // settle() lets the view draw it.
  framework.report_found("0.4.0");
  settle();
  EXPECT_TRUE(shows(v, "Version 0.4.0 is available."));
  EXPECT_TRUE(shows(v, "Downloading…"));
  framework.report_will_extract();
  settle();
  EXPECT_TRUE(shows(v, "Installing…"));
  ASSERT_TRUE(framework.report_ready_to_install("0.4.0"));
  settle();
  ASSERT_NE(find(v, "restart-update"), nullptr);
  click(find(v, "restart-update"));
  settle();
  // The framework lists the version once, so the click on restart ran the install that was
  // announced as ready, and ran it a single time.
  EXPECT_EQ(framework.installs_run(), std::vector<std::string>{"0.4.0"});
}

TEST_F(SettingsViewTest, AFailedCheckOffersANewCheckAndADevBuildOffersNothing) {
  auto& framework = os::sim::update_framework();
  install_production_bundle();
  SettingsView& v = open();
  go_to(v, "tab-about");
  click(find(v, "check-updates"));
  // The click has already started the check when click() returns, so the failure can be reported
  // straight away. The abort carries the reason shown in the row, and the end of the cycle follows
  // it.
  framework.report_abort("timeout");
  framework.report_cycle_finished();
  settle();
  EXPECT_TRUE(shows(v, "Update failed: timeout")) << ::testing::PrintToString(texts(v));
  EXPECT_NE(find(v, "check-updates"), nullptr);
  views_.clear();

  // The view made for the old world is closed before this replaces it. The updater is then created
  // again, since the old one belongs to the production bundle.
  os::sim::FreshWorld dev_build;  // no framework in the bundle
  updater_ = updater::Updater::create(exec_);
  SettingsView& dev = open();
  go_to(dev, "tab-about");
  EXPECT_TRUE(shows(dev, "Automatic updates are unavailable in dev builds."));
  EXPECT_EQ(find(dev, "check-updates"), nullptr);
  // Looks at every button in the view whatever its id, so a button under another name would be
  // found too.
  for (QWidget* w : dev.findChildren<QWidget*>()) {
    EXPECT_FALSE(dynamic_cast<kit::Button*>(w) && w->isVisibleTo(&dev)) << "no button at all";
  }
  views_.clear();

  // A Linux desktop ships no update framework: its package manager brings new versions, and the
  // row says so instead of speaking of a dev build or offering a check (the status menu's line:
  // menu_bar_test).
  const test::LinuxWords linux_words;
  SettingsView& installed = open();
  go_to(installed, "tab-about");
  EXPECT_TRUE(shows(installed,
                    "Updates come through your package manager, or the way you installed Talvo "
                    "Quorl."))
      << ::testing::PrintToString(texts(installed));
  EXPECT_FALSE(shows(installed, "Automatic updates are unavailable in dev builds."));
  EXPECT_EQ(find(installed, "check-updates"), nullptr);
}

TEST_F(SettingsViewTest, OnALinuxDesktopTheShortcutRowsAndTheStatusMenuNameTheKeysAsThere) {
  // Comes before the menu is installed, because the labels passed to it are made at that moment
  // and have to use the Linux names already.
  const test::LinuxWords linux_words;
  platform::install_menu_bar(commands_, config_.borrow()->trigger.label(),
                             config_.borrow()->correction_trigger.label(),
                             config_.borrow()->translation_trigger.label(), std::nullopt);
  auto menu_item = [](std::size_t at) {
    return os::sim::status_bar().items().back().menu.at(at).title;
  };
  EXPECT_EQ(menu_item(2), "Press Right Super to dictate");
  EXPECT_EQ(menu_item(3), "Press Right Super + Right Alt to correct the last result");
  EXPECT_EQ(menu_item(4), "Press Right Alt to translate");

  SettingsView& v = open();
  go_to(v, "tab-recording");
  // One chip per key, each by its Linux name; no Mac glyph anywhere.
  EXPECT_TRUE(shows(v, "Right Super")) << ::testing::PrintToString(texts(v));
  EXPECT_TRUE(shows(v, "Right Alt"));
  // Searches every text on the tab for each glyph, so a label that was made some other way cannot
  // slip through.
  for (const std::string& t : texts(v)) {
    for (const char* glyph : {"⌘", "⌥", "⌃", "⇧"}) {
      EXPECT_EQ(t.find(glyph), std::string::npos) << t;
    }
  }

  v.set_trigger(TriggerKind::Dictation, keys({kLeftControl, kSpace}));
  // The trigger was set by a direct call and not by a click in the view, so the test asks for the
  // redraw itself. The menu item needs no such request.
  v.request_rebuild();
  settle();
  EXPECT_TRUE(shows(v, "Left Ctrl"));
  EXPECT_TRUE(shows(v, "Space"));
  EXPECT_EQ(menu_item(2), "Press Left Ctrl + Space to dictate");
  v.choose_language("简体中文");
  settle();
  // The side word is translated while "Ctrl" and "Space" stay as they are, in the menu and on the
  // chip alike.
  EXPECT_EQ(menu_item(2), i18n::text("menubar.start_dictation", {{"key", "左 Ctrl + Space"}}));
  EXPECT_TRUE(shows(v, "左 Ctrl"));
}

}  // namespace
}  // namespace tq::settings
