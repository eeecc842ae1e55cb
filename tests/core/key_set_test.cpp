/*
 * Pins down how a set of key codes is built, read from JSON, turned into labels and written back.
 * Text passes through the strict parser and then read_key_set, which takes the current list form
 * or one of the older object and array forms and reduces each to the same sorted set. Labels
 * depend on the process-wide interface language, so the tests that compare them hold a language
 * guard while they run. Most tests are tables whose failure messages name the row.
 */
#include "core/key_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "i18n/i18n.h"

namespace tq::config {
namespace {

using Codes = std::vector<std::uint16_t>;

// A syntax error is passed on in the same error type as a wrong shape, so callers check one result
// and tell the two apart by the message.
base::Result<KeySet, base::strict_json::Error> read(const std::string& text) {
  auto node = base::strict_json::parse(text);
  if (!node) return base::err(node.error());
  return read_key_set(node.value());
}

// The interface language is process-wide: each test that sets it puts the previous one back.
class InLanguage {
 public:
  // The member initializer runs before the constructor body, so the old language is saved before
  // init replaces it.
  explicit InLanguage(std::string_view code) : before_(i18n::current_locale()) { i18n::init(code); }
  ~InLanguage() { i18n::init(before_); }

 private:
  // An owned string, since the saved code has to outlast the change of language until the
  // destructor uses it.
  std::string before_;
};

TEST(KeySet, HoldsItsCodesSortedWithoutRepeats) {
  EXPECT_EQ(KeySet::from_codes({61, 54, 61}).keys(), (Codes{54, 61}));
  EXPECT_EQ(KeySet::from_codes({200, 0, 57, 0}).keys(), (Codes{0, 57, 200}));
  EXPECT_EQ(KeySet::from_codes({}), KeySet());
  // Order and repeats in the input do not affect equality, because both sides are normalised to
  // 54, 55 first.
  EXPECT_EQ(KeySet::from_codes({55, 54}), KeySet::from_codes({54, 55, 54}));
  // Code 63 is the fn key; its neighbour 62 is a modifier too but must not count.
  EXPECT_TRUE(KeySet::from_codes({54, 63}).contains_fn());
  EXPECT_FALSE(KeySet::from_codes({54, 62}).contains_fn());
  EXPECT_FALSE(KeySet().contains_fn());
}

TEST(KeySet, ReadsTheCurrentFormAndEveryOlderForm) {
  struct Case {
    const char* text;
    Codes keys;
  };
  // The older "type" is a name or a number: combo is 0, modifier 1, chord 2. Flags become codes:
  // meta 55, shift 56, alt 58, control 59, function 63. The array form gives the same values by
  // position, so ["chord", true, false, false, true] sets meta and control and reads as 55 and 59.
  // A combo whose key name is unknown keeps just its flags: "Meta" with alt gives 58 alone.
  const Case cases[] = {
      {R"({"keys": [61, 54, 61]})", {54, 61}},
      {R"({"keys": []})", {}},
      {R"({"keys": [0, 65535], "other": null})", {0, 65535}},
      // The current form wins over a "type" beside it ...
      {R"({"keys": [54], "type": "chord", "meta": true})", {54}},
      // ... but a "keys" that is not a valid list leaves the older form to be read.
      {R"({"keys": [-1], "type": "chord", "meta": true})", {55}},
      {R"({"type": "modifier", "keycode": 57})", {57}},
      {R"({"type": "modifier", "keycode": 9999})", {9999}},
      {R"({"type": 1, "keycode": 61})", {61}},
      {R"({"type": "chord", "meta": true, "control": true})", {55, 59}},
      {R"({"type": "chord", "alt": true, "shift": true})", {56, 58}},
      {R"({"type": "chord"})", {}},
      {R"({"type": "chord", "function": true})", {63}},
      {R"({"type": 2, "function": false, "control": true})", {59}},
      {R"({"type": "combo", "code": "KeyK", "meta": true, "shift": true})", {40, 55, 56}},
      {R"({"type": 0, "code": "Enter", "control": true, "keycode": "x"})", {36, 59}},
      {R"({"type": "combo", "code": "Meta", "alt": true})", {58}},
      {R"({"type": "combo", "code": "Meta"})", {}},
      {R"(["modifier", 61])", {61}},
      {R"([1, 61])", {61}},
      {R"(["chord", true, false, false, true])", {55, 59}},
      {R"(["chord", false, false, false, false, true])", {63}},
      {R"(["combo", false, true, false, false, "Digit7"])", {26, 58}},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    // Must come before value() is used; a failure here ends the whole test, so later rows are not
    // tried.
    ASSERT_TRUE(r) << c.text << ": " << r.error().describe();
    EXPECT_EQ(r.value().keys(), c.keys) << c.text;
  }
}

TEST(KeySet, ValuesOfNeitherShapeFailWithOneMessage) {
  // A code has to be written as a plain integer from 0 to 65535: 54.0, 1e1 and -0 are refused
  // although they equal whole numbers. A repeated field is refused even when both values agree,
  // type names keep their case, and an array must have neither too few nor too many items.
  const char* const cases[] = {
      "null",
      "54",
      R"("54")",
      "true",
      "[]",
      "{}",
      R"({"keys": [54, 65536]})",
      R"({"keys": [-1]})",
      R"({"keys": [-0]})",
      R"({"keys": [1.5]})",
      R"({"keys": [54.0]})",
      R"({"keys": [1e1]})",
      R"({"keys": ["54"]})",
      R"({"keys": 54})",
      R"({"keys": null})",
      R"({"keys": [54], "keys": [54]})",
      R"({"type": "Chord"})",
      R"({"type": "tap"})",
      R"({"type": 3})",
      R"({"type": -0})",
      R"({"type": 1.0, "keycode": 61})",
      R"({"type": null})",
      R"({"type": "chord", "type": "chord"})",
      R"({"type": "chord", "meta": 1})",
      R"({"type": "chord", "meta": null})",
      R"({"type": "chord", "meta": true, "meta": true})",
      R"({"type": "modifier"})",
      R"({"type": "modifier", "keycode": 65536})",
      R"({"type": "modifier", "keycode": -1})",
      R"({"type": "combo", "meta": true})",
      R"({"type": "combo", "code": 40})",
      R"({"meta": true})",
      R"(["combo", true])",
      R"(["modifier"])",
      R"(["modifier", 61, 62])",
      R"(["chord", true, false, false, true, false, true])",
      R"([{"type": "chord"}])",
  };
  for (const char* text : cases) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    // Syntax errors come back through the same result, so comparing the message shows that the
    // text was refused for its shape.
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum Repr") << text;
  }
}

TEST(KeySet, ComboKeyNamesFollowTheKeyCodeNames) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> code;
  };
  // After "Key" or "Digit" just the next character is looked at, so "Digit12" is read as 1 and
  // gives 18. After "F" the whole rest must be a number from 1 to 20, with one plus sign and
  // leading zeros allowed: "F+05" is 5 and gives 96. A number too large for any integer type gives
  // no key instead of wrapping round to a valid one.
  const Case cases[] = {
      {"KeyK", 40},
      {"Keyk", 40},  // a lower-case letter counts as its capital
      {"KeyA", 0},
      {"KeyZ", 6},
      {"Keyboard", 11},  // only the first character after the prefix counts
      {"keyK", std::nullopt},
      {"Key", std::nullopt},
      {"Key1", std::nullopt},
      {"Key\xC3\xA4", std::nullopt},
      {"Digit7", 26},
      {"Digit0", 29},
      {"Digit12", 18},
      {"Digit", std::nullopt},
      {"DigitX", std::nullopt},
      {"F1", 122},
      {"F5", 96},
      {"F+05", 96},
      {"F0001", 122},
      {"F000000000000000000000000017", 64},
      {"F20", 90},
      {"F21", std::nullopt},
      {"F0", std::nullopt},
      {"F", std::nullopt},
      {"F+", std::nullopt},
      {"F++5", std::nullopt},
      {"F-1", std::nullopt},
      {"F99999999999999999999", std::nullopt},
      {"Fn", std::nullopt},
      {"Tab", 48},
      {"Enter", 36},
      {"Space", 49},
      {"Backspace", 51},
      {"Escape", 53},
      {"Delete", 117},
      {"Home", 115},
      {"End", 119},
      {"PageUp", 116},
      {"PageDown", 121},
      {"ArrowLeft", 123},
      {"ArrowRight", 124},
      {"ArrowDown", 125},
      {"ArrowUp", 126},
      {"enter", std::nullopt},
      {"Meta", std::nullopt},
      {"Minus", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // With no flags given, the set holds the named key's code or nothing, so the name lookup is
    // tested by itself.
    KeySet keys = LegacyTrigger{LegacyTrigger::Combo{.code = c.name}}.into_key_set();
    EXPECT_EQ(keys.keys(), c.code ? Codes{*c.code} : Codes{}) << c.name;
  }
}

TEST(KeySet, LabelsPutTheModifiersFirst) {
  InLanguage en("en");
  struct Case {
    Codes codes;
    std::vector<std::string> labels;
  };
  // Modifiers and fn come ahead of other keys, and in these rows each group runs in code order.
  // From 57, 200, 63, 54, 64 the first group is 54, 63 and the second 57, 64, 200. Code 57 lies
  // among the modifier codes but is labelled as an ordinary key.
  const Case cases[] = {
      {{54, 61}, {"R⌘", "R⌥"}},
      {{40, 55, 56}, {"L⌘", "L⇧", "K"}},
      {{0, 55}, {"L⌘", "A"}},
      {{54, 63}, {"R⌘", "fn"}},
      {{57, 200, 63, 54, 64}, {"R⌘", "fn", "Key 57", "F17", "Key 200"}},
      {{62, 60, 59, 58, 56}, {"L⇧", "L⌥", "L⌃", "R⇧", "R⌃"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    KeySet keys = KeySet::from_codes(c.codes);
    EXPECT_EQ(keys.labels(), c.labels) << ::testing::PrintToString(c.codes);
    std::string joined;
    // The full label is the single labels run together with no separator.
    for (const auto& l : c.labels) joined += l;
    EXPECT_EQ(keys.label(), joined);
  }
  EXPECT_EQ(KeySet::from_codes({54, 61}).label(), "R⌘R⌥");
  EXPECT_EQ(KeySet::from_codes({40, 55, 56}).label(), "L⌘L⇧K");
}

TEST(KeySet, KeyLabelsOfEachKind) {
  InLanguage en("en");
  struct Case {
    std::uint16_t code;
    const char* label;
  };
  // Code 0 is a real key, "A", so zero cannot stand for "no key". Codes without a name of their
  // own, such as 10 or 65535, fall back to "Key" and the number.
  const Case cases[] = {
      {0, "A"},         {46, "M"},
      {11, "B"},        {29, "0"},
      {25, "9"},        {24, "="},
      {27, "-"},        {30, "]"},
      {33, "["},        {39, "'"},
      {41, ";"},        {42, "\\"},
      {43, ","},        {44, "/"},
      {47, "."},        {50, "`"},
      {36, "⏎"},        {48, "⇥"},
      {49, "Space"},    {51, "⌫"},
      {53, "⎋"},        {115, "↖"},
      {116, "⇞"},       {117, "⌦"},
      {119, "↘"},       {121, "⇟"},
      {123, "←"},       {124, "→"},
      {125, "↓"},       {126, "↑"},
      {122, "F1"},      {120, "F2"},
      {99, "F3"},       {118, "F4"},
      {96, "F5"},       {97, "F6"},
      {98, "F7"},       {100, "F8"},
      {101, "F9"},      {109, "F10"},
      {103, "F11"},     {111, "F12"},
      {105, "F13"},     {107, "F14"},
      {113, "F15"},     {106, "F16"},
      {64, "F17"},      {79, "F18"},
      {80, "F19"},      {90, "F20"},
      {63, "fn"},       {10, "Key 10"},
      {52, "Key 52"},   {57, "Key 57"},
      {65, "Key 65"},   {102, "Key 102"},
      {127, "Key 127"}, {65535, "Key 65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(keycode_label(c.code), c.label) << c.code;
}

TEST(KeySet, OnlySideWordsAndUnknownKeysChangeWithTheLanguage) {
  // A sample of each kind that stays the same in every language: letter, digit, punctuation,
  // symbol, the word "Space", function key and fn.
  const Codes fixed = {0, 29, 42, 36, 49, 115, 122, 90, 63};
  std::vector<std::string> english;
  {
    // The inner scope ends this guard before the loop below switches to other languages.
    InLanguage en("en");
    for (auto code : fixed) english.push_back(keycode_label(code));
  }
  for (const char* language : {"zh-Hans", "zh-Hant", "ja"}) {
    // One guard per turn, so each language is undone before the next is set.
    InLanguage in(language);
    for (std::size_t i = 0; i < fixed.size(); ++i) {
      EXPECT_EQ(keycode_label(fixed[i]), english[i]) << language << " " << fixed[i];
    }
    EXPECT_EQ(keycode_label(54), "右⌘") << language;
    EXPECT_EQ(keycode_label(59), "左⌃") << language;
  }
  InLanguage zh("zh-Hans");
  EXPECT_EQ(KeySet::from_codes({54, 61}).label(), "右⌘右⌥");
  // The fallback for unknown keys is translated as a whole, including its spacing: "Key 57" has a
  // space, this form has none.
  EXPECT_EQ(keycode_label(57), "键57");
}

TEST(KeySet, IsWrittenAsItsKeysOnly) {
  EXPECT_EQ(to_json(KeySet::from_codes({61, 54})).dump(), R"({"keys":[54,61]})");
  EXPECT_EQ(to_json(KeySet()).dump(), R"({"keys":[]})");
  // What is written reads back as the same set.
  KeySet keys = KeySet::from_codes({0, 63, 65535});
  // The set includes 0 and 65535, so both ends of the code range survive the round trip.
  EXPECT_EQ(read(to_json(keys).dump()).value(), keys);
}

}  // namespace
}  // namespace tq::config
