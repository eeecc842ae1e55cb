/*
 * Drives the main window's dictionary page against a fake HTTP API and checks four places at once:
 * the cards on screen, the term store, the requests sent and the log. Terms start either in the
 * fake server's book, from where a signed-in listing brings them to the store, or straight in the
 * store when no listing should replace them. Changes go to the server first, and the list is then
 * fetched again. Control is split between a main-thread executor and a background queue, so a test
 * that must look at the page while a request is under way runs just the first. Tests that care
 * about the end state let both run dry.
 */
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "account/keychain.h"
#include "kit/paint_tree.h"
#include "kit/recording_painter.h"
#include "kit/scroll_area.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "main_window_fixture.h"

namespace tq::test {
namespace {

using dictionary::DictTerm;
using dictionary::TermSource;
using peers::ApiAnswer;
using peers::BookEntry;

// Requests are counted and answers are queued by this path, so calls to the token endpoint do not
// show up in the counts.
constexpr std::string_view kPath = "/api/v1/dictionary";

// Adds the dictionary page's shorthands to the window fixture. The readers below look at the
// widgets, the store or the recorded requests afresh on each call, so a result taken before an
// action does not follow it.
class Dictionary : public MainWindowTest {
 protected:
  // Opens the Dictionary page (which lists the terms when signed in).
  void open_page(bool with_commands = true) {
    // The window must be open before the navigation entry can be clicked. The click also lets a
    // listing finish, so tests that need the moment before the answer call open and navigate
    // themselves.
    open(with_commands);
    ASSERT_TRUE(click("nav-dict"));
  }
  // Runs the main thread only: background requests stay waiting.
  void run_main() {
    // The first pass handles what is queued, the flush applies the rebuild that work may have
    // asked for, and the second pass drains what the rebuild queued in turn. Without the flush a
    // test could read widgets from before the change.
    executor_.run_until_idle();
    view().flush_rebuild();
    executor_.run_until_idle();
  }
  // Gives the terms in the order the grid holds them, read from the cards' object names and not
  // from the painted text, which may be cut. Without a grid, as when a placeholder stands in its
  // place, the result is empty. Each item's name must begin with the ten characters of
  // "dict-card-", since the prefix is cut by length and not compared.
  std::vector<std::string> cards() {
    std::vector<std::string> out;
    QWidget* grid = find("dict-grid");
    if (!grid) return out;
    for (QWidget* c : static_cast<kit::Box*>(grid)->items())
      out.push_back(c->objectName().toStdString().substr(std::string("dict-card-").size()));
    return out;
  }
  // Read from the store and not from the grid, so filters, search and scrolling do not affect it.
  std::vector<std::string> store_terms() {
    std::vector<std::string> out;
    for (const DictTerm& t : dictionary_.borrow()->entries) out.push_back(t.term);
    return out;
  }
  // Real key events go to the inner line edit, so the search reacts as it would to a person
  // typing. The field is not cleared first.
  void type_search(const std::string& text) {
    QTest::keyClicks(view().search_input()->line_edit(), QString::fromStdString(text));
    settle();
  }
  // An absent banner and an empty one both give "", so comparing with "" means that no error text
  // is shown.
  std::string banner() { return exists("dict-error") ? text_of("dict-error-text") : ""; }
  // The sequence of methods shows whether a change was followed by a new listing: an add reads as
  // POST, GET.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : api_.requests_to(kPath)) out.push_back(r.method);
    return out;
  }
};

using Strings = std::vector<std::string>;

// The terms are deliberately not in alphabetical order, so a page or store that sorted them would
// fail here.
TEST_F(Dictionary, ListingFillsTheStoreAndTheCacheInServerOrder) {
  book_->set_entries({{"Zeta", "manual"}, {"Alpha", "auto"}});
  sign_in();
  // Navigating directly and then running the main thread alone leaves the GET waiting, which is
  // the one moment when the syncing text can be seen.
  open();
  view().navigate(main_window::Page::Dictionary);
  run_main();
  EXPECT_TRUE(view().dictionary_page().syncing());
  EXPECT_EQ(text_of("dict-syncing"), "Syncing dictionary…");
  settle();
  EXPECT_FALSE(view().dictionary_page().syncing());
  EXPECT_EQ(store_terms(), (Strings{"Zeta", "Alpha"}));
  EXPECT_EQ(cards(), (Strings{"Zeta", "Alpha"}));
  EXPECT_TRUE(std::filesystem::exists(home_.data_dir() / "dictionary.json"));
  EXPECT_EQ(api_.requests_to(kPath)[0].header("Authorization"), "Bearer token-1");

  // Selecting the page again lists again; a non-empty store never shows the syncing text.
  view().navigate(main_window::Page::Dictionary);
  // The GET is again still waiting here, but the store already holds two terms, so the page keeps
  // showing them instead of the syncing text.
  run_main();
  EXPECT_FALSE(exists("dict-syncing"));
  settle();
  EXPECT_EQ(methods(), (Strings{"GET", "GET"}));

  // An empty list empties the store and its cache.
  book_->set_entries({});
  // This click runs the third listing to its end. The empty answer must replace the old terms and
  // not be taken for a missing one.
  click("nav-dict");
  EXPECT_TRUE(store_terms().empty());
  EXPECT_EQ(text_of("dict-empty-title"), "Your dictionary is empty");
  // The cache is compared as exact text, so a change of its layout or indentation shows up here as
  // well.
  EXPECT_EQ(read_text(home_.data_dir() / "dictionary.json"), "{\n  \"entries\": []\n}");
}

TEST_F(Dictionary, FilterAndSearchNarrowTheGridTogether) {
  // The four terms separate the two conditions: "ABC" and "abc" differ only in case, "xABCy" holds
  // the text in its middle, and "Other" never matches the search.
  dictionary_.borrow_mut()->entries = {{"ABC", TermSource::Manual},
                                       {"xABCy", TermSource::Auto},
                                       {"Other", TermSource::Auto},
                                       {"abc", TermSource::Manual}};
  open_page();  // signed out: nothing is listed
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_EQ(cards(), (Strings{"ABC", "xABCy", "Other", "abc"}));
  ASSERT_TRUE(click("dict-filter-Manual"));
  EXPECT_EQ(cards(), (Strings{"ABC", "abc"}));
  ASSERT_TRUE(click("dict-filter-Auto-added"));
  EXPECT_EQ(cards(), (Strings{"xABCy", "Other"}));

  ASSERT_TRUE(click("dict-search-open"));
  EXPECT_TRUE(view().dictionary_page().search_open());
  type_search("Abc");
  // Both conditions apply: the Auto-added filter leaves "xABCy" and "Other", and the search, which
  // ignores case and looks inside the term, drops "Other".
  EXPECT_EQ(cards(), (Strings{"xABCy"}));
  ASSERT_TRUE(click("dict-filter-All"));
  EXPECT_EQ(cards(), (Strings{"ABC", "xABCy", "abc"}));
  type_search("zzz");
  EXPECT_EQ(text_of("dict-empty-title"), "No matching terms");

  // Closing the search box drops its text and the text filter with it.
  ASSERT_TRUE(click("dict-search-close"));
  EXPECT_FALSE(view().dictionary_page().search_open());
  EXPECT_EQ(view().search_input()->text(), "");
  // All four cards return because the filter was set back to All before the search closed.
  EXPECT_EQ(cards().size(), 4u);

  // Only automatic terms and the Manual filter: no match, not empty.
  dictionary_.borrow_mut()->entries = {{"Auto", TermSource::Auto}};
  ASSERT_TRUE(click("dict-filter-Manual"));
  EXPECT_EQ(text_of("dict-empty-title"), "No matching terms");
}

// Follows one term through its whole life and, at the end, checks the full order of requests, so a
// lost or doubled reload fails even where the cards look right.
TEST_F(Dictionary, AddRenameAndDeleteGoThroughTheServerAndReload) {
  book_->set_entries({{"Alpha", "manual"}});
  sign_in();
  open_page();
  EXPECT_EQ(cards(), (Strings{"Alpha"}));

  // Capturing begins after the page is open, so the indexes into the messages below count from the
  // first submit.
  LogCapture log;
  ASSERT_TRUE(click("dict-new"));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  EXPECT_EQ(text_of("term-dialog-title"), "Add to dictionary");
  EXPECT_EQ(text_of("add-confirm"), "Add term");
  // The blanks around the term must be gone from the form sent, the log line and the card.
  view().add_input()->set_text("  Gamma ");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_FALSE(view().dictionary_page().modal_open());
  // The new term comes first because the reload shows the server's order; the page does not place
  // it there itself.
  EXPECT_EQ(cards(), (Strings{"Gamma", "Alpha"}));
  // Index 0 is the GET from opening the page, 1 is this POST and 2 the GET that follows it.
  EXPECT_EQ(api_.requests_to(kPath)[1].form().at("term"), "Gamma");
  EXPECT_EQ(log.messages_starting_with("dictionary: submit term ")[0],
            "dictionary: submit term \"Gamma\" (editing=None)");
  EXPECT_EQ(log.messages_starting_with("dictionary: POST add term "),
            (Strings{"dictionary: POST add term \"Gamma\""}));
  EXPECT_EQ(log.messages_starting_with("dictionary: added "),
            (Strings{"dictionary: added \"Gamma\""}));

  // A rename that only changes case is still a rename.
  ASSERT_TRUE(click("dict-edit-Gamma"));
  EXPECT_EQ(text_of("term-dialog-title"), "Edit term");
  EXPECT_EQ(text_of("add-confirm"), "Save");
  EXPECT_EQ(view().add_input()->text(), "Gamma");
  view().add_input()->set_text("gamma");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_EQ(cards(), (Strings{"gamma", "Alpha"}));
  EXPECT_EQ(log.messages_starting_with("dictionary: submit term ")[1],
            "dictionary: submit term \"gamma\" (editing=Some(\"Gamma\"))");
  EXPECT_EQ(log.messages_starting_with("dictionary: PATCH rename "),
            (Strings{"dictionary: PATCH rename \"Gamma\" -> \"gamma\""}));
  EXPECT_EQ(log.messages_starting_with("dictionary: renamed to "),
            (Strings{"dictionary: renamed to \"gamma\""}));

  // The same text again closes the dialog and sends nothing.
  const std::size_t before = api_.requests_to(kPath).size();
  ASSERT_TRUE(click("dict-edit-gamma"));
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_FALSE(view().dictionary_page().modal_open());
  EXPECT_EQ(api_.requests_to(kPath).size(), before);

  // New after a submitted edit shows an empty input.
  ASSERT_TRUE(click("dict-new"));
  EXPECT_EQ(view().add_input()->text(), "");
  EXPECT_EQ(view().dictionary_page().editing_term(), std::nullopt);
  ASSERT_TRUE(click("add-cancel"));

  ASSERT_TRUE(click("dict-del-Alpha"));
  EXPECT_EQ(cards(), (Strings{"gamma"}));
  EXPECT_EQ(book_->entries(), (std::vector<BookEntry>{{"gamma", "manual"}}));
  // One GET for opening, then a change and its reload three times: add, rename, delete. The save
  // with unchanged text and the cancelled dialog add nothing.
  EXPECT_EQ(methods(), (Strings{"GET", "POST", "GET", "PATCH", "GET", "DELETE", "GET"}));
}

// A blank submit and a press inside the dialog both leave it open; a press on the scrim around it
// dismisses it.
TEST_F(Dictionary, TheDialogKeepsABlankTextAndForgetsWhatWasTypedWhenDismissed) {
  open_page();
  ASSERT_TRUE(click("dict-new"));
  // U+3000 is the ideographic space, three bytes in UTF-8. A trim that knew only ASCII blanks
  // would take this text for a term.
  view().add_input()->set_text(" \u3000 ");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  // The input keeps the text exactly as typed, not a trimmed copy.
  EXPECT_EQ(view().add_input()->text(), " \u3000 ");
  ASSERT_TRUE(press_at("term-dialog", 20, 20));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  ASSERT_TRUE(press_at("term-scrim", 5, 5));
  EXPECT_FALSE(view().dictionary_page().modal_open());
  ASSERT_TRUE(click("dict-new"));
  EXPECT_EQ(view().add_input()->text(), "");
}

// Opening the page signed out is silent, while trying to change something names the reason.
// Neither sends a request.
TEST_F(Dictionary, SignedOutTheListIsNotAskedForAndChangesAreBlocked) {
  open_page();
  EXPECT_TRUE(api_.requests().empty());
  EXPECT_EQ(banner(), "");
  LogCapture log;
  ASSERT_TRUE(click("dict-new"));
  view().add_input()->set_text("Term");
  ASSERT_TRUE(click("add-confirm"));
  // The dialog comes back with the term, so that nothing typed is lost.
  EXPECT_TRUE(view().dictionary_page().modal_open());
  EXPECT_EQ(view().add_input()->text(), "Term");
  EXPECT_EQ(text_of("term-dialog-error-text"), "Please sign in to manage your dictionary");
  // The same message stands both in the dialog and in the page's banner.
  EXPECT_EQ(banner(), "Please sign in to manage your dictionary");
  EXPECT_EQ(log.messages_starting_with("dictionary: action blocked — not signed in").size(), 1u);
  EXPECT_TRUE(api_.requests().empty());
  ASSERT_TRUE(click("add-cancel"));

  dictionary_.borrow_mut()->entries = {{"Kept", TermSource::Manual}};
  // The test changed the store behind the page, so it asks for the rebuild itself; the card must
  // exist before its delete button can be clicked.
  view().request_rebuild();
  settle();
  ASSERT_TRUE(click("dict-del-Kept"));
  EXPECT_EQ(banner(), "Please sign in to manage your dictionary");
  // The term stays, since a blocked delete must not remove it locally.
  EXPECT_EQ(cards(), (Strings{"Kept"}));
}

// A term the server does not take is not lost: the dialog opens again with what was typed, the
// term it was to rename and the error, and a second try from there goes through.
TEST_F(Dictionary, AFailedAddOrRenameOpensTheDialogAgainWithTheTypedText) {
  book_->set_entries({{"Alpha", "manual"}});
  sign_in();
  open_page();
  // Queued after the page has opened, because the next request to this path takes the answer and
  // the listing would otherwise use it up. Later requests are served from the book again, which is
  // why the second try succeeds.
  api_.push_answer(std::string(kPath), ApiAnswer::json(503, "{}"));
  ASSERT_TRUE(click("dict-new"));
  view().add_input()->set_text(" Beta ");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  // The text that comes back is the trimmed one that was sent, not " Beta " as typed.
  EXPECT_EQ(view().add_input()->text(), "Beta");
  EXPECT_EQ(view().dictionary_page().editing_term(), std::nullopt);
  EXPECT_EQ(text_of("term-dialog-title"), "Add to dictionary");
  EXPECT_EQ(text_of("term-dialog-error-text"), "Network error: HTTP 503");
  EXPECT_EQ(banner(), "Network error: HTTP 503");
  EXPECT_EQ(cards(), (Strings{"Alpha"}));
  // Sent again as it stands, it is added; the dialog closes and the error goes.
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_FALSE(view().dictionary_page().modal_open());
  EXPECT_EQ(view().dictionary_page().term_error(), std::nullopt);
  EXPECT_EQ(cards(), (Strings{"Beta", "Alpha"}));

  // A rename keeps the term it renames.
  api_.push_answer(std::string(kPath), ApiAnswer::json(422, peers::validation_body({"taken"})));
  ASSERT_TRUE(click("dict-edit-Alpha"));
  view().add_input()->set_text("Alpha 2");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  EXPECT_EQ(view().dictionary_page().editing_term(), "Alpha");
  EXPECT_EQ(view().add_input()->text(), "Alpha 2");
  EXPECT_EQ(text_of("term-dialog-title"), "Edit term");
  EXPECT_EQ(text_of("term-dialog-error-text"), "taken");
  // Dismissed, it forgets the text and the error as it always does.
  ASSERT_TRUE(click("add-cancel"));
  EXPECT_EQ(view().dictionary_page().term_error(), std::nullopt);
  ASSERT_TRUE(click("dict-new"));
  EXPECT_EQ(view().add_input()->text(), "");
  EXPECT_FALSE(exists("term-dialog-error"));
  ASSERT_TRUE(click("add-cancel"));

  // With no server to answer at all (the case), the same.
  env_.set("TALVO_API_URL", "http://127.0.0.1:9");
  ASSERT_TRUE(click("dict-new"));
  view().add_input()->set_text("Gamma");
  ASSERT_TRUE(click("add-confirm"));
  EXPECT_TRUE(view().dictionary_page().modal_open());
  EXPECT_EQ(view().add_input()->text(), "Gamma");
  EXPECT_TRUE(text_of("term-dialog-error-text").starts_with("Network error: ")) << banner();
}

// A failure that comes back while the person types the next term leaves that dialog alone; the
// banner says what failed.
TEST_F(Dictionary, AFailureThatComesBackDuringTheNextEntryKeepsThatEntry) {
  book_->set_entries({{"Alpha", "manual"}});
  sign_in();
  open_page();
  api_.push_answer(std::string(kPath), ApiAnswer::json(503, "{}"));
  // The view is called directly, with the main thread run after each step, so that the POST stays
  // in the background queue while the second dialog is opened.
  view().open_new_term();
  run_main();
  view().add_input()->set_text("Beta");
  view().submit_term();
  run_main();
  // The dialog closes on submit, before the answer is known; a failure opens it again only if no
  // other entry has begun.
  EXPECT_FALSE(view().dictionary_page().modal_open());
  view().open_new_term();
  run_main();
  view().add_input()->set_text("Gam");
  // The 503 arrives here, with "Gam" already in the input.
  settle();
  EXPECT_TRUE(view().dictionary_page().modal_open());
  EXPECT_EQ(view().add_input()->text(), "Gam");
  EXPECT_EQ(view().dictionary_page().term_error(), std::nullopt);
  EXPECT_EQ(banner(), "Network error: HTTP 503");
}

// Each kind of refusal has its own text, and none of them changes the cards.
TEST_F(Dictionary, ServerErrorsShowTheirTextsAndKeepThePage) {
  // A 422 with messages shows them joined by a full-width semicolon; a 422 without any falls back
  // to a general text. 401 and 503 have texts that do not depend on the body.
  const struct {
    ApiAnswer answer;
    const char* banner;
  } cases[] = {
      {ApiAnswer::json(422, peers::validation_body({"too long", "has spaces"})),
       "too long；has spaces"},
      {ApiAnswer::json(422, "{}"), "Couldn't add this term"},
      {ApiAnswer::json(401, "{}"), "Your session expired. Please try again."},
      {ApiAnswer::json(503, "{}"), "Network error: HTTP 503"},
  };
  book_->set_entries({{"Alpha", "manual"}});
  sign_in();
  open_page();
  for (const auto& c : cases) {
    api_.push_answer(std::string(kPath), c.answer);
    ASSERT_TRUE(click("dict-new"));
    view().add_input()->set_text("Beta");
    // A new capture for each pass, since the check below expects exactly one failure message and
    // would otherwise see those of earlier passes.
    LogCapture log;
    ASSERT_TRUE(click("add-confirm"));
    EXPECT_EQ(banner(), c.banner);
    EXPECT_EQ(log.messages_starting_with("dictionary: add failed: "),
              (Strings{std::string("dictionary: add failed: ") + c.banner}));
    EXPECT_EQ(cards(), (Strings{"Alpha"}));
  }
  // A failed list keeps the store; a failed delete keeps its card.
  api_.push_answer(std::string(kPath), ApiAnswer::json(500, "{}"));
  ASSERT_TRUE(click("nav-dict"));
  EXPECT_EQ(banner(), "Network error: HTTP 500");
  EXPECT_FALSE(view().dictionary_page().syncing());
  EXPECT_EQ(cards(), (Strings{"Alpha"}));
  // "Ghost" is in the store but not in the server's book, so the server itself answers its
  // deletion with 404 and no answer needs to be queued.
  dictionary_.borrow_mut()->entries.push_back({"Ghost", TermSource::Manual});
  view().request_rebuild();
  settle();
  ASSERT_TRUE(click("dict-del-Ghost"));
  EXPECT_EQ(banner(), "Network error: HTTP 404");
  // "Ghost" still being there also shows that a failed delete does not list again: a fresh list
  // would hold only "Alpha".
  EXPECT_EQ(cards(), (Strings{"Alpha", "Ghost"}));
}

// Before a listing the page needs an access token. The three stages are no refresh token at all,
// one whose exchange fails, and one whose exchange works; syncing must be off again after both
// failures.
TEST_F(Dictionary, TheTokenStepRefreshesOrSaysWhatWentWrong) {
  sign_in(/*with_token=*/false);
  open_page();
  EXPECT_EQ(banner(), "Your session expired. Please sign in again.");
  EXPECT_FALSE(view().dictionary_page().syncing());
  // With neither token there is nothing to exchange, so not even the token endpoint is called.
  EXPECT_TRUE(api_.requests().empty());

  auth::store_refresh("refresh-1");
  api_.push_answer("/api/v1/token", ApiAnswer::json(500, "{}"));
  ASSERT_TRUE(click("nav-dict"));
  EXPECT_TRUE(banner().starts_with("Sign-in refresh failed: ")) << banner();
  EXPECT_FALSE(view().dictionary_page().syncing());
  // A failed exchange ends the attempt before the dictionary is asked for.
  EXPECT_TRUE(api_.requests_to(kPath).empty());

  book_->set_entries({{"Alpha", "manual"}});
  ASSERT_TRUE(click("nav-dict"));
  EXPECT_EQ(banner(), "");
  EXPECT_EQ(cards(), (Strings{"Alpha"}));
  // This is the first request to the dictionary in the whole test, hence index 0, and it already
  // carries the new token.
  EXPECT_EQ(api_.requests_to(kPath)[0].header("Authorization"),
            "Bearer " + std::string(peers::ApiPeer::kRefreshedAccessToken));
  // The new token is also kept in the shared sign-in state, not just used for one request.
  EXPECT_EQ(auth_.borrow()->valid_access(), std::string(peers::ApiPeer::kRefreshedAccessToken));
}

// An answer belongs to the sign-in that asked for it. If one from an earlier sign-in were applied,
// it could put another account's terms in the store and its cache.
TEST_F(Dictionary, AListFromBeforeASignOutAndInIsDropped) {
  dictionary_.borrow_mut()->entries = {{"Old", TermSource::Manual}};
  book_->set_entries({{"New", "manual"}});
  sign_in();
  open();
  view().navigate(main_window::Page::Dictionary);
  run_main();
  // The listing must be waiting at this point; had it already finished, the sign-out below would
  // come too late to test anything.
  ASSERT_EQ(background_.pending(), 1u);
  {
    // The inner block ends the mutable borrow before settle runs code that may borrow the same
    // state.
    auto auth = auth_.borrow_mut();
    auth->clear();
    auth->sign_in("token-2", 3600, "user@example.com");
  }
  settle();
  EXPECT_EQ(api_.requests_to(kPath).size(), 1u);
  // The request did go out, yet its "New" is not applied: the store holds "Old" as before, and no
  // error is shown for the dropped answer.
  EXPECT_EQ(store_terms(), (Strings{"Old"}));
  EXPECT_EQ(cards(), (Strings{"Old"}));
  EXPECT_EQ(banner(), "");
  EXPECT_TRUE(view().dictionary_page().syncing());
}

// Steps through the two requests of an add one at a time, to see the page between the POST's
// answer and the list's.
TEST_F(Dictionary, AfterASuccessfulAddTheListRunsWithSyncingSet) {
  // The store has to be empty, because the syncing text is not shown over existing terms.
  book_->set_entries({});
  sign_in();
  open_page();
  ASSERT_TRUE(click("dict-new"));
  view().add_input()->set_text("Delta");
  // A bare mouse event is used because the fixture's click would also run the background work and
  // pass the moment looked at here.
  QTest::mouseClick(find("add-confirm"), Qt::LeftButton);
  run_main();
  ASSERT_EQ(background_.pending(), 1u);
  // Runs the POST alone. The main thread then takes its answer and starts the listing, which waits
  // in the queue with syncing set.
  background_.run_next();
  run_main();
  EXPECT_TRUE(view().dictionary_page().syncing());
  EXPECT_EQ(text_of("dict-syncing"), "Syncing dictionary…");
  settle();
  EXPECT_FALSE(view().dictionary_page().syncing());
  EXPECT_EQ(cards(), (Strings{"Delta"}));
}

// The two terms differ only in case. Names built from a lowered or otherwise normalised text would
// collide, and a button could then act on the wrong term.
TEST_F(Dictionary, CardsAreIdentifiedByTheirRawText) {
  dictionary_.borrow_mut()->entries = {{"Term", TermSource::Auto}, {"term", TermSource::Manual}};
  open_page();
  EXPECT_TRUE(exists("dict-card-Term"));
  EXPECT_TRUE(exists("dict-card-term"));
  EXPECT_TRUE(exists("dict-edit-term"));
  EXPECT_TRUE(exists("dict-del-Term"));
  EXPECT_EQ(find("dict-card-Term")->width(), 190);
}

// What a card paints, in its own coordinates: the source's icon, the term (cut with an ellipsis
// where the card is too narrow, never past the buttons), the edit and delete icons.
TEST_F(Dictionary, ACardPaintsItsSourceTheTermAndItsButtonsInsideIt) {
  const std::string long_term = "Supercalifragilistic expialidocious terminology";
  dictionary_.borrow_mut()->entries = {{"Kubernetes", TermSource::Auto},
                                       {long_term, TermSource::Manual}};
  open_page();
  struct Case {
    std::string term;
    std::string icon;
    bool whole;
  };
  for (const Case& c : {Case{"Kubernetes", "sparkles", true}, Case{long_term, "feather", false}}) {
    SCOPED_TRACE(c.term);
    QWidget* card = find("dict-card-" + c.term);
    ASSERT_NE(card, nullptr);
    // The card is painted into a recorder instead of onto a screen, so the checks read the drawn
    // text and icons with their positions and do not compare pixels.
    kit::RecordingPainter rec;
    kit::paint_tree(card, rec);
    const auto runs = rec.all<kit::TextRun>();
    ASSERT_EQ(runs.size(), 1u);
    if (c.whole) {
      EXPECT_EQ(runs[0].text, c.term);
    } else {
      EXPECT_NE(runs[0].text, c.term);
      // The cut keeps the start of the term: its first ten characters, "Supercalif", must still be
      // there.
      EXPECT_EQ(runs[0].text.substr(0, 10), c.term.substr(0, 10));
      // The ellipsis is a single character but three bytes in UTF-8, so the last three bytes are
      // compared.
      EXPECT_EQ(runs[0].text.substr(runs[0].text.size() - 3), "\u2026");
    }
    const auto icons = rec.all<kit::IconDraw>();
    // The icons are recorded in painting order: source, edit, delete. The indexes below rely on
    // it.
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_NE(icons[0].path.find(c.icon), std::string::npos) << icons[0].path;
    EXPECT_NE(icons[1].path.find("edit"), std::string::npos) << icons[1].path;
    EXPECT_NE(icons[2].path.find("trash"), std::string::npos) << icons[2].path;
    // The term's line stands left of the buttons, with the row's gap between, all in the card.
    const float text_right =
        runs[0].box.x + kit::text_metrics().advance(runs[0].text, runs[0].font);
    EXPECT_LE(text_right + 8, icons[1].rect.x);
    EXPECT_LT(icons[0].rect.right(), runs[0].box.x);
    EXPECT_LE(icons[2].rect.right(), static_cast<float>(card->width()));
  }
}

// Widgets exist only for the terms near the visible part, which keeps a large dictionary cheap to
// show.
TEST_F(Dictionary, AThousandTermsMakeTheCardsInViewAndTheRestAsTheyScrollIn) {
  std::vector<DictTerm> many;
  for (int i = 0; i < 1000; ++i) many.push_back({"term" + std::to_string(i), TermSource::Manual});
  dictionary_.borrow_mut()->entries = many;
  open_page(false);
  const std::vector<std::string> shown = cards();
  ASSERT_FALSE(shown.empty());
  // A loose bound: how many cards fit depends on the window's size, but 200 is far below the
  // thousand a full grid would make.
  EXPECT_LT(shown.size(), 200u);
  EXPECT_EQ(shown.front(), "term0");
  EXPECT_FALSE(exists("dict-card-term999"));
  // In store order along a line, a card and a gap apart.
  const QRect first = find("dict-card-term0")->geometry();
  const QRect second = find("dict-card-term1")->geometry();
  EXPECT_EQ(second.y(), first.y());
  // 190 is the card's width and 8 the gap, so neighbours start 198 apart.
  EXPECT_EQ(second.x() - first.x(), 190 + 8);
  auto* content = find_as<kit::ScrollArea>("main-content");
  ASSERT_NE(content, nullptr);
  // Jumps straight to the end; settle then lets the grid make the cards for the new position and
  // drop those at the top.
  content->set_scroll_y(content->max_scroll_y());
  settle();
  EXPECT_TRUE(exists("dict-card-term999"));
  EXPECT_FALSE(exists("dict-card-term0"));
  // A card made by scrolling must be tied to its own term, not to the one whose place on screen it
  // took.
  ASSERT_TRUE(click("dict-edit-term999"));
  EXPECT_EQ(view().dictionary_page().editing_term(), "term999");
}

}  // namespace
}  // namespace tq::test
