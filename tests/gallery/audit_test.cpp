#include "audit.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "kit/box.h"
#include "kit/kit_fixtures.h"
#include "kit/paint_tree.h"
#include "kit/scroll_area.h"
#include "kit/text.h"

namespace tq::gallery {
namespace {

using kit::Box;
using kit::BoxStyle;
using kit::Text;
using kit::TextMode;

// One window of a given size, laid out as the gallery lays out a sample.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::kit_app();
    root_ = std::make_unique<Box>(column());
    root_->setAttribute(Qt::WA_DontShowOnScreen);
    root_->set_id("window");
  }

  static BoxStyle column() {
    BoxStyle s;
    s.direction = kit::Direction::Column;
    s.padding = kit::Edges::all(10);
    return s;
  }

  static Text* text(std::string value, TextMode mode, float width) {
    kit::TextStyle style;
    style.font = {10, 400, {}};  // 5.5 px a Latin character
    style.mode = mode;
    auto* t = new Text(std::move(value), style);
    kit::FlexItem item;
    item.width = kit::Length::px(width);
    item.shrink = 0;
    t->set_item(item);
    return t;
  }

  std::vector<Finding> audit(int w = 200, int h = 200) {
    root_->resize(w, h);
    root_->show();
    kit::layout_tree(root_.get());
    QCoreApplication::processEvents();
    return audit_window(root_.get());
  }

  test::FixedMetricsScope metrics_;
  std::unique_ptr<Box> root_;
};

std::vector<FindingKind> kinds(const std::vector<Finding>& findings) {
  std::vector<FindingKind> out;
  for (const Finding& f : findings) out.push_back(f.kind);
  return out;
}

TEST_F(AuditTest, ATidyWindowHasNothingToReport) {
  root_->add(text("Keep history", TextMode::Line, 120));
  root_->add(text("How long to keep it", TextMode::Wrap, 60));
  root_->add(text("cut if needed", TextMode::Elide, 120));
  EXPECT_TRUE(audit().empty());
}

TEST_F(AuditTest, EachWayATextIsCutIsNamedWithItsPlace) {
  Box* card = root_->add(new Box(column()));
  card->set_id("card");
  card->add(text("Talvo Quorl", TextMode::Line, 40))->set_id("brand");  // 60.5 px in 40
  card->add(text("Talvo Quorl", TextMode::Elide, 40))->set_id("name");
  card->add(text("Retention", TextMode::Wrap, 30))->set_id("desc");  // one word of 49.5 px
  // Two lines of 12.5 px in a box 12 px high.
  Text* lines = card->add(text("seven days", TextMode::Wrap, 40));
  lines->set_id("lines");
  lines->item().height = kit::Length::px(12);
  const std::vector<Finding> found = audit();
  ASSERT_EQ(kinds(found),
            (std::vector<FindingKind>{FindingKind::Clipped, FindingKind::Elided,
                                      FindingKind::BrokenWord, FindingKind::CutBelow}));
  EXPECT_EQ(found[0].path, "window/card/brand");
  EXPECT_EQ(found[0].detail, "Talvo Quorl");
  EXPECT_EQ(found[1].path, "window/card/name");
  EXPECT_EQ(found[2].path, "window/card/desc");
  EXPECT_EQ(found[3].path, "window/card/lines");
}

TEST_F(AuditTest, AnElementOutsideItsParentIsReportedButScrollingContentIsNot) {
  BoxStyle row;
  row.gap = 10;
  Box* cards = root_->add(new Box(row));
  cards->set_id("stats");
  for (int i = 0; i < 3; ++i) {
    auto* card = cards->add(new Box());
    card->set_item(kit::fixed_item(80, 20));
    card->set_id("card-" + std::to_string(i));
  }
  auto* scroll = root_->add(new kit::ScrollArea(column()));
  scroll->set_id("list");
  kit::FlexItem fill = kit::fill_item();
  scroll->set_item(fill);
  for (int i = 0; i < 20; ++i) scroll->content()->add(text("row", TextMode::Line, 50));
  // 3 × 80 + 2 × 10 = 260 in a row 180 wide: the rigid third card reaches past it. The list
  // is far taller than its area, which is what scrolling is for.
  const std::vector<Finding> found = audit(200, 160);
  ASSERT_EQ(kinds(found), (std::vector<FindingKind>{FindingKind::OutsideParent}));
  EXPECT_EQ(found[0].path, "window/stats/card-2");
}

// An element that paints one label of its own into a box of a fixed width, as the capsule does.
class Label final : public kit::Element {
 public:
  Label(std::string text, float box_width) : text_(std::move(text)), box_width_(box_width) {
    set_item(kit::fixed_item(box_width, 16));
  }
  void paint(kit::Painter& p) override {
    kit::TextRun run;
    run.text = text_;
    run.box = {0, 0, box_width_, 16};
    run.font = {10, 500, {}};
    run.clip = true;
    p.text(run);
  }

 private:
  std::string text_;
  float box_width_;
};

// A label cut bare (its glyphs clipped at its box's edge) is a fault wherever it is; one cut with
// an ellipsis to its box is not.
TEST_F(AuditTest, ALabelAnElementPaintsIsReportedWhenItsBoxClipsIt) {
  root_->add(new Label("Cancelled", 41.2f))->set_id("hud-capsule");      // 49.5 px
  root_->add(new Label("Cance\u2026", 41.2f))->set_id("hud-capsule-2");  // 37.5 px
  root_->add(new Label("Error", 41.2f))->set_id("hud-capsule-3");
  const std::vector<Finding> found = audit();
  ASSERT_EQ(kinds(found), (std::vector<FindingKind>{FindingKind::Clipped}));
  EXPECT_EQ(found[0].path, "window/hud-capsule");
  EXPECT_EQ(found[0].detail, "Cancelled");
  EXPECT_FALSE(allowed(found[0], intended_cuts())) << "the capsule's labels never cut bare";
}

// The capsule's labels and the history rows' source badges fit their places: nothing there is
// let through.
TEST(Allowance, TheWindowsCutNeitherTheCapsuleLabelsNorTheSourceBadges) {
  for (const FindingKind kind : {FindingKind::Clipped, FindingKind::Elided, FindingKind::BrokenWord,
                                 FindingKind::CutBelow, FindingKind::OutsideParent}) {
    for (const char* path : {"capsule-faces/hud-capsule",
                             "main-window/main-content/page-history/"
                             "history-scroll/hist-7/source-7"}) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(allowed(Finding{kind, path, ""}, intended_cuts())) << finding_name(kind);
    }
  }
}

TEST(Allowance, MatchesOneWholeStepOfThePathAndTheKind) {
  const std::vector<Allowance> cuts = {{FindingKind::Elided, "hist-*", "rows are one line"},
                                       {FindingKind::Elided, "acct-name", "the e-mail"}};
  auto finding = [](FindingKind kind, std::string path) { return Finding{kind, path, ""}; };
  EXPECT_TRUE(allowed(finding(FindingKind::Elided, "main/history-list/hist-12"), cuts));
  EXPECT_TRUE(allowed(finding(FindingKind::Elided, "main/sidebar/acct-name"), cuts));
  EXPECT_FALSE(allowed(finding(FindingKind::Clipped, "main/history-list/hist-12"), cuts))
      << "only the kind of cut named";
  EXPECT_FALSE(allowed(finding(FindingKind::Elided, "main/sidebar/acct-name-2"), cuts));
  EXPECT_FALSE(allowed(finding(FindingKind::Elided, "main/his"), cuts));
  EXPECT_FALSE(allowed(finding(FindingKind::Elided, "main/brand"), cuts));
}

}  // namespace
}  // namespace tq::gallery
