/*
 * Runs the first-start steps as one view whose position is held by flow_. Buttons and selects
 * change the flow or store a setting through actions_, then ask for a rebuild. Key recording, the
 * binding check, the sign-in and the permission poll run on their own and report back through
 * callbacks that do the same. Moving between steps cancels a recording or check still under way.
 * The controller reaches the view through a weak port that the destructor disconnects.
 */
#include "settings/onboarding.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

#include "i18n/i18n.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "settings/program_labels.h"
#include "system/menu_bar.h"
#include "system/platform.h"

namespace tq::settings {

namespace {

// Indexed by step number, so the order here must follow the order of the steps.
constexpr const char* kStepLabelKeys[] = {"onboarding.step.welcome",
                                          "onboarding.step.login",
                                          "onboarding.step.accessibility",
                                          "onboarding.step.input_monitoring",
                                          "onboarding.step.hotkey",
                                          "onboarding.step.cleanup",
                                          "onboarding.step.try"};

std::vector<std::string> cleanup_labels() {
  return {config::cleanup_style_label("asr"), config::cleanup_style_label("llm")};
}

// Positions match cleanup_labels: "asr" is 0, and any other stored value selects the "llm" entry
// at 1.
std::size_t cleanup_index(const std::string& style) { return style == "asr" ? 0 : 1; }

kit::BoxStyle root_style() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Column;
  s.background = kit::key("background");
  return s;
}

kit::BoxStyle body_style() {
  kit::BoxStyle s;
  s.direction = kit::Direction::Column;
  s.padding = kit::Edges::symmetric(22, 24);
  return s;
}

// The onboarding changes what the settings change, with the hooks it is given.
SettingsHooks settings_hooks(OnboardingHooks hooks) {
  // close_window is not carried over, because the view keeps that hook itself. start_sign_in later
  // calls refresh_all_windows from this result without testing it, so it must be set by then.
  SettingsHooks h;
  h.rebuild_menus = std::move(hooks.rebuild_menus);
  h.refresh_all_windows = std::move(hooks.refresh_all_windows);
  h.restart_app = std::move(hooks.restart_app);
  h.loopback = std::move(hooks.loopback);
  return with_view_defaults(std::move(h));
}

}  // namespace

std::string onboarding_step_label(std::uint32_t step) {
  // Clamping keeps the index inside the table: a step beyond the last one gets the last step's
  // label.
  return i18n::text(kStepLabelKeys[std::min(step, kLastOnboardingStep)]);
}

// The numbers are positions in kLanguageOptions and must change with its order. A code not listed
// here, an empty one included, selects entry 0.
std::size_t language_index(const std::string& ui_language) {
  if (ui_language == "en") return 2;
  if (ui_language == "ja") return 3;
  if (ui_language == "zh-Hant") return 1;
  return 0;
}

hud::WindowOptions onboarding_window_options() {
  hud::WindowOptions o;
  o.kind = hud::WindowKind::Onboarding;
  // Without a title of its own a window would show the executable's name.
  o.title = "Talvo Quorl";
  o.width = o.min_width = 520;
  o.height = o.min_height = 472;
  return o;
}

// What the controller holds of the view: it answers for the view while the view lives and for
// nothing afterwards. Continuations of the view hold it weakly too.
class OnboardingView::Port final : public hud::OnboardingPort {
 public:
  // The pointer is not owned. The view's destructor sets it to null, which is why both methods
  // test it: a caller may still hold a locked port at that moment.
  explicit Port(OnboardingView* view) : view(view) {}
  bool on_practice_step() const override {
    return view != nullptr && view->step() == kLastOnboardingStep;
  }
  void set_practice_text(const std::string& text) override {
    if (view) view->set_practice_text(text);
  }
  OnboardingView* view;
};

// Members are initialised in the order the class declares them, whatever the order written here.
// close_window_ must come before actions_, which consumes the rest of hooks, and actions_ before
// sign_in_, which reads its loopback options. flow_, recorder_ and poll_ likewise need config_,
// auth_ and tap_ to be in place.
OnboardingView::OnboardingView(base::Executor& executor, base::Shared<config::Config> config,
                               base::Shared<auth::AuthState> auth,
                               std::shared_ptr<platform::TapHandle> tap, CommandSender commands,
                               OnboardingHooks hooks, QWidget* parent)
    : kit::View(executor, root_style(), parent),
      executor_(executor),
      config_(std::move(config)),
      auth_(std::move(auth)),
      tap_(std::move(tap)),
      commands_(std::move(commands)),
      close_window_(std::move(hooks.close_window)),
      port_(std::make_shared<Port>(this)),
      flow_(config_, auth_),
      actions_(config_, tap_, settings_hooks(std::move(hooks))),
      recorder_(executor, tap_),
      binding_check_(executor),
      sign_in_(executor, auth_, config_, actions_.hooks().loopback, WaitLifetime::BeyondFlow,
               [this] { request_rebuild(); }),
      poll_(executor, tap_, [this] { request_rebuild(); }) {
  set_fills_window(true);
  std::string ui_language;
  std::string cleanup_style;
  {
    // The two values are copied inside this block so that the borrow ends before the widgets are
    // built.
    auto c = config_.borrow();
    ui_language = c->ui_language;
    cleanup_style = c->cleanup_style;
  }

  std::vector<std::string> languages;
  for (const auto& option : kLanguageOptions) languages.emplace_back(option.label);
  // Children of the view from the start, hidden until a step shows them, so the view deletes
  // them whichever steps were shown.
  language_select_ = keep(new kit::Select(languages, language_index(ui_language), this));
  language_select_->hide();
  language_select_->on_confirm(
      [this](const std::optional<std::string>& label) { choose_language(label); });
  cleanup_select_ = keep(new kit::Select(cleanup_labels(), cleanup_index(cleanup_style), this));
  cleanup_select_->hide();
  cleanup_select_->on_confirm(
      [this](const std::optional<std::string>& label) { choose_cleanup(label); });

  body_ = keep(new kit::ScrollArea(body_style(), this));
  body_->hide();
  body_->set_id("ob-body");
  kit::FlexItem body_item = kit::fill_item();
  body_item.min_height = 0;
  body_->set_item(body_item);

  poll_.start();
  seen_locale_ = std::string(i18n::current_locale());
}

// The poll and this view's recording end with their members; the sign-in's wait lives on.
OnboardingView::~OnboardingView() {
  // Disconnected first, so a port call from here on finds no view instead of one being destroyed.
  port_->view = nullptr;
  flow_.closed();
}

std::weak_ptr<hud::OnboardingPort> OnboardingView::port() const { return port_; }

PermissionSnapshot OnboardingView::permission_snapshot() const {
  return read_permissions(tap_.get());
}

void OnboardingView::go_to_step(std::uint32_t step) {
  // Going to the step already shown leaves a running check alone, but the rebuild below is still
  // requested.
  if (step != flow_.step()) binding_check_.cancel();
  flow_.go_to_step(step);
  request_rebuild();
}

void OnboardingView::next() {
  const OnboardingFlow::Move move = flow_.next();
  // The flow asks for a sign-in instead of moving on, so nothing is cancelled here. The success
  // callback of start_sign_in tells the flow later.
  if (move == OnboardingFlow::Move::SignIn) {
    start_sign_in();
    return;
  }
  recorder_.cancel();
  binding_check_.cancel();
  request_rebuild();
  // Closing comes last, as the hook is outside code and the lines above still use the view.
  if (move == OnboardingFlow::Move::Finished) close_window();
}

void OnboardingView::back() {
  // When the flow does not move back, a recording or check on the current step goes on
  // undisturbed.
  if (!flow_.back()) return;
  recorder_.cancel();
  binding_check_.cancel();
  request_rebuild();
}

void OnboardingView::finish() {
  recorder_.cancel();
  binding_check_.cancel();
  request_rebuild();
  // The flow is told before the window closes, so it has finished by the time the destructor calls
  // closed().
  flow_.finish();
  close_window();
}

void OnboardingView::close_window() {
  if (close_window_) {
    close_window_();
  } else if (QWidget* w = window()) {
    w->close();
  }
}

void OnboardingView::start_sign_in() {
  // The first callback updates this view's flow. The second holds its own copy of the refresh
  // hook, because reading it through actions_ would need a living view.
  sign_in_.start(
      [this] {
        flow_.signed_in_now();
        request_rebuild();
      },
      // Also once the view is gone: the signed-in account shows in every window.
      [refresh = actions_.hooks().refresh_all_windows] { refresh(); });
}

void OnboardingView::toggle_recording() {
  if (recorder_.recording()) {
    recorder_.cancel();
    request_rebuild();
    return;
  }
  // The callback runs when keys have been recorded: it saves them, and its rebuild shows the new
  // keys. The rebuild after start shows the recording state.
  recorder_.start([this](const config::KeySet& keys) {
    save_trigger(keys);
    request_rebuild();
  });
  request_rebuild();
}

void OnboardingView::toggle_binding_check() {
  if (binding_check_.waiting()) {
    binding_check_.cancel();
  } else {
    binding_check_.start([this] { request_rebuild(); });
  }
  request_rebuild();
}

void OnboardingView::save_trigger(const config::KeySet& keys) {
  // Keys recorded in the onboarding set the dictation trigger; the other triggers are left as they
  // are.
  actions_.set_trigger(TriggerKind::Dictation, keys);
}

void OnboardingView::set_practice_text(const std::string& text) {
  practice_text_ = text;
  request_rebuild();
}

void OnboardingView::choose_language(const std::optional<std::string>& label) {
  if (!label) return;
  // The select reports the label that was picked, so it is looked up to find the language code to
  // store. A label with no match changes nothing.
  const auto option = std::find_if(std::begin(kLanguageOptions), std::end(kLanguageOptions),
                                   [&](const LanguageOption& o) { return *label == o.label; });
  if (option == std::end(kLanguageOptions)) return;
  actions_.set_language(option->code);
  request_rebuild();
}

void OnboardingView::choose_cleanup(const std::optional<std::string>& label) {
  if (!label) return;
  std::optional<std::string> style;
  // Compared with labels fetched now, not with those the select was filled with. If the label text
  // has changed since, neither matches and the setting stays, which is why the items have to be
  // refilled.
  if (*label == config::cleanup_style_label("asr")) {
    style = "asr";
  } else if (*label == config::cleanup_style_label("llm")) {
    style = "llm";
  }
  if (style) actions_.set_cleanup_style(*style);
  request_rebuild();
}

void OnboardingView::refill_cleanup_select() {
  // Fetches the labels again and takes the selection from the config, so the stored style stays
  // selected whatever the items said before.
  cleanup_select_->set_items(cleanup_labels(), cleanup_index(config_.borrow()->cleanup_style));
}

}  // namespace tq::settings
