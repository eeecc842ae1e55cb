/*
 * Picks the route for a final text by testing the cases in a fixed order, with the copied card as
 * the fallback for a correction that cannot replace the earlier insertion.
 */
#include "session/correction.h"

#include "base/utf8.h"

namespace tq::correction {

RouteDecision decide_final_route(std::string_view text, bool is_correction, std::uint8_t target,
                                 std::uint8_t last_auto_inserted, bool has_range,
                                 RangeCheck range_check, KeyboardCheck keyboard_check) {
  std::size_t len = base::utf8::trim_white_space(text).size();
  auto route = [&] {
    if (len == 0) return FinalRoute::Empty;
    if (!is_correction) return target == 2 ? FinalRoute::NotEditableCopiedCard : FinalRoute::Insert;
    if (target == 0 && last_auto_inserted == 1 && has_range) {
      // Testing for exactly 1 makes the default 2, no check ran, count as a failure.
      bool safe = range_check.process_matches == 1 && range_check.cursor_at_end &&
                  range_check.range_text_matches;
      return safe ? FinalRoute::ReplaceRange : FinalRoute::CorrectionCopiedCard;
    }
    // An unfilled check (2) falls through to the card as well.
    if (target == 1 && keyboard_check.auto_inserted == 1 && keyboard_check.same_process) {
      return keyboard_check.terminal ? FinalRoute::ReplaceByKeyboardBackspace
                                     : FinalRoute::ReplaceByKeyboardSelect;
    }
    return FinalRoute::CorrectionCopiedCard;
  }();
  return RouteDecision{route, len};
}

}  // namespace tq::correction
