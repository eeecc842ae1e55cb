// The widget kit's own samples: its controls, text, layouts, shadows, overlay and scroll area.

#include <QWidget>

#include <string>

#include "gallery.h"
#include "kit/assets.h"
#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/button.h"
#include "kit/icon.h"
#include "kit/list.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "kit/switch.h"
#include "kit/text.h"
#include "kit/text_input.h"

namespace tq::gallery {
namespace {

using namespace kit;

// Root of every sample here but `overlay`, which needs an edge-to-edge row instead. The caller
// gets a parentless widget and owns it; the gallery holds it in a `unique_ptr` and deletes it
// after the last size is drawn. No sample here calls `use_program_theme`, so `background` and the
// other colour keys are drawn in the kit's own theme slots.
Box* page(const SampleContext&) {
  BoxStyle s = column(18, Edges::all(24));
  s.background = key("background");
  return new Box(s);
}

// The default mode is a single line, so a text that may outgrow its space has to ask for Wrap or
// Elide. The default colour is evaluated anew at each call.
Text* text(std::string t, float size, int weight = 400, Color color = key("foreground"),
           TextMode mode = TextMode::Line) {
  TextStyle s;
  s.font = {size, weight, {}};
  s.color = std::move(color);
  s.mode = mode;
  return new Text(std::move(t), s);
}

Box* divider() {
  BoxStyle s;
  s.background = key("border");
  auto* d = new Box(s);
  FlexItem it;
  it.height = Length::px(1);
  // Without this a column short of height could squeeze the one-pixel line away.
  it.shrink = 0;
  d->set_item(it);
  return d;
}

// A card has no padding or gap of its own: rows bring their padding, and a divider between them
// runs from border to border.
Box* card(float radius = 11) {
  BoxStyle s = column(0);
  s.background = key("secondary.background");
  s.border_widths = Edges::all(1);
  s.border = key("border");
  s.radii = Corners::all(radius);
  // Keeps what the card holds inside its rounded corners.
  s.clip = true;
  return new Box(s);
}

// A settings-like row: title and optional subtitle on the left, the control on the right.
Box* setting_row(const std::string& title, const std::string& subtitle, Element* control) {
  BoxStyle s = row(16);
  s.justify = Justify::SpaceBetween;
  s.padding = Edges::symmetric(13, 16);
  auto* r = new Box(s);
  auto* left = r->add(new Box(column(2)));
  FlexItem li = fill_item();
  // The text column may become narrower than its text, so a long subtitle wraps instead of pushing
  // the control out of the row.
  li.min_width = 0;
  left->set_item(li);
  left->add(text(title, 13.5f, 500));
  // An empty subtitle adds no element at all, so the title does not carry the column's gap of 2
  // and an empty line below it.
  if (!subtitle.empty())
    left->add(text(subtitle, 11.5f, 400, key("muted.foreground"), TextMode::Wrap));
  r->add(control);
  return r;
}

QWidget* controls(const SampleContext& ctx) {
  Box* root = page(ctx);
  root->add(text(ctx.text("Buttons", "按钮"), 13, 600));
  auto* buttons = root->add(new Box(row(10)));
  buttons->add(new Button(ctx.text("Add term", "添加词条"), ButtonStyle::Primary));
  buttons->add(new Button(ctx.text("Cancel", "取消"), ButtonStyle::Default));
  buttons->add(new Button(ctx.text("Later", "稍后"), ButtonStyle::Ghost));
  buttons->add(new Button(ctx.text("Delete", "删除"), ButtonStyle::Danger));
  auto* small =
      buttons->add(new Button(ctx.text("Demo", "演示"), ButtonStyle::Primary, ButtonSize::Small));
  small->set_icon(std::string(kCheckIcon));
  buttons->add(Button::icon_only(std::string(kChevronDownIcon), ButtonStyle::Default));
  auto* disabled = buttons->add(new Button(ctx.text("Disabled", "不可用"), ButtonStyle::Primary));
  // Disabled after it is built, to show the primary style in that state beside the enabled one.
  disabled->setEnabled(false);

  root->add(text(ctx.text("Switches, selects and inputs", "开关、选择框与输入框"), 13, 600));
  auto* group = root->add(card());
  auto* on = new Switch(true);
  group->add(setting_row(
      ctx.text("Play sounds", "播放提示音"),
      ctx.text("A short cue when recording starts and stops.", "开始和结束录音时播放简短提示音。"),
      on));
  group->add(divider());
  group->add(setting_row(ctx.text("Launch at login", "登录时启动"), "", new Switch(false)));
  group->add(divider());
  auto* select = new Select({"Talvo Quorl", "macOS", "Gruvbox", "Solarized"}, 0);
  select->set_item(fixed_item(200, Select::kHeight));
  group->add(setting_row(ctx.text("Theme", "主题"), "", select));

  // This row does not wrap, so its fixed widths must fit the page: 220 + 180 + 230 and two gaps of
  // 12 make 654, of the 672 left by a 720 wide window less 48 of padding. Widening an input means
  // widening the sample too.
  auto* inputs = root->add(new Box(row(12)));
  auto* framed = inputs->add(new TextInput(ctx.text("Add a new term…", "添加新词条…")));
  framed->set_item(fixed_item(220, 34));
  auto* filled = inputs->add(new TextInput());
  filled->set_text(ctx.text("Talvo Quorl", "语音输入"));
  filled->set_item(fixed_item(180, 34));
  BoxStyle pill_style = row(7);
  pill_style.padding = Edges::symmetric(0, 11);
  // Half the height of 34, which makes the ends full half circles; change the two together.
  pill_style.radii = Corners::all(17);
  pill_style.background = key("muted.background");
  pill_style.border_widths = Edges::all(1);
  pill_style.border = key("border");
  auto* pill = inputs->add(new Box(pill_style));
  pill->set_item(fixed_item(230, 34));
  pill->add(new Icon(std::string(kChevronDownIcon), 14, key("muted.foreground")));
  auto* search = pill->add(new TextInput(ctx.text("Search terms…", "搜索词条…"), false));
  // The input takes what the icon leaves: 230 less 22 of padding, 14 of icon and 7 of gap is 187,
  // before the borders.
  FlexItem si = fill_item();
  si.min_width = 0;
  search->set_item(si);
  return root;
}

QWidget* typography(const SampleContext& ctx) {
  Box* root = page(ctx);
  root->add(text(ctx.text("Text", "文本"), 13, 600));
  const std::string long_line = ctx.text("someone.with.a.very.long.address@example.com",
                                         "这是一个很长的账户名称，会在末尾以省略号截断显示");
  auto* narrow = root->add(card(12));
  BoxStyle ns = row(10);
  ns.padding = Edges::all(8);
  auto* acct = narrow->add(new Box(ns));
  BoxStyle avatar_style = column(0);
  avatar_style.justify = Justify::Center;
  avatar_style.align = Align::Center;
  // Half of the 30 by 30 size, so the box is a circle.
  avatar_style.radii = Corners::all(15);
  avatar_style.background = key("primary.background");
  auto* avatar = acct->add(new Box(avatar_style));
  avatar->set_item(fixed_item(30, 30));
  avatar->add(text(ctx.text("S", "这"), 12, 600, key("primary.foreground")));
  auto* name = acct->add(text(long_line, 12.5f, 500, key("foreground"), TextMode::Elide));
  name->set_id("elide-demo");
  FlexItem ni = fill_item();
  // Needed for the elision to show: the name must be allowed to be narrower than its text. Of the
  // card's 236, padding takes 16, the avatar 30 and the gap 10, which leaves 180 before the
  // borders, too little for either language's line.
  ni.min_width = 0;
  name->set_item(ni);
  narrow->set_item([] {
    FlexItem it;
    it.width = Length::px(236);
    return it;
  }());

  root->add(text(ctx.text("Wrapped to the width", "按宽度换行"), 13, 600));
  // The subtitle below is long enough to wrap at the sample's width of 560: page padding takes 48,
  // row padding 32, the gap 16 and the select 200, leaving about 264 for the text.
  auto* wrap_card = root->add(card());
  wrap_card->add(setting_row(
      ctx.text("Cleanup style", "整理方式"),
      ctx.text("Instant: smoothed as you speak, ready the moment you stop. AI polish: a deeper AI "
               "pass after recording — more accurate, a few seconds slower.",
               "即时：边说边整理，停下即可使用。AI 润色：录音结束后进行更深入的 AI "
               "处理，更准确，但会慢几秒。"),
      [] {
        auto* s = new Select({"AI polish (accurate)"}, 0);
        s->set_item(fixed_item(200, Select::kHeight));
        return s;
      }()));
  root->add(text(ctx.text("Sizes and weights: 10.5 · 12.5 · 14.5 · 17 · 24",
                          "字号与字重：10.5 · 12.5 · 14.5 · 17 · 24"),
                 12.5f, 400, key("muted.foreground")));
  // Aligned at the end, so texts of different heights stand on a common bottom edge.
  auto* sizes = root->add(new Box(row(14, Align::End)));
  for (float size : {10.5f, 12.5f, 14.5f, 17.0f, 24.0f})
    sizes->add(text(ctx.text("Quorl", "语音"), size, size > 16 ? 600 : 500));
  return root;
}

QWidget* layouts(const SampleContext& ctx) {
  Box* root = page(ctx);
  BoxStyle header_style = row(0);
  header_style.justify = Justify::SpaceBetween;
  auto* header = root->add(new Box(header_style));
  header->add(text(ctx.text("Space between", "两端对齐"), 13, 600));
  auto* add = header->add(new Button(ctx.text("New term", "新建词条"), ButtonStyle::Primary));
  add->set_icon(std::string(kCheckIcon));

  // Stretch gives the three cards one height even if a label makes one of them taller.
  auto* stats = root->add(new Box(row(12, Align::Stretch)));
  const char* values[] = {"12.5", "3,204", "86"};
  const std::string labels[] = {ctx.text("Minutes spoken", "说话时长（分钟）"),
                                ctx.text("Characters", "字符数"), ctx.text("Sessions", "次数")};
  // The index runs over `values` and `labels` together, so both need an entry for each card.
  for (int i = 0; i < 3; ++i) {
    BoxStyle cs = column(7, Edges::symmetric(15, 16));
    cs.radii = Corners::all(11);
    cs.background = key("secondary.background");
    cs.border_widths = Edges::all(1);
    cs.border = key("border");
    auto* c = stats->add(new Box(cs));
    // The same item on each card lets them share the row: 680 less 48 of padding and two gaps of
    // 12 leaves 608 for the three.
    c->set_item(fill_item());
    c->add(text(values[i], 24, 500));
    c->add(text(labels[i], 12, 400, key("muted.foreground")));
  }

  root->add(text(ctx.text("Wrapping grid", "换行网格"), 13, 600));
  BoxStyle grid_style = row(8, Align::Start);
  // Three cells fit a line of 632 (3 x 190 + 2 x 8 = 586) and a fourth would need 784, so the six
  // terms make two lines of three.
  grid_style.wrap = true;
  auto* grid = root->add(new Box(grid_style));
  const char* terms[] = {"Talvo Quorl", "Kubernetes", "PostgreSQL",
                         "语音识别",    "TypeScript", "张三丰"};
  for (const char* t : terms) {
    BoxStyle cs = row(8);
    cs.justify = Justify::SpaceBetween;
    cs.padding = Edges::symmetric(10, 13);
    cs.radii = Corners::all(10);
    cs.background = key("secondary.background");
    cs.border_widths = Edges::all(1);
    cs.border = key("border");
    cs.clip = true;
    auto* c = grid->add(new Box(cs));
    FlexItem it;
    it.width = Length::px(190);
    it.shrink = 0;
    c->set_item(it);
    c->add(text(t, 13.5f));
  }

  root->add(text(ctx.text("Shadows", "阴影"), 13, 600));
  BoxStyle tabs_style = row(10);
  tabs_style.padding = Edges::all(10);
  tabs_style.background = key("sidebar.background");
  tabs_style.radii = Corners::all(12);
  auto* tabs = root->add(new Box(tabs_style));
  // The first tab is drawn as the selected one, the second as idle with a hover colour.
  for (int i = 0; i < 2; ++i) {
    BoxStyle ts = row(10);
    ts.padding = Edges::symmetric(8, 11);
    ts.radii = Corners::all(9);
    ts.border_widths = Edges::all(1);
    // The idle tab keeps a border of the same width but transparent, so both tabs have the same
    // box size and their texts line up.
    ts.border = i == 0 ? key("border") : Color(Rgba::transparent());
    ts.background = i == 0 ? key("secondary.background") : Color();
    ts.hover_background = i == 0 ? Color() : Color(Rgba::black(0.045f));
    auto* tab = tabs->add(new Box(ts));
    if (i == 0)
      tab->set_shadows({{0, 1, 3, 0, Rgba::black(0.1f)}, {0, 1, 2, -1, Rgba::black(0.1f)}});
    tab->add(text(i == 0 ? ctx.text("General", "通用") : ctx.text("Recording", "录音"), 13));
  }
  return root;
}

QWidget* overlay(const SampleContext& ctx) {
  // No padding, and stretched, so the sidebar and the content reach the window's edges.
  BoxStyle rs = row(0, Align::Stretch);
  rs.background = key("background");
  auto* root = new Box(rs);
  BoxStyle side = column(3, Edges{18, 14, 14, 14});
  side.background = key("sidebar.background");
  side.border_widths = Edges{0, 1, 0, 0};
  side.border = key("sidebar.border");
  auto* sidebar = root->add(new Box(side));
  FlexItem si;
  si.width = Length::px(236);
  si.shrink = 0;
  sidebar->set_item(si);
  sidebar->add(text("Talvo Quorl", 19, 600));
  auto* content = root->add(new Box(column(18, Edges{34, 40, 40, 40})));
  content->set_item(fill_item());
  content->add(text(ctx.text("Dictionary", "词典"), 13, 600));
  content->add(text(ctx.text("Proper nouns, brand names and terms keep their exact spelling.",
                             "专有名词、品牌名和术语会保持准确的拼写。"),
                    14.5f, 400, key("muted.foreground"), TextMode::Wrap));

  // Added after the sidebar and the content, so it is stacked above them.
  auto* scrim = root->add(new Overlay());
  BoxStyle ms = column(16, Edges::all(22));
  ms.radii = Corners::all(18);
  ms.border_widths = Edges::all(1);
  ms.border = key("border");
  ms.background = key("background");
  auto* modal = scrim->add(new Box(ms));
  modal->set_blocks_mouse(true);
  FlexItem mi;
  // Only the width is fixed; the height follows from what the dialog holds.
  mi.width = Length::px(440);
  modal->set_item(mi);
  modal->set_shadows({{0, 10, 15, -3, Rgba::black(0.1f)}, {0, 4, 6, -4, Rgba::black(0.1f)}});
  modal->add(text(ctx.text("Add to dictionary", "添加到词典"), 17, 600));
  auto* input = modal->add(new TextInput(ctx.text("Add a new term…", "添加新词条…")));
  input->set_text(ctx.text("Quorl", "语音输入法"));
  BoxStyle bs = row(8);
  bs.justify = Justify::End;
  auto* buttons = modal->add(new Box(bs));
  buttons->add(new Button(ctx.text("Cancel", "取消")));
  buttons->add(new Button(ctx.text("Add term", "添加词条"), ButtonStyle::Primary));

  // Pinned to the dialog's corner, outside the flow.
  BoxStyle badge_style = column(0);
  badge_style.padding = Edges::symmetric(1, 6);
  badge_style.radii = Corners::all(5);
  badge_style.background = key("secondary.background");
  badge_style.border_widths = Edges::all(1);
  badge_style.border = key("border");
  auto* badge = modal->add(new Box(badge_style));
  FlexItem bi;
  // Taken out of the column, the badge adds neither a row nor a gap of 16 below the buttons. Its
  // right offset of 22 equals the dialog's padding, which keeps it in line with the right edge of
  // the content.
  bi.absolute = true;
  bi.top = 18.0f;
  bi.right = 22.0f;
  badge->set_item(bi);
  badge->add(text("Esc", 12, 400, key("muted.foreground")));
  return root;
}

QWidget* scrolling(const SampleContext& ctx) {
  Box* root = page(ctx);
  root->add(text(ctx.text("A list in a scroll area", "滚动区域中的列表"), 13, 600));
  auto* frame = root->add(card());
  FlexItem fi = fill_item();
  // Lets the frame be shorter than its list. Otherwise the rows would make it grow past the window
  // and nothing would be left to scroll.
  fi.min_height = 0;
  frame->set_item(fi);
  auto* area = frame->add(new ScrollArea(column(0)));
  area->set_item(fill_item());
  auto* list = area->content()->add(new List());
  // More rows than can fit: their vertical padding alone is 30 x 20 = 600, in a window 360 high.
  for (int i = 0; i < 30; ++i) {
    BoxStyle rs = row(10);
    rs.justify = Justify::SpaceBetween;
    rs.padding = Edges::symmetric(10, 16);
    auto* r = list->add_row(new Box(rs), [] {});
    r->add(text(ctx.text("Dictation ", "听写 ") + std::to_string(i + 1), 13));
    const std::string at =
        std::to_string(9 + i % 12) + ":" + (i % 6 == 0 ? "00" : "3" + std::to_string(i % 10));
    r->add(text(at, 12, 400, key("muted.foreground")));
  }
  // Set once the rows are in, so there is content to scroll; the image then shows the list part of
  // the way down.
  area->set_scroll_y(120);
  return root;
}

// These constants exist for their initialisers, which register the samples before `main` runs; the
// builders themselves run later, once per variant. The minimum size and the two flags keep their
// defaults, so each sample is drawn at one size in four images, light and dark in English and
// Chinese. The name is what `--only` matches and starts the file name, as in
// `kit-controls-light-en.png`, so it must be unique.
[[maybe_unused]] const bool kControls = add_sample({"kit-controls", 720, 420, controls});
[[maybe_unused]] const bool kText = add_sample({"kit-text", 560, 420, typography});
[[maybe_unused]] const bool kLayout = add_sample({"kit-layout", 680, 520, layouts});
[[maybe_unused]] const bool kOverlay = add_sample({"kit-overlay", 920, 640, overlay});
[[maybe_unused]] const bool kScroll = add_sample({"kit-scroll", 420, 360, scrolling});

}  // namespace
}  // namespace tq::gallery
