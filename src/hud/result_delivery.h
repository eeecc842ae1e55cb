#pragma once
// Result delivery: where a final text goes (inserted, in place of the previous insertion, by the
// keyboard, copied to the card, or into the onboarding's practice field), the insertions'
// completions, and the last result that the next correction reads. The take's history row is
// written once the paste that delivers its text knows its outcome: the application read the
// text after the keystroke, or nothing did by the paste's horizon (the copied card then).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hud/capsule_faces.h"
#include "hud/controller_context.h"
#include "hud/controller_windows.h"
#include "hud/edit_learning.h"
#include "hud/feedback_panels.h"
#include "hud/ports.h"
#include "session/correction.h"
#include "session/net.h"

namespace tq::hud {

class TakeRunner;

// Where an inserted text sits in its field: UTF-16 location and length, and the process.
struct RecordedRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  int pid = 0;
  friend bool operator==(const RecordedRange&, const RecordedRange&) = default;
};

// Where a text was inserted: the target's process, or where the desktop cannot tell it (a
// terminal off the accessibility bus on Wayland), the desktop's number of its window.
struct InsertionTarget {
  std::optional<int> pid;
  std::optional<std::uint64_t> window;
  static InsertionTarget of(const FocusSnapshot& focus) { return {focus.pid, focus.window}; }
  // The focus is on this target: its process, or without one on either side its window.
  bool holds(const FocusSnapshot& focus) const {
    if (pid || focus.pid) return pid && pid == focus.pid;
    return window && window == focus.window;
  }
  friend bool operator==(const InsertionTarget&, const InsertionTarget&) = default;
};

// The text most recently inserted or copied, which the next correction reads.
struct LastResult {
  std::optional<RecordedRange> range;
  std::string text;
  InsertionTarget target;
  base::TimePoint at;
  // False when the text was only copied to the pasteboard.
  bool auto_inserted = false;
  friend bool operator==(const LastResult&, const LastResult&) = default;
};

// What the last result left, for the next correction.
struct DeliveryState {
  std::optional<LastResult> last_result;
};

class ResultDelivery {
 public:
  // What the delivery asks of the rest of the controller.
  struct Links {
    TakeRunner& take;
    CapsuleFaces& capsule;
    FeedbackPanels& feedback;
    ControllerWindows& windows;
    EditLearning& learning;
  };

  ResultDelivery(const ControllerContext& ctx, DeliveryState& state, Links links)
      : ctx_(ctx), s_(state), links_(links) {}

  // The final text of the live take `id`, started under the account revision `revision`.
  void on_final(std::uint64_t id, std::uint64_t revision, const net::SessionEvent::Final& final);
  const std::optional<LastResult>& last_result() const { return s_.last_result; }

 private:
  // The final text's route and what it was decided from, for the log.
  struct RoutePlan {
    correction::RouteDecision decision;
    std::optional<RangeVerdict> verdict;
    std::uint8_t last_auto = 2;
    bool has_range = false;
  };
  RoutePlan plan_route(const std::string& text, bool correction, const std::string& corrected);
  // Whether an insertion was started (its completion writes the take's row).
  bool follow_route(const RoutePlan& plan, const std::string& text, const std::string& corrected,
                    std::uint64_t revision);
  void insert_result(const std::string& text, std::uint64_t revision);
  void replace_previous_range(const std::string& text, std::uint64_t revision);
  // `app` is the take's, for the edit tracker.
  void insert_by_paste(const std::string& text, std::optional<RecordedRange> expected,
                       InsertionTarget target, CapturedApp app, std::uint64_t revision);
  void on_paste_done(PasteOutcome outcome, const std::string& text,
                     std::optional<RecordedRange> recorded, InsertionTarget target,
                     const CapturedApp& app, std::uint64_t revision);
  // The paste knows its outcome (or never got to its keystroke): the take's row is written, then,
  // under the account the insertion started with, success runs `on_ok` and a failure copies the
  // text to the card; either way the capsule leaves its inserting state.
  void end_insertion(PasteOutcome outcome, std::uint64_t revision, const std::string& text,
                     std::string_view failure, const std::function<void()>& on_ok);
  void copy_result_to_card(const std::string& text);
  void replace_range_by_paste(const std::string& text, RecordedRange old_range,
                              RecordedRange new_range, std::uint64_t revision);
  void on_range_replace_done(PasteOutcome outcome, const std::string& text, RecordedRange new_range,
                             std::uint64_t revision);
  void replace_by_keyboard(const std::string& text, std::uint64_t chars, bool backspace,
                           InsertionTarget target, std::uint64_t revision);
  void on_keyboard_replace_done(PasteOutcome outcome, const std::string& text, std::uint64_t chars,
                                bool backspace, InsertionTarget target, std::uint64_t revision);

  const ControllerContext& ctx_;
  DeliveryState& s_;
  Links links_;
};

}  // namespace tq::hud
