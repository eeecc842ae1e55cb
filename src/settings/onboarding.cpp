#include "settings/onboarding.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

#include "i18n/i18n.h"
#include "kit/scroll_area.h"
#include "kit/select.h"
#include "os/privacy.h"
#include "settings/program_labels.h"
#include "system/insertion.h"
#include "system/menu_bar.h"
#include "system/platform.h"

namespace tq::settings {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(600);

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

}  // namespace

std::string onboarding_step_label(std::uint32_t step) {
  return i18n::text(kStepLabelKeys[std::min(step, kLastOnboardingStep)]);
}

std::uint32_t onboarding_start_step(bool preview, std::optional<std::uint32_t> saved,
                                    bool signed_in, bool accessibility, bool input_monitoring) {
  const bool all_granted = signed_in && accessibility && input_monitoring;
  const std::uint32_t missing = !signed_in ? 1 : !accessibility ? 2 : 3;
  if (preview) return all_granted ? 0 : missing;
  const std::uint32_t resume = std::min(saved.value_or(0), kLastOnboardingStep);
  return all_granted ? resume : std::min(resume, missing);
}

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
  explicit Port(OnboardingView* view) : view(view) {}
  bool on_practice_step() const override {
    return view != nullptr && view->step_ == kLastOnboardingStep;
  }
  void set_practice_text(const std::string& text) override {
    if (view) view->set_practice_text(text);
  }
  OnboardingView* view;
};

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
      hooks_(std::move(hooks)),
      port_(std::make_shared<Port>(this)) {
  set_fills_window(true);
  std::string ui_language;
  std::string cleanup_style;
  std::optional<std::uint32_t> saved;
  {
    auto c = config_.borrow();
    ui_language = c->ui_language;
    cleanup_style = c->cleanup_style;
    preview_ = c->onboarded;
    saved = c->onboarding_step;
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

  const bool ax = insertion::accessibility_trusted();
  const bool im = platform::input_monitoring_granted();
  const std::uint32_t start = onboarding_start_step(preview_, saved, signed_in(), ax, im);
  ask_step_permission(start);
  step_ = start;
  last_snapshot_ = permission_snapshot();
  schedule_poll();
  seen_locale_ = std::string(i18n::current_locale());
}

OnboardingView::~OnboardingView() {
  executor_.cancel(poll_timer_);
  port_->view = nullptr;
  if (recording_ && recording_token_ != 0 && tap_) tap_->cancel_recording(recording_token_);
  if (preview_) {
    const bool missing = !signed_in() || !insertion::accessibility_trusted() ||
                         !platform::input_monitoring_granted();
    if (missing) {
      auto c = config_.borrow_mut();
      c->onboarding_reminder_dismissed = true;
      c->save();
    }
  }
}

std::weak_ptr<hud::OnboardingPort> OnboardingView::port() const { return port_; }

bool OnboardingView::signed_in() const { return auth_.borrow()->email().has_value(); }

PermissionSnapshot OnboardingView::permission_snapshot() const {
  PermissionSnapshot s;
  s.accessibility = insertion::accessibility_trusted();
  s.input_monitoring = platform::input_monitoring_granted();
  const auto status = tap_ ? static_cast<std::uint8_t>(tap_->status()) : std::uint8_t{0};
  s.tap_status = status >= 4 ? 0 : status;
  const int mic = os::audio_authorization_status();
  s.microphone = mic == 0 ? 0 : mic == 3 ? 2 : 1;
  return s;
}

void OnboardingView::schedule_poll() {
  std::weak_ptr<Port> weak = port_;
  poll_timer_ = executor_.post_after(kPollInterval, [weak] {
    if (auto port = weak.lock(); port && port->view) port->view->poll();
  });
}

void OnboardingView::poll() {
  const PermissionSnapshot now = permission_snapshot();
  if (now != last_snapshot_) request_rebuild();
  last_snapshot_ = now;
  schedule_poll();
}

void OnboardingView::ask_step_permission(std::uint32_t step) {
  switch (static_cast<OnboardingStep>(step)) {
    case OnboardingStep::Try:
      if (os::audio_authorization_status() == 0) platform::request_microphone_permission();
      break;
    case OnboardingStep::InputMonitoring:
      if (!platform::input_monitoring_granted()) os::request_listen_event_access();
      break;
    case OnboardingStep::Accessibility:
      if (!insertion::accessibility_trusted()) insertion::prompt_accessibility_trust();
      break;
    default:
      break;
  }
}

void OnboardingView::go_to_step(std::uint32_t step) {
  step_ = step;
  if (!preview_) {
    auto c = config_.borrow_mut();
    c->onboarding_step = step;
    c->save();
  }
  ask_step_permission(step);
  request_rebuild();
}

void OnboardingView::end_recording() {
  recording_task_.reset();
  recording_ = false;
  // Only this view's own recording: one that another view started since is left alone.
  if (recording_token_ != 0 && tap_) tap_->cancel_recording(recording_token_);
  recording_token_ = 0;
}

void OnboardingView::next() {
  if (step_ == static_cast<std::uint32_t>(OnboardingStep::Login) && !signed_in()) {
    start_sign_in();
    return;
  }
  end_recording();
  request_rebuild();
  if (step_ < kLastOnboardingStep) {
    go_to_step(step_ + 1);
  } else {
    finish();
  }
}

void OnboardingView::back() {
  if (step_ == 0) return;
  end_recording();
  request_rebuild();
  go_to_step(step_ - 1);
}

void OnboardingView::finish() {
  end_recording();
  request_rebuild();
  {
    auto c = config_.borrow_mut();
    c->onboarded = true;
    c->onboarding_step.reset();
    c->save();
  }
  if (hooks_.close_window) {
    hooks_.close_window();
  } else if (QWidget* w = window()) {
    w->close();
  }
}

void OnboardingView::start_sign_in() {
  signing_in_ = true;
  sign_in_error_.reset();
  request_rebuild();
  // The earlier wait goes first: the new attempt cancels the earlier one, and this view must
  // not show that cancellation as a failure of its own.
  if (sign_in_task_) sign_in_task_->wait.reset();
  sign_in_task_.reset();
  const std::string origin = config::Config::effective_api_url();
  login::LoginAttempt attempt = login::begin_app_login(origin, auth_, hooks_.loopback);
  std::weak_ptr<Port> weak = port_;
  auto auth = auth_;
  auto config = config_;
  std::function<void()> refresh = hooks_.refresh_all_windows;
  if (!refresh) refresh = [] { kit::redraw_all_windows(); };
  auto task = std::make_shared<SignInTask>();
  // The result handler holds the task, so the wait lives on without the view; the wait lets go
  // of the handler once it has delivered, or when it is abandoned.
  task->wait = login::wait_for_login_result(
      std::move(attempt), auth_, executor_,
      [weak, auth, config, refresh, task](login::WaitResult result) {
        auto port = weak.lock();
        OnboardingView* view = port ? port->view : nullptr;
        if (!result.ok()) {
          if (view) {
            view->signing_in_ = false;
            view->sign_in_error_ = result.error();
            view->request_rebuild();
          }
          return;
        }
        const auth::TokenResponse& response = result.value();
        login::apply_auth_success(auth, config, response.email.value_or(""), response);
        if (view) {
          view->signing_in_ = false;
          if (view->step_ <= 5) view->go_to_step(view->step_ + 1);
          view->request_rebuild();
        }
        refresh();
      });
  sign_in_task_ = std::move(task);
}

void OnboardingView::toggle_recording() {
  if (recording_) {
    end_recording();
    request_rebuild();
    return;
  }
  recording_ = true;
  auto [sender, receiver] = base::make_channel<config::KeySet>();
  recording_token_ = tap_ ? tap_->begin_recording(std::move(sender)) : 0;
  std::weak_ptr<Port> weak = port_;
  // A channel that closes without a chord (Cancel elsewhere, another recording replacing
  // this one) changes nothing here; the view stays in its recording state until Cancel.
  receiver.subscribe(executor_, [weak](config::KeySet keys) {
    auto port = weak.lock();
    if (!port || !port->view) return;
    OnboardingView* view = port->view;
    view->save_trigger(keys);
    view->recording_ = false;
    view->recording_token_ = 0;
    view->request_rebuild();
  });
  recording_task_ = std::move(receiver);
  request_rebuild();
}

void OnboardingView::save_trigger(const config::KeySet& keys) {
  platform::TriggerConfig triggers;
  {
    auto c = config_.borrow_mut();
    c->trigger = keys;
    c->save();
    triggers = {c->trigger, c->correction_trigger, c->translation_trigger, c->hold_to_talk};
  }
  const bool uses_fn = triggers.trigger.contains_fn() ||
                       triggers.correction_trigger.contains_fn() ||
                       triggers.translation_trigger.contains_fn();
  if (tap_) tap_->update_config(triggers);
  relabel_status_menu(*config_.borrow());
  platform::ensure_fn_emoji_suppressed(uses_fn);
}

void OnboardingView::set_practice_text(const std::string& text) {
  practice_text_ = text;
  request_rebuild();
}

void OnboardingView::refresh_all_windows() {
  if (hooks_.refresh_all_windows) {
    hooks_.refresh_all_windows();
  } else {
    kit::redraw_all_windows();
  }
}

void OnboardingView::choose_language(const std::optional<std::string>& label) {
  if (!label) return;
  const auto option = std::find_if(std::begin(kLanguageOptions), std::end(kLanguageOptions),
                                   [&](const LanguageOption& o) { return *label == o.label; });
  if (option == std::end(kLanguageOptions)) return;
  {
    auto c = config_.borrow_mut();
    c->ui_language = option->code;
    c->save();
  }
  apply_interface_language(option->code, *config_.borrow());
  if (hooks_.rebuild_menus) hooks_.rebuild_menus();
  platform::relocalize_menu_bar();
  refresh_all_windows();
  request_rebuild();
}

void OnboardingView::choose_cleanup(const std::optional<std::string>& label) {
  if (!label) return;
  std::optional<std::string> style;
  if (*label == config::cleanup_style_label("asr")) {
    style = "asr";
  } else if (*label == config::cleanup_style_label("llm")) {
    style = "llm";
  }
  if (style) {
    auto c = config_.borrow_mut();
    c->cleanup_style = *style;
    c->save();
  }
  request_rebuild();
}

void OnboardingView::refill_cleanup_select() {
  cleanup_select_->set_items(cleanup_labels(), cleanup_index(config_.borrow()->cleanup_style));
}

}  // namespace tq::settings
