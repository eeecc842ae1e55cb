/*
 * Checks decide_final_route against a table of inputs, then pins the numbers behind seven
 * FinalRoute values and the identifiers is_terminal_bundle accepts. A loop hands each row's fields
 * to the function and compares the route and trimmed length that come back. In the table, blank
 * text outranks every other input; for the rest, the correction flag and the target decide whether
 * the range or the keyboard check matters. A correction that cannot be verified ends as a copied
 * card instead of replacing text.
 */
#include "session/correction.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::correction {
namespace {

struct RouteCase {
  const char* name;
  std::string text;
  bool is_correction;
  // In the rows 0 is an editable field, 1 an app that only takes insertions, such as a terminal,
  // and 2 a target that cannot be edited.
  std::uint8_t target;
  // A correction replaces text only in rows where this is 1. With 0 it is copied even if the range
  // check passed, and the dictation rows pass 2.
  std::uint8_t last_auto_inserted;
  bool has_range;
  // All three members must pass before a range is replaced. The rows fail them one at a time: 0
  // first for another process, then false for a moved cursor, then false for changed text.
  RangeCheck range;
  // Read for corrections into target 1: the second member must be true, and the third picks
  // Backspace when true or Select when false.
  KeyboardCheck keys;
  FinalRoute route;
  // Counts UTF-8 bytes, not characters: two Chinese characters of three bytes each give 6, and
  // "hello world" without its outer white space gives 11.
  std::size_t trimmed_len;
};

constexpr RangeCheck kRangeOk{1, true, true};
// The leading 2 stands for a check that did not run. It counts as unverified, so a correction with
// a recorded range is still only copied.
constexpr RangeCheck kNoRangeCheck{2, false, false};
constexpr KeyboardCheck kNoKeys{2, false, false};

TEST(FinalRouteDecision, FollowsTheRulesForEveryKindOfTarget) {
  const RouteCase cases[] = {
      {"blank text is empty whatever else holds",
       " \n\t \r\n",
       true,
       0,
       1,
       true,
       kRangeOk,
       {1, true, true},
       FinalRoute::Empty,
       0},
      {"ideographic and no-break spaces are white space", "\u3000\u00a0 \u2003", false, 0, 2, false,
       kNoRangeCheck, kNoKeys, FinalRoute::Empty, 0},
      {"dictation into a field", "  hello world \n", false, 0, 2, false, kNoRangeCheck, kNoKeys,
       FinalRoute::Insert, 11},
      {"dictation into a terminal", "ls -la", false, 1, 2, false, kNoRangeCheck, kNoKeys,
       FinalRoute::Insert, 6},
      {"dictation into a not-editable target", "\u4f60\u597d", false, 2, 2, false, kNoRangeCheck,
       kNoKeys, FinalRoute::NotEditableCopiedCard, 6},
      {"correction with a verified range", "fixed", true, 0, 1, true, kRangeOk, kNoKeys,
       FinalRoute::ReplaceRange, 5},
      {"correction after the cursor moved away",
       "fixed",
       true,
       0,
       1,
       true,
       {1, false, true},
       kNoKeys,
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction whose range text changed",
       "fixed",
       true,
       0,
       1,
       true,
       {1, true, false},
       kNoKeys,
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction focused in another process",
       "fixed",
       true,
       0,
       1,
       true,
       {0, true, true},
       kNoKeys,
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction whose range check did not run", "fixed", true, 0, 1, true, kNoRangeCheck,
       kNoKeys, FinalRoute::CorrectionCopiedCard, 5},
      {"correction of an insertion that was only copied",
       "fixed",
       true,
       0,
       0,
       true,
       kRangeOk,
       {1, true, false},
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction without a recorded range in a field",
       "fixed",
       true,
       0,
       1,
       false,
       kNoRangeCheck,
       {1, true, false},
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction in the terminal that received the insertion",
       "fixed",
       true,
       1,
       1,
       false,
       kNoRangeCheck,
       {1, true, true},
       FinalRoute::ReplaceByKeyboardBackspace,
       5},
      {"correction in another insert-only app that received it",
       "fixed",
       true,
       1,
       1,
       false,
       kNoRangeCheck,
       {1, true, false},
       FinalRoute::ReplaceByKeyboardSelect,
       5},
      {"correction in a terminal of another process",
       "fixed",
       true,
       1,
       1,
       false,
       kNoRangeCheck,
       {1, false, true},
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction in a terminal whose insertion was not pasted",
       "fixed",
       true,
       1,
       0,
       false,
       kNoRangeCheck,
       {0, true, true},
       FinalRoute::CorrectionCopiedCard,
       5},
      {"correction into a not-editable target",
       "fixed",
       true,
       2,
       1,
       true,
       kRangeOk,
       {1, true, true},
       FinalRoute::CorrectionCopiedCard,
       5},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the EXPECT lines carry on to the next row.
    SCOPED_TRACE(c.name);
    RouteDecision d = decide_final_route(c.text, c.is_correction, c.target, c.last_auto_inserted,
                                         c.has_range, c.range, c.keys);
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(d.trimmed_len, c.trimmed_len);
  }
}

// Written as literal numbers so that reordering or inserting an enumerator fails here, where a
// comparison by name would still pass.
TEST(FinalRouteDecision, RouteValuesAreTheStoredBytes) {
  EXPECT_EQ(static_cast<int>(FinalRoute::ReplaceByKeyboardSelect), 0);
  EXPECT_EQ(static_cast<int>(FinalRoute::ReplaceByKeyboardBackspace), 1);
  EXPECT_EQ(static_cast<int>(FinalRoute::Empty), 2);
  EXPECT_EQ(static_cast<int>(FinalRoute::Insert), 3);
  EXPECT_EQ(static_cast<int>(FinalRoute::ReplaceRange), 4);
  EXPECT_EQ(static_cast<int>(FinalRoute::CorrectionCopiedCard), 6);
  EXPECT_EQ(static_cast<int>(FinalRoute::NotEditableCopiedCard), 7);
}

TEST(TerminalBundle, MatchesOnlyTheKnownIdentifiersExactly) {
  for (const char* id :
       {"org.alacritty", "co.zeit.hyper", "com.googlecode.iterm2", "com.apple.Terminal",
        "dev.warp.Warp-Stable", "org.tabby", "net.kovidgoyal.kitty", "com.mitchellh.ghostty",
        "com.github.wez.wezterm"}) {
    EXPECT_TRUE(is_terminal_bundle(std::string_view(id))) << id;
  }
  // Near misses: other letter case, a suffix, a trailing space, a leading letter and the empty
  // string. They rule out prefix, substring, trimmed and case-insensitive matching.
  for (const char* id : {"com.apple.terminal", "COM.APPLE.TERMINAL", "org.alacritty.helper",
                         "org.alacritty ", "xorg.alacritty", "", "com.apple.TextEdit"}) {
    EXPECT_FALSE(is_terminal_bundle(std::string_view(id))) << id;
  }
  // An app without an identifier is not treated as a terminal.
  EXPECT_FALSE(is_terminal_bundle(std::nullopt));
}

}  // namespace
}  // namespace tq::correction
