/*
 * Drives the path from a pasted dictation to a learned dictionary term against simulated desktop
 * parts and a scripted peer. A dictation ends in a paste, the view watches the target field, an
 * edit followed by a send queues a report on the background queue, and the peer's answer changes
 * the shared dictionary store and opens a terms toast. Time moves through advance(), while queued
 * network work waits for background.run_all() and its result is delivered by run(), so a test has
 * to make these calls in that order before it looks at the outcome. Two plain tests check the
 * whitespace and toast width rules that this path leans on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "context/dictionary.h"
#include "hud/hud_fixture.h"
#include "os/sim/accessibility.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/input_sources.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "system/focus.h"
#include "system/insertion.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using hud::BusyState;

constexpr int kLearningApp = 5151;
constexpr const char* kEditsPath = "/v1/dictation/edits";

// A chat application in front with a focused text field, the real user dictionary in the temp
// HOME, and the recognition peer's learning endpoint.
class LearningTest : public HudTest {
 protected:
  // Order matters at the end: the store is seeded before LiveDictionary receives it, so the view
  // built later by create_view() and the assertions here share one dictionary holding the manual
  // term "Talvo".
  LearningTest() {
    forget_pending_restore();
    insertion::ensure_messaging_timeout();
    // Synthetic key events take their time from the test executor, so they move with advance() and
    // not with the real clock.
    os::sim::synthetic_events().set_clock([this] { return exec.now(); });
    target =
        os::sim::launch_text_app(kLearningApp, "com.example.chat", "Chat", "AXTextArea", "Team");
    // The view reads focus through this snapshot, while the text itself comes from the simulated
    // field in target. Both name the same pid and bundle, so the paste and the later watch concern
    // one application.
    hud::FocusSnapshot f;
    f.focus_class = hud::FocusClass::Editable;
    f.pid = kLearningApp;
    f.bundle_id = "com.example.chat";
    f.role = "AXTextArea";
    f.selected_range = std::pair<std::int64_t, std::int64_t>{0, 0};
    focus->snapshot = f;
    dictionary::DictionaryStore seeded;
    seeded.entries = {{"Talvo", dictionary::TermSource::Manual}};
    store = base::Shared<dictionary::DictionaryStore>::make(std::move(seeded));
    dictionary.give(std::make_shared<hud::LiveDictionary>(store));
  }
  // Thirty seconds outlast the 15 second watch and the 2.6 second toast, so their timers run out
  // while the view still exists. The view goes next, and a clipboard restore still pending is
  // dropped last so that it can't reach the following test.
  ~LearningTest() override {
    advance(30s);
    view.reset();
    forget_pending_restore();
  }

  // One dictation whose result the recording paste reports as pasted; the chat field already
  // holds the text as the application shows it.
  void dictate(const std::string& text, const std::string& field_text,
               std::vector<std::string> terms = {}) {
    peer->set_default_script(peers::final_on_stop(text, "en", std::move(terms)));
    pastes->outcome = hud::PasteOutcome::Ok;
    // The field is filled before the recording begins, because the recording paste reports success
    // without typing anything into it.
    target.field->set_text(field_text);
    // A test that dictates several times keeps one view, so state left by an earlier take is
    // carried into the next one.
    if (!view) create_view();
    start_recording();
    advance(1s);
    // An ASSERT in a helper returns from the helper alone. A caller that needs a finished
    // dictation therefore checks edit_tracker() itself.
    ASSERT_TRUE(wait_for_frames(9));
    send(AppCommand::ToggleDictation);
    advance(270ms);
    // Waiting for both conditions matters: the session must have closed and the slot must be free
    // before another dictation can start in the same test.
    ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
    background.run_all();  // the context follow-up
    run();
  }

  // The user fixes a word, the next poll sees it, then sends the message with Return and the
  // field empties.
  void edit_and_send(const std::string& edited) {
    target.field->set_text(edited);
    // This second gives the watch a poll with the edited text. Without it the first thing seen
    // after the paste would be the empty field, and there would be no edit to report. With the
    // second below, the helper takes two seconds of test time in total.
    advance(1s);
    send(AppCommand::key_typed(false));
    target.field->set_text("");
    advance(1s);
  }

  // The peer keeps its requests for the whole test, so a caller that loops over cases compares
  // against a count taken beforehand.
  std::vector<peers::HttpRequest> learning_requests() const {
    std::vector<peers::HttpRequest> out;
    for (const auto& r : peer->http_requests()) {
      if (r.path == kEditsPath) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> store_terms() const { return store.borrow()->glossary(); }

  os::sim::TextApp target;
  // Starts as an empty store and is replaced by the seeded one in the constructor. Reading through
  // it shows what the learning code wrote, since LiveDictionary was given the same shared object.
  base::Shared<dictionary::DictionaryStore> store =
      base::Shared<dictionary::DictionaryStore>::make();
};

TEST(CollapseWhitespace, RunsOfUnicodeWhiteSpaceBecomeOneSpace) {
  // The third row mixes an ideographic space, a no-break space and a line separator, which take
  // several bytes in UTF-8, so a bytewise isspace() would miss them. The last two of these are
  // adjacent and give one space. White space at either end is dropped altogether, which makes the
  // blank row empty.
  const std::pair<std::string, std::string> cases[] = {
      {"Buy milk.", "Buy milk."},
      {"  Buy \n\n milk.\t", "Buy milk."},
      {"a\u3000b\u00a0\u2028c", "a b c"},
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hud::collapse_whitespace(in), out) << in;
}

TEST(TermsToastLayout, TextBadgeAndWidth) {
  // The layout is handed this function for the sentence around the joined terms, so the measured
  // text includes "Learned " and its 8 characters.
  auto learned = [](const std::string& joined) { return "Learned " + joined; };
  struct Case {
    const char* name;
    std::vector<std::string> terms;
    const char* locale;
    std::string text;
    std::uint64_t left_out;
    float width;
  };
  // A narrow character counts 0.55 and an ideographic one 1.0, times 11.5 points, plus 28 of
  // padding. "Learned A" comes to 28 + 11.5 × 4.95 = 84.9 and is raised to 90. With five terms,
  // adding Prometheus would make 30 characters, or 217.75 points, beyond the 200 limit, so one
  // term stays and four are counted in left_out. The single 51 character text would need 350.6 and
  // is held at 200 with its text uncut.
  const Case cases[] = {
      // 25 characters: 28 + 11.5 × 13.75.
      {"two short terms", {"Kubernetes", "Quorl"}, "en", "Learned Kubernetes, Quorl", 0, 186.125f},
      {"narrow text widened", {"A"}, "en", "Learned A", 0, 90.0f},
      {"ideographic comma outside English",
       {"Talvo", "Quorl"},
       "zh-Hans",
       "Learned Talvo\u3001Quorl",
       0,
       28.0f + 11.5f * (18 * 0.55f + 1.0f)},
      // "Learned Kubernetes" (141.85) + the badge "+4" (31.55) + 6.
      {"five long terms",
       {"Kubernetes", "Prometheus", "Grafana", "Terraform", "Ansible"},
       "en",
       "Learned Kubernetes",
       4,
       179.4f},
      {"one term too wide stays whole",
       {"Supercalifragilisticexpialidocious-and-more"},
       "en",
       "Learned Supercalifragilisticexpialidocious-and-more",
       0,
       200.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hud::TermsToastLayout layout = hud::terms_toast_layout(c.terms, c.locale, learned);
    EXPECT_EQ(layout.text, c.text);
    EXPECT_EQ(layout.left_out, c.left_out);
    EXPECT_NEAR(layout.width, c.width, 0.01f);
  }
}

TEST_F(LearningTest, AnEditedMessageIsLearnedAndAnnounced) {
  peer->set_learned_terms({"Kubernetes", "talvo"});
  // Replaces the recording paste with the real insertion, so the text reaches the field through
  // the pasteboard and key events. That is why this test doesn't use dictate(), which fills the
  // field by hand.
  pastes.give(std::make_shared<hud::LiveInsertion>(exec, auth));
  os::sim::pasteboard().copy_text("mine");
  peer->set_default_script(peers::final_on_stop("Deploy to cubernetes.", "en"));
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
  background.run_all();
  advance(2s);  // the real paste into the chat field, which the controller then watches
  ASSERT_EQ(target.field->text(), "Deploy to cubernetes.");
  ASSERT_TRUE(view->edit_tracker().has_value());
  EXPECT_TRUE(tap->watch_typing);
  EXPECT_EQ(
      logged("edit-track: start bundle_id=com.example.chat role=AXTextArea field_chars=21").size(),
      1u);

  edit_and_send("Deploy to Kubernetes.");
  EXPECT_FALSE(view->edit_tracker().has_value());
  EXPECT_FALSE(tap->watch_typing);
  // Ending the watch queues the report and sends nothing yet. The request goes out in run_all(),
  // and run() then lets its answer reach the view.
  ASSERT_EQ(background.pending(), 1u);
  background.run_all();
  run();

  auto requests = learning_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), std::optional<std::string>("Bearer live-token"));
  // The message as it was before Return sent it.
  EXPECT_EQ(requests[0].body,
            R"({"inserted_text":"Deploy to cubernetes.",)"
            R"("original_field":{"full_text":"Deploy to cubernetes.","before_cursor":"Deploy to )"
            R"(cubernetes.","after_cursor":""},)"
            R"("edited_field":{"full_text":"Deploy to Kubernetes.","before_cursor":"Deploy to )"
            R"(Kubernetes.","after_cursor":""},)"
            R"("app":{"bundle_id":"com.example.chat","name":"Chat","window_title":"Team"},)"
            R"("terms":["Talvo"]})");

  // The count covers what the peer returned, including "talvo". The store matches that to its
  // "Talvo" regardless of case and keeps the existing spelling, so it ends with two entries and
  // not three.
  EXPECT_EQ(logged("edit-track: learned terms=2").size(), 1u);
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Kubernetes", "Talvo"}));
  EXPECT_EQ(store.borrow()->entries[0].source, dictionary::TermSource::Auto);
  // Loads a fresh store from disk, which shows that the learned term was saved and not just held
  // in memory.
  EXPECT_EQ(dictionary::DictionaryStore::load().glossary(), store_terms()) << "cache saved";

  auto toasts = surface->open("terms");
  ASSERT_EQ(toasts.size(), 1u);
  // The toast shows the peer's own spelling, "talvo", while the dictionary keeps "Talvo".
  EXPECT_EQ(toasts[0].text, "Learned Kubernetes, talvo");
  EXPECT_EQ(toasts[0].left_out, 0u);
  EXPECT_NEAR(toasts[0].size.width, 28 + 11.5 * 25 * 0.55, 0.01);
  EXPECT_EQ(toasts[0].size.height, 31.0f);
  EXPECT_EQ(toasts[0].anchor, hud::Anchor::Capsule);
  EXPECT_EQ(toasts[0].placement, hud::Placement::Pill);
  // 2599 ms and then 1 ms pin the toast's life at exactly 2.6 seconds.
  advance(2599ms);
  EXPECT_EQ(surface->open("terms").size(), 1u);
  advance(1ms);
  EXPECT_TRUE(surface->open("terms").empty());
  EXPECT_EQ(state().terms_toast, std::nullopt);
}

TEST_F(LearningTest, WhetherTheFieldShowsThePastedText) {
  struct Case {
    const char* name;
    std::string field;
    bool tracked;
  };
  // Field and pasted text are compared after white space is collapsed, and the pasted text may be
  // a part of the field. The second row becomes "Note: Buy milk please.", which contains "Buy milk
  // please.".
  const Case cases[] = {
      {"as pasted", "Buy milk please.", true},
      {"wrapped and spaced by the application", "Note: Buy\nmilk   please.\n", true},
      {"pasted elsewhere", "Something else.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log lines pile up over the loop, so the check below looks for one more than this count.
    const std::size_t gave_up =
        logged("edit-track: focused field never showed the pasted text → not tracking").size();
    dictate("Buy milk please.", c.field);
    // Long enough for the search for the pasted text to end either way: a matching field is being
    // watched by now, and the third case has given up.
    advance(1100ms);
    EXPECT_EQ(view->edit_tracker().has_value(), c.tracked);
    EXPECT_EQ(tap->watch_typing, c.tracked);
    EXPECT_EQ(
        logged("edit-track: focused field never showed the pasted text → not tracking").size(),
        gave_up + (c.tracked ? 0 : 1));
    if (c.tracked) {
      // Nobody touches the field: 15 seconds after the start the tracker ends.
      advance(15s);
      EXPECT_FALSE(view->edit_tracker().has_value());
      EXPECT_FALSE(tap->watch_typing);
    }
  }
  EXPECT_EQ(logged("edit-track: nothing to learn (unchanged)").size(), 1u);
}

// The capture blacklist blocked the take's context: the field is not watched after the paste, and
// the person's edit there goes nowhere.
TEST_F(LearningTest, ATakeWhoseContextWasBlockedIsNotTracked) {
  context->app_identifier = "com.example.chat";
  context->blocked = true;
  // The field shows exactly the pasted text, so a match can't be what fails here and the block
  // alone accounts for the missing watch.
  dictate("Buy milk please.", "Buy milk please.");
  advance(1100ms);
  EXPECT_FALSE(view->edit_tracker().has_value());
  EXPECT_FALSE(tap->watch_typing);
  EXPECT_EQ(logged("edit-track: the take's context is blocked → not tracking").size(), 1u);
  target.field->set_text("Buy oat milk please.");
  // One second longer than a watch lasts, so a watch started by mistake would have ended and
  // queued its report.
  advance(16s);
  background.run_all();
  run();
  EXPECT_TRUE(learning_requests().empty());
  EXPECT_TRUE(logs.messages_starting_with("edit-track: start").empty());
  EXPECT_TRUE(logs.messages_starting_with("edit-track: focused field never showed").empty());
}

TEST_F(LearningTest, ANewDictationStopsTrackingBeforeItRecords) {
  dictate("Buy milk.", "Buy milk.");
  advance(100ms);
  ASSERT_TRUE(view->edit_tracker().has_value());
  // The generation tells a timer whether its watch is still the current one. It has to grow when a
  // new take begins, so that a poll scheduled for the old watch finds itself out of date.
  const std::uint64_t generation = state().edit_generation;
  send(AppCommand::ToggleDictation);
  EXPECT_FALSE(view->edit_tracker().has_value());
  EXPECT_FALSE(tap->watch_typing);
  EXPECT_GT(state().edit_generation, generation);
  EXPECT_EQ(state().busy, BusyState::Recording);
  // The old watch ends at its next poll; an edit made now is never reported.
  target.field->set_text("Buy oat milk.");
  advance(20s);
  EXPECT_TRUE(learning_requests().empty());
  send(AppCommand::Cancel);
}

TEST_F(LearningTest, WhatBecomesOfAReport) {
  struct Case {
    const char* name;
    std::vector<std::string> learned;
    bool server_fails;
    bool token_expiring;
    bool signed_out_meanwhile;
    std::size_t requests;
    const char* log;
  };
  // In these four cases nothing may be learned, for different reasons. requests says whether the
  // report still leaves the machine: an expiring token stops it beforehand, while a sign-out comes
  // too late to stop it and its answer is discarded. A null log means that no particular message
  // is expected.
  const Case cases[] = {
      {"nothing learned", {}, false, false, false, 1, "edit-track: no term learned"},
      {"the server fails",
       {"Oat"},
       true,
       false,
       false,
       1,
       "edit-track: learning this edit failed: "},
      {"token about to expire",
       {"Oat"},
       false,
       true,
       false,
       0,
       "edit-track: no valid access token → edit not reported"},
      {"signed out while the request ran", {"Oat"}, false, false, true, 1, nullptr},
  };
  bool fail = false;
  // Returning nullopt hands the request on to the peer's usual answer, so the handler stays
  // installed for the whole loop and fail switches it for a single case.
  peer->add_http_handler(
      [&fail](const peers::HttpRequest& r) -> std::optional<peers::HttpResponse> {
        if (!fail || r.path != kEditsPath) return std::nullopt;
        return peers::HttpResponse{500, "application/json", R"({"detail":"boom"})"};
      });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier case may have left behind, a cleared session or a token with 42
    // seconds to live, so the cases don't depend on their order.
    if (!auth.borrow()->signed_in())
      auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
    set_token("live-token", 3600);
    peer->set_learned_terms(c.learned);
    fail = c.server_fails;
    const std::size_t before = learning_requests().size();
    const std::size_t logs_before = c.log ? logs.messages_starting_with(c.log).size() : 0;

    dictate("Buy milk.", "Buy milk.");
    advance(100ms);
    ASSERT_TRUE(view->edit_tracker().has_value());
    // Two seconds before the report the token has 40 seconds left: too little to send it.
    if (c.token_expiring) set_token("live-token", 42);
    edit_and_send("Buy oat milk.");
    // The report is already queued at this point, so it is still sent. Its answer then finds
    // nobody signed in, and "Oat" must not enter the dictionary.
    if (c.signed_out_meanwhile) auth.borrow_mut()->clear();
    background.run_all();
    run();

    EXPECT_EQ(learning_requests().size(), before + c.requests);
    if (c.log) {
      EXPECT_EQ(logs.messages_starting_with(c.log).size(), logs_before + 1);
    }
    EXPECT_EQ(store_terms(), (std::vector<std::string>{"Talvo"}));
    EXPECT_TRUE(surface->open("terms").empty());
    EXPECT_EQ(logs.messages_starting_with("edit-track: learned").size(), 0u);
  }
}

TEST_F(LearningTest, ANewerTermsToastReplacesTheOlderAndKeepsItsOwnTime) {
  peer->set_learned_terms({"Oat"});
  // The final result's own terms are announced first.
  dictate("Buy milk.", "Buy milk.", {"Quorl"});
  ASSERT_EQ(surface->open("terms").size(), 1u);
  EXPECT_EQ(surface->open("terms")[0].text, "Learned Quorl");
  // Kept to tell the two toasts apart: the second must have a new id, and the panel with this one
  // must have been closed once.
  const std::uint64_t first = state().terms_toast->value;

  edit_and_send("Buy oat milk.");  // two seconds later
  background.run_all();
  run();
  auto toasts = surface->open("terms");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "Learned Oat");
  EXPECT_NE(state().terms_toast->value, first);
  EXPECT_EQ(surface->count("close panel " + std::to_string(first)), 1);

  advance(1s);  // the first toast's time is up: it leaves the newer one alone
  EXPECT_EQ(surface->open("terms").size(), 1u);
  // With the second before it this makes 2.6 seconds since the newer toast opened, its full life.
  // Had it inherited the older timer, it would have gone already at the previous check.
  advance(1600ms);
  EXPECT_TRUE(surface->open("terms").empty());
  // "Quorl" came with the final result and was announced, but announcing alone doesn't put a term
  // into this store.
  EXPECT_EQ(store_terms(), (std::vector<std::string>{"Oat", "Talvo"}));
}

}  // namespace
}  // namespace tq::test
