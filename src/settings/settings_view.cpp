/*
 * Builds the settings interface and turns each control into a change of the shared config, the
 * account, the updater or the key tap. A control's handler calls an action and then asks for a
 * rebuild; render() then throws the old element tree away and builds a new one from the state of
 * that moment. The selects and the scroll area are the exception: they are created once in the
 * constructor and placed again in each new tree, so they keep their choice and offset. Rebuilds
 * also come from outside the view's own controls, through the permission poll, the sign-in flow
 * and the updater's observer. Most handlers capture the view directly, while the updater's
 * observer goes through a weak port.
 */
#include "settings/settings_view.h"

#include <QString>

#include <chrono>
#include <utility>
#include <vector>

#include "account/update_state.h"
#include "i18n/i18n.h"
#include "kit/box_styles.h"
#include "kit/button.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "kit/switch.h"
#include "kit/text.h"
#include "os/desktop.h"
#include "settings/desktop_bindings.h"
#include "settings/login_view.h"
#include "settings/program_labels.h"
#include "settings/settings_options.h"
#include "settings/settings_rows.h"
#include "system/insertion.h"
#include "system/menu_bar.h"
#include "system/platform.h"
#include "ui/ui.h"

namespace tq::settings {

using kit::Box;
using kit::BoxStyle;
using kit::key;

namespace {

// Used for the slots as well as the drop-down menus, so a menu opens as wide as the closed select.
// Change it here for both.
constexpr float kSelectWidth = 200;

std::string t(std::string_view k) { return i18n::text(k); }

// The caller still has to attach the click handler. Shrink is 0 so that a narrow row takes its
// space from the title and subtitle, which can wrap, and not from the button.
kit::Button* small_button(std::string text, kit::ButtonStyle style, std::string_view id) {
  auto* b = new kit::Button(std::move(text), style, kit::ButtonSize::Small);
  b->set_id(id);
  b->item().shrink = 0;
  return b;
}

// The first character in upper case (all of it, where that takes several), "A" for none.
std::string avatar_letter(const std::string& email) {
  // QString counts UTF-16 units, so a character outside the basic plane takes two. An address
  // starting with an emoji gives length 2, since taking one unit would leave half a pair;
  // "kim@..." gives length 1 and "K". The size test covers a lone high surrogate with nothing
  // after it.
  const QString text = QString::fromStdString(email);
  if (text.isEmpty()) return "A";
  const int length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return text.left(length).toUpper().toStdString();
}

}  // namespace

// The opening size equals the minimum, so the window can grow but not shrink. The title is looked
// up when the options are built, so it is in the language of that moment.
hud::WindowOptions window_options() {
  hud::WindowOptions options;
  options.kind = hud::WindowKind::Settings;
  options.width = 660;
  options.height = 480;
  options.min_width = 660;
  options.min_height = 480;
  options.title = t("settings.window_title");
  return options;
}

// Lets others reach the view without owning it. The view holds the one lasting shared_ptr and
// drops it in its destructor, after which a lock() on the weak pointer fails. The raw pointer
// inside is only good while the view lives, so lock the port for a single call and do not store
// the result.
class SettingsView::Port final : public hud::SettingsPort {
 public:
  explicit Port(SettingsView* view) : view(view) {}
  void show_about_tab() override { view->show_about_tab(); }
  SettingsView* const view;
};

// Members are initialised in the order the class declares them, not the order written here.
// actions_, recorder_, sign_in_ and poll_ read config_, auth_ and tap_ because the parameters of
// those names have been moved from by then, and sign_in_ takes its loopback from actions_. Moving
// one of these declarations in the header can therefore hand over something not yet constructed.
SettingsView::SettingsView(base::Executor& executor, base::Shared<config::Config> config,
                           base::Shared<auth::AuthState> auth,
                           std::shared_ptr<platform::TapHandle> tap,
                           std::shared_ptr<updater::Updater> updater, SettingsHooks hooks,
                           QWidget* parent)
    : kit::View(executor, {}, parent),
      executor_(executor),
      config_(std::move(config)),
      auth_(std::move(auth)),
      tap_(std::move(tap)),
      updater_(std::move(updater)),
      port_(std::make_shared<Port>(this)),
      actions_(config_, tap_, with_view_defaults(std::move(hooks))),
      recorder_(executor, tap_),
      sign_in_(executor, auth_, config_, actions_.hooks().loopback, WaitLifetime::WithFlow,
               [this] { request_rebuild(); }),
      poll_(executor, tap_, [this] { request_rebuild(); }) {
  BoxStyle root = kit::column(0);
  root.radii = kit::Corners::all(22);
  // Clipping cuts the square corners of the sidebar and header to the view's own 22 px radius.
  root.clip = true;
  root.background = key("background");
  set_style(root);
  // The window shows at the rounded corners where the display cannot make them transparent.
  set_fills_window(true);

  // The updater is shared with the rest of the program and can outlive this view. The observer
  // holds only the weak port, so a notice that arrives after the view is gone finds nothing to
  // lock and does nothing.
  std::weak_ptr<Port> weak = port_;
  if (updater_) {
    updater_subscription_ = updater_->observe([weak](updater::Updater&) {
      if (auto p = weak.lock()) p->view->request_rebuild();
    });
  }

  {
    // This is where the selects take their choice from the config; from then on each select's own
    // index carries it through rebuilds and language changes. The borrow ends with the block,
    // before anything else in the constructor runs.
    auto c = config_.borrow();
    theme_select_ = make_select([this](const auto& l) { choose_theme(l); });
    theme_select_->set_items(theme_items(), theme_index(c->theme));
    appearance_select_ = make_select([this](const auto& l) { choose_appearance(l); });
    appearance_select_->set_items(appearance_items(), appearance_index(c->appearance_mode));
    language_select_ = make_select([this](const auto& l) { choose_language(l); });
    language_select_->set_items(interface_language_items(),
                                interface_language_index(c->ui_language));
    translation_select_ = make_select([this](const auto& l) { choose_translation_target(l); });
    translation_select_->set_items(translation_target_items(),
                                   translation_target_index(c->translation_target_lang));
    cleanup_select_ = make_select([this](const auto& l) { choose_cleanup_style(l); });
    cleanup_select_->set_items(cleanup_style_items(), cleanup_style_index(c->cleanup_style));
  }
  theme_select_->set_id("theme-select");
  appearance_select_->set_id("appearance-select");
  language_select_->set_id("language-select");
  translation_select_->set_id("translation-select");
  cleanup_select_->set_id("cleanup-select");
  // Records the language the items above were just filled in, so the first render() does not fill
  // them again unless the locale has changed in between.
  seen_locale_ = std::string(i18n::current_locale());

  BoxStyle body_style = kit::column(0);
  body_style.padding = kit::Edges::symmetric(16, 20);
  // Kept because render() clears the whole view and then adds this same element again. A scroll
  // area created afresh each time would lose its offset at every rebuild, including those the poll
  // causes.
  body_ = keep(new kit::ScrollArea(body_style));
  body_->set_id("settings-body");
  kit::FlexItem body_item = kit::fill_item();
  // A flex item is by default no narrower than its content. Zero lets the body shrink to what the
  // sidebar leaves, so long texts wrap or elide inside it.
  body_item.min_width = 0;
  body_item.height = kit::Length::full();
  body_->set_item(body_item);

  // Started last, because a change the poll finds leads to a rebuild, and render() uses the
  // selects and body_ without a null check.
  poll_.start();
}

std::weak_ptr<hud::SettingsPort> SettingsView::port() const { return port_; }

// The poll, the sign-in's wait and this view's recording end with their members.
SettingsView::~SettingsView() { port_.reset(); }

// Creates a select that survives rebuilds: render_general() and render_recording() put the same
// object into a new slot each time. The handler receives the confirmed label, or nothing, and
// passes it on to one of the choose_ methods.
kit::Select* SettingsView::make_select(
    std::function<void(const std::optional<std::string>&)> on_confirm) {
  auto* select = keep(new kit::Select());
  select->set_menu_width(kSelectWidth);
  select->on_confirm([on_confirm = std::move(on_confirm)](std::optional<std::string> label) {
    on_confirm(label);
  });
  return select;
}

// Called from render() when the locale differs from seen_locale_. The theme and language selects
// are left as they are. With the third cleanup style chosen, index 2 is read before the new items
// go in and set again with them, so the choice stays while its label changes.
void SettingsView::refill_translated_selects() {
  // The items stand in the same order in every language, so each select keeps its own choice.
  appearance_select_->set_items(appearance_items(), appearance_select_->selected_index());
  translation_select_->set_items(translation_target_items(), translation_select_->selected_index());
  cleanup_select_->set_items(cleanup_style_items(), cleanup_select_->selected_index());
  seen_locale_ = std::string(i18n::current_locale());
}

// A click on the open tab ends here, without a rebuild and without touching the stored offsets.
void SettingsView::set_tab(SettingsTab tab) {
  if (tab == tab_) return;
  switch_tab(tab);
}

// Unlike set_tab(), this asks for a rebuild even when About is already open, so the update row is
// drawn from the updater's current phase.
void SettingsView::show_about_tab() {
  if (tab_ != SettingsTab::About) switch_tab(SettingsTab::About);
  request_rebuild();
}

void SettingsView::switch_tab(SettingsTab tab) {
  // The offset must be saved before tab_ changes, as it belongs to the tab being left. Leaving
  // General at 140 stores 140 in slot 0; coming back, render() reads slot 0 and scrolls there. The
  // restoring waits for render() because the new tab's content does not exist yet.
  tab_scroll_[static_cast<std::size_t>(tab_)] = body_->scroll_y();
  tab_ = tab;
  tab_changed_ = true;
  request_rebuild();
}

// --- Permission poll -------------------------------------------------------------------------

void SettingsView::poll_permissions() { poll_.poll(); }

// --- Selects ---------------------------------------------------------------------------------

void SettingsView::choose_theme(const std::optional<std::string>& label) {
  // All five choose_ methods work alike: no label means no change, and a label is turned back into
  // the stored value by a lookup. A label the lookup does not know also leaves the config as it
  // was.
  if (!label) return;
  if (auto id = theme_for_label(*label)) set_theme(*id);
}

void SettingsView::choose_appearance(const std::optional<std::string>& label) {
  if (!label) return;
  if (auto mode = appearance_for_label(*label)) set_appearance_mode(*mode);
}

void SettingsView::choose_language(const std::optional<std::string>& label) {
  if (!label) return;
  if (auto code = language_for_label(*label)) set_language(*code);
}

void SettingsView::choose_translation_target(const std::optional<std::string>& label) {
  if (!label) return;
  if (auto code = translation_target_for_label(*label)) set_translation_target(*code);
}

void SettingsView::choose_cleanup_style(const std::optional<std::string>& label) {
  if (!label) return;
  if (auto style = cleanup_style_for_label(*label)) set_cleanup_style(*style);
}

void SettingsView::set_theme(const std::string& id) {
  actions_.set_theme(id);
  request_rebuild();
}

// The rebuild matters beyond the select: render_general() reads the mode again and hands it to the
// capsule preview.
void SettingsView::set_appearance_mode(config::AppearanceMode mode) {
  actions_.set_appearance_mode(mode);
  request_rebuild();
}

// If the locale has changed by the time the rebuild runs, render() notices it against seen_locale_
// and refills the translated selects before drawing.
void SettingsView::set_language(const std::string& code) {
  actions_.set_language(code);
  request_rebuild();
}

void SettingsView::set_cleanup_style(const std::string& style) {
  actions_.set_cleanup_style(style);
  request_rebuild();
}

void SettingsView::set_translation_target(const std::string& code) {
  actions_.set_translation_target(code);
  request_rebuild();
}

// --- Shortcuts -------------------------------------------------------------------------------

void SettingsView::toggle_recording(TriggerKind kind) {
  // A running recording is cancelled whatever kind was passed. While dictation is being recorded,
  // a click on the translation row's button stops that recording and starts none; a second click
  // starts translation.
  if (recorder_.recording()) {
    recorder_.cancel();
    request_rebuild();
    return;
  }
  if (!tap_) return;
  // Set before the rebuild because render_shortcut_row() uses it to find the row to mark. The
  // callback captures its own copy of the kind, so the keys are stored for the shortcut the
  // recording was started for.
  recording_kind_ = kind;
  recorder_.start([this, kind](const config::KeySet& keys) {
    actions_.set_trigger(kind, keys);
    request_rebuild();
  });
  request_rebuild();
}

// Does not ask for a rebuild, unlike reset_trigger(). A caller that wants the row redrawn has to
// request it.
void SettingsView::set_trigger(TriggerKind kind, const config::KeySet& keys) {
  actions_.set_trigger(kind, keys);
}

void SettingsView::reset_trigger(TriggerKind kind) {
  actions_.reset_trigger(kind);
  request_rebuild();
}

// --- Account and updates ---------------------------------------------------------------------

void SettingsView::sign_in() {
  // The same call serves the first attempt and the reopen button. The callback given here
  // refreshes all windows; redraws of this view while the flow is under way come from the callback
  // passed to sign_in_ in the constructor.
  sign_in_.start([this] { actions_.refresh_all_windows(); });
}

void SettingsView::sign_out() {
  login::apply_sign_out(auth_, config_, [this] { actions_.refresh_all_windows(); });
  request_rebuild();
}

void SettingsView::check_updates() {
  // Without an updater this does nothing. No rebuild is requested here, since the updater's
  // observer asks for one when it reports a change.
  if (updater_) updater_->check();
}

void SettingsView::restart_to_update() {
  if (updater_) updater_->restart();
}

// --- Rendering -------------------------------------------------------------------------------

void SettingsView::render() {
  // Must come before the tab body is built, so the kept selects go into the new rows with items in
  // the current language.
  if (i18n::current_locale() != seen_locale_) refill_translated_selects();

  kit::Element* tab_body = nullptr;
  switch (tab_) {
    case SettingsTab::General:
      tab_body = render_general();
      break;
    case SettingsTab::Recording:
      tab_body = render_recording();
      break;
    case SettingsTab::Account:
      tab_body = render_account();
      break;
    default:
      tab_body = render_about();
      break;
  }
  // The new body is complete at this point and already holds the kept selects. Only now is the old
  // content removed, followed by the view's own children; body_ itself is added back further down.
  body_->content()->clear();
  clear();
  body_->content()->add(tab_body);

  add(render_header());
  BoxStyle main_style;
  auto* main_row = add(new Box(main_style));
  kit::FlexItem main_item = kit::fill_item();
  // Without a zero minimum the row could not become shorter than its content, and a long tab would
  // push past the window instead of scrolling inside body_.
  main_item.min_height = 0;
  main_item.width = kit::Length::full();
  main_row->set_item(main_item);
  main_row->add(render_sidebar());
  main_row->add(body_);
  // Runs after the new content is in place, since an offset only makes sense against the content
  // it scrolls. Doing it on a tab change alone means that a rebuild from the poll, a switch or the
  // updater does not pull the reader back to an older offset.
  if (tab_changed_) {
    tab_changed_ = false;
    body_->set_scroll_y(tab_scroll_[static_cast<std::size_t>(tab_)]);
  }
}

kit::Element* SettingsView::render_header() {
  BoxStyle s = kit::row(12);
  s.padding = kit::Edges::symmetric(16, 20);
  s.border_widths.bottom = 1;
  s.border = key("border");
  auto* header = new Box(s);
  header->item().shrink = 0;
  header->add(ui::brand_mark(26));
  header->add(label(t("common.settings"), 17, 600, key("foreground")));
  return header;
}

kit::Element* SettingsView::render_sidebar() {
  BoxStyle s = kit::column(3);
  s.padding = kit::Edges::symmetric(14, 12);
  s.background = key("sidebar.background");
  s.border_widths.right = 1;
  s.border = key("border");
  auto* sidebar = new Box(s);
  kit::FlexItem item;
  // The width is fixed in both directions by grow and shrink 0. At the minimum window width of 660
  // px this leaves 488 px for the body.
  item.width = kit::Length::px(172);
  item.height = kit::Length::full();
  item.grow = 0;
  item.shrink = 0;
  sidebar->set_item(item);
  sidebar->add(
      render_tab_button(SettingsTab::General, "tab-general", "gear", t("settings.tab_general")));
  sidebar->add(render_tab_button(SettingsTab::Recording, "tab-recording", "mic",
                                 t("settings.tab_recording")));
  sidebar->add(render_tab_button(SettingsTab::Account, "tab-account", "user", t("common.account")));
  sidebar->add(render_tab_button(SettingsTab::About, "tab-about", "info", t("settings.tab_about")));
  return sidebar;
}

kit::Element* SettingsView::render_tab_button(SettingsTab tab, std::string_view id,
                                              std::string_view icon, std::string text) {
  const bool active = tab == tab_;
  BoxStyle s = kit::row(10);
  s.padding = kit::Edges::symmetric(8, 11);
  s.radii = kit::Corners::all(9);
  s.pointer_cursor = true;
  // Both states have a 1 px border, and the inactive one is merely transparent. Giving it to the
  // active tab alone would move icon and text by a pixel on each switch.
  s.border_widths = kit::Edges::all(1);
  if (active) {
    s.background = key("secondary.background");
    s.border = key("border");
  } else {
    s.border = kit::Rgba::transparent();
    s.hover_background = kit::Rgba::black(0.045f);
  }
  auto* button = new Box(s);
  button->set_id(id);
  button->item().shrink = 0;
  if (active) {
    button->set_shadows(
        {{0, 1, 3, 0, kit::Rgba::black(0.1f)}, {0, 1, 2, -1, kit::Rgba::black(0.1f)}});
  }
  button->add(ui::icon(icon, key(active ? "foreground" : "muted.foreground"), 16));
  button->add(label(std::move(text), 13, 400, key(active ? "foreground" : "secondary.foreground")));
  button->on_click([this, tab] { set_tab(tab); });
  return button;
}

kit::Element* SettingsView::render_general() {
  // The permissions are read anew at each build and not cached in the view. The poll's rebuild is
  // what makes a grant given in the system settings appear here.
  const bool ax = insertion::accessibility_trusted();
  const bool im = platform::input_monitoring_granted();
  const platform::TapStatus tap_status = read_permissions(tap_.get()).tap;
  // Only Authorized counts as granted; any other status, such as one where the person has not been
  // asked yet, shows the red chip.
  const bool microphone = platform::microphone_status() == platform::MicrophoneStatus::Authorized;
  bool hold, sounds, mute, receipt, launch;
  config::AppearanceMode appearance;
  {
    // The values are copied out so that the borrow ends before the rows are built.
    auto c = config_.borrow();
    hold = c->hold_to_talk;
    sounds = c->play_sounds;
    mute = c->mute_while_recording;
    receipt = c->quorl_receipt_enabled;
    launch = c->launch_at_login;
    appearance = c->appearance_mode;
  }

  auto* body = new Box(kit::column(18));
  body->add(group(
      t("settings.group_appearance"),
      {
          row(t("settings.row_theme"), std::nullopt, fixed_slot(kSelectWidth, theme_select_)),
          row(t("settings.row_appearance_mode"), std::nullopt,
              fixed_slot(kSelectWidth, appearance_select_)),
          row(t("settings.row_capsule_preview"), t("settings.row_capsule_preview_sub"),
              ui::capsule_preview("settings-capsule-preview", appearance)),
          row(t("settings.row_language"), std::nullopt, fixed_slot(kSelectWidth, language_select_)),
      }));

  // One entry describes a whole row: element id, current value, text keys and the SettingsActions
  // setter to call. A new switch needs an entry here, its value read from the config above and a
  // setter taking a bool.
  struct SwitchSpec {
    const char* id;
    bool value;
    const char* title;
    const char* subtitle;
    void (SettingsActions::*handler)(bool);
  };
  const SwitchSpec switches[] = {
      {"hold", hold, "settings.row_hold_to_talk", "settings.row_hold_to_talk_sub",
       &SettingsActions::set_hold_to_talk},
      {"snd", sounds, "settings.row_sounds", "settings.row_sounds_sub",
       &SettingsActions::set_play_sounds},
      {"mute", mute, "settings.row_mute", "settings.row_mute_sub",
       &SettingsActions::set_mute_while_recording},
      {"receipt", receipt, "settings.row_receipt", "settings.row_receipt_sub",
       &SettingsActions::set_receipt_enabled},
      {"login", launch, "settings.row_launch", "settings.row_launch_sub",
       &SettingsActions::set_launch_at_login},
  };
  std::vector<kit::Element*> behaviour;
  for (const SwitchSpec& spec : switches) {
    auto* control = new kit::Switch(spec.value);
    control->set_id(spec.id);
    // The member pointer is copied into the lambda because the switches array is local and gone by
    // the time someone toggles.
    control->on_toggle([this, handler = spec.handler](bool on) {
      (actions_.*handler)(on);
      request_rebuild();
    });
    behaviour.push_back(switch_row(t(spec.title), t(spec.subtitle), control));
  }
  body->add(group(t("settings.group_behavior"), std::move(behaviour)));

  auto* ax_control = new Box(kit::row(8));
  // The restart button appears only where access is granted and the tap has still failed. With
  // access missing the row shows just the red chip, and with a working tap just the green one.
  if (ax && tap_status == platform::TapStatus::Failed) {
    auto* restart = ax_control->add(small_button(
        t("onboarding.restart_app"), kit::ButtonStyle::Default, "settings-restart-app"));
    restart->on_click([this] { actions_.restart_app(); });
  }
  ax_control->add(permission_status(ax));
  auto* im_control = new Box(kit::row(8));
  if (!im) {
    auto* open = im_control->add(
        small_button(t("onboarding.open_settings"), kit::ButtonStyle::Default, "settings-open-im"));
    open->on_click([] { insertion::open_input_monitoring_settings(); });
  }
  im_control->add(permission_status(im));
  body->add(group(
      t("settings.group_permissions"),
      {
          row(t("common.accessibility"), t("settings.row_accessibility_sub"), ax_control),
          row(t("common.input_monitoring"), t("settings.row_input_monitoring_sub"), im_control),
          row(t("common.microphone"),
              t(os::desktop().words.text_key("settings.row_microphone_sub")),
              permission_status(microphone)),
      }));
  return body;
}

kit::Element* SettingsView::render_recording() {
  auto* body = new Box(kit::column(18));
  const platform::TapStatus status = read_permissions(tap_.get()).tap;
  // There are three outcomes. Where triggers come from bindings, the desktop's own body replaces
  // the shortcut rows; otherwise a tap that is not installed adds a hint above the rows; an
  // installed tap shows the rows alone.
  if (triggers_from_bindings()) {
    body->add(group(t("settings.group_shortcuts"),
                    {desktop_shortcuts_body(config_.borrow()->hold_to_talk)}));
  } else if (status != platform::TapStatus::Installed) {
    // Only InputMonitoringMissing selects the input monitoring text. The other statuses that reach
    // this point share the accessibility text.
    const bool needs_im = status == platform::TapStatus::InputMonitoringMissing;
    body->add(label(t(needs_im ? "onboarding.hotkey_needs_im" : "onboarding.hotkey_needs_ax"),
                    12.5f, 400, key("muted.foreground"), kit::TextMode::Wrap));
  }
  // The rows do not depend on the tap's status, so the stored keys can still be seen and reset
  // while recording is unavailable.
  if (!triggers_from_bindings()) body->add(render_shortcuts());
  body->add(group(t("settings.group_cleanup"),
                  {row(t("settings.row_cleanup"), t("settings.row_cleanup_sub"),
                       fixed_slot(kSelectWidth, cleanup_select_))}));
  body->add(group(t("settings.group_translation"),
                  {row(t("settings.row_target_lang"), t("settings.row_target_lang_sub"),
                       fixed_slot(kSelectWidth, translation_select_))}));
  return body;
}

kit::Element* SettingsView::render_shortcuts() {
  const platform::TapStatus status = read_permissions(tap_.get()).tap;
  config::KeySet dictation, translation, correction;
  {
    auto c = config_.borrow();
    dictation = c->trigger;
    translation = c->translation_trigger;
    correction = c->correction_trigger;
  }
  // Where a row's keys are named at length ("Right Super", "Right Alt"), its keys and buttons go
  // under its name rather than breaking the name inside a word.
  const auto wrapping = [](Box* r) {
    // Changes a copy of the row's style and sets it back, keeping whatever row() chose for the
    // rest. Returning the same box lets the call stand inside the list of rows.
    BoxStyle style = r->style();
    style.wrap = true;
    style.line_gap = 8;
    r->set_style(style);
    return r;
  };
  return group(t("settings.group_shortcuts"),
               {
                   wrapping(row(t("kind.dictation"), std::nullopt,
                                render_shortcut_row(TriggerKind::Dictation, "record-hotkey",
                                                    "reset-hotkey", dictation, status))),
                   wrapping(row(t("kind.translate"), std::nullopt,
                                render_shortcut_row(TriggerKind::Translation, "record-translation",
                                                    "reset-translation", translation, status))),
                   wrapping(row(t("kind.correction"), std::nullopt,
                                render_shortcut_row(TriggerKind::Correction, "record-correction",
                                                    "reset-correction", correction, status))),
               });
}

kit::Element* SettingsView::render_shortcut_row(TriggerKind kind, std::string_view record_id,
                                                std::string_view reset_id,
                                                const config::KeySet& keys,
                                                platform::TapStatus tap_status) {
  // Both tests are needed: recording_kind_ keeps its last value after a recording ends and starts
  // out as Dictation, so on its own it would mark a row when nothing is being recorded.
  const bool this_row = recorder_.recording() && recording_kind_ == kind;
  auto* control = new Box(kit::row(8));
  control->item().shrink = 0;

  // The gap only matters while recording, when the chip holds a dot and a text. Otherwise it has a
  // single child.
  BoxStyle chip_style = kit::row(this_row ? 8 : 0);
  chip_style.padding = kit::Edges::symmetric(0, 11);
  chip_style.radii = kit::Corners::all(8);
  chip_style.border_widths = kit::Edges::all(1);
  chip_style.background = key("secondary.background");
  chip_style.border = key(this_row ? "danger.background" : "border");
  auto* chip = control->add(new Box(chip_style));
  kit::FlexItem chip_item;
  chip_item.height = kit::Length::px(32);
  chip_item.min_width = 124;
  chip_item.shrink = 0;
  chip->set_item(chip_item);
  if (this_row) {
    BoxStyle dot_style;
    dot_style.radii = kit::Corners::all(9999);
    dot_style.background = key("danger.background");
    auto* dot = chip->add(new Box(dot_style));
    dot->set_item(kit::fixed_item(7, 7));
    chip->add(label(t("common.press_keys"), 12.5f, 400, key("muted.foreground")));
  } else if (keys.labels().empty()) {
    chip->add(label(t("common.unset"), 12.5f, 400, key("muted.foreground")));
  } else {
    auto* chips = chip->add(new Box(kit::row(5)));
    for (const std::string& l : keys.labels()) chips->add(ui::key_chip(l));
  }

  auto* record = control->add(small_button(t(this_row ? "common.cancel" : "common.record"),
                                           kit::ButtonStyle::Default, record_id));
  // The row being recorded stays enabled whatever the tap reports, so a recording can be cancelled
  // even if the tap's status changes in the middle of it. Starting one requires an installed tap.
  record->setEnabled(this_row || tap_status == platform::TapStatus::Installed);
  record->on_click([this, kind] { toggle_recording(kind); });
  auto* reset =
      control->add(small_button(t("settings.recorder_reset"), kit::ButtonStyle::Ghost, reset_id));
  reset->on_click([this, kind] { reset_trigger(kind); });
  return control;
}

kit::Element* SettingsView::render_account() {
  auto* body = new Box(kit::column(18));
  // The address is copied out of the account, and its presence alone decides between the signed-in
  // row and the sign-in button.
  std::optional<std::string> email = auth_.borrow()->email();
  kit::Element* account_row = nullptr;
  if (email) {
    BoxStyle row_style;
    row_style.align = kit::Align::Center;
    row_style.justify = kit::Justify::SpaceBetween;
    row_style.gap = 16;
    row_style.padding = kit::Edges::symmetric(13, 16);
    auto* r = new Box(row_style);
    r->set_item(kit::full_width_item());
    auto* left = r->add(new Box(kit::row(10)));
    left->item().min_width = 0;
    BoxStyle avatar_style;
    avatar_style.radii = kit::Corners::all(9999);
    avatar_style.background = key("muted.background");
    avatar_style.border_widths = kit::Edges::all(1);
    avatar_style.border = key("border");
    avatar_style.align = kit::Align::Center;
    avatar_style.justify = kit::Justify::Center;
    auto* avatar = left->add(new Box(avatar_style));
    avatar->set_id("settings-avatar");
    avatar->set_item(kit::fixed_item(28, 28));
    avatar->add(label(avatar_letter(*email), 11, 600, key("secondary.foreground")));
    auto* texts = left->add(new Box(kit::column(0)));
    // Zero minimum width is needed here and on the enclosing left box. If either kept its
    // content's width, a long address would not be elided and would press against the sign-out
    // button.
    texts->item().min_width = 0;
    texts->add(label(*email, 13.5f, 500, key("foreground"), kit::TextMode::Elide));
    texts->add(label(t("common.signed_in"), 11.5f, 400, key("muted.foreground")));
    auto* out = r->add(small_button(t("common.sign_out"), kit::ButtonStyle::Ghost, "sign-out"));
    out->on_click([this] { sign_out(); });
    account_row = r;
  } else {
    auto* button =
        small_button(t(sign_in_.waiting() ? "login.reopen_browser" : "login.open_browser"),
                     kit::ButtonStyle::Primary, "settings-login");
    button->on_click([this] { sign_in(); });
    auto* r = row(t("common.account"),
                  t(sign_in_.waiting() ? "login.waiting_browser" : "common.not_signed_in"), button);
    const std::optional<std::string>& error = sign_in_.error();
    const bool unopened = sign_in_.waiting() && sign_in_.unopened_page();
    // An error takes precedence over the page address. The else branch below is reached only with
    // unopened true, which guarantees that the optional dereferenced there holds a value.
    if (error || unopened) {
      auto* wrapper = new Box(kit::column(0));
      wrapper->set_item(kit::full_width_item());
      wrapper->add(r);
      BoxStyle line_style;
      line_style.padding = {0, 16, 13, 16};
      auto* line = wrapper->add(new Box(line_style));
      line->set_item(kit::full_width_item());
      if (error) {
        line->set_id("settings-login-error");
        line->add(label(*error, 11.5f, 400, key("danger.background"), kit::TextMode::Wrap));
      } else {
        line->add(sign_in_page_address(*sign_in_.unopened_page()));
      }
      account_row = wrapper;
    } else {
      account_row = r;
    }
  }
  body->add(group(t("common.account"), {account_row}));
  return body;
}

kit::Element* SettingsView::render_about() {
  auto* body = new Box(kit::column(18));
  body->add(group(t("settings.group_about"), {
                                                 row(t("settings.row_version"), std::nullopt,
                                                     label(std::string(updater::running_version()),
                                                           12.5f, 400, key("muted.foreground"))),
                                                 render_updates_row(),
                                             }));
  return body;
}

kit::Element* SettingsView::render_updates_row() {
  const std::string title = t("settings.row_updates");
  // A missing updater and a disabled one look the same to the person. The empty box fills the
  // place of the control.
  if (!updater_ || !updater_->enabled()) {
    return row(title, t(os::desktop().words.text_key("settings.updates_dev_disabled")), new Box());
  }
  // These helpers create their element only when called, so a phase builds just the control it
  // shows.
  auto status_label = [](std::string_view k) {
    return label(t(k), 12.5f, 400, key("muted.foreground"));
  };
  auto check_button = [this] {
    auto* b = small_button(t("settings.check_updates"), kit::ButtonStyle::Default, "check-updates");
    b->on_click([this] { check_updates(); });
    return b;
  };
  auto restart_button = [this](std::string_view id) {
    auto* b = small_button(t("settings.restart_now"), kit::ButtonStyle::Primary, id);
    b->on_click([this] { restart_to_update(); });
    return b;
  };
  auto failed = [](const std::string& error) {
    return i18n::fill_placeholders(t("settings.update_failed"), {{"error", error}});
  };

  // The meaning of phase.text depends on the tag: the version for Available, the error for the two
  // failed phases.
  const updater::UpdatePhase& phase = updater_->phase();
  std::optional<std::string> subtitle;
  kit::Element* control = nullptr;
  // Each case has to set control, which starts as null and goes straight to row(); a new phase
  // needs a case here. Phases with work under way show a status text and no button, so no second
  // check can be started from this row. FailedWithPrepared offers the restart again, while Failed
  // goes back to checking.
  switch (phase.tag) {
    case updater::PhaseTag::Idle:
      control = check_button();
      break;
    case updater::PhaseTag::Checking:
      control = status_label("settings.checking");
      break;
    case updater::PhaseTag::UpToDate:
      subtitle = t("settings.up_to_date");
      control = check_button();
      break;
    case updater::PhaseTag::Available:
      subtitle = i18n::fill_placeholders(t("settings.update_available"), {{"version", phase.text}});
      control = status_label("settings.downloading_indeterminate");
      break;
    case updater::PhaseTag::Downloading:
      control = status_label("settings.downloading_indeterminate");
      break;
    case updater::PhaseTag::Extracting:
      control = status_label("settings.installing");
      break;
    case updater::PhaseTag::Ready:
      control = restart_button("restart-update");
      break;
    case updater::PhaseTag::FailedWithPrepared:
      subtitle = failed(phase.text);
      control = restart_button("retry-restart-update");
      break;
    case updater::PhaseTag::Failed:
      subtitle = failed(phase.text);
      control = check_button();
      break;
  }
  return row(title, std::move(subtitle), control);
}

}  // namespace tq::settings
