// The controller's panels at the sizes the controller gives their windows: the card of every
// error kind and the copied card, the toasts, the learned-terms toast and the update prompt.
// They keep their one dark look whatever the theme; the page behind them follows it.

#include <QWidget>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "gallery.h"
#include "hud/feedback.h"
#include "hud/hud_view.h"
#include "hud/panel_layout.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/box.h"
#include "kit/box_styles.h"
#include "kit/text.h"
#include "panels/card_view.h"
#include "panels/panel_surface.h"
#include "panels/toast_view.h"
#include "panels/update_prompt_view.h"

namespace tq::gallery {
namespace {

using feedback::FeedbackKind;

// The panels look their texts up as they render: each sample renders in its language and puts
// the language the other samples expect back.
class InLocale {
 public:
  // The member initializer reads the current language before the body switches to the sample's.
  // Saved after `init`, it would hold the sample's own language and the destructor would restore
  // nothing.
  explicit InLocale(const SampleContext& ctx) : saved_(i18n::current_locale()) {
    i18n::init(ctx.locale);
  }
  // Runs when the sample's lambda returns, so a panel has to have rendered by then to show the
  // sample's language.
  ~InLocale() { i18n::init(saved_); }

 private:
  std::string saved_;
};

// The static local makes the first call install the icons and turns later calls into no-ops, so
// each sample can call this without regard to which one is drawn first.
void use_program_icons() {
  static const bool done = [] {
    kit::set_asset_source(std::make_shared<const assets::Assets>());
    return true;
  }();
  (void)done;
}

// A small muted line of text; its colour is a theme key, so it follows the theme as the page does,
// unlike the panels.
kit::Text* caption(std::string t) {
  kit::TextStyle s;
  s.font = {11, 500, {}};
  s.color = kit::key("muted.foreground");
  return new kit::Text(std::move(t), s);
}

// The gallery's boxes line their children up at the start.
kit::Box* start_aligned(kit::BoxStyle s) {
  s.align = kit::Align::Start;
  return new kit::Box(s);
}

// A panel under its caption, at the size of its window for the size the controller asks.
kit::Box* labelled(std::string name, kit::View* panel, panels::PanelKind kind,
                   hud::PanelSize asked) {
  // The asked size is only a request: `window_size` settles the final one from the panel's kind
  // and the panel itself.
  const hud::PanelSize size = panels::window_size(kind, *panel, asked);
  // Renders the panel now, while the caller's `InLocale` is still in force; left for later, its
  // texts would be looked up in the restored language.
  panel->flush_rebuild();
  auto* cell = start_aligned(kit::column(6));
  cell->add(caption(std::move(name)));
  // Rounded up to whole units so the panel never gets less than its window would: a width of 300.2
  // becomes 301.
  panel->set_item(kit::fixed_item(std::ceil(size.width), std::ceil(size.height)));
  cell->add(panel);
  return cell;
}

// One row of the card table: the caption, then the three arguments handed to `card_spec`. An empty
// `entry` or `detail` is passed on as absent, which is how the same kind can appear twice, as
// Timeout does with and without entry 42.
struct CardSample {
  const char* name;
  FeedbackKind kind;
  std::optional<std::int64_t> entry;
  std::optional<std::string> detail;
};

// The constant exists for its initializer, which registers the sample at program start; the lambda
// builds the page when it is called with a context.
const bool cards = add_sample(
    {"panel-cards", 1300, 980,
     [](const SampleContext& ctx) {
       use_program_icons();
       InLocale locale(ctx);
       use_program_theme();
       const CardSample samples[] = {
           {"Timeout, saved", FeedbackKind::Timeout, 42, std::nullopt},
           {"Timeout", FeedbackKind::Timeout, std::nullopt, std::nullopt},
           {"Disconnect, saved", FeedbackKind::Disconnect, 42, "websocket closed (1006)"},
           {"Server", FeedbackKind::Server, std::nullopt, "asr_failed: model busy"},
           {"LoginExpired", FeedbackKind::LoginExpired, std::nullopt, std::nullopt},
           {"AuthNetwork", FeedbackKind::AuthNetwork, std::nullopt, "Could not resolve host"},
           {"Quota", FeedbackKind::Quota, std::nullopt, std::nullopt},
           {"MicDenied", FeedbackKind::MicDenied, std::nullopt, std::nullopt},
           {"MicStart", FeedbackKind::MicStart, std::nullopt, "Device unavailable (-9985)"},
           {"InputMonitoring", FeedbackKind::InputMonitoring, std::nullopt, std::nullopt},
           {"Tap", FeedbackKind::Tap, std::nullopt, std::nullopt},
           {"RetryFailed, saved", FeedbackKind::RetryFailed, 42, "HTTP 502"},
           {"NoLocalAudio", FeedbackKind::NoLocalAudio, 42, std::nullopt},
           {"AudioMissing", FeedbackKind::AudioMissing, 42, std::nullopt},
           {"RetryContextMissing", FeedbackKind::RetryContextMissing, 42, std::nullopt},
       };
       std::vector<std::pair<std::string, feedback::CardSpec>> specs;
       for (const CardSample& s : samples) {
         specs.emplace_back(s.name, feedback::card_spec(s.kind, s.entry, s.detail));
       }
       // The copied card has no `FeedbackKind`, so it comes from its own function and joins after
       // the loop. It is the sixteenth spec and takes the last place in the grid.
       specs.emplace_back("Copied", feedback::copied_card(ctx.text(
                                        "Send the quarterly report tomorrow morning,\nand copy "
                                        "Lindqvist on the thread.",
                                        "明天上午把季度报告发出去，\n并抄送林德奎斯特。")));

       kit::BoxStyle page_style = kit::column(18, kit::Edges::all(20));
       page_style.background = kit::key("background");
       auto* page = new kit::Box(page_style);
       constexpr std::size_t kColumns = 4;
       // Goes on while a row's first index is inside the list: with 16 specs and 4 columns, rows 0
       // to 3 are built and row 4 stops at 16 < 16.
       for (std::size_t row = 0; row * kColumns < specs.size(); ++row) {
         auto* line = start_aligned(kit::row(16));
         // The `min` lets the last row be short: a seventeenth spec would give a fifth row running
         // from 16 to 17 only.
         for (std::size_t i = row * kColumns; i < std::min(specs.size(), (row + 1) * kColumns);
              ++i) {
           const feedback::CardSpec& spec = specs[i].second;
           auto* card = new card::QuorlCardView(ctx.executor, spec, std::nullopt);
           // Cards ask for a fixed width of 300 and a height estimated from the same spec the view
           // was given.
           line->add(labelled(specs[i].first, card, panels::PanelKind::Card,
                              {300, card::estimate_height(spec)}));
         }
         page->add(line);
       }
       return page;
     },
     0, 0, false, true});

const bool toasts = add_sample(
    {"panel-toasts", 560, 620, [](const SampleContext& ctx) {
       use_program_icons();
       InLocale locale(ctx);
       use_program_theme();
       kit::BoxStyle page_style = kit::column(14, kit::Edges::all(20));
       page_style.background = kit::key("background");
       page_style.align = kit::Align::Start;
       auto* page = new kit::Box(page_style);

       // The texts are looked up here, so `InLocale` must already be in place. The last entry
       // shows a toast with no text at all.
       const std::pair<const char*, std::string> messages[] = {
           {"toast.take_saved", i18n::text("toast.take_saved")},
           {"toast.retry_ok", i18n::text("toast.retry_ok")},
           {"toast.retry_empty", i18n::text("toast.retry_empty")},
           {"hud.updated_to", i18n::text("hud.updated_to", {{"version", "0.3.24"}})},
           {"empty", ""},
       };
       // The text's key doubles as the caption, which therefore reads the same in every language.
       for (const auto& [name, text] : messages) {
         // The size is worked out from the very string the view shows; change one and the other
         // must follow.
         page->add(labelled(name, new panels::ToastView(ctx.executor, text),
                            panels::PanelKind::Toast, hud::toast_size(text, false)));
       }

       // Puts an already joined list of terms into the translated sentence. The layout receives it
       // as a callback, so it can word the toast for the terms it keeps.
       auto learned = [](const std::string& joined) {
         return i18n::text("hud.dict_learned", {{"terms", joined}});
       };
       const std::vector<std::vector<std::string>> term_lists = {
           {"Quorl", "Talvo"},
           {ctx.text("Quarterly report", "季度报告"), "Lindqvist", "Brightwater", "Talvo Quorl",
            ctx.text("Standup", "站会")},
       };
       for (const auto& terms : term_lists) {
         const hud::TermsToastLayout layout =
             hud::terms_toast_layout(terms, i18n::current_locale(), learned);
         // Stays empty when every term fits, so the view is told of no remainder instead of a
         // remainder of 0; with two terms left out it holds 2.
         std::optional<std::uint32_t> more;
         if (layout.left_out > 0) more = static_cast<std::uint32_t>(layout.left_out);
         // The caption follows the layout's result, not the list's length, so it stays true if the
         // terms or the language change. The width comes from the layout and the height is fixed
         // at 31.
         page->add(labelled(more ? "terms, some left out" : "terms",
                            new panels::TermsToastView(ctx.executor, layout.text, more),
                            panels::PanelKind::TermsToast, {layout.width, 31}));
       }

       const std::string ready = i18n::text("hud.update_ready");
       const std::string failed =
           i18n::text("hud.update_restart_failed", {{"error", ctx.text("disk full", "磁盘已满")}});
       // The braces copy both strings, so the caption test below compares contents, not addresses;
       // two identical translations would both be captioned "update ready".
       for (const std::string& text : {ready, failed}) {
         page->add(labelled(text == ready ? "update ready" : "update restart failed",
                            new panels::UpdatePromptView(ctx.executor, text, std::nullopt),
                            panels::PanelKind::UpdatePrompt, hud::update_prompt_size(text)));
       }
       return page;
     }});

}  // namespace
}  // namespace tq::gallery
