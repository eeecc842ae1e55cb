/*
 * Drives the whole main window through its widgets: page switching, layout, the settings and term
 * overlays, commands to the application, and the port through which others reach the window. Tests
 * find widgets by id, click them, and compare the view's state with what is on screen. After a
 * direct call on the view or port, settle() has to run before widgets are checked. Overlays and
 * pages come and go, so widget pointers are looked up again unless a test is proving that one
 * survives.
 */
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "kit/scroll_area.h"
#include "kit/text_input.h"
#include "main_window_fixture.h"

namespace tq::test {
namespace {

using main_window::Page;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class Window : public MainWindowTest {};

TEST_F(Window, StartsOnHomeAndTheRowsSwitchPages) {
  open();
  EXPECT_EQ(view().page(), Page::Home);
  EXPECT_TRUE(exists("page-home"));
  ASSERT_TRUE(click("nav-history"));
  EXPECT_EQ(view().page(), Page::History);
  EXPECT_TRUE(exists("page-history"));
  EXPECT_FALSE(exists("page-home"));
  ASSERT_TRUE(click("nav-dict"));
  EXPECT_TRUE(exists("page-dictionary"));
  // A second click on the current row must leave the page as it is, not toggle it away.
  ASSERT_TRUE(click("nav-dict"));
  EXPECT_EQ(view().page(), Page::Dictionary);
  ASSERT_TRUE(click("nav-home"));
  EXPECT_TRUE(exists("page-home"));

  // A new view starts on Home again.
  click("nav-history");
  close_view();
  open();
  EXPECT_EQ(view().page(), Page::Home);
}

TEST_F(Window, SidebarKeepsItsWidthAndTheContentTakesTheRest) {
  open();
  QWidget* sidebar = find("sidebar");
  QWidget* content = find("main-content");
  ASSERT_TRUE(sidebar && content);
  EXPECT_EQ(sidebar->width(), 236);
  EXPECT_EQ(sidebar->height(), 640);
  EXPECT_EQ(content->x(), 236);
  // The sidebar is fixed at 236 pixels, so a 920-pixel window leaves 684 for the content.
  EXPECT_EQ(content->width(), 920 - 236);
  EXPECT_EQ(content->height(), 640);
  // The dictation key of the settings (right Command by default), in English.
  EXPECT_EQ(text_of("nav-home"), "Home R⌘");
}

TEST_F(Window, SettingsPanelIsBuiltOnceAndOnlyTheDimmedAreaClosesIt) {
  open();
  ASSERT_TRUE(click("acct"));
  EXPECT_TRUE(view().settings_open());
  EXPECT_EQ(StubSettingsView::built, 1);
  kit::View* settings = view().settings_view();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(exists("stub-settings-line"));
  QWidget* panel = find("settings-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->size(), QSize(660, 452));
  EXPECT_EQ(panel->geometry().center(), view().rect().center());

  // A press inside the panel leaves it open; a press on the dimmed area closes it.
  ASSERT_TRUE(press_at("settings-panel", 300, 300));
  EXPECT_TRUE(view().settings_open());
  ASSERT_TRUE(press_at("settings-scrim", 10, 10));
  EXPECT_FALSE(view().settings_open());
  EXPECT_FALSE(exists("settings-panel"));

  // Opening again shows the same settings view.
  ASSERT_TRUE(click("acct"));
  EXPECT_EQ(view().settings_view(), settings);
  EXPECT_EQ(StubSettingsView::built, 1);
  EXPECT_TRUE(exists("stub-settings-line"));
  // Looked up again because closing removed the former panel widget; only the settings view inside
  // it is kept.
  panel = find("settings-panel");
  QWidget* close = find("close-settings");
  ASSERT_TRUE(panel && close);
  EXPECT_EQ(close->size(), QSize(28, 28));
  // Placed inside the panel's 1 px border.
  EXPECT_EQ(close->mapTo(panel, QPoint(0, 0)), QPoint(660 - 1 - 16 - 28, 1 + 14));
  ASSERT_TRUE(click("close-settings"));
  EXPECT_FALSE(view().settings_open());
  EXPECT_EQ(view().settings_view(), settings);
}

TEST_F(Window, TermDialogLiesAboveTheSettingsPanel) {
  open();
  view().open_settings();
  view().open_new_term();
  settle();
  QWidget* dialog = find("term-dialog");
  ASSERT_NE(dialog, nullptr);
  // Both overlays cover the centre, and childAt() returns the innermost visible child there.
  // Accepting the dialog or one of its descendants therefore proves which overlay is on top.
  QWidget* hit = view().childAt(view().rect().center());
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit == dialog || dialog->isAncestorOf(hit));
  ASSERT_TRUE(press_at("term-scrim", 5, 5));
  // One press closes only the topmost overlay; the settings beneath it stay open.
  EXPECT_FALSE(view().dictionary_page().modal_open());
  EXPECT_TRUE(view().settings_open());
}

TEST_F(Window, CommandsLeaveThroughTheSender) {
  const std::int64_t failed = [&] {
    history::NewEntry e = ok_entry("");
    e.status = history::EntryStatus::Error;
    const std::int64_t id = add_entry(1'767'268'000, e);
    // A failed row offers retry only with a recording path. The path is set after the row exists
    // because it needs the row's id, and the test writes no file, so the path alone is enough for
    // the button.
    history_->borrow_mut()->set_audio_path(id, home_.root() / "take.wav");
    return id;
  }();
  open();
  ASSERT_TRUE(click("capsule-cue-demo"));
  ASSERT_TRUE(click("nav-onboarding"));
  click("nav-history");
  ASSERT_TRUE(click("retry-" + std::to_string(failed)));
  // The order matters as much as the content: commands must arrive in the order of the clicks.
  // Switching to the history page in between sends none.
  const std::vector<AppCommand> want = {AppCommand::ToggleDictation, AppCommand::OpenOnboarding,
                                        AppCommand::retry_history(failed)};
  EXPECT_EQ(sent_commands(), want);
}

TEST_F(Window, WithoutASenderTheButtonsDoNothing) {
  history::NewEntry e = ok_entry("");
  e.status = history::EntryStatus::Error;
  const std::int64_t id = add_entry(1'767'268'000, e);
  history_->borrow_mut()->set_audio_path(id, home_.root() / "take.wav");
  // The clicks below still have to find their buttons and succeed; without a sender they just have
  // no effect, and the failed row keeps its retry button.
  open(/*with_commands=*/false);
  EXPECT_TRUE(click("capsule-cue-demo"));
  EXPECT_TRUE(click("nav-onboarding"));
  click("nav-history");
  EXPECT_TRUE(click("retry-" + std::to_string(id)));
  EXPECT_TRUE(exists("retry-" + std::to_string(id)));
}

TEST_F(Window, RetryOnAClosedChannelIsSilent) {
  open();
  // Drops the receiving end while the view still holds its sender, so the send has nowhere to go.
  // The call must return normally rather than throw.
  receiver_.reset();
  view().retry_entry(7);
  EXPECT_TRUE(received_.empty());
}

TEST_F(Window, PortSwitchesToHistoryAndExpiresWithTheView) {
  open();
  // Held weakly, as the view owns the port. A user of the port has to lock it for each call and
  // expect null once the window is gone.
  std::weak_ptr<hud::MainWindowPort> port = view().port();
  ASSERT_FALSE(port.expired());
  port.lock()->show_history();
  settle();
  EXPECT_EQ(view().page(), Page::History);
  EXPECT_TRUE(exists("page-history"));

  // The row goes straight into the store, past the view, so the rebuild counted below comes from
  // refresh_history().
  add_entry(1'767'268'000, ok_entry("fresh row"));
  const int before = view().rebuild_count();
  port.lock()->refresh_history();
  settle();
  EXPECT_GT(view().rebuild_count(), before);
  EXPECT_TRUE(exists("history-list"));

  close_view();
  EXPECT_TRUE(port.expired());
}

TEST_F(Window, OptionsOfTheWindow) {
  const hud::WindowOptions normal = main_window::window_options(false);
  EXPECT_EQ(normal.width, 920);
  EXPECT_EQ(normal.height, 640);
  EXPECT_EQ(normal.min_width, 720);
  EXPECT_EQ(normal.min_height, 520);
  EXPECT_EQ(normal.title, "Talvo Quorl");
  EXPECT_EQ(main_window::window_options(true).title, "Talvo Quorl(Dev)");
}

TEST_F(Window, ScrollPositionAndInputsSurviveRebuilds) {
  // Eighty rows, ten minutes apart, make the list much taller than the window. The check that it
  // can scroll beyond 400 makes sure the position set later is not clamped.
  for (int i = 0; i < 80; ++i)
    add_entry(1'767'268'000 - i * 600, ok_entry("row " + std::to_string(i)));
  open();
  click("nav-history");
  auto* scroll = find_as<kit::ScrollArea>("history-scroll");
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->max_scroll_y(), 400);
  scroll->set_scroll_y(400);
  view().request_rebuild();
  settle();
  // Comparing pointers shows that the rebuild kept the very same widget. A replacement would start
  // at the top, and an input would lose its text and focus.
  EXPECT_EQ(find_as<kit::ScrollArea>("history-scroll"), scroll);
  EXPECT_EQ(scroll->scroll_y(), 400);
  // The page keeps the window's height: the list scrolls, the content area does not.
  auto* content = find_as<kit::ScrollArea>("main-content");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->max_scroll_y(), 0);

  click("nav-dict");
  ASSERT_TRUE(click("dict-search-open"));
  kit::TextInput* search = view().search_input();
  ASSERT_TRUE(search->isVisibleTo(&view()));
  // Keys go to the inner QLineEdit, which is what receives real typing.
  QTest::keyClicks(search->line_edit(), "ab");
  settle();
  EXPECT_EQ(view().search_input(), search);
  EXPECT_EQ(search->text(), "ab");
}

}  // namespace
}  // namespace tq::test

namespace tq::test {
namespace {

TEST_F(Window, OpenedAsATopLevelWindowItTakesTheWindowOptions) {
  // QPointer turns null when its widget is destroyed, which lets the test see the deletion without
  // touching a dangling pointer.
  QPointer<main_window::MainWindowView> window = main_window::open_main_window(deps(std::nullopt));
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->windowTitle(), "Talvo Quorl");
  EXPECT_EQ(window->size(), QSize(920, 640));
  EXPECT_EQ(window->minimumSize(), QSize(720, 520));
  std::weak_ptr<hud::MainWindowPort> port = window->port();
  window->close();
  // The closed window is deleted through a posted event. No event loop is running to return to, so
  // that event type has to be delivered explicitly before the pointer and the port can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  EXPECT_TRUE(port.expired());
}

}  // namespace
}  // namespace tq::test
