/*
 * Checks what the floating panels say, how large they are, where they sit and when they open and
 * close. The first half calls the pure functions for card content, size estimates, receipt text,
 * placement and the update prompt with tables of inputs. The second half drives a whole view
 * through commands, capsule events and injected session events, and reads the result from a
 * recording surface and the view's state. Timing there depends on advance(), so the tests step to
 * just before a limit and then onto it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hud/feedback.h"
#include "hud/hud_fixture.h"
#include "hud/panel_layout.h"
#include "hud/receipt.h"
#include "i18n/i18n.h"
#include "support/linux_words.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using card::CardAction;
using feedback::CardTone;
using feedback::FeedbackKind;
using hud::BusyState;

TEST(CardSpec, EveryKind) {
  struct Case {
    FeedbackKind kind;
    std::optional<std::int64_t> entry;
    const char* title;
    const char* body;
    bool detail;
    std::vector<CardAction> actions;
    CardAction primary;
    CardTone tone;
  };
  // Short names for the three recurring buttons. Retry carries the history entry 42, so comparing
  // it also checks that the entry id given to card_spec() reaches the button.
  const auto H = CardAction::open_history();
  const auto C = CardAction::close();
  const auto R = CardAction::retry(42);
  // Timeout shows the rule for a take that can be repeated: with an entry, retry is the primary
  // button beside history and close; without one there is nothing to retry, so history moves up to
  // primary and close remains. An entry alone doesn't bring a retry, as LoginExpired and Quota
  // show, where it is given and close is still the sole button.
  const Case cases[] = {
      {FeedbackKind::Timeout,
       42,
       "card.err_timeout_title",
       "card.err_timeout_body",
       false,
       {H, C},
       R,
       CardTone::Error},
      {FeedbackKind::Timeout,
       {},
       "card.err_timeout_title",
       "card.err_timeout_body",
       false,
       {C},
       H,
       CardTone::Error},
      {FeedbackKind::Disconnect,
       42,
       "card.err_disconnect_title",
       "card.err_disconnect_body",
       true,
       {H, C},
       R,
       CardTone::Error},
      {FeedbackKind::Server,
       {},
       "card.err_server_title",
       "card.err_server_body",
       true,
       {C},
       H,
       CardTone::Error},
      {FeedbackKind::LoginExpired,
       42,
       "card.err_login_expired_title",
       "card.err_login_expired_body",
       false,
       {},
       C,
       CardTone::Notice},
      {FeedbackKind::AuthNetwork,
       {},
       "card.err_auth_net_title",
       "card.err_auth_net_body",
       true,
       {},
       C,
       CardTone::Error},
      {FeedbackKind::Quota,
       42,
       "card.err_quota_title",
       "card.err_quota_body",
       false,
       {},
       C,
       CardTone::Error},
      {FeedbackKind::MicDenied,
       {},
       "card.err_mic_denied_title",
       "card.err_mic_denied_body",
       false,
       {C},
       CardAction::open_system_pane(card::SystemPane::Microphone),
       CardTone::Notice},
      {FeedbackKind::MicStart,
       {},
       "card.err_mic_start_title",
       "card.err_mic_start_body",
       true,
       {},
       C,
       CardTone::Error},
      {FeedbackKind::InputMonitoring,
       {},
       "card.err_im_title",
       "card.err_im_body",
       false,
       {C},
       CardAction::open_system_pane(card::SystemPane::InputMonitoring),
       CardTone::Notice},
      {FeedbackKind::Tap,
       {},
       "card.err_tap_title",
       "card.err_tap_body",
       false,
       {C},
       CardAction::open_settings(),
       CardTone::Notice},
      {FeedbackKind::RetryFailed,
       42,
       "card.err_retry_title",
       "card.err_retry_body",
       true,
       {H, C},
       R,
       CardTone::Error},
      {FeedbackKind::NoLocalAudio,
       42,
       "card.err_retry_title",
       "toast.no_local_audio",
       false,
       {},
       C,
       CardTone::Notice},
      {FeedbackKind::AudioMissing,
       {},
       "card.err_retry_title",
       "toast.audio_missing",
       false,
       {},
       C,
       CardTone::Notice},
      {FeedbackKind::RetryContextMissing,
       {},
       "card.err_retry_title",
       "toast.retry_context_missing",
       false,
       {},
       C,
       CardTone::Notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(feedback::kind_name(c.kind)));
    const feedback::CardSpec spec = feedback::card_spec(c.kind, c.entry, "the message");
    EXPECT_EQ(spec.title, i18n::text(c.title));
    EXPECT_EQ(spec.body, i18n::text(c.body));
    // The message is passed for every kind, but a kind marked false drops it. This keeps raw error
    // text off cards whose body already says what to do.
    EXPECT_EQ(spec.detail, c.detail ? std::optional<std::string>("the message") : std::nullopt);
    EXPECT_EQ(spec.actions, c.actions);
    EXPECT_EQ(spec.primary, c.primary);
    EXPECT_EQ(spec.tone, c.tone);
    // What is copied follows what is shown: the body, then the message on a line of its own if the
    // card displays it.
    EXPECT_EQ(spec.copy_text, c.detail ? spec.body + "\nthe message" : spec.body);
  }
  // The loop compares two lookups of the same key, which would agree whatever the text is. This
  // one pins real English wording.
  EXPECT_EQ(feedback::card_spec(FeedbackKind::Timeout, std::nullopt).title,
            "The server took too long");
}

TEST(CardSpec, OnALinuxDesktopThePermissionCardsSayWhatThereIsToDoHere) {
  // The Linux wording lasts as long as this object. Holding it in an optional lets the test end it
  // early and look at the wording afterwards.
  std::optional<LinuxWords> linux_words(std::in_place);
  struct Case {
    FeedbackKind kind;
    const char* body;
  };
  const Case cases[] = {
      {FeedbackKind::InputMonitoring, "card.err_im_body_linux"},
      {FeedbackKind::MicDenied, "card.err_mic_denied_body_linux"},
      // A card that names no Mac keeps its text.
      {FeedbackKind::Timeout, "card.err_timeout_body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(feedback::kind_name(c.kind)));
    const feedback::CardSpec spec = feedback::card_spec(c.kind, std::nullopt);
    EXPECT_EQ(spec.body, i18n::text(c.body));
    EXPECT_EQ(spec.copy_text, spec.body);
    // No card may send a person on Linux to a settings application that exists on a Mac.
    EXPECT_EQ(spec.body.find("System Settings"), std::string::npos);
  }
  // With the override gone the usual body must return at once, so the wording is chosen at each
  // call and not remembered from the first.
  linux_words.reset();
  EXPECT_EQ(feedback::card_spec(FeedbackKind::MicDenied, std::nullopt).body,
            i18n::text("card.err_mic_denied_body"));
}

TEST(CardSpec, TheCopiedCardAndTheFaceLabel) {
  const feedback::CardSpec spec = feedback::copied_card("line one\nline two");
  EXPECT_EQ(spec.title, i18n::text("card.copied_title"));
  EXPECT_EQ(spec.body, "line one\nline two");
  EXPECT_EQ(spec.copy_text, "line one\nline two");
  // Copy is the secondary button and close the primary one, because the text is already on the
  // pasteboard when this card is shown.
  EXPECT_EQ(spec.actions, std::vector<CardAction>{CardAction::copy()});
  EXPECT_EQ(spec.primary, CardAction::close());
  EXPECT_EQ(spec.tone, CardTone::Copied);
  EXPECT_FALSE(spec.detail.has_value());
  EXPECT_EQ(feedback::face_label(), "Error");
}

TEST(CardSize, LinesAndHeights) {
  EXPECT_EQ(card::estimate_lines("", 252, 12), 1u);
  // At 0.55 of the 12 point size a letter takes 6.6 points. 38 letters need 250.8 of the 252
  // available and fit, while 39 need 257.4 and wrap.
  EXPECT_EQ(card::estimate_lines(std::string(38, 'a'), 252, 12), 1u);
  EXPECT_EQ(card::estimate_lines(std::string(39, 'a'), 252, 12), 2u);
  std::string chinese;
  for (int i = 0; i < 30; ++i) chinese += "字";
  // An ideograph takes the full 12 points, so 30 of them need 360 and wrap once. Counting bytes
  // would give 90 units and a far taller card.
  EXPECT_EQ(card::estimate_lines(chinese, 252, 12), 2u);
  // A carriage return with its line feed is one break, and the break at the end opens no further
  // line, which leaves "a" and "b".
  EXPECT_EQ(card::estimate_lines("a\r\nb\n", 252, 12), 2u);

  feedback::CardSpec empty;
  empty.tone = CardTone::Error;
  EXPECT_EQ(card::estimate_height(empty), 110.0f);
  EXPECT_EQ(card::estimate_height(feedback::copied_card("short")), 121.0f);
  std::string twenty;
  // Makes twenty lines of one letter, so the height comes from the number of breaks and not from
  // wrapping.
  for (int i = 0; i < 20; ++i) twenty += "x\n";
  feedback::CardSpec tall;
  tall.body = twenty;
  EXPECT_EQ(card::estimate_height(tall), 257.0f);
  tall.detail = std::string(200, 'd');
  tall.tone = CardTone::Copied;
  EXPECT_EQ(card::estimate_height(tall), 300.0f);
}

TEST(Receipt, Tail) {
  // The tail is taken from the last sentence, without its closing punctuation, and an ellipsis
  // marks that something was left out. "3.14 is pi" has ten characters and stays whole, its inner
  // period ending nothing. In "Hello world." the last ten letters would be "ello world", which
  // opens inside a word, so that piece is dropped and "world" remains. "abcdefghijkl" has no
  // better place to cut and keeps its last ten letters. Text of spaces and periods alone gives no
  // receipt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"   ...  ", std::nullopt},
      {"OK", "OK"},
      {"3.14 is pi", "3.14 is pi"},
      {"今天天气很好。我们去公园吧", "…去公园吧"},
      {"好的，我知道了！", "…我知道了"},
      {"Sure, send the quarterly report tomorrow", "…tomorrow"},
      {"Hello world.", "…world"},
      {"abcdefghijkl", "…cdefghijkl"},
      {"Version 1.2 is out", "…1.2 is out"},
      {"中文和English混合", "…English混合"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(receipt::tail(text), expected) << text;
  }
}

TEST(PanelSize, HintsToastsAndThePrompt) {
  EXPECT_EQ(hud::hint_size(""), (hud::PanelSize{56, 20}));
  EXPECT_FLOAT_EQ(hud::hint_size(std::string(20, 'a')).width, 133.5f);
  EXPECT_EQ(hud::hint_size(std::string(200, 'a')).width, 180.0f);
  // Four ideographs need 28 + 11.5 × 4 = 74 points and are raised to the minimum of 90. Ten
  // letters need 28 + 11.5 × 5.5 = 91.25, just above it, and long text stops at 200.
  EXPECT_EQ(hud::toast_size("保存完了", false), (hud::PanelSize{90, 31}));
  EXPECT_FLOAT_EQ(hud::toast_size("保存完了", true).width, 101.5f);
  EXPECT_FLOAT_EQ(hud::toast_size(std::string(10, 'a'), false).width, 91.25f);
  EXPECT_EQ(hud::toast_size(std::string(100, 'a'), true).width, 200.0f);
  // The prompt has a wider minimum than a toast, 152 points, but shares its upper limit of 200 and
  // its height of 31.
  EXPECT_EQ(hud::update_prompt_size(""), (hud::PanelSize{152, 31}));
  EXPECT_EQ(hud::update_prompt_size(std::string(100, 'a')).width, 200.0f);
}

TEST(PanelPlacement, AgainstTheAnchor) {
  struct Case {
    hud::Frame anchor;
    hud::PanelSize panel;
    hud::Placement placement;
    hud::Origin expected;
  };
  // Frames are x, y, width and height, with y growing upwards. A panel is centred on its anchor:
  // the hint gets x = 100 + (200 - 56) / 2 = 172 and y = 48 + 40 + 6 = 94. A card wider than the
  // capsule sticks out evenly on both sides, so x = 100 + (200 - 300) / 2 = 50. The results are
  // whole points, and the last rows fix which way a half goes on either side of zero.
  const Case cases[] = {
      {{100, 48, 200, 40},
       {56, 20},
       hud::Placement::Pill,
       {172, 94}},  // hint: 6 points above the capsule
      {{100, 48, 200, 40},
       {300, 121},
       hud::Placement::CardAbove,
       {50, 94}},  // error card above the capsule
      {{100, 48, 200, 40},
       {300, 121},
       hud::Placement::CardOnAnchor,
       {50, 48}},  // copied card on the capsule's bottom
      {{100, 48, 201, 40},
       {90, 31},
       hud::Placement::Pill,
       {156, 94}},  // 155.5 rounds away from zero
      {{-101, 10, 0, 10}, {90, 31}, hud::Placement::Pill, {-146, 26}},      // -146.0
      {{-100, 10, 1, 10}, {90, 31}, hud::Placement::Pill, {-145, 26}},      // -144.5 rounds to -145
      {{0, 0.5, 100, 0}, {100, 31}, hud::Placement::CardOnAnchor, {0, 1}},  // 0.5 rounds up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hud::anchored_origin(c.anchor, c.panel, c.placement), c.expected);
  }
}

TEST(UpdatePrompt, WhatTheUpdaterAsksFor) {
  // A fixed time well after the epoch, so the deferral rows can be placed exactly around it.
  const base::WallTime now = base::WallTime{} + std::chrono::hours(1000);
  using updater::PhaseTag;
  struct Case {
    PhaseTag phase;
    std::string error;
    std::optional<std::string> version;
    std::optional<base::WallTime> deferred;
    std::optional<hud::PromptShown> expected;
  };
  // A prompt needs a prepared update with a known version and no running deferral. The last two
  // rows mark the edge: a deferral until one second from now hides the prompt, one that ends
  // exactly now shows it. The error text is passed on for FailedWithPrepared, and an empty one
  // under Ready becomes no error at all.
  const Case cases[] = {
      {PhaseTag::Ready, "", "2.0", std::nullopt, hud::PromptShown{"2.0", std::nullopt}},
      {PhaseTag::FailedWithPrepared, "disk full", "2.0", std::nullopt,
       hud::PromptShown{"2.0", "disk full"}},
      {PhaseTag::Ready, "", std::nullopt, std::nullopt, std::nullopt},
      {PhaseTag::Downloading, "", "2.0", std::nullopt, std::nullopt},
      {PhaseTag::Ready, "", "2.0", now + 1s, std::nullopt},
      {PhaseTag::Ready, "", "2.0", now, hud::PromptShown{"2.0", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hud::prompt_for({c.phase, c.error, c.version, c.deferred}, now), c.expected);
  }
}

class PanelTest : public HudTest {
 protected:
  // Reduces the open panels of one kind to their texts, so a single comparison checks both how
  // many there are and what they say.
  std::vector<std::string> open_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& p : surface->open(kind)) out.push_back(p.text);
    return out;
  }
};

TEST_F(PanelTest, ThePromptShowsOnlyWhileIdleAndIsNotRebuiltForTheSameVersion) {
  create_view();
  updater->update = {updater::PhaseTag::Ready, "", "2.0", std::nullopt};
  // The observer stands for the updater's change notice. Setting update alone changes nothing on
  // screen until it is called.
  updater->observer();
  auto prompts = surface->open("prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].text, i18n::text("hud.update_ready"));
  EXPECT_EQ(prompts[0].anchor, hud::Anchor::None);
  EXPECT_EQ(prompts[0].size, hud::update_prompt_size(prompts[0].text));
  updater->observer();
  EXPECT_EQ(surface->count("open prompt 1"), 1);
  // The panel list above can't show a window that was closed and opened again. The count of
  // windows ever opened can.
  EXPECT_EQ(surface->opened.size(), 1u) << "no new window for the same version";

  updater->update = {updater::PhaseTag::FailedWithPrepared, "disk full", "2.0", std::nullopt};
  updater->observer();
  // The version is the same but the phase is not, and the new text must appear, so the version
  // alone doesn't decide whether the prompt is up to date.
  EXPECT_EQ(open_texts("prompt"), std::vector<std::string>{i18n::text("hud.update_restart_failed",
                                                                      {{"error", "disk full"}})});

  start_recording();
  EXPECT_TRUE(surface->open("prompt").empty());
  // A notice from the updater during a take must not bring back the prompt that the recording has
  // just closed.
  updater->observer();
  EXPECT_TRUE(surface->open("prompt").empty()) << "never during a take";
  send(AppCommand::Cancel);
  advance(1s);
  EXPECT_EQ(surface->open("prompt").size(), 1u) << "back once the capsule has faded out";

  // Defers by a day from the executor's wall time, which is the clock the prompt is judged by. An
  // open prompt has to close, not just stay away next time.
  updater->update.deferred_until = exec.wall_now() + 86'400s;
  updater->observer();
  EXPECT_TRUE(surface->open("prompt").empty());
}

TEST_F(PanelTest, ReceiptsEveryFifteenSecondsAndTheHintComesBack) {
  config.borrow_mut()->quorl_receipt_enabled = true;
  create_view();
  start_recording();
  const std::string hint = i18n::text("hud.press_again_to_finish");
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{hint});
  // Receipts quote the words recognised so far, so a partial result has to arrive before the first
  // one is due.
  ASSERT_TRUE(sessions->inject(
      net::SessionEvent{net::SessionEvent::Partial{"Sure, send the quarterly report tomorrow"}}));
  run();
  // The two steps put the first receipt at exactly 15 seconds, and the two after it give it 2.6
  // seconds before the hint returns.
  advance(14999ms);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{hint});
  advance(1ms);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{"…tomorrow"});
  EXPECT_EQ(surface->open("hint")[0].anchor, hud::Anchor::Capsule);
  advance(2599ms);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{"…tomorrow"});
  advance(1ms);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{hint});

  // A hide within 2.6 s of the next receipt: the restore finds the generation moved on.
  advance(12400ms);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{"…tomorrow"});
  send(AppCommand::Cancel);
  // Longer than the 2.6 seconds after which the hint would be put back, so a stale restore would
  // show here as an open panel.
  advance(3s);
  EXPECT_TRUE(surface->open("hint").empty());
}

TEST_F(PanelTest, WithoutARecordingHintTheReceiptCloses) {
  config.borrow_mut()->quorl_receipt_enabled = true;
  // With this count the recording hint is no longer shown, so the receipt has to open the panel
  // itself and there is no text to go back to when it ends.
  config.borrow_mut()->recording_hint_count = 3;
  create_view();
  start_recording();
  EXPECT_TRUE(surface->open("hint").empty());
  ASSERT_TRUE(sessions->inject(net::SessionEvent{net::SessionEvent::Partial{"OK"}}));
  run();
  advance(15s);
  EXPECT_EQ(open_texts("hint"), std::vector<std::string>{"OK"});
  advance(2600ms);
  EXPECT_TRUE(surface->open("hint").empty());
}

TEST_F(PanelTest, ReceiptsOffShowNothing) {
  config.borrow_mut()->quorl_receipt_enabled = false;
  config.borrow_mut()->recording_hint_count = 3;
  create_view();
  start_recording();
  ASSERT_TRUE(sessions->inject(net::SessionEvent{net::SessionEvent::Partial{"OK"}}));
  run();
  // Passes the receipt times at 15, 30 and 45 seconds. The check below looks at the windows ever
  // opened, so a receipt that came and went would be found as well.
  advance(46s);
  EXPECT_TRUE(surface->opened.empty());
}

TEST_F(PanelTest, ErrorsWhileATakeHoldsTheForegroundOpenTheCardAboveTheCapsule) {
  create_view();
  start_recording();
  // The event tap error arrives while the capsule belongs to the recording. The capsule can't turn
  // into an error face then, so the card opens directly and none is kept pending.
  send(AppCommand::TapSuspended);
  auto cards = surface->open("card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].placement, hud::Placement::CardAbove);
  EXPECT_EQ(cards[0].anchor, hud::Anchor::Capsule);
  EXPECT_EQ(cards[0].size.width, 300.0f);
  EXPECT_EQ(cards[0].size.height, card::estimate_height(*cards[0].card));
  EXPECT_EQ(hud::key_of(state().capsule_phase)->kind, hud::kKeyLive) << "the capsule stays";
  EXPECT_FALSE(state().pending_card.has_value());
}

// Escape closes a card from the moment it is said to open: a press while its window is still
// being made goes to the card, not to the window behind.
TEST_F(PanelTest, EscapeIsTheProgramsBeforeTheCardsWindowIsMade) {
  create_view();
  send(AppCommand::TapSuspended);
  // The event carries the key of the phase now on screen, which ties the press to the error face
  // that is showing.
  view->on_capsule_event(hud::CapsuleEvent::error_details(*hud::key_of(state().capsule_phase)));
  auto cards = surface->open("card");
  ASSERT_EQ(cards.size(), 1u);
  // The flag is read from the request to open the panel, so it has to be set already when the
  // window is asked for.
  EXPECT_TRUE(cards[0].escape_live);
}

TEST_F(PanelTest, TheFaceDetailsOpenTheCardAtTheCapsulesPlace) {
  create_view();
  // Without a take the error is first shown on the capsule's face, and its card waits until the
  // person asks for details.
  send(AppCommand::TapSuspended);
  const hud::PhaseKey key = *hud::key_of(state().capsule_phase);
  ASSERT_EQ(key.kind, hud::kKeyErrorFace);
  EXPECT_TRUE(surface->open("card").empty());
  view->on_capsule_event(hud::CapsuleEvent::error_details(key));
  auto cards = surface->open("card");
  ASSERT_EQ(cards.size(), 1u);
  // Here the card takes the capsule's place, so it sits on the anchor. During a take the capsule
  // stays and the card goes above it.
  EXPECT_EQ(cards[0].placement, hud::Placement::CardOnAnchor);
  // The view keeps the card's text for as long as the card is open, for the copy command. Closing
  // the card below must clear it too.
  EXPECT_EQ(state().copy_text, feedback::card_spec(FeedbackKind::Tap, std::nullopt).copy_text);
  // The key is the one used before, as in a quick double click. Opening the card used up the
  // pending one, so no second window may appear.
  view->on_capsule_event(hud::CapsuleEvent::error_details(key));
  EXPECT_EQ(surface->open("card").size(), 1u) << "the second press finds no pending card";
  advance(1s);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  send(AppCommand::Cancel);
  EXPECT_TRUE(surface->open("card").empty());
  EXPECT_FALSE(state().copy_text.has_value());
}

TEST_F(PanelTest, ASecondToastReplacesTheFirstAndLivesItsFullTime) {
  create_view();
  // Two errors of saved takes in a row, each with its "take saved" toast.
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // The peer addresses connections by number: this take is 0 and the next is 1. Sending the error
  // there after the start message has arrived makes it reach the right session.
  peer->act(0, {peers::Action::text(peers::msg::error("asr_failed", "a"))});
  ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  auto toasts = surface->open("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].anchor, hud::Anchor::Capsule);
  advance(1s);
  start_recording();
  // The second take opens a connection of its own. Until it exists and has sent its start message,
  // an action for index 1 would have no session to fail.
  ASSERT_TRUE(wait_until([&] { return connections().size() == 2; }));
  ASSERT_TRUE(wait_for_text("\"type\":\"start\"", 1));
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  peer->act(1, {peers::Action::text(peers::msg::error("asr_failed", "b"))});
  ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  ASSERT_EQ(surface->open("toast").size(), 1u);
  // At least two seconds passed between the toasts, so this step takes the first beyond its 2.6
  // seconds while the second is 1.6 seconds old. The last second then completes the second toast's
  // own time.
  advance(1600ms);  // the first toast's expiry finds another window
  EXPECT_EQ(surface->open("toast").size(), 1u);
  advance(1000ms);
  EXPECT_TRUE(surface->open("toast").empty());
}

// The History page's player that found no sound player that worked: the person is told, in a
// toast of its own, instead of watching a stop icon over silence.
TEST_F(PanelTest, APlaybackThatNoPlayerCouldSoundShowsItsToast) {
  create_view();
  send(AppCommand::PlaybackSilent);
  ASSERT_TRUE(wait_until([&] { return !surface->open("toast").empty(); }));
  const auto toasts = surface->open("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, i18n::text("toast.playback_silent"));
  // Guards against the raw key being shown as text, which the comparison above would accept if
  // both lookups fell back to it.
  EXPECT_NE(toasts[0].text, "toast.playback_silent");
  EXPECT_EQ(state().busy, BusyState::Idle);
}

TEST_F(PanelTest, ACardThatCannotOpenLeavesItsTextOnThePasteboard) {
  surface->panels_fail = true;
  // With no editable field in focus the result can't be pasted and is meant for a card. Since the
  // panel is refused as well, copying is the way left to keep the words.
  focus->snapshot.focus_class = hud::FocusClass::NotEditable;
  peer->set_default_script(peers::final_on_stop("Keep me.", "en"));
  create_view();
  // speak_and_stop() can fail inside with an ASSERT, which ends that helper alone. This wrapper
  // stops the test there and spares it a misleading failure later.
  ASSERT_NO_FATAL_FAILURE(speak_and_stop());
  ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  // A refused window must leave no handle behind, or later code would treat the card as open.
  EXPECT_FALSE(state().card_window.has_value());
  EXPECT_EQ(logged("card: window open failed: window creation refused").size(), 1u);
  ASSERT_FALSE(pastes->copies.empty());
  EXPECT_EQ(pastes->copies.back(), "Keep me.");
}

}  // namespace
}  // namespace tq::test
