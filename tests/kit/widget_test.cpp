/*
 * Drives the kit's widgets with synthetic mouse and key events and checks what their callbacks
 * report, what state they keep and where they place things. Handlers append to local counters or
 * vectors, so a test can compare both the number and the order of reports. One test swaps the
 * asset source that icons are loaded from, which is state shared beyond that test, and puts it
 * back at the end.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <optional>
#include <string>

#include "kit/assets.h"
#include "kit/box.h"
#include "kit/button.h"
#include "kit/flow_layout.h"
#include "kit/icon.h"
#include "kit/qt_painter.h"
#include "kit/select.h"
#include "kit/switch.h"
#include "kit/text_input.h"
#include "kit_fixtures.h"

namespace tq::kit {
namespace {

class KitWidgets : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this runs before any widget exists; Qt needs
  // a QApplication before the first QWidget.
  KitWidgets() { test::kit_app(); }
};

TEST_F(KitWidgets, ButtonClickRunsItsHandlerUnlessDisabled) {
  Button b("Save", ButtonStyle::Primary);
  b.set_id("add-confirm");
  int clicks = 0;
  b.on_click([&] { ++clicks; });
  // QTest clicks the centre of the widget when no position is given, so the button gets a real
  // size first.
  b.resize(b.sizeHint());
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(b.objectName(), "add-confirm");
  b.setEnabled(false);
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(KitWidgets, SwitchClickFlipsAndReportsWhileSetCheckedStaysQuiet) {
  Switch s(false);
  std::vector<bool> reports;
  s.on_toggle([&](bool on) { reports.push_back(on); });
  s.resize(static_cast<int>(Switch::kWidth), static_cast<int>(Switch::kHeight));
  QTest::mouseClick(&s, Qt::LeftButton);
  QTest::mouseClick(&s, Qt::LeftButton);
  // The two clicks report true, then false; this call turns the switch on again without adding a
  // third report.
  s.set_checked(true);
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  EXPECT_TRUE(s.checked());
}

TEST_F(KitWidgets, SelectMenuListsItemsAndAChoiceConfirmsItsText) {
  Select select({"Talvo Quorl", "macOS", "Gruvbox"}, 1);
  select.set_menu_width(200);
  std::vector<std::optional<std::string>> confirmed;
  select.on_confirm([&](std::optional<std::string> item) { confirmed.push_back(item); });
  EXPECT_EQ(select.selected_text(), "macOS");

  select.resize(200, 32);
  select.show();
  QTest::mouseClick(&select, Qt::LeftButton);
  ASSERT_TRUE(select.menu_open());
  QMenu* menu = select.menu();
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->width(), 200);
  EXPECT_TRUE(menu->actions()[1]->isChecked());
  // Triggering the action makes the choice without a mouse position. Indexes count from zero, so
  // action 2 is "Gruvbox".
  menu->actions()[2]->trigger();
  EXPECT_EQ(confirmed, (std::vector<std::optional<std::string>>{"Gruvbox"}));
  EXPECT_EQ(select.selected_index(), 2u);
  menu->close();

  // A new item list (the labels of another language) replaces the old one.
  select.set_items({"自动", "深色", "浅色"}, 0);
  EXPECT_EQ(select.selected_text(), "自动");
  // Index 5 lies past the end of a one-item list, which leaves nothing selected instead of picking
  // the nearest item.
  select.set_items({"a"}, 5);
  EXPECT_FALSE(select.selected_index());
}

TEST_F(KitWidgets, ASelectsListIsNeverNarrowerThanItsBox) {
  struct Case {
    std::vector<std::string> items;
    int box_width;
  };
  // In the first case the labels are short and the 180 pixel box sets the least width; in the
  // second, sixty letters need more than 120 pixels, so the item sets it.
  const Case cases[] = {{{"English", "日本語"}, 180}, {{std::string(60, 'w')}, 120}};
  for (const Case& c : cases) {
    Select select(c.items, 0);
    select.resize(c.box_width, 32);
    select.show();
    select.open_menu();
    ASSERT_TRUE(select.menu_open());
    QMenu* menu = select.menu();
    EXPECT_GE(menu->width(), c.box_width) << c.items[0];
    // An item wider than the box widens the list; it is never cut to the box.
    EXPECT_GE(menu->width(), menu->sizeHint().width()) << c.items[0];
    menu->close();
  }
}

TEST_F(KitWidgets, TextInputSubmitsOnEnterWithOrWithoutModifiersAndReportsTyping) {
  TextInput input("Add a new term…");
  std::vector<std::string> changes;
  int submits = 0;
  input.on_change([&](const std::string& t) { changes.push_back(t); });
  input.on_submit([&] { ++submits; });
  input.resize(200, 34);
  QTest::keyClicks(input.line_edit(), "Qu");
  QTest::keyClick(input.line_edit(), Qt::Key_Return);
  QTest::keyClick(input.line_edit(), Qt::Key_Enter, Qt::ControlModifier);
  QTest::keyClick(input.line_edit(), Qt::Key_Return, Qt::MetaModifier);
  // Text set by code is not reported: changes holds only "Q" and "Qu", one entry per typed key.
  input.set_text("quiet");
  EXPECT_EQ(changes, (std::vector<std::string>{"Q", "Qu"}));
  EXPECT_EQ(submits, 3);
  EXPECT_EQ(input.text(), "quiet");
  EXPECT_EQ(input.line_edit()->placeholderText().toStdString(), "Add a new term…");
}

TEST_F(KitWidgets, ScrimDismissesOnAPressOutsideThePanelOnly) {
  Box root;
  auto* scrim = root.add(new Overlay());
  int dismissed = 0;
  scrim->on_dismiss([&] { ++dismissed; });
  auto* panel = scrim->add(new Box());
  panel->set_item(fixed_item(200, 100));
  panel->set_blocks_mouse(true);
  root.resize(600, 400);
  // Lays the tree out before the presses, which are given in each widget's own coordinates.
  root.layout_now();
  root.show();
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(dismissed, 0);
  // The press alone dismisses; no release is sent before the count is checked.
  QTest::mousePress(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dismissed, 1);
}

// Answers one extra path itself and passes the others on to the kit's own assets. Listing is
// passed on whole, so the extra icon can be loaded but is not listed.
class ProgramAssets final : public AssetSource {
 public:
  AssetLoad load(std::string_view path) const override {
    if (path == "talvo-quorl/icons/plus.svg")
      return std::optional<AssetBytes>(AssetBytes{kPlus, nullptr});
    return kit_assets()->load(path);
  }
  AssetList list(std::string_view path) const override { return kit_assets()->list(path); }
  static constexpr std::string_view kPlus =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"currentColor\" stroke-width=\"4\"><path d=\"M12 2v20M2 12h20\"/></svg>\n";
};

TEST_F(KitWidgets, IconsComeThroughTheInstalledSourceAndPaintInTheirColour) {
  EXPECT_EQ(kit_assets()->list("icons/").value(),
            (std::vector<std::string>{"icons/check.svg", "icons/chevron-down.svg"}));
  EXPECT_FALSE(kit_assets()->load("talvo-quorl/icons/plus.svg").value());
  set_asset_source(std::make_shared<ProgramAssets>());
  EXPECT_TRUE(asset_source().load("talvo-quorl/icons/plus.svg").value());
  EXPECT_TRUE(asset_source().load(kChevronDownIcon).value());

  QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so the check for a clear pixel depends on this fill.
  img.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image's pixels are read.
    QPainter qp(&img);
    QtPainter p(qp);
    p.icon({"talvo-quorl/icons/plus.svg", {0, 0, 24, 24}, Rgba::hex(0xD7352BFF)});
  }
  // The strokes are 4 wide and centred on 12, covering 10 to 14 on each axis. Pixel (12, 12) is
  // fully covered and shows the exact colour, while (4, 4) lies outside both strokes.
  const QColor centre = img.pixelColor(12, 12);
  EXPECT_EQ(centre.alpha(), 255);
  EXPECT_EQ(centre.red(), 0xD7);
  EXPECT_EQ(centre.green(), 0x35);
  EXPECT_EQ(centre.blue(), 0x2B);
  EXPECT_EQ(img.pixelColor(4, 4).alpha(), 0) << "outside the strokes stays clear";
  // Later tests in the same process would otherwise still see the replaced source. The checks
  // above are EXPECTs, so a failed one still gets here.
  set_asset_source(nullptr);
  EXPECT_FALSE(asset_source().load("talvo-quorl/icons/plus.svg").value());
}

TEST_F(KitWidgets, FlowLayoutWrapsFixedWidgetsWithBothSpacings) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8, 8);
  std::vector<QWidget*> cards;
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget;
    w->setFixedSize(190, 40);
    flow->addWidget(w);
    cards.push_back(w);
  }
  // Three cards take 3 * 190 + 2 * 8 = 586 of the 600 pixels and a fourth would need 784, so five
  // cards make two rows, 88 high.
  EXPECT_EQ(flow->heightForWidth(600), 40 + 8 + 40);
  host.resize(600, 88);
  flow->setGeometry(QRect(0, 0, 600, 88));
  // The third card starts after two cards and two gaps, 2 * (190 + 8) = 396; the fourth opens the
  // second row at 40 + 8 = 48.
  EXPECT_EQ(cards[2]->geometry(), QRect(396, 0, 190, 40));
  EXPECT_EQ(cards[3]->geometry(), QRect(0, 48, 190, 40));
}

}  // namespace
}  // namespace tq::kit
