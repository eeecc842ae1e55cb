/*
 * Builds feedback cards from their specs, lays them out without a controller and checks what a
 * user would see and trigger. The fixture's make() wires a card to a fresh command channel, small
 * helpers take the card's widget tree apart into header, body and buttons, and the tests compare
 * texts, styles and pixel positions with literal values. Clicks and key presses go in through the
 * view, and the resulting AppCommands are read back from the channel's receiving end. Opening a
 * privacy pane bypasses that channel and is checked in the simulated process list instead.
 */
#include "panels/card_view.h"
#include "os/sim/world.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "kit/scroll_area.h"
#include "kit/text.h"
#include "os/sim/processes.h"
#include "panels_app.h"
#include "support/manual_executor.h"

namespace tq::card {
namespace {

using feedback::CardSpec;
using feedback::FeedbackKind;
using kit::Rgba;

class CardViewTest : public ::testing::Test {
 protected:
  CardViewTest() {
    test::panels_app();
    // Titles and button labels are compared with English literals below, so the language must be
    // fixed before a test builds its first card.
    i18n::init("en");
    os::sim::processes().set_host_tools(false);
  }
  // Puts English back after the test that switches to Chinese, so its language does not carry over
  // to later tests.
  ~CardViewTest() override { i18n::init("en"); }

  // Replaces `commands` on each call, so a drain sees only what the newest card sent, and the
  // previous card's receiver is gone. Without a sender the view gets an empty optional, as if no
  // controller existed. The card is laid out before it is returned, because clicks and geometry
  // checks need final positions.
  std::unique_ptr<QuorlCardView> make(const CardSpec& spec, bool with_sender = true) {
    auto [tx, rx] = make_command_channel();
    commands = std::move(rx);
    std::optional<CommandSender> sender;
    if (with_sender) sender = tx;
    auto view = std::make_unique<QuorlCardView>(exec, spec, sender);
    // The height comes from the same estimate the real panel's frame uses, with any fraction cut
    // off, so the layout checks run at a realistic size.
    view->resize(300, static_cast<int>(estimate_height(spec)));
    test::show_laid_out(view.get());
    return view;
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world;
  test::ManualExecutor exec;
  // Kept in the fixture so that the channel stays open while a test uses the card; a receiver
  // local to make() would close it on return.
  CommandReceiver commands;
};

// The three children of the card's root: header, body area, button row.
struct CardParts {
  kit::Box* header = nullptr;
  kit::ScrollArea* body = nullptr;
  kit::Box* row = nullptr;
};

// A wrong child count records a failure and gives three nulls; a child of an unexpected type gives
// a null in its own field. It cannot use ASSERT, which needs a void function, so callers check the
// fields they need before following them.
CardParts parts(QuorlCardView& view) {
  const auto items = view.items();
  EXPECT_EQ(items.size(), 3u);
  if (items.size() != 3) return {};
  return {dynamic_cast<kit::Box*>(items[0]), dynamic_cast<kit::ScrollArea*>(items[1]),
          dynamic_cast<kit::Box*>(items[2])};
}

// Null when the box is empty or its first child is not a text. With two children it records a
// failure but still returns the first.
kit::Text* only_text(kit::Box* box) {
  EXPECT_EQ(box->items().size(), 1u);
  return box->items().empty() ? nullptr : dynamic_cast<kit::Text*>(box->items()[0]);
}

// The inner column of the body area and its texts (body, then the detail when there is one).
kit::Box* body_column(const CardParts& p) {
  const auto items = p.body->content()->items();
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? nullptr : dynamic_cast<kit::Box*>(items[0]);
}

std::vector<kit::Text*> body_texts(const CardParts& p) {
  std::vector<kit::Text*> out;
  // A child that is not a text is kept as a null instead of being skipped, so the size still
  // counts the column's children.
  for (QWidget* w : body_column(p)->items()) out.push_back(dynamic_cast<kit::Text*>(w));
  return out;
}

// The id is the widget's object name, which is also what a test passes to click the button.
struct ButtonSeen {
  std::string id;
  std::string label;
};

// Keeps the row's own order, left to right. An entry whose label could not be found has an empty
// label, so the comparison with the expected labels fails instead of the button vanishing from the
// list.
std::vector<ButtonSeen> buttons(const CardParts& p) {
  std::vector<ButtonSeen> out;
  for (QWidget* w : p.row->items()) {
    auto* b = dynamic_cast<kit::Box*>(w);
    kit::Text* label = b ? only_text(b) : nullptr;
    out.push_back({w->objectName().toStdString(), label ? label->text() : ""});
  }
  return out;
}

TEST_F(CardViewTest, EveryKindDrawsItsTitleBodyDetailAndButtonsAndCopiesWhatItShows) {
  using A = AppCommand;
  struct Case {
    FeedbackKind kind;
    // An entry alone does not bring a Retry button: Timeout with 42 gets one that sends
    // retry_history(42), while LoginExpired with 3 and Quota with 5 offer only Close. Timeout
    // without an entry loses Retry, and Open History becomes the primary.
    std::optional<std::int64_t> entry;
    std::optional<std::string> detail;
    const char* title;
    const char* body_key;
    std::vector<std::string> labels;  // left to right, the primary last
    // One flat list for the whole card, since a click may send more than one command. Tap has two
    // buttons but three commands: Close sends Cancel, then Open Settings sends Cancel and
    // OpenSettings. MicDenied's Open Settings sends only Cancel, because the view opens the system
    // pane itself.
    std::vector<AppCommand> sent;     // clicking each button, left to right
  };
  const std::vector<std::string> retry = {"Open History", "Close", "Retry"};
  const std::vector<std::string> no_retry = {"Close", "Open History"};
  const std::vector<std::string> close = {"Close"};
  const std::vector<std::string> settings = {"Close", "Open Settings"};
  const Case cases[] = {
      {FeedbackKind::Timeout,
       42,
       std::nullopt,
       "The server took too long",
       "card.err_timeout_body",
       retry,
       {A::OpenHistory, A::Cancel, A::retry_history(42)}},
      {FeedbackKind::Timeout,
       std::nullopt,
       std::nullopt,
       "The server took too long",
       "card.err_timeout_body",
       no_retry,
       {A::Cancel, A::OpenHistory}},
      {FeedbackKind::Disconnect,
       7,
       "socket closed",
       "Connection lost",
       "card.err_disconnect_body",
       retry,
       {A::OpenHistory, A::Cancel, A::retry_history(7)}},
      {FeedbackKind::Server,
       std::nullopt,
       "asr_failed: model busy",
       "Recognition didn't finish",
       "card.err_server_body",
       no_retry,
       {A::Cancel, A::OpenHistory}},
      {FeedbackKind::LoginExpired,
       3,
       std::nullopt,
       "Sign-in expired",
       "card.err_login_expired_body",
       close,
       {A::Cancel}},
      {FeedbackKind::AuthNetwork,
       std::nullopt,
       "dns failure",
       "Can't reach the account service",
       "card.err_auth_net_body",
       close,
       {A::Cancel}},
      {FeedbackKind::Quota,
       5,
       std::nullopt,
       "Weekly quota used up",
       "card.err_quota_body",
       close,
       {A::Cancel}},
      {FeedbackKind::MicDenied,
       std::nullopt,
       std::nullopt,
       "Microphone permission needed",
       "card.err_mic_denied_body",
       settings,
       {A::Cancel, A::Cancel}},
      {FeedbackKind::MicStart,
       std::nullopt,
       "no input device",
       "The microphone didn't start",
       "card.err_mic_start_body",
       close,
       {A::Cancel}},
      {FeedbackKind::InputMonitoring,
       std::nullopt,
       std::nullopt,
       "Shortcuts are off",
       "card.err_im_body",
       settings,
       {A::Cancel, A::Cancel}},
      {FeedbackKind::Tap,
       std::nullopt,
       std::nullopt,
       "Shortcuts paused",
       "card.err_tap_body",
       settings,
       {A::Cancel, A::Cancel, A::OpenSettings}},
      {FeedbackKind::RetryFailed,
       9,
       "HTTP 502",
       "The retry didn't go through",
       "card.err_retry_body",
       retry,
       {A::OpenHistory, A::Cancel, A::retry_history(9)}},
      {FeedbackKind::NoLocalAudio,
       9,
       std::nullopt,
       "The retry didn't go through",
       "toast.no_local_audio",
       close,
       {A::Cancel}},
      {FeedbackKind::AudioMissing,
       9,
       std::nullopt,
       "The retry didn't go through",
       "toast.audio_missing",
       close,
       {A::Cancel}},
      {FeedbackKind::RetryContextMissing,
       std::nullopt,
       std::nullopt,
       "The retry didn't go through",
       "toast.retry_context_missing",
       close,
       {A::Cancel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(feedback::kind_name(c.kind)));
    const CardSpec spec = feedback::card_spec(c.kind, c.entry, c.detail);
    auto view = make(spec);

    const auto& root = view->style();
    EXPECT_EQ(view->objectName(), "QuorlCard");
    EXPECT_EQ(root.direction, kit::Direction::Column);
    EXPECT_EQ(root.padding, (kit::Edges{12, 14, 12, 14}));
    EXPECT_EQ(root.gap, 8);
    EXPECT_EQ(root.radii, kit::Corners::all(12));
    EXPECT_EQ(root.background.resolve(), Rgba::hex(0x101418FF));
    EXPECT_EQ(root.border_widths, kit::Edges::all(1));
    EXPECT_EQ(root.border.resolve(), Rgba::hex(0xFFFFFF14));

    const CardParts p = parts(*view);
    ASSERT_TRUE(p.header && p.body && p.row);
    EXPECT_EQ(p.header->style().direction, kit::Direction::Column);
    EXPECT_EQ(p.header->style().gap, 2);
    kit::Text* title = only_text(p.header);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), c.title);
    EXPECT_EQ(title->style().font, (kit::FontSpec{12, 500, {}}));
    EXPECT_EQ(title->style().color.resolve(), Rgba::hex(0xE8604FFF));

    EXPECT_EQ(p.body->objectName(), "card-body");
    EXPECT_EQ(p.body, view->body());
    const kit::FlexItem& area = p.body->item();
    // Growing from a zero basis with no minimum size, the body takes the height the header and
    // buttons leave. It may become shorter than its text, which then scrolls instead of pushing
    // the buttons out of the card.
    EXPECT_EQ(area.grow, 1);
    EXPECT_EQ(area.shrink, 1);
    EXPECT_EQ(area.basis.kind, kit::Length::Kind::Px);
    EXPECT_EQ(area.basis.value, 0);
    EXPECT_EQ(area.min_height, 0.0f);
    EXPECT_EQ(area.min_width, 0.0f);
    kit::Box* column = body_column(p);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->style().gap, 6);
    EXPECT_FALSE(column->style().background.is_set()) << "only the copied card is tinted";
    EXPECT_TRUE(column->style().padding.empty());
    const auto texts = body_texts(p);
    // Must stop the test on a mismatch, as texts[1] is read below when the case has a detail.
    ASSERT_EQ(texts.size(), c.detail ? 2u : 1u);
    EXPECT_EQ(texts[0]->text(), i18n::text(c.body_key));
    EXPECT_EQ(texts[0]->style().font.size, 12);
    EXPECT_EQ(texts[0]->style().mode, kit::TextMode::Wrap);
    EXPECT_EQ(texts[0]->style().color.resolve(), Rgba::hex(0xFAF7F0BF));
    // Rebuilt from the widgets, not from the spec, so the copied text is compared with what is
    // really on screen: the body, then a line break and the detail if there is one.
    std::string shown = texts[0]->text();
    if (c.detail) {
      EXPECT_EQ(texts[1]->text(), *c.detail);
      EXPECT_EQ(texts[1]->style().font.size, 10.5f);
      EXPECT_EQ(texts[1]->style().color.resolve(), Rgba::hex(0xFAF7F073));
      shown += "\n" + texts[1]->text();
    }
    EXPECT_EQ(spec.copy_text, shown) << "Copy copies what the card shows";

    EXPECT_EQ(p.row->style().direction, kit::Direction::Row);
    EXPECT_EQ(p.row->style().justify, kit::Justify::End);
    EXPECT_EQ(p.row->style().align, kit::Align::Center);
    EXPECT_EQ(p.row->style().gap, 6);
    const auto seen = buttons(p);
    ASSERT_EQ(seen.size(), c.labels.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].label, c.labels[i]);
      // The primary stands last but is numbered 0, and the others count from 1. Three buttons read
      // card-action-1, card-action-2, card-action-0 from left to right; a lone Close is
      // card-action-0.
      const bool primary = i + 1 == seen.size();
      EXPECT_EQ(seen[i].id, "card-action-" + std::to_string(primary ? 0 : i + 1));
    }

    // Nothing here acts on a Cancel, so the card stays up and its buttons can be clicked one after
    // another. Draining after each click keeps the commands in click order.
    std::vector<AppCommand> sent;
    for (const auto& b : seen) {
      ASSERT_TRUE(test::click(view.get(), b.id.c_str())) << b.id;
      for (const AppCommand& command : test::drain(commands)) sent.push_back(command);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(CardViewTest, PrimaryAndSecondaryButtonLooks) {
  // A timeout with an entry has three buttons, which gives the spacing checks below two gaps to
  // measure.
  auto view = make(feedback::card_spec(FeedbackKind::Timeout, 42));
  auto* primary = view->findChild<kit::Box*>("card-action-0");
  auto* secondary = view->findChild<kit::Box*>("card-action-1");
  ASSERT_TRUE(primary && secondary);
  struct Case {
    kit::Box* button;
    float padding;
    // No value means the property must be absent: an unset background for the fill, a zero width
    // for the border.
    std::optional<std::uint32_t> fill;
    std::optional<std::uint32_t> border;
    std::uint32_t label;
    int weight;
  };
  const Case cases[] = {{primary, 12, 0xFAF7F0EB, std::nullopt, 0x101418FF, 500},
                        {secondary, 10, std::nullopt, 0xFAF7F038, 0xFAF7F0EB, 400}};
  for (const Case& c : cases) {
    const auto& st = c.button->style();
    EXPECT_EQ(st.padding, (kit::Edges{0, c.padding, 0, c.padding}));
    EXPECT_EQ(st.radii, kit::Corners::all(9999));
    EXPECT_EQ(st.justify, kit::Justify::Center);
    EXPECT_EQ(st.align, kit::Align::Center);
    EXPECT_TRUE(st.pointer_cursor);
    EXPECT_EQ(st.background.is_set(), c.fill.has_value());
    if (c.fill) {
      EXPECT_EQ(st.background.resolve(), Rgba::hex(*c.fill));
    }
    EXPECT_EQ(st.border_widths.top, c.border ? 1 : 0);
    if (c.border) {
      EXPECT_EQ(st.border.resolve(), Rgba::hex(*c.border));
    }
    EXPECT_EQ(c.button->item().height.value, 24);
    EXPECT_EQ(c.button->item().grow, 0);
    EXPECT_EQ(c.button->item().shrink, 0);
    // The lines above check the requested size; this one checks the height the layout really gave.
    EXPECT_EQ(c.button->height(), 24);
    kit::Text* label = only_text(c.button);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->style().font.size, 11);
    EXPECT_EQ(label->style().font.weight, c.weight);
    EXPECT_EQ(label->style().color.resolve(), Rgba::hex(c.label));
  }
  // Right-aligned in the row, the primary last, 6 px apart, 14 px from the card's right edge.
  auto* tertiary = view->findChild<kit::Box*>("card-action-2");
  ASSERT_NE(tertiary, nullptr);
  // QRect::right() is x + width - 1, so the 1 brings it to the true edge before the 6 px gap. A
  // button at x 100 and 50 wide has right() 149, and its neighbour starts at 156.
  EXPECT_EQ(tertiary->geometry().x(), secondary->geometry().right() + 1 + 6);
  EXPECT_EQ(primary->geometry().x(), tertiary->geometry().right() + 1 + 6);
  // Inside the 1-px edge and the 14-px padding (the layout snaps to whole pixels).
  EXPECT_NEAR(primary->mapTo(view.get(), QPoint(primary->width(), 0)).x(), 300 - 1 - 14, 1);
}

TEST_F(CardViewTest, TheCopiedCardShowsItsTextInATintedBox) {
  const std::string text = "First line\nsecond line, kept as it was";
  const CardSpec spec = feedback::copied_card(text);
  auto view = make(spec);
  const CardParts p = parts(*view);
  ASSERT_TRUE(p.header && p.body && p.row);
  EXPECT_EQ(only_text(p.header)->text(), "Copied — paste manually");
  EXPECT_EQ(only_text(p.header)->style().color.resolve(), Rgba::hex(0xFAF7F0FF));
  kit::Box* column = body_column(p);
  EXPECT_EQ(column->style().padding, (kit::Edges{8, 10, 8, 10}));
  EXPECT_EQ(column->style().radii, kit::Corners::all(8));
  EXPECT_EQ(column->style().background.resolve(), Rgba::hex(0xFAF7F00F));
  const auto texts = body_texts(p);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->text(), text);
  EXPECT_EQ(texts[0]->style().color.resolve(), Rgba::hex(0xFAF7F0EB));
  // Both halves fit in this width, so the second line can only come from the line break in the
  // text.
  EXPECT_EQ(texts[0]->lines(276).size(), 2u) << "its line break stays";
  const auto seen = buttons(p);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].label, "Copy");
  EXPECT_EQ(seen[1].label, "Close");
  // The secondary button is clicked first, which is why Copy comes before Cancel in the expected
  // list.
  ASSERT_TRUE(test::click(view.get(), "card-action-1"));
  ASSERT_TRUE(test::click(view.get(), "card-action-0"));
  EXPECT_EQ(test::drain(commands), (std::vector<AppCommand>{AppCommand::Copy, AppCommand::Cancel}));
}

TEST_F(CardViewTest, ThePrivacyButtonsOpenTheirPaneBeforeClosingTheCard) {
  struct Case {
    FeedbackKind kind;
    const char* pane;
  };
  const Case cases[] = {{FeedbackKind::MicDenied, "Privacy_Microphone"},
                        {FeedbackKind::InputMonitoring, "Privacy_ListenEvent"}};
  for (const Case& c : cases) {
    // Launches add up in the simulated process list; without clearing it, the second case would
    // also count the first one's pane.
    os::sim::processes().clear_launched();
    auto view = make(feedback::card_spec(c.kind, std::nullopt));
    ASSERT_TRUE(test::click(view.get(), "card-action-0"));
    const auto launched = os::sim::processes().launched();
    ASSERT_EQ(launched.size(), 1u);
    // The pane's name may be part of any argument, so the test does not fix the rest of the
    // command line.
    bool names_pane = false;
    for (const auto& arg : launched[0]) names_pane |= arg.find(c.pane) != std::string::npos;
    EXPECT_TRUE(names_pane) << c.pane;
    EXPECT_EQ(test::drain(commands), std::vector<AppCommand>{AppCommand::Cancel});
  }
}

TEST_F(CardViewTest, EscapeAndCommandCOfTheFocusedCard) {
  auto view = make(feedback::card_spec(FeedbackKind::Quota, std::nullopt));
  EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<AppCommand> sent;
  };
  // Qt reports the Command key as ControlModifier on macOS, so the second row is Command-C. The
  // last three rows must send nothing: a plain C does not copy, and Return and Space do not press
  // a button.
  const Case cases[] = {
      {Qt::Key_Escape, Qt::NoModifier, {AppCommand::Cancel}},
      {Qt::Key_C, Qt::ControlModifier, {AppCommand::Copy}},
      {Qt::Key_C, Qt::NoModifier, {}},
      {Qt::Key_Return, Qt::NoModifier, {}},
      {Qt::Key_Space, Qt::NoModifier, {}},
  };
  // The same card takes each key in turn; the drain empties the channel, so a row sees only its
  // own commands.
  for (const Case& c : cases) {
    QTest::keyClick(view.get(), c.key, c.modifiers);
    EXPECT_EQ(test::drain(commands), c.sent) << c.key;
  }
  // Calls the key handler directly, without Qt events. Only escape may send something, so the two
  // calls together leave a single Cancel.
  view->on_key({"escape", false});
  view->on_key({"a", true});
  EXPECT_EQ(test::drain(commands), std::vector<AppCommand>{AppCommand::Cancel});
}

TEST_F(CardViewTest, ButtonsWithoutAControllerDoNothingElse) {
  auto view = make(feedback::card_spec(FeedbackKind::MicDenied, std::nullopt), false);
  ASSERT_TRUE(test::click(view.get(), "card-action-0"));
  EXPECT_EQ(os::sim::processes().launched().size(), 1u) << "the pane still opens";
  QTest::keyClick(view.get(), Qt::Key_Escape);

  // A controller that went away: its receiving end is closed.
  auto [tx, rx] = make_command_channel();
  // Built by hand because make() would keep the receiver alive in the fixture.
  QuorlCardView orphan(exec, feedback::card_spec(FeedbackKind::Tap, std::nullopt), tx);
  { CommandReceiver gone = std::move(rx); }
  // No expectation follows: the test passes when sending into the closed channel simply returns.
  orphan.on_action(CardAction::open_settings());
  orphan.on_key({"escape", false});
}

TEST_F(CardViewTest, ALongBodyScrollsWhileTitleAndButtonsStay) {
  std::string body;
  for (int i = 0; i < 30; ++i) body += "Line " + std::to_string(i) + " of the recognised text\n";
  const CardSpec spec = feedback::copied_card(body);
  const int height = static_cast<int>(estimate_height(spec));
  // Thirty lines at 19 each would need 570, but the body counts for at most 171, so the card is
  // 273 high. A single line would give 50 + 19 + 16 + 36 = 121.
  EXPECT_EQ(height, 50 + 19 * 9 + 16 + 36) << "nine body lines at most";
  auto view = make(spec);
  const CardParts p = parts(*view);
  ASSERT_TRUE(p.header && p.body && p.row);
  EXPECT_GT(p.body->max_scroll_y(), 0);
  // Inside the 1-px edge and the 12-px padding.
  EXPECT_EQ(p.header->geometry().top(), 13);
  // bottom() is one pixel short of the true edge, like right(). At a height of 273 the row must
  // end at 260, however long the text is.
  EXPECT_EQ(p.row->geometry().bottom() + 1, height - 13);
  EXPECT_EQ(p.body->geometry().top(), p.header->geometry().bottom() + 1 + 8);
  EXPECT_EQ(p.row->geometry().top(), p.body->geometry().bottom() + 1 + 8);
}

TEST_F(CardViewTest, ChineseTexts) {
  // Must come before card_spec, because a spec already carries finished text such as copy_text.
  i18n::init("zh-Hans");
  auto view = make(feedback::card_spec(FeedbackKind::Timeout, 1));
  const CardParts p = parts(*view);
  ASSERT_TRUE(p.header && p.row);
  EXPECT_EQ(only_text(p.header)->text(), "服务响应超时");
  EXPECT_EQ(buttons(p).back().label, i18n::text("card.retry"));
  // If the Chinese table lacked this key and the lookup gave English, the check above would still
  // pass, as both sides would read the same; this one would not.
  EXPECT_NE(buttons(p).back().label, "Retry");
}

}  // namespace
}  // namespace tq::card
