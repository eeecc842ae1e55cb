#include "hud/live_ports.h"

#include <utility>

#include "account/login.h"
#include "os/privacy.h"
#include "system/cue_sound.h"
#include "system/focus.h"
#include "system/insertion.h"
#include "system/platform.h"

namespace tq::hud {
namespace {

class RecorderRecording final : public Recording {
 public:
  explicit RecorderRecording(audio::Recorder recorder) : recorder_(std::move(recorder)) {}

 private:
  audio::Recorder recorder_;
};

}  // namespace

MicrophoneStatus PlatformServices::microphone_status() {
  switch (os::audio_authorization_status()) {
    case 0:
      return MicrophoneStatus::NotDetermined;
    case 1:
      return MicrophoneStatus::Restricted;
    case 3:
      return MicrophoneStatus::Authorized;
    default:
      return MicrophoneStatus::Denied;
  }
}

void PlatformServices::request_microphone_permission(AppCommand command, CommandSender commands) {
  platform::request_microphone_permission(command, std::move(commands));
}

bool PlatformServices::accessibility_trusted() { return insertion::accessibility_trusted(); }

void LiveInsertion::paste(std::string text, std::uint64_t revision,
                          std::function<void(PasteOutcome)> done) {
  insertion::insert_via_paste_guarded(main_, std::move(text), auth_, revision,
                                      [done = std::move(done)](insertion::PasteOutcome outcome) {
                                        switch (outcome) {
                                          case insertion::PasteOutcome::Ok:
                                            done(PasteOutcome::Ok);
                                            return;
                                          case insertion::PasteOutcome::Failed:
                                            done(PasteOutcome::Failed);
                                            return;
                                          case insertion::PasteOutcome::Stale:
                                            done(PasteOutcome::Stale);
                                            return;
                                        }
                                        done(PasteOutcome::Failed);
                                      });
}

bool LiveInsertion::copy_to_clipboard(const std::string& text) {
  return insertion::copy_to_clipboard(text);
}

void PlatformServices::play_start_cue() { platform::play_start_cue(); }

void PlatformServices::play_stop_cue() { platform::play_stop_cue(); }

void PlatformServices::set_system_output_muted(bool muted) {
  platform::set_system_output_muted(muted);
}

std::optional<std::string> PlatformServices::app_name_for_pid(std::optional<int> pid) {
  return platform::app_name_for_pid(pid);
}

LiveSessionService::LiveSessionService(net::Options options,
                                       audio::Recorder::Options recorder_options)
    : options_(std::move(options)), recorder_options_(std::move(recorder_options)) {}

base::Result<std::unique_ptr<Recording>, std::string> LiveSessionService::start_recorder(
    base::Sender<net::AudioChunk> chunks, base::Sender<audio::LevelSample> levels,
    std::uint64_t take_id) {
  auto started =
      audio::Recorder::start(std::move(chunks), std::move(levels), take_id, recorder_options_);
  if (!started) return base::err(started.error());
  return std::unique_ptr<Recording>(
      std::make_unique<RecorderRecording>(std::move(started.value())));
}

net::Session LiveSessionService::connect(std::string url, net::StartMsg start,
                                         net::AudioPrefix prefix,
                                         base::Receiver<net::AudioChunk> chunks,
                                         base::Sender<net::SessionEvent> events,
                                         std::shared_ptr<net::RecordingSink> sink) {
  return net::connect_with_audio_prefix(std::move(url), std::move(start), std::move(prefix),
                                        std::move(chunks), std::move(events), std::move(sink),
                                        options_);
}

void LiveSessionService::replay(std::string url, net::StartMsg start,
                                std::vector<std::uint8_t> recording,
                                base::Sender<net::SessionEvent> events) {
  net::replay(std::move(url), std::move(start), std::move(recording), std::move(events), options_);
}

void TapHandlePort::set_watch_typing(bool on) { handle_->set_watch_typing(on); }

std::uint8_t TapHandlePort::status() const { return static_cast<std::uint8_t>(handle_->status()); }

auth::RefreshOutcome KeychainAccount::refresh(const std::string& api_origin) {
  return auth::refresh_with_keychain(api_origin);
}

void KeychainAccount::apply_sign_out() {
  login::apply_sign_out(auth_, config_, refresh_all_windows_);
}

UpdateSnapshot UpdaterHandle::snapshot() const {
  const updater::UpdatePhase& phase = updater_->phase();
  UpdateSnapshot out;
  out.phase = phase.tag;
  if (phase.tag == updater::PhaseTag::FailedWithPrepared) out.error = phase.text;
  out.prepared_version = updater_->prepared_version();
  out.deferred_until = updater_->deferred_until();
  return out;
}

void UpdaterHandle::observe(std::function<void()> on_change) {
  updater_->observe([on_change = std::move(on_change)](updater::Updater&) { on_change(); })
      .detach();
}

std::optional<std::string> UpdaterHandle::take_activation_notice() {
  return updater_->take_activation_notice();
}

void UpdaterHandle::request_check() { updater_->request_check(); }

void UpdaterHandle::defer_prompt() { updater_->defer_prompt(); }

void UpdaterHandle::request_restart() { updater_->request_restart(); }

static_assert(static_cast<int>(insertion::FocusClass::NotEditable) ==
              static_cast<int>(FocusClass::NotEditable));

FocusSnapshot LiveFocus::focus_snapshot() {
  insertion::FocusSnapshot seen = insertion::focus_snapshot();
  FocusSnapshot out;
  out.focus_class = static_cast<FocusClass>(static_cast<std::uint8_t>(seen.focus_class));
  out.pid = seen.pid;
  out.bundle_id = seen.bundle_id;
  out.role = seen.role;
  if (seen.selected_range) {
    out.selected_range = std::make_pair(seen.selected_range->location, seen.selected_range->length);
  }
  return out;
}

}  // namespace tq::hud
