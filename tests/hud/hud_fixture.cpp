/*
 * Builds a HUD controller on recorders and scripted parts, drives it with commands, and reads back
 * what it did. The constructor prepares the environment, a signed-in account, the history, the
 * peer and the microphone; create_view() then wires them into the controller and has to run before
 * a command is sent. Commands and virtual time go through the manual executor, while sessions and
 * the peer work on threads of their own; wait_until() joins the two by running the executor
 * whenever the shared waker reports news. The doubles keep what they were asked in vectors and
 * counters that tests compare afterwards.
 */
#include "hud/hud_fixture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "account/login.h"
#include "os/sim/hotkeys.h"
#include "os/sim/processes.h"
#include "os/sim/world.h"
#include "session/audio_store.h"
#include "system/insertion.h"

namespace tq::test {

using namespace std::chrono_literals;

// Matches whole entries, not parts: "open toast 2" is counted only under exactly that text, id
// included.
int RecordingSurface::count(const std::string& call) const {
  int n = 0;
  for (const auto& c : calls) n += c == call;
  return n;
}

// A refused panel uses up no id and leaves no note or record. Otherwise ids run from 1, and the id
// maps to the panel's index in `opened`, which stays right because closing a panel removes nothing
// from that vector: the first panel gets id 1 and index 0.
base::Result<hud::PanelId, std::string> RecordingSurface::add(Panel panel) {
  if (panels_fail) return base::err(std::string("window creation refused"));
  const std::uint64_t id = ++next_panel_;
  note("open " + panel.kind + " " + std::to_string(id));
  opened.push_back(std::move(panel));
  open_[id] = opened.size() - 1;
  return hud::PanelId{id};
}

base::Result<hud::PanelId, std::string> RecordingSurface::open_hint(const std::string& text,
                                                                    config::AppearanceMode,
                                                                    hud::PanelSize size) {
  return add({"hint", text, size, std::nullopt, std::nullopt, std::nullopt});
}

base::Result<hud::PanelId, std::string> RecordingSurface::open_toast(
    const std::string& message, std::optional<hud::ToastAction>, std::optional<CommandSender>,
    hud::PanelSize size) {
  return add({"toast", message, size, std::nullopt, std::nullopt, std::nullopt});
}

base::Result<hud::PanelId, std::string> RecordingSurface::open_card(const feedback::CardSpec& spec,
                                                                    std::optional<CommandSender>,
                                                                    hud::PanelSize size) {
  Panel panel{"card", spec.title, size, spec, std::nullopt, std::nullopt};
  // The hot keys are read now and kept as a flag, since the registered set may differ by the time
  // a test looks at the card.
  const auto& keys = os::sim::hotkeys().registered();
  panel.escape_live = std::find(keys.begin(), keys.end(), hotkey::kCancelHotKey) != keys.end();
  return add(std::move(panel));
}

base::Result<hud::PanelId, std::string> RecordingSurface::open_update_prompt(
    const std::string& message, std::optional<CommandSender>, hud::PanelSize size) {
  return add({"prompt", message, size, std::nullopt, std::nullopt, std::nullopt});
}

base::Result<hud::PanelId, std::string> RecordingSurface::open_terms_toast(
    const std::string& text, bool, std::uint64_t left_out_count, hud::PanelSize size) {
  Panel panel{"terms", text, size, std::nullopt, std::nullopt, std::nullopt};
  panel.left_out = left_out_count;
  return add(std::move(panel));
}

// On either failure the record's anchor and placement stay as they were, so a panel that was never
// placed still shows them empty. Hints come through here too, by way of place_hint().
bool RecordingSurface::place_anchored(hud::PanelId panel, hud::Anchor anchor,
                                      hud::Placement placement) {
  auto it = open_.find(panel.value);
  if (it == open_.end() || placement_fails) return false;
  opened[it->second].anchor = anchor;
  opened[it->second].placement = placement;
  return true;
}

// The call is noted even when the id is not open. The record in `opened` outlives the closing;
// only the id's entry goes.
void RecordingSurface::close_panel(hud::PanelId panel) {
  note("close panel " + std::to_string(panel.value));
  open_.erase(panel.value);
}

// Walking the map by ascending id gives the order of opening. The panels are copies, so a
// placement made later does not show in them.
std::vector<RecordingSurface::Panel> RecordingSurface::open(const std::string& kind) const {
  std::vector<Panel> out;
  for (const auto& [id, index] : open_) {
    if (opened[index].kind == kind) out.push_back(opened[index]);
  }
  return out;
}

namespace {

const char* kind_name(hud::WindowKind kind) {
  switch (kind) {
    case hud::WindowKind::Main:
      return "main";
    case hud::WindowKind::Settings:
      return "settings";
    case hud::WindowKind::Onboarding:
      return "onboarding";
    case hud::WindowKind::Login:
      return "login";
  }
  return "?";
}

// The views hold a plain reference to the recorder, so it has to outlive each view it hands out.
class RecordedMainView final : public hud::MainWindowPort {
 public:
  explicit RecordedMainView(RecordingWindows& windows) : windows_(windows) {}
  void show_history() override { windows_.opened.push_back("history page"); }
  void refresh_history() override { ++windows_.history_refreshes; }

 private:
  RecordingWindows& windows_;
};

class RecordedSettingsView final : public hud::SettingsPort {
 public:
  explicit RecordedSettingsView(RecordingWindows& windows) : windows_(windows) {}
  void show_about_tab() override { windows_.opened.push_back("about tab"); }

 private:
  RecordingWindows& windows_;
};

class RecordedOnboardingView final : public hud::OnboardingPort {
 public:
  explicit RecordedOnboardingView(RecordingWindows& windows) : windows_(windows) {}
  bool on_practice_step() const override { return windows_.onboarding_step == 6; }
  void set_practice_text(const std::string& text) override {
    windows_.practice_texts.push_back(text);
  }

 private:
  RecordingWindows& windows_;
};

}  // namespace

// A set open_error returns before a handle is used or anything is recorded. Each kind fills only
// its own port in the result; a login window has none, so its view stays null.
base::Result<hud::OpenedWindow, std::string> RecordingWindows::open(const hud::WindowOptions& o) {
  if (open_error) return base::err(*open_error);
  hud::OpenedWindow out;
  out.handle = hud::WindowHandle{++next_};
  // Ports of different types are held through one void pointer; the shared_ptr still destroys the
  // view as the type it was made with.
  std::shared_ptr<void> view;
  switch (o.kind) {
    case hud::WindowKind::Main: {
      auto v = std::make_shared<RecordedMainView>(*this);
      out.main = v;
      view = v;
      break;
    }
    case hud::WindowKind::Settings: {
      auto v = std::make_shared<RecordedSettingsView>(*this);
      out.settings = v;
      view = v;
      break;
    }
    case hud::WindowKind::Onboarding: {
      auto v = std::make_shared<RecordedOnboardingView>(*this);
      out.onboarding = v;
      view = v;
      break;
    }
    case hud::WindowKind::Login:
      break;
  }
  open_[out.handle.id] = Window{o.kind, std::move(view)};
  key_ = out.handle.id;
  options.push_back(o);
  opened.push_back(kind_name(o.kind));
  return out;
}

bool RecordingWindows::is_open(hud::WindowHandle handle) const {
  return open_.count(handle.id) > 0;
}

// A closed window cannot be brought forward, and the key window then stays what it was.
bool RecordingWindows::activate(hud::WindowHandle handle) {
  auto it = open_.find(handle.id);
  if (it == open_.end()) return false;
  key_ = handle.id;
  activated.push_back(kind_name(it->second.kind));
  return true;
}

// Closing a window leaves its id in key_, so the id alone is not enough. Ids only count up, so a
// later window cannot be mistaken for a closed one.
bool RecordingWindows::is_key(hud::WindowHandle handle) const {
  return key_ == handle.id && is_open(handle);
}

void RecordingWindows::close(hud::WindowKind kind) {
  for (auto it = open_.begin(); it != open_.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase() returns.
    it = it->second.kind == kind ? open_.erase(it) : std::next(it);
  }
}

std::size_t RecordingWindows::open_count() const { return open_.size(); }

// The paste is recorded before `done` can run, so a callback already finds it in `pastes`. With an
// outcome set, `done` runs inside this call, before the controller's own call to paste() has
// returned.
void RecordingInsertion::paste(std::string text, std::uint64_t revision,
                               std::function<void(hud::PasteOutcome)> done) {
  pastes.push_back({std::move(text), revision});
  if (outcome) {
    done(*outcome);
  } else {
    waiting_.push_back(std::move(done));
  }
}

void RecordingInsertion::finish(hud::PasteOutcome o) {
  ASSERT_FALSE(waiting_.empty()) << "no paste is waiting";
  // The callback leaves the queue before it runs: it may start another paste, which appends to the
  // same vector and could move its elements.
  auto done = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  done(o);
}

// The glossary is the dictionary reversed: "Quorl", "Talvo" comes out as "Talvo", "Quorl", so a
// test can tell this order from the dictionary's own.
hud::FirstPhaseCapture ScriptedContext::capture_first(
    const std::vector<std::string>& dictionary_terms, base::WallTime) {
  hud::FirstPhaseCapture capture;
  capture.context.active_application.app_name = "Notes";
  capture.context.active_application.app_identifier = app_identifier;
  capture.context.context_metadata.is_text_capture_blocked_by_blacklist = blocked;
  // Terms seen on screen come first: here the last dictionary term is the one on screen.
  capture.glossary_order.assign(dictionary_terms.rbegin(), dictionary_terms.rend());
  return capture;
}

// Starts from a copy of the first phase, so the application and the blacklist flag carry over and
// only the window title is new.
context_capture::DictationContext ScriptedContext::capture_follow_up(
    const hud::FirstPhaseCapture& first, const std::vector<std::string>&, base::WallTime) {
  context_capture::DictationContext second = first.context;
  second.active_application.window_title = "Shopping list";
  return second;
}

void ScriptedContext::log_capture(std::string_view stage,
                                  const context_capture::DictationContext&) {
  // The lock lets stages be logged on one thread while a test reads them on another; stages()
  // returns a copy for the same reason.
  std::lock_guard lock(mutex_);
  stages_.push_back("capture " + std::string(stage));
}

void ScriptedContext::log_recognizer_inputs(std::string_view stage,
                                            const context_capture::DictationContext&,
                                            const std::vector<std::string>&,
                                            const std::vector<net::RecentContextItem>&) {
  std::lock_guard lock(mutex_);
  stages_.push_back("inputs " + std::string(stage));
}

// Keeps the given order, so the one chosen in capture_first() is not disturbed here.
std::vector<std::string> ScriptedContext::rank_terms(const std::vector<std::string>& glossary) {
  return glossary;
}

std::vector<std::string> ScriptedContext::stages() const {
  std::lock_guard lock(mutex_);
  return stages_;
}

auth::RefreshOutcome ScriptedAccount::refresh(const std::string&) {
  ++refreshes;
  return outcome;
}

void ScriptedAccount::apply_sign_out() {
  ++sign_outs;
  login::apply_sign_out(auth_, config_, {});
}

os::sim::AudioScript loud_audio(std::chrono::milliseconds length) {
  os::sim::AudioScript script;
  // 16 samples make a millisecond at 16 kHz: 1000 ms gives 16000 samples. The tone is a 440 Hz
  // sine peaking at 16000, about half of the 16-bit range.
  auto n = static_cast<std::size_t>(length.count() * 16);
  script.i16.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    script.i16[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * i / 16000.0));
  }
  return script;
}

os::sim::AudioScript silent_audio(std::chrono::milliseconds length) {
  os::sim::AudioScript script;
  script.i16.assign(static_cast<std::size_t>(length.count() * 16), 0);
  return script;
}

void forget_pending_restore() { *insertion::pending_restore_slot() = std::nullopt; }

std::size_t binary_bytes(const peers::StreamConnection& c) {
  std::size_t n = 0;
  for (auto size : c.binary_sizes()) n += size;
  return n;
}

namespace {
// The config and the auth state are each built from a call of this, so both start with the same
// account email, which is also the one the constructor signs in with.
config::Config test_config() {
  config::Config c = config::Config::defaults();
  c.account_email = "user@example.com";
  return c;
}
}  // namespace

// The auth clock captures `this` and reads `exec`, which is declared, and so built, before `auth`.
// The account comes after both because it is handed them.
HudTest::HudTest(os::sim::AudioScript audio)
    : config(base::Shared<config::Config>::make(test_config())),
      auth(base::Shared<auth::AuthState>::make(
          auth::AuthState::from_config(test_config(), [this] { return exec.now(); }))),
      account(std::make_shared<ScriptedAccount>(auth, config)) {
  // The directories are set before the history is opened below, so that the store lands in the
  // temporary home; `history` is an optional so that its opening can wait for this.
  env.set("HOME", home.home().string());
  env.set("TMPDIR", home.tmp().string());
  env.set("XDG_RUNTIME_DIR", home.runtime().string());
  os::sim::processes().set_host_tools(false);

  auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
  history.emplace(base::Shared<history::HistoryStore>::make(
      history::HistoryStore::open([this] { return exec.wall_now(); })));

  peer = std::make_unique<peers::RecognitionPeer>();
  // A change at the peer wakes wait_until(), which would otherwise sleep until its limit.
  peer->set_on_change([this] { waker.notify(); });
  env.set("TALVO_SERVER_URL", peer->url());
  env.set("TALVO_API_URL", peer->http_origin());
  mic = os::sim::ScriptedAudioInput::create(std::move(audio), &exec);
}

HudTest::~HudTest() {
  // The controller goes first: it was given a bare pointer to `hotkeys`, which is reset two lines
  // on. Dropping it also precedes the wait for the microphone's streams to close.
  view.reset();
  commands = CommandSender{};
  hotkeys.reset();
  if (mic) mic->wait_until_closed(mic->streams_opened());
  // Sessions still streaming are ended by the peer, which goes after them.
  for (std::size_t i = 0; i < peer->connections().size(); ++i) {
    if (!peer->connections()[i].ended) peer->act(i, {peers::Action::drop()});
  }
  // The drops take effect on the peer's side, so their end is awaited, for 3 seconds at most. A
  // timeout is passed over, and teardown goes on.
  wait_until(
      [&] {
        for (const auto& c : peer->connections()) {
          if (!c.ended) return false;
        }
        return true;
      },
      3s);
  // The captured log is printed for failed tests only.
  if (HasFailure()) {
    for (const auto& e : logs.events())
      std::cerr << "log: " << e.target << " " << e.message << "\n";
  }
  peer.reset();
}

net::Timing HudTest::shortened_timing() {
  net::Timing t;
  t.connect_limit = 2s;
  t.final_limit = 1s;
  t.drain_limit = 500ms;
  t.close_grace = 300ms;
  return t;
}

net::Options HudTest::session_options() const {
  net::Options o;
  o.timing = timing;
  return o;
}

// The sender is shared by the test, the hot keys and the controller, while the receiver moves into
// the controller alone. The parts are read from their seams here, so a give() or renew() made
// later does not reach this controller. If the hot keys fail to start, the function returns with
// `view` still null.
void HudTest::create_view() {
  auto [tx, rx] = make_command_channel();
  commands = tx;
  if (with_hotkeys) {
    auto started = hotkey::start(tx);
    ASSERT_TRUE(started.ok());
    hotkeys.emplace(std::move(started.value()));
  }
  audio::Recorder::Options recorder_options;
  recorder_options.input = mic;
  recorder_options.clock = &exec;
  sessions = std::make_shared<CapturingSessions>(
      std::make_shared<hud::LiveSessionService>(session_options(), recorder_options));
  hud::HudServices services{
      exec,     background, windows.given(), system,          pastes.given(),
      sessions, focus,      context,         account.given(),
  };
  // The one recorder is passed twice, as the capsule window and as the panel host, so the calls of
  // both land in a single ordered list.
  view = hud::HudView::create(config, *history, dictionary.given(), auth,
                              hotkeys ? &*hotkeys : nullptr, tap, updater, tx, std::move(rx),
                              surface, surface, services);
  // The first run lets start-up work reach the background queue, run_all() finishes what is queued
  // there, and the second run lets the controller take in the results.
  run();
  if (settle_startup_jobs) {
    background.run_all();
    run();
  }
}

// The executor runs until idle before this returns, so a test can check the command's immediate
// effects on its next line.
void HudTest::send(AppCommand command) {
  ASSERT_TRUE(commands.send(command));
  run();
}

bool HudTest::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The limit is real time; the virtual clock does not move while waiting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The generation is read before the work and the check. A notification that arrives between
    // done() and the wait has then already moved past `seen`, and the wait ends at once instead of
    // missing it.
    const auto seen = waker.generation();
    run();
    if (done()) return true;
    if (!waker.wait_past(seen, deadline)) {
      // News may have come right at the deadline, so the condition gets one last run and check.
      run();
      return done();
    }
  }
}

void HudTest::set_token(const std::string& token, std::uint64_t expires_in) {
  // The revision is read in a statement of its own, so that this borrow has ended before the
  // mutable one below begins.
  std::uint64_t revision = auth.borrow()->revision();
  ASSERT_TRUE(auth.borrow_mut()->set_tokens_if_revision(revision, token, expires_in));
}

void HudTest::settle_connections() {
  if (!sessions) return;
  // The counters rise when the controller asks for a connection, which is before the peer sees it:
  // with 2 live sessions and 1 replay, the peer must hold 3. Before create_view() there is nothing
  // to wait for.
  const std::size_t opened = static_cast<std::size_t>(sessions->connects + sessions->replays);
  wait_until([&] { return connections().size() >= opened; });
}

void HudTest::start_recording() {
  // The newest connection is this take's only once every earlier one has reached the peer (a
  // take cancelled before it connected connects later), and only once this take's own has: until
  // then, acting on the newest connection or counting its frames finds an earlier take's.
  settle_connections();
  // With one connection already at the peer, the wait below needs a second one, and a text frame
  // on it.
  const std::size_t before = connections().size();
  send(AppCommand::ToggleDictation);
  ASSERT_EQ(state().busy, hud::BusyState::Recording);
  ASSERT_TRUE(wait_until([&] {
    auto c = connections();
    return c.size() > before && !c.back().texts().empty();
  }));
}

// Advancing moves virtual time only, while the frames travel on the session's thread, so they are
// awaited before the second toggle. The 270 ms then carry the take past its tail.
void HudTest::speak_and_stop() {
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
}

// The connection must already exist: at() throws for an index out of range. Before the start
// message has arrived the result is empty.
std::vector<std::string> HudTest::control_texts(std::size_t connection) const {
  auto texts = connections().at(connection).texts();
  if (!texts.empty()) texts.erase(texts.begin());
  return texts;
}

// Looks for a part of a frame, and the start message is searched too, unlike in control_texts(). A
// connection that does not exist yet counts as not found so far, not as an error.
bool HudTest::wait_for_text(const std::string& text, std::size_t connection) {
  return wait_until([&] {
    auto c = connections();
    if (c.size() <= connection) return false;
    for (const auto& t : c[connection].texts()) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool HudTest::wait_for_frames(std::size_t count) {
  return wait_until([&] {
    auto c = connections();
    return !c.empty() && c.back().binary_sizes().size() >= count;
  });
}

// Returns 100 rows at most.
std::vector<history::HistoryEntry> HudTest::rows() {
  return history->borrow_mut()->query_entries(history::EntryQuery::Newest, 100);
}

std::optional<history::HistoryEntry> HudTest::row(std::int64_t id) {
  return history->borrow_mut()->get(id);
}

std::int64_t HudTest::stored_row(history::EntryKind kind, RowAudio audio,
                                 std::optional<std::string> original,
                                 std::optional<std::string> target) {
  history::NewEntry e;
  e.kind = kind;
  e.status = history::EntryStatus::Error;
  e.original_text = std::move(original);
  e.target_lang = std::move(target);
  e.audio_ms = 1000;
  auto store = history->borrow_mut();
  const std::int64_t id = *store->insert(e);
  if (audio == RowAudio::Stored) {
    // 32000 bytes are 16000 samples of 16 bits, one second at 16 kHz, in keeping with the row's
    // audio_ms of 1000.
    std::vector<std::uint8_t> pcm(32000, 0);
    // Fills the second byte of each sample so that the recording is not silence: i = 2 sets pcm[3]
    // to 2, and at i = 256 the value wraps to 0.
    for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<std::uint8_t>(i);
    store->set_audio_path(id, *audio_store::write_wav(id, pcm));
  } else if (audio == RowAudio::Missing) {
    // The fixture creates no such file, so the row has a path but no recording behind it.
    store->set_audio_path(id, home.home() / "gone.wav");
  }
  return id;
}

// Counts launches, not arguments: a command with the needle in two of its arguments adds one.
int HudTest::launched_containing(const std::string& needle) const {
  int n = 0;
  for (const auto& argv : os::sim::processes().launched()) {
    for (const auto& arg : argv) {
      if (arg.find(needle) != std::string::npos) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// One entry for each osascript launch with exactly three arguments, in order: true when its script
// contains "muted true", false for whatever else it says, such as "muted false".
std::vector<bool> HudTest::mute_calls() const {
  std::vector<bool> out;
  for (const auto& argv : os::sim::processes().launched()) {
    if (argv.size() == 3 && argv[0] == "/usr/bin/osascript") {
      out.push_back(argv[2].find("muted true") != std::string::npos);
    }
  }
  return out;
}

// The message has to match in full, and the target is not looked at.
std::vector<CapturedEvent> HudTest::logged(const std::string& message) const {
  std::vector<CapturedEvent> out;
  for (const auto& e : logs.events()) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

void HudTest::show_onboarding(bool shown) {
  if (shown) {
    send(AppCommand::OpenOnboarding);
  } else {
    // Closing acts on the recorder directly, as a user would, without a command and without
    // running the executor; the controller can see it through is_open().
    windows->close(hud::WindowKind::Onboarding);
  }
}

hud::PhaseKey HudTest::capsule_key() const {
  auto key = hud::key_of(state().capsule_phase);
  // A phase without a key gives {99, 99}, so tests can compare the result without unwrapping it
  // first.
  return key.value_or(hud::PhaseKey{99, 99});
}

}  // namespace tq::test
