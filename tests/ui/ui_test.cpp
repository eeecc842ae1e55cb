/*
 * Builds the interface's shared pieces, such as the brand mark, the capsule preview, cards, chips
 * and notes, and compares their layout values, theme keys and painted operations with fixed
 * numbers. Each builder returns a box that the test owns through a unique_ptr. Children are
 * reached by their position in items() and cast without a check, so the order and type of a
 * piece's children are part of what is tested here. The last test also clicks a button and reads
 * the resulting command from a channel.
 */
#include "ui/ui.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "capsule/capsule_element.h"
#include "kit/button.h"
#include "kit/recording_painter.h"
#include "kit/text.h"
#include "support/offscreen_app.h"

namespace tq::ui {
namespace {

// Qt needs a QApplication before any widget is made, so the fixture's constructor calls this ahead
// of each test body.
QApplication& app() { return test::offscreen_app<test::kInterfaceFont>("tests_ui"); }

class UiTest : public ::testing::Test {
 protected:
  UiTest() { app(); }
};

TEST_F(UiTest, BrandMarkMeasuresAreFractionsOfItsSize) {
  struct Case {
    float size, radius, padding, gap, bar1, bar2, bar3, bar_h;
  };
  // The measures scale with the size: radius 0.27, padding 0.19, gap 0.105, bar widths 0.625, 0.41
  // and 0.25, bar height 0.117. For size 30 that gives 8.1, 5.7, 3.15, 18.75, 12.3, 7.5 and 3.51.
  // The second row shows that they are fractions and not constants.
  const Case cases[] = {
      {30, 8.1f, 5.7f, 3.15f, 18.75f, 12.3f, 7.5f, 3.51f},
      {22, 5.94f, 4.18f, 2.31f, 13.75f, 9.02f, 5.5f, 2.574f},
  };
  for (const auto& c : cases) {
    std::unique_ptr<kit::Box> mark(brand_mark(c.size));
    const auto& st = mark->style();
    EXPECT_FLOAT_EQ(st.radii.top_left, c.radius);
    EXPECT_FLOAT_EQ(st.padding.left, c.padding);
    EXPECT_FLOAT_EQ(st.padding.right, c.padding);
    EXPECT_EQ(st.padding.top, 0);
    EXPECT_FLOAT_EQ(st.gap, c.gap);
    EXPECT_EQ(st.direction, kit::Direction::Column);
    EXPECT_EQ(st.align, kit::Align::Start);
    EXPECT_EQ(st.justify, kit::Justify::Center);
    EXPECT_EQ(st.background.key, "secondary.background");
    EXPECT_EQ(st.border.key, "border");
    EXPECT_EQ(mark->item().width.value, c.size);
    // With neither growing nor shrinking, the mark keeps its size whatever stands next to it in a
    // row.
    EXPECT_EQ(mark->item().grow, 0);
    EXPECT_EQ(mark->item().shrink, 0);
    const auto bars = mark->items();
    ASSERT_EQ(bars.size(), 3u);
    const float widths[] = {c.bar1, c.bar2, c.bar3};
    const float alphas[] = {1.0f, 0.6f, 0.3f};
    for (int i = 0; i < 3; ++i) {
      auto* bar = static_cast<kit::Box*>(bars[i]);
      EXPECT_FLOAT_EQ(bar->item().width.value, widths[i]) << c.size << " bar " << i;
      EXPECT_FLOAT_EQ(bar->item().height.value, c.bar_h);
      EXPECT_EQ(bar->style().background.key, "primary.background");
      const kit::Rgba resolved = bar->style().background.resolve();
      EXPECT_FLOAT_EQ(resolved.a, alphas[i]);
      // Both colours are made opaque before they are compared, so the bars may differ from the
      // theme's colour in their alpha only.
      EXPECT_EQ(resolved.with_alpha(1), kit::theme().color("primary.background").with_alpha(1));
    }
  }
}

TEST_F(UiTest, CapsulePreviewIsAFixedFrozenListeningFrame) {
  const capsule::CapsuleFrame f = capsule_preview_frame();
  EXPECT_EQ(f.mode, capsule::TraceMode::Capturing);
  EXPECT_EQ(f.buttons, capsule::ButtonSet::CancelConfirm);
  EXPECT_EQ(f.dot_style, capsule::DotStyle::Pulse);
  EXPECT_EQ(f.exit_style, capsule::ExitStyle::Blank);
  EXPECT_EQ(f.hover_zone, capsule::HoverZone::None);
  EXPECT_EQ(f.hover, 0);
  EXPECT_EQ(f.progress, 0);
  // The same instant as the newest point below, 1,392 ms, given in seconds.
  EXPECT_EQ(f.clock_s, 1.392f);
  EXPECT_TRUE(f.snapshot.voiced);
  ASSERT_FALSE(f.snapshot.points.empty());
  // The newest point (1,392 ms, gated level 0) sits at the left edge of the trace window.
  EXPECT_EQ(f.snapshot.points.front().at, std::chrono::milliseconds(1392));
  EXPECT_FLOAT_EQ(f.snapshot.points.front().x, capsule::TRACE_LEFT);
  EXPECT_EQ(f.snapshot.points.front().level, 0);
  // A second call has to give an equal frame, so nothing that changes between calls, such as the
  // current time, may feed into it.
  EXPECT_EQ(capsule_preview_frame(), f);

  struct Case {
    const char* id;
    config::AppearanceMode mode;
  };
  const Case cases[] = {{"home-capsule-preview", config::AppearanceMode::Light},
                        {"onboarding-capsule-preview", config::AppearanceMode::Light},
                        {"settings-capsule-preview", config::AppearanceMode::Dark}};
  // Holds the operations of the first Light row. The next Light row is compared with it by number
  // of operations, so the two previews may still differ in detail.
  std::vector<kit::DisplayOp> light;
  for (const auto& c : cases) {
    std::unique_ptr<kit::Box> box(capsule_preview(c.id, c.mode));
    EXPECT_EQ(box->item().width.value, 90);
    EXPECT_EQ(box->item().height.value, 31);
    // Looks the element up by its object name, so the id given to capsule_preview has to reach the
    // element inside the box.
    auto* element = box->findChild<capsule_window::CapsuleElement*>(c.id);
    ASSERT_NE(element, nullptr) << c.id;
    EXPECT_EQ(element->appearance(), c.mode);
    kit::RecordingPainter p;
    element->paint(p);
    EXPECT_TRUE(p.all<kit::Polyline>().empty());  // no buttons at hover 0
    ASSERT_EQ(p.all<kit::FillPathOp>().size(), 1u);
    // The body has to be painted first, as a quad; any other kind of first operation makes
    // std::get throw and fails the test.
    const kit::Rgba body = std::get<kit::Quad>(p.ops()[0]).fill;
    // The body contrasts with the appearance: pale in Dark mode, nearly black otherwise.
    EXPECT_EQ(body, c.mode == config::AppearanceMode::Dark ? kit::Rgba::hex(0xFAF7F0FF)
                                                           : kit::Rgba::hex(0x101418FF));
    if (c.mode == config::AppearanceMode::Light) {
      if (light.empty()) {
        light = p.ops();
      } else {
        EXPECT_EQ(p.ops().size(), light.size());
      }
    }
  }
}

TEST_F(UiTest, StatCardWithAndWithoutUnit) {
  std::unique_ptr<kit::Box> with(stat_card("1,204", std::string("words"), "This week"));
  std::unique_ptr<kit::Box> without(stat_card("37", std::nullopt, "Dictations"));
  for (kit::Box* card : {with.get(), without.get()}) {
    // Growing from a basis of 0 lets cards side by side share the width equally, whatever the
    // length of their texts.
    EXPECT_EQ(card->item().grow, 1);
    EXPECT_EQ(card->item().basis.value, 0);
    EXPECT_EQ(card->style().gap, 7);
    EXPECT_EQ(card->style().padding, (kit::Edges{15, 16, 15, 16}));
    EXPECT_EQ(card->style().radii, kit::Corners::all(11));
    ASSERT_EQ(card->items().size(), 2u);
  }
  auto* row = static_cast<kit::Box*>(with->items()[0]);
  ASSERT_EQ(row->items().size(), 2u);
  EXPECT_EQ(row->style().align, kit::Align::End);
  EXPECT_EQ(static_cast<kit::Text*>(row->items()[1])->style().color.key, "muted.foreground");
  // Without a unit the row holds the number alone, with no empty text that would still take up a
  // gap.
  EXPECT_EQ(static_cast<kit::Box*>(without->items()[0])->items().size(), 1u);
}

// key_chip and keycap must look alike, so both go through the same checks.
TEST_F(UiTest, KeyChipsUseTheMonospaceFont) {
  std::unique_ptr<kit::Box> chip(key_chip("⌘ ⇧ Space"));
  std::unique_ptr<kit::Box> cap(keycap("右⌘"));
  for (kit::Box* b : {chip.get(), cap.get()}) {
    EXPECT_EQ(b->style().padding, (kit::Edges{1, 6, 1, 6}));
    EXPECT_EQ(b->style().radii, kit::Corners::all(5));
    auto* label = static_cast<kit::Text*>(b->items()[0]);
    EXPECT_EQ(label->style().font.size, 12);
    EXPECT_EQ(label->style().font.family, kit::theme().mono_font_family());
  }
  EXPECT_EQ(static_cast<kit::Text*>(cap->items()[0])->text(), "右⌘");
}

TEST_F(UiTest, LockNoteAndSectionTitle) {
  std::unique_ptr<kit::Box> note(lock_note("Stored on this Mac"));
  EXPECT_EQ(note->style().gap, 11);
  EXPECT_EQ(note->style().padding, (kit::Edges{12, 16, 12, 16}));
  EXPECT_EQ(note->style().background.key, "muted.background");
  auto* lock = static_cast<kit::Icon*>(note->items()[0]);
  EXPECT_EQ(lock->path(), "talvo-quorl/icons/lock.svg");
  EXPECT_EQ(lock->content_width(), 16);
  // In a narrow window the note's text wraps between words inside the note.
  note->resize(160, static_cast<int>(note->height_for_width(160)));
  note->layout_now();
  auto* text = static_cast<kit::Text*>(note->items()[1]);
  EXPECT_EQ(text->style().mode, kit::TextMode::Wrap);
  EXPECT_EQ(text->lines(text->bounds().w), (std::vector<std::string>{"Stored on this", "Mac"}));
  // The right padding of 16 stays free: the text may reach 144 at most.
  EXPECT_LE(text->placed_rect()->right(), 160 - 16);
  std::unique_ptr<kit::Box> title(section_title("mic", "Recent"));
  EXPECT_EQ(title->item().margin.bottom, 2);
  EXPECT_EQ(static_cast<kit::Text*>(title->items()[1])->style().font.weight, 600);
}

// The click has to put exactly one command on the channel, and it is read straight after the click
// without running an event loop, so the button must send it at once.
TEST_F(UiTest, DemoButtonSendsToggleDictation) {
  auto [tx, rx] = make_command_channel();
  std::unique_ptr<kit::Box> card(
      capsule_cue_card("home-capsule-preview", config::AppearanceMode::Auto, tx));
  // The button gets its size from the layout, and the middle of the button, where the click goes,
  // is computed from that size.
  card->resize(600, 80);
  card->layout_now();
  auto* demo = card->findChild<kit::Button*>("capsule-cue-demo");
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(demo->button_style(), kit::ButtonStyle::Primary);
  ASSERT_NE(card->findChild<capsule_window::CapsuleElement*>("home-capsule-preview"), nullptr);
  const QPoint mid(demo->width() / 2, demo->height() / 2);
  QTest::mouseClick(demo, Qt::LeftButton, {}, mid);
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->tag, AppCommand::ToggleDictation);
  EXPECT_FALSE(rx.try_recv().has_value());

  // Without a sender the click does nothing.
  std::unique_ptr<kit::Box> quiet(
      capsule_cue_card("onboarding-capsule-preview", config::AppearanceMode::Auto, std::nullopt));
  quiet->resize(600, 80);
  quiet->layout_now();
  auto* button = quiet->findChild<kit::Button*>("capsule-cue-demo");
  // There is no channel to look at here; the test passes if the click gets through without
  // failing.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
}

}  // namespace
}  // namespace tq::ui
