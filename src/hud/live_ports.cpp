/*
 * Carries the controller's port calls to the platform, insertion, session, account, updater and
 * context modules, and turns their answers into the controller's own types. Many methods only
 * forward; the others translate outcomes, copy snapshots field by field or add the options and
 * shared state given at construction. Context capture is the one pair with an order: the result of
 * capture_first holds the context and inputs that capture_follow_up starts from.
 */
#include "hud/live_ports.h"

#include <memory>
#include <utility>

#include "account/login.h"
#include "context/ax_reader.h"
#include "context/capture_blacklist.h"
#include "context/context_capture.h"
#include "context/screen_terms.h"
#include "system/cue_sound.h"
#include "system/focus.h"
#include "system/insertion.h"
#include "system/platform.h"

namespace tq::hud {
namespace {

// Holds the recorder by value behind the Recording interface, so the recorder lives as long as the
// handle given to the controller and is destroyed with it.
class RecorderRecording final : public Recording {
 public:
  explicit RecorderRecording(audio::Recorder recorder) : recorder_(std::move(recorder)) {}

 private:
  audio::Recorder recorder_;
};

}  // namespace

MicrophoneStatus PlatformServices::microphone_status() { return platform::microphone_status(); }

void PlatformServices::request_microphone_permission(AppCommand command, CommandSender commands) {
  platform::request_microphone_permission(command, std::move(commands));
}

bool PlatformServices::accessibility_trusted() { return insertion::accessibility_trusted(); }

namespace {

// Adapts the controller's callback to the insertion module's outcome type. The outcomes are
// matched by name, so the two enumerations need not number their values alike.
insertion::PasteDone outcome_to(std::function<void(PasteOutcome)> done) {
  return [done = std::move(done)](insertion::PasteOutcome outcome) {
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
    // Reached only by a value outside the three named ones; reporting a failure means the caller
    // still gets an answer.
    done(PasteOutcome::Failed);
  };
}

}  // namespace

void LiveInsertion::paste(std::string text, std::uint64_t revision,
                          std::function<void(PasteOutcome)> done) {
  insertion::insert_via_paste_guarded(main_, std::move(text), auth_, revision,
                                      outcome_to(std::move(done)));
}

// Copies the module's verdict into the controller's type and judges nothing itself.
RangeVerdict LiveInsertion::check_recorded_range(int pid, std::int64_t location,
                                                 std::int64_t length, const std::string& expected) {
  insertion::RangeVerdict v = insertion::check_recorded_text_range(pid, location, length, expected);
  RangeVerdict out;
  out.ready = v.ready;
  out.reason = v.reason;
  out.pid = v.pid;
  out.role = v.role;
  // A missing selection stays missing instead of becoming an empty range at zero; a selection at
  // location 12 with length 5 becomes the pair 12, 5.
  if (v.selected_range) {
    out.selected_range =
        std::pair<std::int64_t, std::int64_t>{v.selected_range->location, v.selected_range->length};
  }
  out.cursor_at_end = v.cursor_at_end;
  out.range_text_matches = v.range_text_matches;
  return out;
}

void LiveInsertion::replace_range(std::string text, int pid, std::int64_t location,
                                  std::int64_t length, std::uint64_t revision,
                                  std::function<void(PasteOutcome)> done) {
  insertion::replace_range_via_paste_guarded(main_, std::move(text), pid, location, length, auth_,
                                             revision, outcome_to(std::move(done)));
}

void LiveInsertion::replace_by_keyboard(std::string text, std::uint64_t count, bool use_delete,
                                        std::uint64_t revision,
                                        std::function<void(PasteOutcome)> done) {
  insertion::replace_last_via_keyboard_guarded(main_, std::move(text), count, use_delete, auth_,
                                               revision, outcome_to(std::move(done)));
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

void PlatformServices::set_dock_visible(bool visible) { platform::set_dock_visible(visible); }

void PlatformServices::activate_app() { platform::activate_app(); }

bool PlatformServices::is_dev_build() { return platform::is_dev_build(); }

void LiveDictionary::add_auto_terms(const std::vector<std::string>& terms) {
  store_.borrow_mut()->add_auto_terms(terms);
}

// Replaces the whole list, so an entry absent from the argument is gone from the store. The
// assignment must come before save, which takes no arguments and can work only from what the store
// holds.
void LiveDictionary::replace_all(std::vector<dictionary::DictTerm> entries) {
  auto store = store_.borrow_mut();
  store->entries = std::move(entries);
  store->save();
}

LiveSessionService::LiveSessionService(net::Options options,
                                       audio::Recorder::Options recorder_options)
    : options_(std::move(options)), recorder_options_(std::move(recorder_options)) {}

base::Result<std::unique_ptr<Recording>, std::string> LiveSessionService::start_recorder(
    base::Sender<net::AudioChunk> chunks, base::Sender<audio::LevelSample> levels,
    std::uint64_t take_id, std::shared_ptr<net::RecordingSink> capture) {
  // A copy is made for each take because the capture sink belongs to that take; the stored options
  // stay unchanged for the next one.
  audio::Recorder::Options options = recorder_options_;
  options.capture = std::move(capture);
  auto started =
      audio::Recorder::start(std::move(chunks), std::move(levels), take_id, std::move(options));
  // A failed start gives the caller the recorder's error text and no Recording.
  if (!started) return base::err(started.error());
  return std::unique_ptr<Recording>(
      std::make_unique<RecorderRecording>(std::move(started.value())));
}

net::Session LiveSessionService::connect(std::string url, net::StartMsg start,
                                         net::AudioPrefix prefix,
                                         base::Receiver<net::AudioChunk> chunks,
                                         base::Sender<net::SessionEvent> events) {
  // The take's recording comes from the recorder, which keeps what the connection never sent.
  return net::connect_with_audio_prefix(std::move(url), std::move(start), std::move(prefix),
                                        std::move(chunks), std::move(events), nullptr, options_);
}

// Nothing is returned, so the caller learns how the replay goes only through the events sender.
void LiveSessionService::replay(std::string url, net::StartMsg start,
                                std::vector<std::uint8_t> recording,
                                base::Sender<net::SessionEvent> events) {
  net::replay(std::move(url), std::move(start), std::move(recording), std::move(events), options_);
}

void TapHandlePort::set_watch_typing(bool on) { handle_->set_watch_typing(on); }

platform::TapStatus TapHandlePort::status() const { return handle_->status(); }

auth::RefreshOutcome KeychainAccount::refresh(const std::string& api_origin) {
  return auth::refresh_with_keychain(api_origin);
}

void KeychainAccount::apply_sign_out() {
  login::apply_sign_out(auth_, config_, refresh_all_windows_);
}

// Gathers the updater's phase, prepared version and deferral into one value, which stays as it was
// when the updater moves on.
UpdateSnapshot UpdaterHandle::snapshot() const {
  const updater::UpdatePhase& phase = updater_->phase();
  UpdateSnapshot out;
  out.phase = phase.tag;
  // The phase's text is passed on as an error in this phase alone; in the others the snapshot's
  // error keeps its default.
  if (phase.tag == updater::PhaseTag::FailedWithPrepared) out.error = phase.text;
  out.prepared_version = updater_->prepared_version();
  out.deferred_until = updater_->deferred_until();
  return out;
}

void UpdaterHandle::observe(std::function<void()> on_change) {
  // The listener is called without the updater, so it must ask for a snapshot to learn what
  // changed. What observe returns is a temporary that ends with this statement, so it is detached
  // to let the observation go on without it.
  updater_->observe([on_change = std::move(on_change)](updater::Updater&) { on_change(); })
      .detach();
}

std::optional<std::string> UpdaterHandle::take_activation_notice() {
  return updater_->take_activation_notice();
}

void UpdaterHandle::request_check() { updater_->request_check(); }

void UpdaterHandle::defer_prompt() { updater_->defer_prompt(); }

void UpdaterHandle::request_restart() { updater_->request_restart(); }

// Guards the conversion by number in focus_snapshot. It compares NotEditable alone, so a value
// added to or moved in one enumeration must get the same position in the other.
static_assert(static_cast<int>(insertion::FocusClass::NotEditable) ==
              static_cast<int>(FocusClass::NotEditable));

FocusSnapshot LiveFocus::focus_snapshot() {
  insertion::FocusSnapshot seen = insertion::focus_snapshot();
  FocusSnapshot out;
  // Converted by its number and not by name, which is right only while both enumerations list
  // their values in the same order.
  out.focus_class = static_cast<FocusClass>(static_cast<std::uint8_t>(seen.focus_class));
  out.pid = seen.pid;
  out.bundle_id = seen.bundle_id;
  out.role = seen.role;
  out.window = seen.window;
  if (seen.selected_range) {
    out.selected_range = std::make_pair(seen.selected_range->location, seen.selected_range->length);
  }
  return out;
}

// Reads the first phase, fills its terms, then stores the inputs in the result so that they
// outlive this call and reach the follow-up.
FirstPhaseCapture LiveContext::capture_first(const std::vector<std::string>& dictionary_terms,
                                             base::WallTime now) {
  auto inputs =
      std::make_shared<const context_capture::CaptureInputs>(context_capture::CaptureInputs{
          capture_blacklist::active(), context_capture::device_environment()});
  ax_reader::AxReader reader;
  FirstPhaseCapture capture;
  capture.context = context_capture::capture_phase_one(reader, *inputs, now);
  // Runs after phase one because it works on the context that phase produced. The order it returns
  // is kept as the take's glossary order.
  capture.glossary_order =
      context_capture::fill_terms(capture.context, "first", dictionary_terms, true);
  // The pointer is moved only now, since phase one dereferences it above and a moved-from
  // shared_ptr is null.
  capture.inputs = std::move(inputs);
  return capture;
}

// Builds a second context from the first, which stays untouched. The pointer cast below is not
// checked at run time, so first.inputs must be empty or hold the CaptureInputs that capture_first
// put there.
context_capture::DictationContext LiveContext::capture_follow_up(
    const FirstPhaseCapture& first, const std::vector<std::string>& dictionary_terms,
    base::WallTime now) {
  // The second phase reads none of the inputs, so a capture made without them still proceeds.
  auto inputs = std::static_pointer_cast<const context_capture::CaptureInputs>(first.inputs);
  // Stands in when the first capture carries no inputs, as one from EmptyContext does, so that a
  // null pointer is never dereferenced.
  const context_capture::CaptureInputs none;
  ax_reader::AxReader reader;
  context_capture::DictationContext second =
      context_capture::capture_phase_two(reader, inputs ? *inputs : none, first.context, now);
  // The returned order is dropped here, so the glossary order from the first capture stays in
  // force.
  context_capture::fill_terms(second, "follow_up", dictionary_terms, false);
  return second;
}

void LiveContext::log_capture(std::string_view stage,
                              const context_capture::DictationContext& context) {
  context_capture::log_capture(stage, context);
}

void LiveContext::log_recognizer_inputs(std::string_view stage,
                                        const context_capture::DictationContext& context,
                                        const std::vector<std::string>& terms,
                                        const std::vector<net::RecentContextItem>& recent) {
  // The logger takes plain strings, so only the text of each recent item is handed on, in the same
  // order.
  std::vector<std::string> texts;
  texts.reserve(recent.size());
  for (const net::RecentContextItem& item : recent) texts.push_back(item.text);
  context_capture::log_recognizer_inputs(stage, context, terms, texts);
}

std::vector<std::string> LiveContext::rank_terms(const std::vector<std::string>& glossary) {
  return screen_terms::match_glossary_terms(glossary, "", false);
}

}  // namespace tq::hud
