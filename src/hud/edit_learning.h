#pragma once
// Learning from the user's edit of an insertion: the field is read until it shows the inserted
// text, then watched for the edit; a small edit goes to the learning endpoint, and the terms it
// returns join the dictionary.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/dictionary.h"
#include "context/edit_tracker.h"
#include "context/field_snapshot.h"
#include "hud/controller_context.h"

namespace tq::hud {

// Collapses every run of Unicode white space to one ASCII space, without leading or trailing
// white space.
std::string collapse_whitespace(std::string_view text);

// The application a take's context capture resolved for its target, which the edit tracker goes
// by: a take whose context the capture blacklist blocked is not tracked at all, and the field's
// reads name the field's application by it where the desktop cannot tell it by the process.
struct CapturedApp {
  std::optional<std::string> bundle_id;
  std::optional<int> pid;
  bool blocked = false;
  friend bool operator==(const CapturedApp&, const CapturedApp&) = default;
};

struct LearningState {
  // Grows with every insertion and take: a watch of an older one stops.
  std::uint64_t edit_generation = 0;
};

class EditLearning {
 public:
  using LearnedTerms = std::function<void(const std::vector<std::string>& terms)>;
  // `on_learned` announces the terms that joined the dictionary.
  EditLearning(const ControllerContext& ctx, LearningState& state, LearnedTerms on_learned)
      : ctx_(ctx), s_(state), on_learned_(std::move(on_learned)) {}

  // After an insertion of `inserted` into the take's target `app`: the field is watched for the
  // user's edit of it, unless the take's context was blocked.
  void track(const std::string& inserted, const CapturedApp& app);
  // A take or another insertion owns the field now.
  void stop();
  // A key the tap saw while the field is watched.
  void key_typed(bool ordinary);
  const std::optional<edit_tracker::EditTracker>& tracker() const { return tracker_; }

 private:
  // The inserted text and its whitespace-collapsed form, made once per insertion and shared by
  // the reads of one watch: a very large text is neither collapsed nor copied again per read.
  struct Watched {
    std::string inserted;
    std::string needle;
    insertion::FieldOwner owner;
  };
  void watch(std::shared_ptr<const Watched> watched, std::uint64_t generation, int reads);
  bool begin(std::uint64_t generation, insertion::FieldSnapshot snapshot,
             const std::string& inserted);
  void poll_later(std::uint64_t generation);
  bool poll(std::uint64_t generation);
  bool report(edit_tracker::PollResult verdict);
  void learn(edit_tracker::EditReport report);
  void apply(const base::Result<std::vector<std::string>, dictionary::DictError>& learned,
             std::uint64_t account_revision);

  const ControllerContext& ctx_;
  LearningState& s_;
  LearnedTerms on_learned_;
  std::optional<edit_tracker::EditTracker> tracker_;
  // The application of the tracked field, for the reads while it is watched.
  insertion::FieldOwner owner_;
};

}  // namespace tq::hud
