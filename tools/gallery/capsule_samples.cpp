// The capsule's faces and trace modes in both palettes, magnified so a person can check the
// geometry; the hint pill; and the drawing helpers every window shares.

#include <QPainter>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include "app/assets.h"
#include "capsule/capsule_element.h"
#include "capsule/capsule_paint.h"
#include "capsule/hint_view.h"
#include "gallery.h"
#include "hud/panel_layout.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/qt_painter.h"
#include "kit/text.h"
#include "ui/ui.h"

namespace tq::gallery {
namespace {

using capsule::ButtonSet;
using capsule::CapsuleFrame;
using capsule::DotStyle;
using capsule::ExitStyle;
using capsule::HoverZone;
using capsule::TraceMode;
using capsule_window::CapsuleFace;

// The faces sample reserves 270 by 93 for each magnified capsule, which is 90 by 31 times this
// factor; change both together.
constexpr int kZoom = 3;

// One capsule face painted at three times its size.
class ZoomedCapsule final : public QWidget {
 public:
  ZoomedCapsule(CapsuleFace face, capsule_window::CapsulePalette palette)
      : face_(std::move(face)), palette_(palette) {
    setFixedSize(90 * kZoom, 31 * kZoom);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale is set before painting, so paint_face keeps working in the capsule's own 90 by 31
    // units and its shapes are drawn at the larger size, not enlarged from a small picture.
    p.scale(kZoom, kZoom);
    kit::QtPainter painter(p);
    capsule_window::paint_face(painter, face_, palette_);
  }

 private:
  CapsuleFace face_;
  capsule_window::CapsulePalette palette_;
};

config::AppearanceMode mode_of(const SampleContext& ctx) {
  return ctx.appearance == kit::Appearance::Dark ? config::AppearanceMode::Dark
                                                 : config::AppearanceMode::Light;
}

// Starts from the shared preview frame, so whatever is not set here keeps the preview's value. The
// clock is a constant: every face shows the same instant, and the picture does not depend on when
// it is drawn.
CapsuleFrame frame(TraceMode mode, DotStyle dot, ButtonSet buttons = ButtonSet::None) {
  CapsuleFrame f = ui::capsule_preview_frame();
  f.mode = mode;
  f.dot_style = dot;
  f.buttons = buttons;
  f.clock_s = 0.3f;
  return f;
}

struct Entry {
  std::string name;
  CapsuleFace face;
};

// Builds the faces in the order they are shown. The undo and error labels are read from i18n while
// the list is built, so the language must be set before the call.
std::vector<Entry> faces() {
  using namespace capsule_window;
  std::vector<Entry> out;
  out.push_back(
      {"Arming", LiveFace{frame(TraceMode::Armed, DotStyle::Dim, ButtonSet::CancelOnly)}});
  out.push_back({"Listening",
                 LiveFace{frame(TraceMode::Capturing, DotStyle::Pulse, ButtonSet::CancelConfirm)}});
  CapsuleFrame cancel = frame(TraceMode::Capturing, DotStyle::Pulse, ButtonSet::CancelConfirm);
  cancel.hover = 1;
  cancel.hover_zone = HoverZone::Cancel;
  out.push_back({"Hover: cancel", LiveFace{cancel}});
  // Copied from the cancel frame to keep hover at 1; only the zone under the pointer differs.
  CapsuleFrame confirm = cancel;
  confirm.hover_zone = HoverZone::Confirm;
  out.push_back({"Hover: confirm", LiveFace{confirm}});
  out.push_back({"Stopping",
                 LiveFace{frame(TraceMode::Stopping, DotStyle::Pulse, ButtonSet::CancelConfirm)}});
  for (float p : {0.3f, 0.7f}) {
    CapsuleFrame f = frame(TraceMode::Processing, DotStyle::Muted, ButtonSet::CancelOnly);
    f.progress = p;
    // The label is worked out from the progress, 0.3 giving "Processing 30%", so the two cannot
    // disagree when a step is added to the loop.
    out.push_back({"Processing " + std::to_string(static_cast<int>(p * 100)) + "%", LiveFace{f}});
  }
  out.push_back({"Done", LiveFace{frame(TraceMode::Done, DotStyle::Muted)}});
  const std::pair<const char*, ExitStyle> exits[] = {{"Exit: voice", ExitStyle::Voice},
                                                     {"Exit: unfinished", ExitStyle::Unfinished},
                                                     {"Exit: typeset", ExitStyle::Typeset},
                                                     {"Exit: blank", ExitStyle::Blank}};
  for (const auto& [name, style] : exits) {
    CapsuleFrame f =
        frame(TraceMode::Leaving, style == ExitStyle::Voice ? DotStyle::None : DotStyle::Muted);
    f.exit_style = style;
    out.push_back({name, LiveFace{f}});
  }
  // The 0.4 holds the fade part of the way, since a still picture cannot show the movement. The
  // undo face that is popping in does the same, where the other two have 1.
  out.push_back(
      {"Cancelled, fading", FadingFace{frame(TraceMode::Capturing, DotStyle::Pulse), 0.4f}});
  // The labels the controller gives these faces, in the language in force.
  const std::string cancelled = i18n::text("toast.cancelled");
  const std::string error = i18n::text("hud.face_error");
  out.push_back({"Undo", UndoFace{cancelled, 1, false}});
  out.push_back({"Undo, hovered", UndoFace{cancelled, 1, true}});
  out.push_back({"Undo, popping in", UndoFace{cancelled, 0.4f, false}});
  // The first flag offers the retry and the second marks it as hovered, so the three faces cover
  // retry at rest, retry hovered and no retry.
  out.push_back({"Error with retry", ErrorFace{error, true, false}});
  out.push_back({"Error, retry hovered", ErrorFace{error, true, true}});
  out.push_back({"Error", ErrorFace{error, false, false}});
  return out;
}

kit::Text* label(std::string t, float size = 12) {
  kit::TextStyle s;
  s.font = {size, 500, {}};
  s.color = kit::key("foreground");
  return new kit::Text(std::move(t), s);
}

kit::Box* page(float gap) {
  kit::BoxStyle s = kit::column(gap, kit::Edges::all(20));
  s.background = kit::key("background");
  return new kit::Box(s);
}

// Centring suits a line whose parts differ in height, such as a label of 20 beside a capsule of
// 93. The two columns pass Start instead, so that the shorter one begins at the top.
kit::Box* row_box(float gap, kit::Align align = kit::Align::Center) {
  return new kit::Box(kit::row(gap, align));
}

// The initialiser registers the sample at program start. The lambda captures nothing and takes the
// language, the appearance and the rest from the context each time it is called.
const bool capsule_faces =
    add_sample({"capsule-faces", 1160, 1100,
                [](const SampleContext& ctx) {
                  // Must come before faces(), which reads its labels in the language set here.
                  i18n::init(ctx.locale);
                  const auto palette = capsule_window::palette_for(mode_of(ctx), false);
                  auto* root = page(0);
                  auto* columns = row_box(24, kit::Align::Start);
                  root->add(columns);
                  auto all = faces();
                  // Rounds up, so an odd face goes to the first column: 19 faces give half = 10,
                  // with indexes 0 to 9 on the left and 10 to 18 on the right. The min in the loop
                  // stops the second column at the end of the list.
                  const std::size_t half = (all.size() + 1) / 2;
                  for (int c = 0; c < 2; ++c) {
                    auto* column = new kit::Box(kit::column(8));
                    for (std::size_t i = c * half; i < std::min(all.size(), (c + 1) * half); ++i) {
                      auto* line = row_box(12);
                      auto* name = label(all[i].name);
                      // A fixed width for the names makes the capsules start at the same place in
                      // every line, however long the name is.
                      name->set_item(kit::fixed_item(150, 20));
                      line->add(name);
                      line->add(new ZoomedCapsule(all[i].face, palette), kit::fixed_item(270, 93));
                      // And at its own size, as the screen shows it.
                      auto* actual = new capsule_window::CapsuleElement(all[i].face, mode_of(ctx));
                      actual->set_id("hud-capsule");
                      actual->set_item(kit::fixed_item(90, 31));
                      line->add(actual);
                      column->add(line);
                    }
                    columns->add(column);
                  }
                  return root;
                },
                0, 0, true});

// The hint pill at the size the controller gives its panel, with receipts and the standing
// hints of the language in force.
const bool capsule_hint =
    add_sample({"capsule-hint", 360, 260,
                [](const SampleContext& ctx) {
                  // The last two texts below come from i18n, so the language is set first.
                  i18n::init(ctx.locale);
                  auto* root = page(16);
                  const std::string texts[] = {"…去公园吧",
                                               "…tomorrow",
                                               "…3.14 is pi",
                                               "…ですね",
                                               i18n::text("hud.press_again_to_finish"),
                                               i18n::text("hud.release_to_finish")};
                  for (const std::string& t : texts) {
                    auto* hint = new capsule_window::HintView(ctx.executor, t, mode_of(ctx));
                    // The size is worked out for each text separately, so a hint that does not fit
                    // its panel shows up here. The samples mix scripts, digits and punctuation
                    // because these differ in width.
                    const hud::PanelSize size = hud::hint_size(t);
                    root->add(hint, kit::fixed_item(size.width, size.height));
                  }
                  return root;
                },
                0, 0, true});

const bool ui_helpers = add_sample(
    {"ui-helpers", 720, 360, [](const SampleContext& ctx) {
       // The program's icons, as start-up installs them.
       kit::set_asset_source(std::make_shared<const assets::Assets>());
       auto* root = page(16);
       auto* marks = row_box(16);
       // One mark at each of three sizes, side by side, to compare how the drawing holds up as it
       // shrinks.
       for (float s : {30.0f, 26.0f, 22.0f}) marks->add(ui::brand_mark(s));
       marks->add(ui::key_chip("⌥ Space"));
       marks->add(ui::keycap("右⌘"));
       root->add(marks);
       root->add(ui::section_title("mic", ctx.text("Recent dictations", "最近的听写")));
       auto* stats = row_box(12);
       stats->add(ui::stat_card("1,204", ctx.text("words", "字"), ctx.text("This week", "本周")));
       // Passes no unit, to show the card with the number alone beside one that has a unit.
       stats->add(ui::stat_card("37", std::nullopt, ctx.text("Dictations", "听写次数")));
       kit::FlexItem full;
       // Makes the row of cards as wide as the page's content, instead of only as wide as the
       // cards need.
       full.width = kit::Length::full();
       stats->set_item(full);
       root->add(stats);
       root->add(ui::lock_note(
           ctx.text("Your recordings stay on this Mac.", "录音只保存在这台 Mac 上。")));
       // Takes the mode explicitly, so the preview inside the card matches the appearance the
       // gallery renders.
       root->add(ui::capsule_cue_card("home-capsule-preview", mode_of(ctx), std::nullopt));
       return root;
     }});

}  // namespace
}  // namespace tq::gallery
