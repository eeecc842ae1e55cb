#pragma once
// The controller's interfaces backed by the real subsystems: the process services and
// permissions, the microphone and streaming session, the context capture, the key tap's handle,
// the keychain's token refresh with the sign-out, and the application updater. Start-up hands
// these to HudView.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "account/updater.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/config.h"
#include "hud/ports.h"
#include "session/audio.h"
#include "session/net.h"
#include "system/key_tap.h"

namespace tq::hud {

class PlatformServices final : public SystemServices {
 public:
  MicrophoneStatus microphone_status() override;
  void request_microphone_permission(AppCommand command, CommandSender commands) override;
  bool accessibility_trusted() override;
  void play_start_cue() override;
  void play_stop_cue() override;
  void set_system_output_muted(bool muted) override;
  std::optional<std::string> app_name_for_pid(std::optional<int> pid) override;
  void set_dock_visible(bool visible) override;
  void activate_app() override;
  bool is_dev_build() override;
};

// Recorder::start and connect_with_audio_prefix with the options given here (the program's
// defaults, or a test's scripted microphone and shortened timing).
class LiveSessionService final : public SessionService {
 public:
  explicit LiveSessionService(net::Options options = {},
                              audio::Recorder::Options recorder_options = {});
  base::Result<std::unique_ptr<Recording>, std::string> start_recorder(
      base::Sender<net::AudioChunk> chunks, base::Sender<audio::LevelSample> levels,
      std::uint64_t take_id, std::shared_ptr<net::RecordingSink> capture) override;
  net::Session connect(std::string url, net::StartMsg start, net::AudioPrefix prefix,
                       base::Receiver<net::AudioChunk> chunks,
                       base::Sender<net::SessionEvent> events) override;
  void replay(std::string url, net::StartMsg start, std::vector<std::uint8_t> recording,
              base::Sender<net::SessionEvent> events) override;

 private:
  net::Options options_;
  audio::Recorder::Options recorder_options_;
};

// The paste sequence and plain copying of the insertion module.
class LiveInsertion final : public Insertion {
 public:
  LiveInsertion(base::Executor& main, base::Shared<auth::AuthState> auth)
      : main_(main), auth_(std::move(auth)) {}
  void paste(std::string text, std::uint64_t revision,
             std::function<void(PasteOutcome)> done) override;
  bool copy_to_clipboard(const std::string& text) override;
  RangeVerdict check_recorded_range(int pid, std::int64_t location, std::int64_t length,
                                    const std::string& expected) override;
  void replace_range(std::string text, int pid, std::int64_t location, std::int64_t length,
                     std::uint64_t revision, std::function<void(PasteOutcome)> done) override;
  void replace_by_keyboard(std::string text, std::uint64_t count, bool use_delete,
                           std::uint64_t revision, std::function<void(PasteOutcome)> done) override;

 private:
  base::Executor& main_;
  base::Shared<auth::AuthState> auth_;
};

// The focus snapshot of the system integration, in the controller's own form.
class LiveFocus final : public FocusSource {
 public:
  FocusSnapshot focus_snapshot() override;
  bool waits_for_applications() const override { return true; }
};

// The two capture phases read through the Accessibility reader, with the blacklist in force and
// the device environment taken once per take, and the screen terms filled after each phase.
class LiveContext final : public ContextSource {
 public:
  FirstPhaseCapture capture_first(const std::vector<std::string>& dictionary_terms,
                                  base::WallTime now) override;
  context_capture::DictationContext capture_follow_up(
      const FirstPhaseCapture& first, const std::vector<std::string>& dictionary_terms,
      base::WallTime now) override;
  void log_capture(std::string_view stage,
                   const context_capture::DictationContext& context) override;
  void log_recognizer_inputs(std::string_view stage,
                             const context_capture::DictationContext& context,
                             const std::vector<std::string>& terms,
                             const std::vector<net::RecentContextItem>& recent) override;
  std::vector<std::string> rank_terms(const std::vector<std::string>& glossary) override;
};

// The user dictionary's terms, read from the shared store at each take.
class LiveDictionary final : public Dictionary {
 public:
  explicit LiveDictionary(base::Shared<dictionary::DictionaryStore> store)
      : store_(std::move(store)) {}
  std::vector<std::string> terms() const override { return store_.borrow()->glossary(); }
  void add_auto_terms(const std::vector<std::string>& terms) override;
  void replace_all(std::vector<dictionary::DictTerm> entries) override;

 private:
  base::Shared<dictionary::DictionaryStore> store_;
};

class TapHandlePort final : public KeyTap {
 public:
  explicit TapHandlePort(std::shared_ptr<platform::TapHandle> handle)
      : handle_(std::move(handle)) {}
  void set_watch_typing(bool on) override;
  platform::TapStatus status() const override;

 private:
  std::shared_ptr<platform::TapHandle> handle_;
};

class KeychainAccount final : public AccountService {
 public:
  KeychainAccount(base::Shared<auth::AuthState> auth, base::Shared<config::Config> config,
                  std::function<void()> refresh_all_windows)
      : auth_(std::move(auth)),
        config_(std::move(config)),
        refresh_all_windows_(std::move(refresh_all_windows)) {}
  auth::RefreshOutcome refresh(const std::string& api_origin) override;
  void apply_sign_out() override;

 private:
  base::Shared<auth::AuthState> auth_;
  base::Shared<config::Config> config_;
  std::function<void()> refresh_all_windows_;
};

class UpdaterHandle final : public UpdaterPort {
 public:
  explicit UpdaterHandle(std::shared_ptr<updater::Updater> updater)
      : updater_(std::move(updater)) {}
  UpdateSnapshot snapshot() const override;
  void observe(std::function<void()> on_change) override;
  std::optional<std::string> take_activation_notice() override;
  void request_check() override;
  void defer_prompt() override;
  void request_restart() override;

 private:
  std::shared_ptr<updater::Updater> updater_;
};

}  // namespace tq::hud
