// The main window from its minimum size up: what moves to a next row where the page is narrow,
// so that nothing runs past its card or the page; and the key labels that follow the settings.

#include <algorithm>

#include "i18n/i18n.h"
#include "kit/box.h"
#include "kit/text.h"
#include "main_window_fixture.h"
#include "support/linux_words.h"

namespace tq::test {
namespace {

// Reads where widgets end up, in the view's coordinates, so that elements with different parents
// can be compared. Each test opens at the fixture's 920 x 640, and those about narrow pages then
// shrink the same view to 720 x 520.
class Layout : public MainWindowTest {
 protected:
  // settle() ends with a layout pass, so rectangles read after this call are the new ones. A QRect
  // taken before it is a copy of the old geometry and has to be read again.
  void resize(int width, int height) {
    view().resize(width, height);
    settle();
  }
  // The element's rectangle in the view's coordinates.
  QRect in_view(QWidget* w) { return {w->mapTo(&view(), QPoint(0, 0)), w->size()}; }
  // A missing element fails the test without ending it: the null rectangle lets the following
  // checks run without touching a null pointer.
  QRect in_view(std::string_view id) {
    QWidget* w = find(id);
    EXPECT_NE(w, nullptr) << id;
    return w ? in_view(w) : QRect();
  }
  // Null, or a widget that is not a kit::Box, gives an empty list, so a caller has to check the
  // size before it indexes.
  std::vector<QWidget*> items(QWidget* box) {
    auto* b = dynamic_cast<kit::Box*>(box);
    return b ? b->items() : std::vector<QWidget*>{};
  }
  // The four statistic cards, in order.
  std::vector<QRect> stat_cards() {
    std::vector<QRect> out;
    // The cards sit in inner boxes of two, so a row that breaks between the boxes gives 2 + 2.
    // Flattened, cards 0 and 1 come from the first pair, 2 and 3 from the second.
    for (QWidget* pair : items(find("home-stats")))
      for (QWidget* card : items(pair)) out.push_back(in_view(card));
    return out;
  }
  // Looks a text up by its exact words, for labels the tests reach without an id. Null means
  // absent or hidden, which the tests also use to show that a wording is not in use.
  kit::Text* text_showing(const std::string& text) {
    for (auto* t : view().findChildren<QWidget*>()) {
      auto* k = dynamic_cast<kit::Text*>(t);
      if (k && k->isVisibleTo(&view()) && k->text() == text) return k;
    }
    return nullptr;
  }
};

TEST_F(Layout, HomeStatisticsShareOneRowWhereFourFitAndTakeTwoRowsAtTheMinimumWidth) {
  open();
  const QRect row = in_view("home-stats");
  std::vector<QRect> cards = stat_cards();
  ASSERT_EQ(cards.size(), 4u);
  for (const QRect& c : cards) {
    EXPECT_EQ(c.top(), cards[0].top());
    // Four equal cards share what three gaps of 14 leave: a row 842 wide gives (842 - 42) / 4 =
    // 200 each. The tolerance of 1 takes up whole-pixel rounding.
    EXPECT_NEAR(c.width(), (row.width() - 3 * 14) / 4.0, 1);
  }
  EXPECT_NEAR(cards[3].right(), row.right(), 1);

  resize(720, 520);
  const QRect narrow = in_view("home-stats");
  cards = stat_cards();
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[1].top(), cards[0].top());
  EXPECT_EQ(cards[3].top(), cards[2].top());
  // QRect::bottom() is top + height - 1. A card at 0 with height 80 ends at 79 and the next row is
  // due at 94, so the bound of 93 leaves one pixel for rounding.
  EXPECT_GE(cards[2].top(), cards[0].bottom() + 14);
  for (const QRect& c : cards) {
    // Two cards and one gap per row now: 514 wide gives (514 - 14) / 2 = 250.
    EXPECT_NEAR(c.width(), (narrow.width() - 14) / 2.0, 1);
    // Inside the page's row, up to the pixel rounding of the edges.
    EXPECT_TRUE(narrow.adjusted(-1, -1, 1, 1).contains(c)) << "a card inside the page's row";
  }
}

TEST_F(Layout, TheRetentionChipsGoUnderTheirTextWhereThePageIsTooNarrowForBoth) {
  open();
  ASSERT_TRUE(click("nav-history"));
  // Measures anew on each call, text first and chips second. A lambda that returns a value cannot
  // use ASSERT, so at() throws on a missing child where [] would read past the end.
  auto parts = [&] {
    const std::vector<QWidget*> children = items(find("history-retention"));
    EXPECT_EQ(children.size(), 2u);
    return std::make_pair(in_view(children.at(0)), in_view(children.at(1)));
  };
  auto [words, chips] = parts();
  EXPECT_LT(words.right(), chips.left()) << "side by side at the default size";
  EXPECT_NEAR(words.center().y(), chips.center().y(), 1);

  resize(720, 520);
  std::tie(words, chips) = parts();
  const QRect card = in_view("history-retention");
  EXPECT_GT(chips.top(), words.bottom());
  EXPECT_EQ(chips.left(), words.left());
  // The position checks above would also pass with the text squeezed into a thin column.
  EXPECT_GE(words.width(), 200) << "the title and description keep whole words";
  EXPECT_TRUE(card.contains(chips));
  // The count stays clear of the filter chips.
  const QRect count = in_view("history-count");
  for (const char* id : {"filter-All", "filter-Correction"}) {
    const QRect chip = in_view(id);
    EXPECT_FALSE(chip.intersects(count)) << id;
  }
}

TEST_F(Layout, TheEmptyHistoryShowsItsWordsInTheListsVisiblePartAtEverySize) {
  open();
  ASSERT_TRUE(click("nav-history"));
  for (const QSize size : {QSize(920, 640), QSize(720, 520)}) {
    resize(size.width(), size.height());
    const QRect list = in_view("history-scroll");
    const QRect empty = in_view("history-empty");
    // The message is 240 high unless the list is shorter: a list of 300 gives 240, one of 180
    // gives 180. A fixed height would push the centre of the message out of sight in a short list.
    EXPECT_EQ(empty.height(), std::min(240, list.height())) << size.width();
    kit::Text* words = text_showing("No history yet");
    ASSERT_NE(words, nullptr);
    EXPECT_TRUE(list.contains(in_view(words))) << size.width() << ": the words in sight";
  }
}

TEST_F(Layout, ThePrivacyNoteWrapsBetweenWordsInsteadOfRunningPastTheNote) {
  open();
  resize(720, 520);
  kit::Text* note = text_showing(i18n::text("home.privacy"));
  ASSERT_NE(note, nullptr);
  const QRect box = in_view(note);
  // More than one line shows that the text did break at this width, and the containment check that
  // its box stays inside the parent.
  EXPECT_GT(note->lines(static_cast<float>(box.width())).size(), 1u);
  EXPECT_TRUE(in_view(note->parentWidget()).contains(box));
}

TEST_F(Layout, TheOpenSearchBoxGoesUnderTheFiltersWhereBothDoNotFit) {
  open();
  ASSERT_TRUE(click("nav-dict"));
  ASSERT_TRUE(click("dict-search-open"));
  // At the default size the open box ends flush with the row's right edge; the checks after the
  // resize expect it below the chips but still inside the same element.
  EXPECT_NEAR(in_view("dict-search").right(), in_view("dict-filters").right(), 1);
  resize(720, 520);
  const QRect search = in_view("dict-search");
  EXPECT_TRUE(in_view("dict-filters").contains(search));
  EXPECT_GT(search.top(), in_view("dict-filter-All").bottom());
}

TEST_F(Layout, HomeNamesTheDictationKeyOfTheSettingsInTheInterfaceLanguage) {
  open();
  EXPECT_EQ(text_of("nav-home"), "Home R⌘");
  // rfind with position 0 can match at the very start and nowhere else, so this is a "starts with"
  // check that leaves the rest of the sentence open.
  EXPECT_EQ(text_of("home-tap").rfind("Tap R⌘ ", 0), 0u) << text_of("home-tap");

  // The settings and the language are changed behind the view, and the rebuild then makes the
  // labels again from both.
  config_.borrow_mut()->trigger = config::KeySet::from_codes({62});
  i18n::init("ja");
  view().request_rebuild();
  settle();
  EXPECT_EQ(text_of("nav-home"), i18n::text("nav.home") + " 右⌃");
  EXPECT_EQ(text_of("home-tap").rfind(i18n::text("home.tap") + " 右⌃ ", 0), 0u);

  // Without a dictation key the row shows none and the hint says so.
  config_.borrow_mut()->trigger = config::KeySet();
  i18n::init("en");
  view().request_rebuild();
  settle();
  // The exact match also rules out a trailing space where the key label was.
  EXPECT_EQ(text_of("nav-home"), "Home");
  EXPECT_EQ(text_of("home-tap").rfind("Tap Not set ", 0), 0u) << text_of("home-tap");
}

TEST_F(Layout, HomesHintSaysToHoldTheKeyWhileHoldToTalkIsOn) {
  open();
  const std::string tap = text_of("home-tap");
  EXPECT_EQ(tap, "Tap R⌘ " + i18n::text("home.tap_suffix")) << tap;

  config_.borrow_mut()->hold_to_talk = true;
  view().request_rebuild();
  settle();
  EXPECT_EQ(text_of("home-tap"), "Hold R⌘ to talk, release to finish — text lands at your cursor.");
  i18n::init("zh-Hans");
  view().request_rebuild();
  settle();
  EXPECT_EQ(text_of("home-tap"),
            i18n::text("home.hold") + " 右⌘ " + i18n::text("home.hold_suffix"));
  // English has to be back before the rebuild below, because `tap` was read in English.
  i18n::init("en");

  config_.borrow_mut()->hold_to_talk = false;
  view().request_rebuild();
  settle();
  EXPECT_EQ(text_of("home-tap"), tap);
}

TEST_F(Layout, OnALinuxDesktopTheKeysAndTheMachineAreNamedAsThere) {
  // Made before open(), so that the first render already uses these words, and kept in scope to
  // the end of the test.
  const LinuxWords linux_words;
  open();
  EXPECT_EQ(text_of("nav-home"), "Home Right Super");
  EXPECT_EQ(text_of("home-tap").rfind("Tap Right Super ", 0), 0u) << text_of("home-tap");
  EXPECT_NE(text_showing("Your dictation is stored only on this computer — nothing is kept on the "
                         "server."),
            nullptr);
  // Finding the new wording is not enough: the general one must be gone too, or both could be on
  // the page.
  EXPECT_EQ(text_showing(i18n::text("home.privacy")), nullptr);

  ASSERT_TRUE(click("nav-history"));
  EXPECT_NE(text_showing(i18n::text("history.privacy_computer")), nullptr);
  EXPECT_NE(text_showing(i18n::text("history.retention_desc_computer")), nullptr);
  EXPECT_EQ(text_showing(i18n::text("history.privacy")), nullptr);

  // A chord, in the sidebar's key cap and the hint, in Chinese.
  config_.borrow_mut()->trigger = config::KeySet::from_codes({54, 61});
  i18n::init("zh-Hans");
  // No rebuild is requested here: going to the Home page has to bring in both the new chord and
  // the new language, in the sidebar as well.
  ASSERT_TRUE(click("nav-home"));
  settle();
  EXPECT_EQ(text_of("nav-home"), i18n::text("nav.home") + " 右 Super + 右 Alt");
  EXPECT_EQ(text_of("home-tap").rfind(i18n::text("home.tap") + " 右 Super + 右 Alt ", 0), 0u);
  i18n::init("en");
}

}  // namespace
}  // namespace tq::test
