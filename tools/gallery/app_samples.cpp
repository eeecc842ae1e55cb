// The program's own looks: its 27 icons, tinted with the theme, and the eight theme presets side
// by side in the appearance the gallery renders.

#include <QWidget>

#include <memory>
#include <string>

#include "app/assets.h"
#include "app/theme.h"
#include "gallery.h"
#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/icon.h"
#include "kit/text.h"
#include "kit/theme.h"

namespace tq::gallery {
namespace {

using namespace kit;

// The program draws its icons and colour sets from these; installed once, as start-up does.
void use_program_looks() {
  // The initialiser of a function-local static runs on the first call only, so both samples can
  // call this, whichever is opened first, and the themes are loaded once.
  static const bool done = [] {
    set_asset_source(std::make_shared<const assets::Assets>());
    theme::load_all_themes(kit::theme());
    return true;
  }();
  (void)done;
}

Text* text(std::string t, float size, int weight, Color color, TextAlign align = TextAlign::Left) {
  TextStyle s;
  s.font = {size, weight, {}};
  s.color = std::move(color);
  s.align = align;
  return new Text(std::move(t), s);
}

// The background is a theme key and not a fixed colour, so the page follows the theme the gallery
// has in force.
Box* page() {
  BoxStyle s = column(14, Edges::all(22));
  s.background = key("background");
  return new Box(s);
}

QWidget* icons(const SampleContext& ctx) {
  use_program_looks();
  Box* root = page();
  root->add(text(ctx.text("Icons", "图标"), 13, 600, key("foreground")));
  BoxStyle grid_style = row(8);
  // Cells that do not fit start a new row: seven cells of 88 with gaps of 8 take 7 * 88 + 6 * 8 =
  // 664.
  grid_style.wrap = true;
  grid_style.align = Align::Start;
  auto* grid = root->add(new Box(grid_style));
  // Goes through the program's own list, so an icon added there appears here without a change to
  // this sample.
  for (const assets::IconDocument& icon : assets::icon_documents()) {
    BoxStyle cell_style = column(7, Edges::symmetric(10, 4));
    cell_style.align = Align::Center;
    cell_style.radii = Corners::all(9);
    cell_style.background = key("secondary.background");
    cell_style.border_widths = Edges::all(1);
    cell_style.border = key("border");
    auto* cell = grid->add(new Box(cell_style));
    cell->set_item(fixed_item(88, 78));
    cell->add(new Icon(assets::icon_path(icon.name), 32, key("foreground")));
    cell->add(text(std::string(icon.name), 10.5f, 400, key("muted.foreground"), TextAlign::Center));
  }

  root->add(text(ctx.text("Tinted with the theme, at the sizes the windows use",
                          "按主题着色，窗口中使用的尺寸"),
                 13, 600, key("foreground")));
  // Names and tints pair up by position, and both lists have seven entries. Adding to one list
  // alone makes the pairs shift from row to row.
  const char* tints[] = {"foreground",        "muted.foreground",   "primary.background",
                         "danger.background", "success.background", "warning.background",
                         "info.background"};
  const char* names[] = {"mic",          "check",       "trash",   "info",
                         "toast-update", "toast-close", "sparkles"};
  auto* strip = root->add(new Box(row(14)));
  int i = 0;
  for (float size : {14.0f, 16.0f, 18.0f, 20.0f, 28.0f}) {
    for (const char* name : names) {
      // The index runs on across the rows, and the remainder brings it back into the tints.
      // "trash" has i = 2 in the first row and i = 9 in the second; both give 2, so it is drawn in
      // "primary.background" at every size.
      strip->add(new Icon(assets::icon_path(name), size, key(tints[i % std::size(tints)])));
      ++i;
    }
    // Each size gets its own row. The last size, 28, opens no further row, which would stay empty
    // and add a gap at the foot of the page.
    if (size < 28) strip = root->add(new Box(row(14)));
  }
  return root;
}

// One preset drawn with its own colour set, whatever theme the gallery has in force.
Box* preset_card(const theme::ThemePreset& preset, const ThemeSet& set) {
  // Reads the colour itself out of the given set. A key() here would name a colour of the theme in
  // force, and all the cards would then look alike. The lambda holds `set` by reference and is
  // used only while the card is being built.
  auto c = [&](const char* k) { return Color(set.colors.at(k)); };
  BoxStyle card_style = column(10, Edges::all(14));
  card_style.background = c("background");
  card_style.border_widths = Edges::all(1);
  card_style.border = c("border");
  card_style.radii = Corners::all(12);
  // The card has a fixed size, so content that grows past it is cut at its edge instead of running
  // over the next card.
  card_style.clip = true;
  auto* card = new Box(card_style);
  card->set_item(fixed_item(196, 164));
  card->add(text(std::string(preset.name), 14, 600, c("foreground")));
  card->add(text(set.name, 11, 400, c("muted.foreground")));

  BoxStyle controls_style = row(8);
  auto* controls = card->add(new Box(controls_style));
  BoxStyle primary_style = row(6);
  primary_style.padding = Edges::symmetric(5, 10);
  primary_style.radii = Corners::all(7);
  primary_style.background = c("primary.background");
  // The two small buttons put the preset's primary and secondary colour pairs next to each other.
  // Only the secondary one has a border, which is also where "input.border" is shown.
  auto* primary = controls->add(new Box(primary_style));
  primary->add(new Icon(assets::icon_path("check"), 13, c("primary.foreground")));
  primary->add(text("OK", 12, 500, c("primary.foreground")));
  BoxStyle secondary_style = row(6);
  secondary_style.padding = Edges::symmetric(5, 10);
  secondary_style.radii = Corners::all(7);
  secondary_style.background = c("secondary.background");
  secondary_style.border_widths = Edges::all(1);
  secondary_style.border = c("input.border");
  auto* secondary = controls->add(new Box(secondary_style));
  secondary->add(new Icon(assets::icon_path("gear"), 13, c("secondary.foreground")));
  secondary->add(text("Aa", 12, 500, c("secondary.foreground")));

  BoxStyle panel_style = row(6);
  panel_style.padding = Edges::symmetric(6, 8);
  panel_style.radii = Corners::all(7);
  panel_style.background = c("muted.background");
  auto* panel = card->add(new Box(panel_style));
  // These keys are looked up in each preset's set like the others, so a key added here must exist
  // in all of them.
  for (const char* k : {"base.red", "base.yellow", "base.green", "base.cyan", "base.blue",
                        "base.magenta", "link.foreground", "ring"}) {
    BoxStyle dot = column(0);
    // A radius of 7 is half of the 14 by 14 size set below, which makes the square box a circle.
    dot.radii = Corners::all(7);
    dot.background = c(k);
    panel->add(new Box(dot))->set_item(fixed_item(14, 14));
  }
  return card;
}

QWidget* presets(const SampleContext& ctx) {
  use_program_looks();
  Box* root = page();
  root->add(text(ctx.text("Theme presets", "主题预设"), 13, 600, key("foreground")));
  BoxStyle grid_style = row(12);
  grid_style.wrap = true;
  grid_style.align = Align::Start;
  auto* grid = root->add(new Box(grid_style));
  const bool dark = ctx.appearance == Appearance::Dark;
  for (const theme::ThemePreset& preset : theme::PRESETS) {
    // A preset names one theme for light and one for dark. When no loaded theme has that name the
    // result is null and the preset gets no card.
    const ThemeSet* set = kit::theme().find(dark ? preset.dark_theme : preset.light_theme);
    if (set) grid->add(preset_card(preset, *set));
  }
  return root;
}

// The initialiser registers the sample as the program starts, and the constant exists only to run
// it. The builder is handed over as a function and makes its widgets when it is called with a
// context.
[[maybe_unused]] const bool kIcons = add_sample({"app-icons", 720, 600, icons});
[[maybe_unused]] const bool kPresets = add_sample({"app-theme-presets", 880, 420, presets});

}  // namespace
}  // namespace tq::gallery
