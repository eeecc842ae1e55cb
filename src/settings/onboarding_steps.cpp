// The onboarding's drawing: the frame around the step (header, progress bars, step labels,
// footer buttons) and the seven step bodies, all read from the view's state, the settings, the
// account and the system's permissions at the moment of drawing.

#include "settings/onboarding.h"

#include <string>
#include <string_view>
#include <utility>

#include "i18n/i18n.h"
#include "kit/box_styles.h"
#include "kit/button.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "kit/text.h"
#include "os/desktop.h"
#include "os/desktop_words.h"
#include "os/permissions.h"
#include "settings/desktop_bindings.h"
#include "settings/login_view.h"
#include "system/insertion.h"
#include "system/platform.h"
#include "ui/ui.h"

namespace tq::settings {

namespace {

using kit::Box;
using kit::BoxStyle;
using kit::key;

// Size, weight and colour of a piece of text. The colour is the name of a theme key, which text()
// turns into a colour reference with kit::key, so no fixed colour value is stored here.
struct Style {
  float size;
  int weight;
  const char* color;
};

constexpr Style kTitle{21, 600, "foreground"};
constexpr Style kDescription{14, 400, "muted.foreground"};
constexpr Style kRowLabel{13, 400, "muted.foreground"};
constexpr Style kGranted{13, 400, "base.green"};
constexpr Style kMissing{13, 400, "base.red"};
constexpr Style kHint{14, 400, "muted.foreground"};
constexpr Style kSmallNote{12.5f, 400, "muted.foreground"};
constexpr Style kSmallWarning{12.5f, 400, "base.red"};
constexpr Style kError{12, 400, "base.red"};

// Each call makes a new element that belongs to nobody until the caller adds it to a box. Wrapping
// is the default mode; line() asks for the single-line one.
kit::Text* text(std::string value, const Style& style, kit::TextMode mode = kit::TextMode::Wrap) {
  kit::TextStyle s;
  s.font = kit::FontSpec{style.size, style.weight, {}};
  s.color = key(style.color);
  s.mode = mode;
  return new kit::Text(std::move(value), s);
}

kit::Text* line(std::string value, const Style& style) {
  auto* t = text(std::move(value), style, kit::TextMode::Line);
  kit::FlexItem item;
  // Without shrinking, a label keeps its full width in a crowded row and its neighbours have to
  // give way.
  item.shrink = 0;
  t->set_item(item);
  return t;
}

// Takes the free width of a row and wraps in it.
kit::Text* wrapping_in_row(std::string value, const Style& style) {
  auto* t = text(std::move(value), style);
  kit::FlexItem item = kit::fill_item();
  // A minimum of 0 lets the row make the text narrower than its content, which is what causes it
  // to wrap.
  item.min_width = 0;
  t->set_item(item);
  return t;
}

// Keeps its own width in a row, so what follows sits right after it, and wraps between words
// when the row is narrower.
kit::Text* wrapping_before(std::string value, const Style& style) {
  auto* t = text(std::move(value), style);
  kit::FlexItem item;
  item.shrink = 1;
  t->set_item(item);
  return t;
}

using kit::column;
using kit::row;

// For a button placed directly in a column, which would otherwise be stretched to the column's
// width.
kit::FlexItem unstretched() {
  kit::FlexItem item;
  item.align_self = kit::Align::Start;
  return item;
}

kit::Button* button(std::string_view id, std::string label, kit::ButtonStyle style,
                    std::function<void()> on_click) {
  auto* b = new kit::Button(std::move(label), style);
  b->set_id(id);
  b->on_click(std::move(on_click));
  // Starts from the item the button already has, so its other layout values survive and only
  // shrinking is turned off. A caller that sets another item afterwards, as with unstretched(),
  // replaces this one.
  kit::FlexItem item = b->item();
  item.shrink = 0;
  b->set_item(item);
  return b;
}

Box* heading(std::string title, std::string description) {
  auto* block = new Box(column(9));
  block->add(text(std::move(title), kTitle));
  block->add(text(std::move(description), kDescription));
  return block;
}

// A fixed-width box holding a select that fills it.
Box* select_box(kit::Select* select, float width) {
  // The width sits on the outer box and the select merely fills it, so the control keeps the same
  // width whichever option is shown.
  auto* box = new Box();
  kit::FlexItem item = kit::rigid_item();
  item.width = kit::Length::px(width);
  box->set_item(item);
  kit::FlexItem fill = kit::fill_item();
  select->set_item(fill);
  box->add(select);
  return box;
}

}  // namespace

void OnboardingView::render() {
  // The clean-up select lives across draws, so its option labels would stay in the old language
  // after a switch. Comparing with the locale of the last draw refills it only when the language
  // has changed.
  if (i18n::current_locale() != seen_locale_) {
    seen_locale_ = std::string(i18n::current_locale());
    refill_cleanup_select();
  }
  // The header, the step and the footer are built anew on each draw, so no pointer to an element
  // inside them may be kept past this point. body_ is the exception: it is added again below, so
  // it has to outlive this clear().
  clear();
  add(render_frame_header());
  // Only the content of the scroll area is replaced. The language and clean-up selects sit inside
  // that content on their steps and are put back by later draws, so this clear must leave them
  // alive too.
  body_->content()->clear();
  body_->content()->add(render_step());
  add(body_);
  add(render_footer());
}

kit::Element* OnboardingView::render_frame_header() {
  BoxStyle top = column(9);
  top.padding = kit::Edges{20, 24, 0, 24};
  auto* section = new Box(top);
  // A rigid item here and on the footer keeps both at their own height, which leaves the remaining
  // height to the scrolling body between them.
  section->set_item(kit::rigid_item());

  auto* header = new Box(row(9));
  header->add(ui::brand_mark(22));
  header->add(line("Talvo Quorl", {15, 600, "foreground"}));
  // An empty box that takes the free width and so pushes the step counter to the right edge.
  auto* spacer = new Box();
  spacer->set_item(kit::fill_item());
  header->add(spacer);
  // Steps count from 0 but are shown from 1: step 0 reads "1 / 7" and step 6 reads "7 / 7".
  header->add(line(std::to_string(step() + 1) + " / " + std::to_string(kOnboardingStepCount),
                   {11, 400, "muted.foreground"}));
  section->add(header);

  BoxStyle dots_style;
  dots_style.gap = 6;
  auto* dots = new Box(dots_style);
  for (std::uint32_t i = 0; i < kOnboardingStepCount; ++i) {
    BoxStyle bar;
    bar.radii = kit::Corners::all(2);
    // The bars fill up to and including the current step: on step 2, bars 0, 1 and 2 are bright
    // and the other four are muted.
    bar.background = key(i <= step() ? "foreground" : "muted.background");
    auto* b = new Box(bar);
    // Each bar takes an equal share of the width, so only the height has to be given.
    kit::FlexItem item = kit::fill_item();
    item.height = kit::Length::px(3);
    b->set_item(item);
    dots->add(b);
  }
  section->add(dots);

  BoxStyle labels_style;
  labels_style.justify = kit::Justify::SpaceBetween;
  auto* labels = new Box(labels_style);
  for (std::uint32_t i = 0; i < kOnboardingStepCount; ++i) {
    // Unlike the bars, only the current step's label is bright; the steps already passed go back
    // to muted.
    labels->add(line(onboarding_step_label(i),
                     {10.5f, 400, i == step() ? "foreground" : "muted.foreground"}));
  }
  section->add(labels);
  return section;
}

kit::Element* OnboardingView::render_footer() {
  std::string primary;
  // These cases mirror the branches of OnboardingFlow::next(), so the label tells what a click
  // will do: start or reopen the sign-in, finish, or move on. A change to one has to be made in
  // the other.
  const bool on_login = step() == static_cast<std::uint32_t>(OnboardingStep::Login);
  if (on_login && !signed_in()) {
    primary = i18n::text(signing_in() ? "login.reopen_browser" : "onboarding.login_continue");
  } else if (step() == kLastOnboardingStep) {
    primary = i18n::text("onboarding.finish");
  } else {
    primary = i18n::text("onboarding.next");
  }

  BoxStyle s = row(0);
  s.justify = kit::Justify::SpaceBetween;
  s.padding = kit::Edges::symmetric(16, 24);
  s.border_widths.top = 1;
  s.border = key("border");
  auto* footer = new Box(s);
  footer->set_item(kit::rigid_item());
  footer->add(button("ob-skip", i18n::text("onboarding.skip"), kit::ButtonStyle::Ghost,
                     [this] { finish(); }));
  // Back and the primary button share one box, so the footer has just two children and
  // SpaceBetween puts Skip at the left and this group at the right, with or without Back.
  auto* group = new Box(row(8));
  // The first step has nothing before it, and back() would not move there.
  if (step() > 0) {
    group->add(button("ob-back", i18n::text("onboarding.back"), kit::ButtonStyle::Ghost,
                      [this] { back(); }));
  }
  group->add(button("ob-next", primary, kit::ButtonStyle::Primary, [this] { next(); }));
  footer->add(group);
  return footer;
}

kit::Element* OnboardingView::render_step() {
  switch (static_cast<OnboardingStep>(step())) {
    case OnboardingStep::Welcome:
      return render_welcome();
    case OnboardingStep::Login:
      return render_login();
    case OnboardingStep::Accessibility:
      return render_permission_step(true);
    case OnboardingStep::InputMonitoring:
      return render_permission_step(false);
    case OnboardingStep::Hotkey:
      return render_hotkey();
    case OnboardingStep::Cleanup:
      return render_cleanup();
    // Takes the Try step and any number above it, as onboarding_step_label() does, since
    // go_to_step() does not limit the value it is given.
    default:
      return render_try();
  }
}

kit::Element* OnboardingView::render_welcome() {
  auto* body = new Box(column(16));
  body->add(heading(i18n::text("onboarding.welcome_title"), i18n::text("onboarding.welcome_desc")));
  auto* language = new Box(row(10));
  language->add(line(i18n::text("settings.row_language"), kRowLabel));
  // The select is a member rather than built here, so it carries over from one draw to the next.
  language->add(select_box(language_select_, 180));
  body->add(language);
  return body;
}

kit::Element* OnboardingView::render_login() {
  // An email on the account is what counts as signed in, the same test as
  // OnboardingFlow::signed_in(). The value is copied, so the borrow is over before the elements
  // are built.
  const std::optional<std::string> email = auth_.borrow()->email();
  if (email) {
    auto* body = new Box(column(16));
    body->add(heading(i18n::text("common.signed_in"),
                      i18n::text("onboarding.signed_in_desc", {{"email", *email}})));
    return body;
  }
  auto* body = new Box(column(14));
  body->add(heading(i18n::text("login.device_title"), i18n::text("onboarding.login_desc")));
  if (signing_in()) body->add(text(i18n::text("login.waiting_browser"), kDescription));
  // The address appears only while a sign-in is waiting and the browser could not open the page,
  // so that the user can open it by hand.
  if (signing_in() && unopened_page()) body->add(sign_in_page_address(*unopened_page()));
  // Not tied to waiting: the message of a failed attempt still shows once that attempt has ended.
  if (sign_in_error()) body->add(text(*sign_in_error(), kError));
  return body;
}

// Draws both permission steps: the flag chooses the grant, the wording and the settings page. The
// grant is read from the system on each draw and not remembered, so a redraw is enough to show a
// change.
kit::Element* OnboardingView::render_permission_step(bool accessibility) {
  const bool granted =
      accessibility ? insertion::accessibility_trusted() : platform::input_monitoring_granted();
  const platform::TapStatus tap_status = permission_snapshot().tap;
  auto* body = new Box(column(16));
  const bool bindings = triggers_from_bindings();
  if (accessibility) {
    // The desktop's own word first (GNOME's refused session); where the bindings give the
    // triggers, the grant is only what lets the text out, never a key listener.
    std::string_view desc = os::desktop().words.text_key("onboarding.ax_desc");
    // An unchanged key means the desktop has no wording of its own, and only then may the
    // bindings' wording take its place.
    if (bindings && desc == "onboarding.ax_desc") desc = "onboarding.ax_desc_bindings";
    body->add(heading(i18n::text("common.accessibility"), i18n::text(desc)));
  } else {
    body->add(heading(i18n::text("common.input_monitoring"), i18n::text("onboarding.im_desc")));
  }

  auto* status = new Box(row(10));
  status->add(line(i18n::text("onboarding.current_status"), kRowLabel));
  if (granted) {
    status->add(line(i18n::text("common.granted"), kGranted));
  } else {
    status->add(line(i18n::text("common.not_granted"), kMissing));
    if (accessibility) {
      status->add(button("ob-open-ax", i18n::text("onboarding.open_settings"),
                         kit::ButtonStyle::Ghost,
                         [] { insertion::open_accessibility_settings(); }));
    } else {
      status->add(button("ob-open-im", i18n::text("onboarding.open_settings"),
                         kit::ButtonStyle::Ghost,
                         [] { insertion::open_input_monitoring_settings(); }));
    }
  }
  body->add(status);

  // Trust lets the keys out; reading the fields of other applications may need the desktop's
  // own switch too. It persists in the desktop's settings, so it is switched only by this click.
  if (accessibility && granted && !os::desktop().permissions.applications_readable()) {
    body->add(text(i18n::text("onboarding.ax_reading_hint"), kHint));
    auto* enable = button("ob-enable-reading", i18n::text("onboarding.go_grant"),
                          kit::ButtonStyle::Default, [this] {
                            (void)os::desktop().permissions.make_applications_readable();
                            // The result of the switch is not used. The redraw asks
                            // applications_readable() again, so the hint and the button go away
                            // only if reading really works now.
                            request_rebuild();
                          });
    enable->set_item(unstretched());
    body->add(enable);
  }

  // KWin keeps its keys and windows from a program whose installed entry does not ask for them;
  // no grant here opens them.
  if (accessibility) {
    // An empty string means nothing is withheld, and the hint is left out. This is checked whether
    // or not the grant is there.
    if (const std::string withheld = os::desktop().permissions.withheld_protocols();
        !withheld.empty()) {
      body->add(text(i18n::text("onboarding.kwin_undeclared", {{"protocols", withheld}}), kHint));
    }
  }

  // No key listener runs where the bindings give the triggers: none to restart.
  const bool offer_restart =
      accessibility ? granted && !bindings && tap_status == platform::TapStatus::Failed : !granted;
  // The two steps offer a restart in opposite situations. On Accessibility it takes a grant that
  // is present together with a tap that still failed; while trust is missing, the settings button
  // above is the only way on. On Input Monitoring it is offered as long as the grant is missing,
  // next to the settings button.
  if (offer_restart) {
    body->add(
        text(i18n::text(accessibility ? "onboarding.restart_hint"
                                      : os::desktop().words.text_key("onboarding.im_restart_hint")),
             kHint));
    auto* restart = button(accessibility ? "ob-restart-app" : "ob-im-restart-app",
                           i18n::text("onboarding.restart_app"), kit::ButtonStyle::Default,
                           [this] { actions_.restart_app(); });
    restart->set_item(unstretched());
    body->add(restart);
  }
  return body;
}

kit::Element* OnboardingView::render_hotkey() {
  if (triggers_from_bindings()) return render_hotkey_bindings();
  // Copied out, so that no borrow of the config stays open while the rest of the step is built.
  const config::KeySet trigger = config_.borrow()->trigger;
  const platform::TapStatus tap_status = permission_snapshot().tap;
  const bool recording = recorder_.recording();
  auto* body = new Box(column(16));
  body->add(heading(i18n::text("onboarding.hotkey_title"),
                    i18n::text(os::desktop().words.text_key("onboarding.hotkey_desc"))));

  auto* recorder = new Box(row(8));
  // The gap only matters while recording, when the box holds a dot and a prompt; otherwise it has
  // a single child.
  BoxStyle key_style = row(recording ? 8 : 0);
  key_style.padding = kit::Edges{0, 11, 0, 11};
  key_style.radii = kit::Corners::all(8);
  key_style.border_widths = kit::Edges::all(1);
  key_style.border = key(recording ? "base.red" : "border");
  auto* key_box = new Box(key_style);
  kit::FlexItem key_item = kit::rigid_item();
  // The fixed height and the minimum width keep the box steady as it changes between prompt, key
  // chip and "unset"; a long shortcut can still widen it.
  key_item.height = kit::Length::px(32);
  key_item.min_width = 126;
  key_box->set_item(key_item);
  if (recording) {
    BoxStyle dot;
    // A radius far beyond half of the 7-point side makes the square a circle.
    dot.radii = kit::Corners::all(9999);
    dot.background = key("base.red");
    auto* d = new Box(dot);
    d->set_item(kit::fixed_item(7, 7));
    key_box->add(d);
    key_box->add(line(i18n::text("common.press_keys"), kSmallNote));
  } else if (!trigger.keys().empty()) {
    key_box->add(ui::key_chip(trigger.label()));
  } else {
    key_box->add(line(i18n::text("common.unset"), kSmallNote));
  }
  recorder->add(key_box);
  // One button for both directions: toggle_recording() starts or cancels, and the label follows
  // the recorder's state as read at the top of this draw.
  recorder->add(button("ob-record", i18n::text(recording ? "common.cancel" : "common.record"),
                       kit::ButtonStyle::Default, [this] { toggle_recording(); }));
  body->add(recorder);

  // Any status but Installed brings up the hint. InputMonitoringMissing leads to the Input
  // Monitoring step; each other status, Failed included, leads to the Accessibility step.
  if (tap_status != platform::TapStatus::Installed) {
    const bool needs_im = tap_status == platform::TapStatus::InputMonitoringMissing;
    // The button right after the text; where both do not fit on one line, under it.
    BoxStyle hint_style = row(8);
    hint_style.wrap = true;
    hint_style.line_gap = 6;
    auto* hint = new Box(hint_style);
    hint->add(wrapping_before(
        i18n::text(needs_im ? "onboarding.hotkey_needs_im" : "onboarding.hotkey_needs_ax"),
        kSmallWarning));
    // 3 and 2 are the values of OnboardingStep::InputMonitoring and OnboardingStep::Accessibility.
    // Going there also asks for that permission and, outside preview mode, saves the step. The
    // choice is captured by value because the click comes long after this function has returned.
    hint->add(button("ob-goto-grant", i18n::text("onboarding.go_grant"), kit::ButtonStyle::Ghost,
                     [this, needs_im] { go_to_step(needs_im ? 3 : 2); }));
    body->add(hint);
  }
  return body;
}

// The desktop's bindings give the triggers: a recorder would wait for keys that never come. The
// lines to bind stand in its place, with a check that a binding reaches the program.
kit::Element* OnboardingView::render_hotkey_bindings() {
  auto* body = new Box(column(16));
  body->add(heading(i18n::text("onboarding.hotkey_title"),
                    i18n::text("onboarding.hotkey_desc_bindings")));
  BoxStyle lines_style = column(0);
  lines_style.radii = kit::Corners::all(10);
  lines_style.border_widths = kit::Edges::all(1);
  lines_style.border = key("border");
  auto* lines = new Box(lines_style);
  lines->set_item(kit::full_width_item());
  lines->add(desktop_shortcuts_body(config_.borrow()->hold_to_talk));
  body->add(lines);

  BoxStyle check_style = row(8);
  check_style.wrap = true;
  check_style.line_gap = 6;
  auto* check = new Box(check_style);
  const bool waiting = binding_check_.waiting();
  check->add(button("ob-check-binding",
                    i18n::text(waiting ? "common.cancel" : "onboarding.binding_check"),
                    kit::ButtonStyle::Default, [this] { toggle_binding_check(); }));
  // Stays null when no check is running and none has received anything; the row then holds just
  // the button.
  kit::Text* status = nullptr;
  // Waiting comes first, so a new check hides the result of an earlier one.
  if (waiting) {
    status = wrapping_before(i18n::text("onboarding.binding_waiting"), kSmallNote);
  } else if (const auto& received = binding_check_.received()) {
    // Any trigger other than correction and translation is reported as dictation, so a new kind of
    // trigger needs its own case here.
    const char* kind = received->trigger == os::BoundTrigger::Correction    ? "kind.correction"
                       : received->trigger == os::BoundTrigger::Translation ? "kind.translate"
                                                                            : "kind.dictation";
    status =
        wrapping_before(i18n::text("onboarding.binding_received", {{"kind", i18n::text(kind)}}),
                        {12.5f, 400, "base.green"});
  }
  if (status) {
    // The object name lets Qt's child lookup find this text, which is made anew on each draw.
    status->setObjectName("ob-binding-status");
    check->add(status);
  }
  body->add(check);
  return body;
}

kit::Element* OnboardingView::render_cleanup() {
  auto* body = new Box(column(16));
  body->add(heading(i18n::text("settings.group_cleanup"), i18n::text("settings.row_cleanup_sub")));
  auto* choice = new Box(row(10));
  choice->add(line(i18n::text("settings.row_cleanup"), kRowLabel));
  // Its options are refilled by render() before this runs, so they are already in the current
  // language.
  choice->add(select_box(cleanup_select_, 200));
  body->add(choice);
  return body;
}

kit::Element* OnboardingView::render_try() {
  config::KeySet trigger;
  config::AppearanceMode appearance;
  {
    // Both values are copied under one borrow, which ends with the block, before the key chip and
    // the capsule card are built.
    auto c = config_.borrow();
    trigger = c->trigger;
    appearance = c->appearance_mode;
  }
  auto* body = new Box(column(14));
  body->set_item(kit::full_width_item());
  body->add(text(onboarding_step_label(6), kTitle));

  if (triggers_from_bindings()) {
    // The desktop's binding, not the setting, names the keys here.
    body->add(text(i18n::text("onboarding.try_press_bound"), kDescription));
  } else if (!trigger.keys().empty()) {
    // Lead-in, key chip and rest of the sentence share a row. Only the last part wraps, so the
    // chip stays whole beside the lead-in. With neither bindings nor a recorded shortcut there is
    // no key to name, and the instruction is left out.
    auto* press = new Box(row(5));
    press->add(line(i18n::text("onboarding.try_press"), kDescription));
    press->add(ui::key_chip(trigger.label()));
    press->add(wrapping_in_row(i18n::text("onboarding.try_press_suffix"), kDescription));
    body->add(press);
  }

  body->add(ui::capsule_cue_card("onboarding-capsule-preview", appearance, commands_));

  BoxStyle field_style = column(0);
  field_style.padding = kit::Edges::symmetric(11, 13);
  field_style.radii = kit::Corners::all(10);
  field_style.border_widths = kit::Edges::all(1);
  field_style.border = key("border");
  field_style.background = key("muted.background");
  auto* field = new Box(field_style);
  field->set_id("ob-practice");
  kit::FlexItem field_item;
  field_item.width = kit::Length::full();
  // A minimum rather than a fixed height: the empty field already looks like a place for text, and
  // a long dictation makes it grow.
  field_item.min_height = 80;
  field->set_item(field_item);
  const platform::MicrophoneStatus mic = platform::microphone_status();
  // Without the microphone no practice can succeed, so the warning takes the place of any text,
  // even one dictated earlier. NotDetermined is not treated as a refusal, since entering this step
  // asks for the permission; the placeholder shows meanwhile.
  if (mic == platform::MicrophoneStatus::Denied || mic == platform::MicrophoneStatus::Restricted) {
    auto* denied = new Box(row(8));
    auto* warning = new Box();
    kit::FlexItem grow = kit::fill_item();
    // The box around the warning needs the zero minimum as well as the text inside it; otherwise
    // the box could hold its width and crowd the button.
    grow.min_width = 0;
    warning->set_item(grow);
    warning->add(wrapping_in_row(i18n::text("onboarding.mic_denied"), kSmallWarning));
    denied->add(warning);
    denied->add(button("ob-open-mic", i18n::text("onboarding.open_settings"),
                       kit::ButtonStyle::Ghost, [] { insertion::open_microphone_settings(); }));
    field->add(denied);
  } else if (!practice_text_ || practice_text_->empty()) {
    // An empty practice text counts as none, so the field does not go blank after a dictation that
    // gave no words.
    field->add(text(i18n::text("onboarding.try_placeholder"), {13, 400, "muted.foreground"}));
  } else {
    field->add(text(*practice_text_, {13.5f, 400, "foreground"}));
  }
  body->add(field);
  return body;
}

}  // namespace tq::settings
