/*
 * Checks that requests to rebuild are gathered and run later, and what survives a rebuild. A
 * Rebuilder hands its work to an executor, and ManualExecutor runs it when a test calls
 * run_until_idle(), so a test can look at the state before and after a turn. The View tests render
 * small pages again and follow widgets passed to keep(), focus, scroll position, hover and the
 * theme's background. Dropped widgets go through Qt's deferred deletion, which tests deliver
 * explicitly before they look for leftovers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <memory>
#include <string>

#include "kit/rebuild.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "kit_fixtures.h"
#include "support/manual_executor.h"

namespace tq::kit {
namespace {

TEST(Rebuilder, CoalescesRequestsOfOneTurnIntoOneLaterRebuild) {
  test::ManualExecutor ex;
  int rebuilds = 0;
  Rebuilder r(ex, [&] { ++rebuilds; });
  r.request();
  r.request();
  r.request();
  EXPECT_EQ(rebuilds, 0) << "never inside the handler that asked";
  EXPECT_TRUE(r.pending());
  ex.run_until_idle();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_FALSE(r.pending());
  // A new request after the run must start a new turn, so the pending mark has to be cleared by
  // then.
  r.request();
  ex.run_until_idle();
  EXPECT_EQ(rebuilds, 2);
}

TEST(Rebuilder, ARequestFromInsideTheRebuildRunsOnALaterTurn) {
  test::ManualExecutor ex;
  int rebuilds = 0;
  int depth = 0;
  int deepest = 0;
  std::unique_ptr<Rebuilder> r;
  r = std::make_unique<Rebuilder>(ex, [&] {
    ++depth;
    deepest = std::max(deepest, depth);
    // Only the first run asks again, otherwise run_until_idle() would never finish. The flush()
    // finds a request waiting but must not nest a second run, which would raise deepest to 2.
    if (++rebuilds == 1) {
      r->request();
      r->flush();
    }
    --depth;
  });
  r->request();
  ex.run_until_idle();
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(deepest, 1);
}

TEST(Rebuilder, FlushRunsNowAndAGoneRebuilderNeverRuns) {
  test::ManualExecutor ex;
  int rebuilds = 0;
  {
    Rebuilder r(ex, [&] { ++rebuilds; });
    r.request();
    // Runs the waiting request at once; a turn already queued on the executor then has nothing to
    // do, so the count stays at 1.
    r.flush();
    EXPECT_EQ(rebuilds, 1);
    ex.run_until_idle();
    EXPECT_EQ(rebuilds, 1);
    // Left waiting when the rebuilder is destroyed at the end of the block: whatever is still
    // queued must not call the dead object or its callback.
    r.request();
  }
  ex.run_until_idle();
  EXPECT_EQ(rebuilds, 1);
}

// A page like the dictionary's: a search input kept as a member, a scrolling list rebuilt from a
// count on every render.
class ListView : public View {
 public:
  explicit ListView(base::Executor& ex) : View(ex, column_style()) {
    // Passing these two to keep() is what lets clear() leave them alive; widgets made inside
    // render() are dropped by it.
    search = keep(new TextInput("Search terms…"));
    scroll = keep(new ScrollArea(column_style()));
    FlexItem grow = fill_item();
    scroll->set_item(grow);
  }
  static BoxStyle column_style() {
    BoxStyle s;
    s.direction = Direction::Column;
    return s;
  }
  int rows = 60;
  TextInput* search;
  ScrollArea* scroll;

 protected:
  void render() override {
    clear();
    // The search sits in a pill box that is itself rebuilt every time.
    BoxStyle pill_style;
    pill_style.padding = Edges::symmetric(0, 11);
    auto* pill = add(new Box(pill_style));
    search->set_item(fill_item());
    pill->add(search);
    add(scroll);
    Box* list = scroll->content();
    // The scroll area is kept, and its content with it, so the old rows have to be cleared by hand
    // or every render would add another set.
    list->clear();
    for (int i = 0; i < rows; ++i) {
      auto* row = list->add(new Text("term " + std::to_string(i)));
      row->set_id("dict-card-" + std::to_string(i));
      FlexItem it;
      it.height = Length::px(30);
      row->set_item(it);
    }
  }
};

class KitRebuild : public ::testing::Test {
 protected:
  KitRebuild() { test::kit_app(); }
  test::ManualExecutor ex_;
};

TEST_F(KitRebuild, KeptWidgetsSurviveRebuildsWithFocusTextAndScrollPosition) {
  ListView view(ex_);
  view.resize(400, 300);
  view.show();
  QApplication::setActiveWindow(&view);
  ex_.run_until_idle();
  ASSERT_EQ(view.rebuild_count(), 1);
  // Keyboard focus goes to a widget only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

  view.search->focus();
  QTest::keyClicks(view.search->line_edit(), "ab");
  ASSERT_TRUE(view.search->focused());
  view.scroll->set_scroll_y(500);
  ASSERT_EQ(view.scroll->scroll_y(), 500);
  QWidget* old_row = view.findChild<QWidget*>("dict-card-3");
  ASSERT_NE(old_row, nullptr);

  for (int i = 0; i < 4; ++i) view.request_rebuild();
  ex_.run_until_idle();
  // A plain sendPostedEvents() outside an event loop leaves deferred deletions waiting, so they
  // are asked for by type.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view.rebuild_count(), 2);

  EXPECT_TRUE(view.search->focused());
  EXPECT_EQ(view.search->text(), "ab");
  QTest::keyClicks(view.search->line_edit(), "c");
  EXPECT_EQ(view.search->text(), "abc");
  EXPECT_EQ(view.scroll->scroll_y(), 500);
  EXPECT_EQ(view.scroll->content()->y(), -500) << "the content sits where the bar says";
  QWidget* new_row = view.findChild<QWidget*>("dict-card-3");
  ASSERT_NE(new_row, nullptr);
  EXPECT_NE(new_row, old_row) << "content is rebuilt";

  // Shorter content keeps the position as far as it still reaches.
  view.rows = 12;
  view.request_rebuild();
  ex_.run_until_idle();
  // Twelve rows are 360 high, so 500 is out of reach and the position drops to the new maximum,
  // 360 less the viewport's height.
  EXPECT_EQ(view.scroll->scroll_y(), view.scroll->max_scroll_y());
  EXPECT_EQ(view.scroll->max_scroll_y(), 12 * 30 - view.scroll->area()->viewport()->height());
}

// A menu of hover-tinted rows rebuilt by a click: the rows are made anew under a pointer that
// stays where it is, and only the one under it shows the tint, also when the rows made come in
// a different order.
TEST_F(KitRebuild, AfterARebuildOnlyTheBoxUnderTheStillPointerIsHovered) {
  struct Menu : View {
    explicit Menu(base::Executor& ex) : View(ex, ListView::column_style()) {}
    void render() override {
      clear();
      for (int i = 0; i < 4; ++i) {
        const int n = reversed ? 3 - i : i;
        BoxStyle s;
        s.hover_background = Rgba::black(0.045f);
        auto* row = add(new Box(s));
        row->set_id("row-" + std::to_string(n));
        row->set_item(fixed_item(200, 30));
        // The click asks for a rebuild instead of rendering here: render() drops the rows, and
        // this handler belongs to one of them.
        row->on_click([this] {
          reversed = !reversed;
          request_rebuild();
        });
      }
    }
    bool reversed = false;
  } view(ex_);
  // The pointer comes in from outside once the window is there.
  QCursor::setPos(600, 600);
  view.resize(200, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ex_.run_until_idle();
  QCoreApplication::sendPostedEvents();
  const auto hovered = [&] {
    std::vector<std::string> out;
    for (Box* b : view.findChildren<Box*>())
      if (b->hovered()) out.push_back(b->objectName().toStdString());
    return out;
  };
  // Lies in the second row, from 30 to 60 down. In normal order that is row-1, reversed it is 3 -
  // 1 = 2, so the clicks give row-2, row-1 and row-2.
  const QPoint second(100, 45);
  QTest::mouseMove(&view, second);
  ASSERT_EQ(hovered(), (std::vector<std::string>{"row-1"}));
  for (const char* under : {"row-2", "row-1", "row-2"}) {
    SCOPED_TRACE(under);
    QWidget* row = view.childAt(second);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->mapFrom(&view, second));
    ex_.run_until_idle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(hovered(), (std::vector<std::string>{under}));
    auto* shown = view.findChild<Box*>(under);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->geometry().contains(second), true);
  }
  // The pointer moving on leaves the box it was over and enters the next, as before.
  QTest::mouseMove(&view, QPoint(100, 105));
  EXPECT_EQ(hovered(), (std::vector<std::string>{"row-0"}));
  QTest::mouseMove(&view, QPoint(100, 15));
  EXPECT_EQ(hovered(), (std::vector<std::string>{"row-3"}));
}

TEST_F(KitRebuild, AKeptWidgetLeftOutOfARenderIsHiddenNotDeleted) {
  struct Toggle : View {
    explicit Toggle(base::Executor& ex) : View(ex) { input = keep(new TextInput()); }
    void render() override {
      clear();
      if (show_input) add(input);
    }
    bool show_input = true;
    TextInput* input;
  } view(ex_);
  view.resize(200, 50);
  ex_.run_until_idle();
  // Qt's isHidden() tells whether the widget itself is hidden, whatever its parents are, so it
  // answers here though the view is never shown.
  EXPECT_FALSE(view.input->isHidden());
  view.show_input = false;
  view.request_rebuild();
  ex_.run_until_idle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.input->isHidden());
  view.show_input = true;
  // Set while the input is outside the tree, to show that the same object comes back.
  view.input->set_text("kept");
  view.request_rebuild();
  ex_.run_until_idle();
  EXPECT_FALSE(view.input->isHidden());
  EXPECT_EQ(view.input->text(), "kept");
}

TEST_F(KitRebuild, AKeptWidgetNoRenderPlacedStaysHiddenAndGoesWithTheView) {
  struct Unplaced : View {
    explicit Unplaced(base::Executor& ex) : View(ex) { input = keep(new TextInput()); }
    void render() override { clear(); }
    TextInput* input;
  };
  QPointer<TextInput> input;
  {
    Unplaced view(ex_);
    view.resize(200, 50);
    view.show();
    ex_.run_until_idle();
    // A QPointer turns null when its widget is deleted, so it can be read after the view has gone.
    input = view.input;
    EXPECT_TRUE(input->isHidden());
  }
  EXPECT_TRUE(input.isNull());
}

TEST_F(KitRebuild, WidgetsMadeByEachRenderAreDroppedByTheNext) {
  struct PerRender : View {
    explicit PerRender(base::Executor& ex) : View(ex) {}
    void render() override {
      clear();
      auto* s = add(new Select({"Instant (fast)", "AI polish (accurate)"}, 1));
      s->set_id("cleanup-select");
    }
  } view(ex_);
  view.resize(300, 40);
  for (int i = 0; i < 5; ++i) {
    view.request_rebuild();
    ex_.run_until_idle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(view.rebuild_count(), 5);
  // Five renders made five selects; four must be gone by now, and findChildren() looks through all
  // levels.
  EXPECT_EQ(view.findChildren<QWidget*>().size(), 1);
  EXPECT_EQ(view.items().size(), 1u);
}

TEST_F(KitRebuild, RedrawAllWindowsRebuildsEveryLiveViewOnceOnALaterTurn) {
  struct Counting : View {
    explicit Counting(base::Executor& ex) : View(ex) {}
    void render() override {}
  };
  Counting a(ex_);
  auto b = std::make_unique<Counting>(ex_);
  ex_.run_until_idle();
  // A view destroyed before the redraw must no longer be among those it reaches.
  b.reset();
  redraw_all_windows();
  redraw_all_windows();
  EXPECT_EQ(a.rebuild_count(), 1);
  ex_.run_until_idle();
  EXPECT_EQ(a.rebuild_count(), 2);
}

TEST_F(KitRebuild, AViewThatFillsItsWindowGivesTheWindowTheThemesBackgroundInEachMode) {
  struct Filling : View {
    Filling(base::Executor& ex, QWidget* parent, bool fills) : View(ex, {}, parent) {
      set_fills_window(fills);
    }
    void render() override {}
  };
  auto color = [](const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); };
  QWidget window;
  new Filling(ex_, &window, true);
  QWidget other;
  new Filling(ex_, &other, false);
  const QColor untouched = other.palette().color(QPalette::Window);
  ex_.run_until_idle();
  // Light comes last, which leaves the shared theme light for later tests. The palette is read
  // right after the call, without a turn of the executor.
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    theme().set_mode(mode);
    theme_changed_everywhere();
    EXPECT_EQ(window.palette().color(QPalette::Window), color(theme().color("background")));
    EXPECT_EQ(other.palette().color(QPalette::Window), untouched);
  }
  // If both themes had one background, the loop could not tell an updated palette from a stale
  // one.
  EXPECT_NE(theme().find("Default Light")->colors.at("background"),
            theme().find("Default Dark")->colors.at("background"));
}

}  // namespace
}  // namespace tq::kit
