#pragma once
// The controller under test with real parts around it: the streaming session against the
// recognition peer, the history on SQLite in a temp HOME, the scripted microphone on virtual
// time, the simulated desktop; recorders stand in for the capsule views and the windows, and
// scripted sources for the focus, the context and the token refresh.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "base/shared.h"
#include "core/app_command.h"
#include "core/config.h"
#include "hud/hud_view.h"
#include "hud/live_ports.h"
#include "os/sim/audio_input.h"
#include "os/sim/world.h"
#include "peers/recognition_peer.h"
#include "session/history.h"
#include "session/session_harness.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "system/hotkey.h"

namespace tq::test {

// The capsule window and the panels in one recorder: the hint is a panel like the others here.
class RecordingSurface final : public hud::CapsuleWindow, public hud::PanelHost {
 public:
  bool has_native_window() const override { return native; }
  void disable_shadow() override { note("shadow off"); }
  void apply_panel_surgery() override { note("panel surgery"); }
  void watch_appearance(std::function<void()> on_change) override {
    appearance_changed = std::move(on_change);
  }
  void follow_system_appearance() override { note("follow appearance"); }
  float alpha() const override { return alpha_; }
  void set_alpha(float a) override {
    alpha_ = a;
    alphas.push_back(a);
  }
  void set_ignores_mouse(bool ignores) override {
    ignores_mouse = ignores;
    note(ignores ? "ignore mouse" : "accept mouse");
  }
  void show_bottom_center(double margin) override {
    note("show at " + std::to_string(static_cast<int>(margin)));
  }
  void order_out() override { note("order out"); }
  void reset_hover() override { ++hover_resets; }
  void request_redraw() override { ++redraws; }
  base::Result<hud::PanelId, std::string> open_hint(const std::string& text,
                                                    config::AppearanceMode appearance,
                                                    hud::PanelSize size) override;
  bool place_hint(hud::PanelId hint) override {
    return place_anchored(hint, hud::Anchor::Capsule, hud::Placement::Pill);
  }
  void close_hint(hud::PanelId hint) override { close_panel(hint); }
  base::Result<hud::PanelId, std::string> open_toast(const std::string& message,
                                                     std::optional<hud::ToastAction> action,
                                                     std::optional<CommandSender> sender,
                                                     hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_card(const feedback::CardSpec& spec,
                                                    std::optional<CommandSender> sender,
                                                    hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_update_prompt(const std::string& message,
                                                             std::optional<CommandSender> sender,
                                                             hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_terms_toast(const std::string& text,
                                                           bool terms_left_out,
                                                           std::uint64_t left_out_count,
                                                           hud::PanelSize size) override;
  bool place_anchored(hud::PanelId panel, hud::Anchor anchor, hud::Placement placement) override;
  void close_panel(hud::PanelId panel) override;

  // One opened panel, as long as it is open.
  struct Panel {
    std::string kind;  // "hint", "toast", "card", "prompt", "terms"
    std::string text;  // the hint's or toast's text, the card's title, the prompt's message
    hud::PanelSize size;
    std::optional<feedback::CardSpec> card;
    std::optional<hud::Anchor> anchor;
    std::optional<hud::Placement> placement;
    // The terms toast's count of terms left out of its text.
    std::uint64_t left_out = 0;
    // A card's: whether Escape was the program's hot key as its window was made.
    bool escape_live = false;
  };
  // The open panels of a kind, oldest first.
  std::vector<Panel> open(const std::string& kind) const;
  // Every panel ever opened, in order.
  std::vector<Panel> opened;

  void note(std::string call) { calls.push_back(std::move(call)); }
  int count(const std::string& call) const;

  bool native = true;
  bool panels_fail = false;
  bool placement_fails = false;
  float alpha_ = 1.0f;
  bool ignores_mouse = false;
  std::vector<float> alphas;
  std::vector<std::string> calls;
  std::function<void()> appearance_changed;
  int hover_resets = 0;
  int redraws = 0;

 private:
  base::Result<hud::PanelId, std::string> add(Panel panel);
  std::map<std::uint64_t, std::size_t> open_;  // panel id → index in `opened`
  std::uint64_t next_panel_ = 0;
};

// The application's windows as the controller sees them: a window is open from its opening
// until the test closes it (its view goes with it), and the newest opened or activated window
// is the key window. The views record what the controller asks of them.
class RecordingWindows final : public hud::WindowSystem {
 public:
  base::Result<hud::OpenedWindow, std::string> open(const hud::WindowOptions& options) override;
  bool is_open(hud::WindowHandle handle) const override;
  bool activate(hud::WindowHandle handle) override;
  bool is_key(hud::WindowHandle handle) const override;

  // The user closes the open window of `kind`.
  void close(hud::WindowKind kind);
  // Another application's window becomes key.
  void deactivate() { key_.reset(); }
  std::size_t open_count() const;

  // When set, every open fails with this text.
  std::optional<std::string> open_error;
  // The options of every window opened, in order.
  std::vector<hud::WindowOptions> options;
  // "main", "settings", "onboarding", "login" for each window opened; "history page" and
  // "about tab" for what their views were asked.
  std::vector<std::string> opened;
  // The kind names of the windows brought forward.
  std::vector<std::string> activated;
  // The step the onboarding view shows (the practice step is 6).
  int onboarding_step = 0;
  std::vector<std::string> practice_texts;
  int history_refreshes = 0;

 private:
  struct Window {
    hud::WindowKind kind;
    std::shared_ptr<void> view;
  };
  std::map<std::uint64_t, Window> open_;
  std::optional<std::uint64_t> key_;
  std::uint64_t next_ = 0;
};

// The paste and the pasteboard as the controller sees them: each paste waits until the test
// finishes it (or finishes at once with `outcome` when set).
class RecordingInsertion final : public hud::Insertion {
 public:
  void paste(std::string text, std::uint64_t revision,
             std::function<void(hud::PasteOutcome)> done) override;
  bool copy_to_clipboard(const std::string& text) override {
    copies.push_back(text);
    return true;
  }
  // Finishes the oldest waiting paste.
  void finish(hud::PasteOutcome outcome);

  struct Paste {
    std::string text;
    std::uint64_t revision = 0;
  };
  std::vector<Paste> pastes;
  std::vector<std::string> copies;
  std::optional<hud::PasteOutcome> outcome;

 private:
  std::vector<std::function<void(hud::PasteOutcome)>> waiting_;
};

class ScriptedFocus final : public hud::FocusSource {
 public:
  hud::FocusSnapshot focus_snapshot() override {
    ++reads;
    if (on_read) on_read();
    return snapshot;
  }
  hud::FocusSnapshot snapshot;
  int reads = 0;
  // Runs at each read, as the screen is looked at.
  std::function<void()> on_read;
};

// The first phase names the application "Notes", the second adds its window title.
class ScriptedContext final : public hud::ContextSource {
 public:
  hud::FirstPhaseCapture capture_first(const std::vector<std::string>& dictionary_terms,
                                       base::WallTime now) override;
  context_capture::DictationContext capture_follow_up(
      const hud::FirstPhaseCapture& first, const std::vector<std::string>& dictionary_terms,
      base::WallTime now) override;
  void log_capture(std::string_view stage,
                   const context_capture::DictationContext& context) override;
  void log_recognizer_inputs(std::string_view stage,
                             const context_capture::DictationContext& context,
                             const std::vector<std::string>& terms,
                             const std::vector<net::RecentContextItem>& recent) override;
  std::vector<std::string> rank_terms(const std::vector<std::string>& glossary) override;

  std::vector<std::string> stages() const;

  // The application the first phase finds in front, and whether the blacklist blocks it.
  std::string app_identifier;
  bool blocked = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> stages_;
};

class ListDictionary final : public hud::Dictionary {
 public:
  std::vector<std::string> terms() const override { return list; }
  void add_auto_terms(const std::vector<std::string>& terms) override {
    list.insert(list.begin(), terms.begin(), terms.end());
  }
  void replace_all(std::vector<dictionary::DictTerm> entries) override {
    list.clear();
    for (const auto& e : entries) list.push_back(e.term);
  }
  std::vector<std::string> list = {"Quorl", "Talvo"};
};

class RecordingTap final : public hud::KeyTap {
 public:
  void set_watch_typing(bool on) override { watch_typing = on; }
  platform::TapStatus status() const override { return status_value; }
  bool watch_typing = true;
  platform::TapStatus status_value = platform::TapStatus::Installed;
};

// The keychain refresh answers what the test scripts; sign-out is the real one.
class ScriptedAccount final : public hud::AccountService {
 public:
  ScriptedAccount(base::Shared<auth::AuthState> auth, base::Shared<config::Config> config)
      : auth_(std::move(auth)), config_(std::move(config)) {}
  auth::RefreshOutcome refresh(const std::string& api_origin) override;
  void apply_sign_out() override;

  auth::RefreshOutcome outcome = auth::FreshToken{"fresh-token", 3600};
  int refreshes = 0;
  int sign_outs = 0;

 private:
  base::Shared<auth::AuthState> auth_;
  base::Shared<config::Config> config_;
};

class RecordingUpdater final : public hud::UpdaterPort {
 public:
  hud::UpdateSnapshot snapshot() const override { return update; }
  hud::UpdateSnapshot update;
  void observe(std::function<void()> on_change) override { observer = std::move(on_change); }
  std::optional<std::string> take_activation_notice() override {
    ++notices_taken;
    return std::exchange(notice, std::nullopt);
  }
  std::optional<std::string> notice;
  void request_check() override { calls.push_back("check"); }
  void defer_prompt() override { calls.push_back("defer"); }
  void request_restart() override { calls.push_back("restart"); }

  std::function<void()> observer;
  int notices_taken = 0;
  std::vector<std::string> calls;
};

// The real microphone and session, keeping a clone of each session's event sender so that a
// test can put in an event the client itself raises.
class CapturingSessions final : public hud::SessionService {
 public:
  explicit CapturingSessions(std::shared_ptr<hud::SessionService> real) : real_(std::move(real)) {}
  base::Result<std::unique_ptr<hud::Recording>, std::string> start_recorder(
      base::Sender<net::AudioChunk> chunks, base::Sender<audio::LevelSample> levels,
      std::uint64_t take_id, std::shared_ptr<net::RecordingSink> capture) override {
    return real_->start_recorder(std::move(chunks), std::move(levels), take_id, std::move(capture));
  }
  net::Session connect(std::string url, net::StartMsg start, net::AudioPrefix prefix,
                       base::Receiver<net::AudioChunk> chunks,
                       base::Sender<net::SessionEvent> events) override {
    events_ = events;
    ++connects;
    return real_->connect(std::move(url), std::move(start), std::move(prefix), std::move(chunks),
                          std::move(events));
  }
  void replay(std::string url, net::StartMsg start, std::vector<std::uint8_t> recording,
              base::Sender<net::SessionEvent> events) override {
    ++replays;
    real_->replay(std::move(url), std::move(start), std::move(recording), std::move(events));
  }
  // Sends on the newest live session's channel.
  bool inject(net::SessionEvent event) { return events_.send(std::move(event)); }
  // Live sessions and replays started, each a connection to the peer.
  int connects = 0;
  int replays = 0;

 private:
  std::shared_ptr<hud::SessionService> real_;
  base::Sender<net::SessionEvent> events_;
};

// A part the controller is given: the test's double, which the test scripts and reads through
// `->`, and what the controller is given in its place, the double itself unless the test puts a
// real part in. One member, so that the two are always set together.
template <class Double, class Port>
class Seam {
 public:
  explicit Seam(std::shared_ptr<Double> fake) : fake_(fake), given_(std::move(fake)) {}
  Double* operator->() const { return fake_.get(); }
  Double& operator*() const { return *fake_; }
  const std::shared_ptr<Double>& fake() const { return fake_; }
  // What the controller is given.
  const std::shared_ptr<Port>& given() const { return given_; }
  // The controller is given `real` instead of the double.
  void give(std::shared_ptr<Port> real) { given_ = std::move(real); }
  // A fresh double, which the controller is given from now on.
  void renew(std::shared_ptr<Double> fake) {
    fake_ = fake;
    given_ = std::move(fake);
  }

 private:
  std::shared_ptr<Double> fake_;
  std::shared_ptr<Port> given_;
};

// 16 kHz mono samples: a loud tone, or silence.
os::sim::AudioScript loud_audio(std::chrono::milliseconds length);
os::sim::AudioScript silent_audio(std::chrono::milliseconds length);

// Drops the clipboard restore an earlier test's paste left waiting: the fixture's world is fresh,
// but the paste's pending restore is the program's own.
void forget_pending_restore();
// The audio bytes a streaming connection has carried so far.
std::size_t binary_bytes(const peers::StreamConnection& c);

// The recording an earlier take left beside its row: none, a stored one, or a path to nothing.
enum class RowAudio { None, Stored, Missing };

class HudTest : public ::testing::Test {
 protected:
  explicit HudTest(os::sim::AudioScript audio = loud_audio(std::chrono::seconds(60)));
  ~HudTest() override;

  // Builds the controller; tests adjust the settings, the account and the fakes first. The
  // server calls of its start-up jobs (the account sync and the blacklist refresh) are then
  // finished, unless `settle_startup_jobs` is off.
  void create_view();

  void send(AppCommand command);
  void run() { exec.manual().run_until_idle(); }
  void advance(base::Duration d) { exec.manual().advance(d); }
  // Runs the executor until `done` holds, waiting in real time (bounded) for the session's and
  // the peer's threads. The bound only ends a wait for what does not come: on a loaded machine
  // a take's connection alone can take seconds.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = test::patient(std::chrono::seconds(20)));

  // Replaces the access token; it expires `expires_in` seconds from now.
  void set_token(const std::string& token, std::uint64_t expires_in);
  // Waits (bounded) until every connection the controller opened so far has reached the peer, so
  // that the next one the peer records is the next one the controller opens.
  void settle_connections();
  // Toggle, and wait until the start message of the take's own, new connection reached the peer.
  void start_recording();
  // Starts a take, speaks for a second, stops, and lets the tail run into processing.
  void speak_and_stop();
  std::vector<peers::StreamConnection> connections() const { return peer->connections(); }
  // Text frames of the first connection after the start message.
  std::vector<std::string> control_texts(std::size_t connection = 0) const;
  bool wait_for_text(const std::string& text, std::size_t connection = 0);
  // The session streams on its own thread: waits until the peer holds `count` audio frames of
  // the newest connection (each was in the take's recording before it was sent).
  bool wait_for_frames(std::size_t count);

  const hud::HudState& state() const { return view->state(); }
  std::vector<history::HistoryEntry> rows();
  std::optional<history::HistoryEntry> row(std::int64_t id);
  // A row of the history as an earlier take left it, whose status is "error".
  std::int64_t stored_row(history::EntryKind kind, RowAudio audio,
                          std::optional<std::string> original = std::nullopt,
                          std::optional<std::string> target = std::nullopt);
  int launched_containing(const std::string& needle) const;
  std::vector<bool> mute_calls() const;
  std::vector<CapturedEvent> logged(const std::string& message) const;
  hud::PhaseKey capsule_key() const;
  static net::Timing shortened_timing();
  net::Options session_options() const;
  // Opens or brings forward the onboarding window through the controller, or closes it.
  void show_onboarding(bool shown);

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world;
  Waker waker;
  WakingExecutor exec{waker};
  ManualBackground background;
  TempHome home;
  EnvGuard env;
  LogCapture logs;
  std::unique_ptr<peers::RecognitionPeer> peer;
  std::shared_ptr<os::sim::ScriptedAudioInput> mic;

  base::Shared<config::Config> config;
  base::Shared<auth::AuthState> auth;
  std::optional<base::Shared<history::HistoryStore>> history;

  std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
  // The windows, the insertion, the account and the dictionary: the doubles unless a test gives
  // the controller real ones.
  Seam<RecordingWindows, hud::WindowSystem> windows{std::make_shared<RecordingWindows>()};
  Seam<RecordingInsertion, hud::Insertion> pastes{std::make_shared<RecordingInsertion>()};
  Seam<ScriptedAccount, hud::AccountService> account;
  Seam<ListDictionary, hud::Dictionary> dictionary{std::make_shared<ListDictionary>()};
  std::shared_ptr<ScriptedFocus> focus = std::make_shared<ScriptedFocus>();
  std::shared_ptr<ScriptedContext> context = std::make_shared<ScriptedContext>();
  std::shared_ptr<RecordingTap> tap = std::make_shared<RecordingTap>();
  std::shared_ptr<CapturingSessions> sessions;
  // The process services the controller uses: the real ones unless a test puts in others.
  std::shared_ptr<hud::SystemServices> system = std::make_shared<hud::PlatformServices>();
  std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
  std::optional<hotkey::Hotkeys> hotkeys;
  bool with_hotkeys = true;
  bool settle_startup_jobs = true;
  // The session's durations; a test may change them before create_view().
  net::Timing timing = shortened_timing();

  CommandSender commands;
  std::shared_ptr<hud::HudView> view;
};

}  // namespace tq::test
