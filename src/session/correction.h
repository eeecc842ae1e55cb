#pragma once
// What the controller does with a take's final text: nothing, paste it, replace the previous
// insertion (through its recorded range or with keys), or copy it and show the result card. A
// pure decision over facts the controller gathers. The terminal test among them is the focus
// classification's own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "system/focus.h"

namespace tq::correction {

enum class FinalRoute : std::uint8_t {
  ReplaceByKeyboardSelect = 0,
  ReplaceByKeyboardBackspace = 1,
  Empty = 2,
  Insert = 3,
  ReplaceRange = 4,
  CorrectionCopiedCard = 6,
  NotEditableCopiedCard = 7,
};

// The check of the previous insertion's recorded range against the focused field now; run only
// for a correction whose previous insertion has a recorded range.
struct RangeCheck {
  std::uint8_t process_matches = 2;  // 1 same process, 0 another, 2 no check ran
  bool cursor_at_end = false;
  bool range_text_matches = false;
};

// Filled only for a correction into an insert-only target.
struct KeyboardCheck {
  std::uint8_t auto_inserted = 2;  // 1 pasted by the program, 0 not or no record, 2 not filled
  bool same_process = false;
  bool terminal = false;
};

struct RouteDecision {
  FinalRoute route = FinalRoute::Empty;
  // Bytes of the text without leading and trailing white space.
  std::size_t trimmed_len = 0;
  friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// `target`: 0 editable, 1 insert-only, 2 not editable. `last_auto_inserted`: 1 the previous
// insertion was pasted by the program, 0 not, 2 no record of one.
RouteDecision decide_final_route(std::string_view text, bool is_correction, std::uint8_t target,
                                 std::uint8_t last_auto_inserted, bool has_range,
                                 RangeCheck range_check, KeyboardCheck keyboard_check);

using insertion::is_terminal_bundle;

}  // namespace tq::correction
