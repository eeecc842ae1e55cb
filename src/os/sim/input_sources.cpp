/*
 * Keeps a world's current input source and its last chosen ordinary layout, and answers the
 * program's queries and selections from them. A source is handed out as a copy of its data behind
 * an InputSource, and a selection casts back to read that copy. The user's and the program's
 * changes both move the ASCII-capable layout only when the new source is an ordinary layout; only
 * the program's are logged and can be made to fail. One mutex guards it all.
 */
#include "os/sim/input_sources.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

#include <mutex>

namespace tq::os::sim {

struct SimInputSource final : InputSourceImpl {
  InputSourceInfo info;
};

namespace {

// The simulated source behind `source`; none for no source or another desktop's.
const SimInputSource* sim_source(const InputSource& source) {
  return dynamic_cast<const SimInputSource*>(source.impl().get());
}

}  // namespace

struct InputSources::State {
  std::mutex mutex;
  InputSourceInfo current = abc_layout();
  InputSourceInfo ascii = abc_layout();
  std::vector<std::string> selections;
  bool fail_copy_current = false;
  // The status to give and how many selections to let through first.
  std::optional<std::pair<OsStatus, int>> select_failure;
};

namespace {

using InputSourcesState = InputSources::State;

InputSourcesState& input_sources_state() { return world().input_sources().state(); }

bool is_layout(const InputSourceInfo& source) {
  // A source without a type compares unequal and so is no layout.
  return source.type == std::string(kTisTypeKeyboardLayout);
}

InputSource make(const InputSourceInfo& info) {
  auto impl = std::make_shared<SimInputSource>();
  // A copy, so a source already handed out does not follow later changes of the current one.
  impl->info = info;
  return InputSource(std::move(impl));
}

}  // namespace

InputSourceInfo abc_layout() { return {"com.apple.keylayout.ABC"}; }

InputSourceInfo pinyin_input_method() {
  return {"com.apple.inputmethod.SCIM.ITABC", std::string(kTisTypeKeyboardInputMode)};
}

void InputSources::set_current(InputSourceInfo source) {
  InputSourcesState& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  // Going from ABC to Pinyin leaves ABC here as the ASCII-capable layout. Copied before `source`
  // is moved from below.
  if (is_layout(source)) s.ascii = source;
  s.current = std::move(source);
}

std::string InputSources::current_id() const {
  InputSourcesState& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  return s.current.id;
}

std::vector<std::string> InputSources::selections() const {
  InputSourcesState& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  return s.selections;
}

void InputSources::fail_copy_current(bool fail) {
  InputSourcesState& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  s.fail_copy_current = fail;
}

void InputSources::fail_next_select(OsStatus status, int skip) {
  InputSourcesState& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  // Replaces a failure still pending, with its count.
  s.select_failure = std::make_pair(status, skip);
}

InputSources::InputSources() : state_(std::make_unique<InputSourcesState>()) {}
InputSources::~InputSources() = default;

InputSources& input_sources() { return world().input_sources(); }

}  // namespace tq::os::sim

namespace tq::os {

using sim::input_sources_state;

std::optional<InputSource> sim::current_input_source() {
  auto& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  if (s.fail_copy_current) return std::nullopt;
  return sim::make(s.current);
}

std::optional<InputSource> sim::current_ascii_capable_input_source() {
  auto& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  return sim::make(s.ascii);
}

std::optional<std::string> sim::input_source_type(const InputSource& source) {
  const sim::SimInputSource* simulated = sim::sim_source(source);
  if (!simulated) return std::nullopt;
  return simulated->info.type;
}

OsStatus sim::select_input_source(const InputSource& source) {
  // paramErr, as the system answers a missing reference.
  const sim::SimInputSource* simulated = sim::sim_source(source);
  // Comes before the scripted failure, so a foreign source does not use up a skip.
  if (!simulated) return -50;
  auto& s = input_sources_state();
  std::lock_guard lock(s.mutex);
  if (s.select_failure) {
    // References into the stored pair, so that the decrement below lasts. With a skip of 1 the
    // first selection succeeds and leaves 0, the second fails and clears the script, and the third
    // succeeds. A failed selection changes neither the sources nor the log.
    auto& [status, skip] = *s.select_failure;
    if (skip == 0) {
      // Copied out because the reset destroys what `status` refers to.
      const OsStatus failed = status;
      s.select_failure.reset();
      return failed;
    }
    --skip;
  }
  const auto& info = simulated->info;
  if (sim::is_layout(info)) s.ascii = info;
  s.current = info;
  // Selecting the source that is already current is logged again.
  s.selections.push_back(info.id);
  return 0;
}

}  // namespace tq::os
