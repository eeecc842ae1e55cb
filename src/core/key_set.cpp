/*
 * Reads trigger key sets from settings JSON, writes them back and builds their display labels.
 * Reading tries the current form first and then the older tagged forms, which are turned into
 * plain key codes. Both routes end in KeySet::from_codes, whose sorting and removal of repeats
 * makes equality a plain comparison of vectors. Labels go the other way, code by code: the
 * desktop's own name comes first, then the tables here, then a text with the bare number.
 */
#include "core/key_set.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/desktop_words.h"

namespace tq::config {
namespace {

namespace sj = base::strict_json;

// Also the upper end of the range in is_modifier, so changing it changes which codes count as
// modifiers.
constexpr std::uint16_t kFn = 63;

struct FixedLabel {
  std::uint16_t code;
  std::string_view label;
};

// The labels that are the same in every interface language.
constexpr FixedLabel kFixedLabels[] = {
    {0, "A"},     {1, "S"},      {2, "D"},     {3, "F"},     {4, "H"},     {5, "G"},
    {6, "Z"},     {7, "X"},      {8, "C"},     {9, "V"},     {11, "B"},    {12, "Q"},
    {13, "W"},    {14, "E"},     {15, "R"},    {16, "Y"},    {17, "T"},    {31, "O"},
    {32, "U"},    {34, "I"},     {35, "P"},    {37, "L"},    {38, "J"},    {40, "K"},
    {45, "N"},    {46, "M"},     {29, "0"},    {18, "1"},    {19, "2"},    {20, "3"},
    {21, "4"},    {23, "5"},     {22, "6"},    {26, "7"},    {28, "8"},    {25, "9"},
    {24, "="},    {27, "-"},     {30, "]"},    {33, "["},    {39, "'"},    {41, ";"},
    {42, "\\"},   {43, ","},     {44, "/"},    {47, "."},    {50, "`"},    {36, "⏎"},
    {48, "⇥"},    {49, "Space"}, {51, "⌫"},    {53, "⎋"},    {115, "↖"},   {116, "⇞"},
    {117, "⌦"},   {119, "↘"},    {121, "⇟"},   {123, "←"},   {124, "→"},   {125, "↓"},
    {126, "↑"},   {122, "F1"},   {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},
    {97, "F6"},   {98, "F7"},    {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"},
    {111, "F12"}, {105, "F13"},  {107, "F14"}, {113, "F15"}, {106, "F16"}, {64, "F17"},
    {79, "F18"},  {80, "F19"},   {90, "F20"},
};

struct ModifierLabel {
  std::uint16_t code;
  const char* side_key;
  std::string_view glyph;
};

// The label is the translated side followed by the glyph, so 54 and 55 differ only in their side
// text. Code 63 is not listed because keycode_label answers it before it searches this table.
constexpr ModifierLabel kModifierLabels[] = {
    {54, "key.side_right", "⌘"}, {55, "key.side_left", "⌘"},  {56, "key.side_left", "⇧"},
    {58, "key.side_left", "⌥"},  {59, "key.side_left", "⌃"},  {60, "key.side_right", "⇧"},
    {61, "key.side_right", "⌥"}, {62, "key.side_right", "⌃"},
};

struct NamedKey {
  std::string_view name;
  std::uint16_t code;
};

// These keys need their own codes here because the fixed labels show most of them as glyphs, so a
// stored name such as "Tab" would not be found there.
constexpr NamedKey kNamedKeys[] = {
    {"Tab", 48},        {"Enter", 36},     {"Space", 49},      {"Backspace", 51},
    {"Escape", 53},     {"Delete", 117},   {"Home", 115},      {"End", 119},
    {"PageUp", 116},    {"PageDown", 121}, {"ArrowLeft", 123}, {"ArrowRight", 124},
    {"ArrowDown", 125}, {"ArrowUp", 126},
};

// Caps Lock (57) sits between the modifiers' codes but is an ordinary key.
bool is_modifier(std::uint16_t code) { return code >= 54 && code <= kFn && code != 57; }

// Searches the display table backwards, from label to code. Changing a letter, digit or F-key
// label there therefore also changes how stored key names are resolved.
std::optional<std::uint16_t> code_with_label(std::string_view label) {
  for (const FixedLabel& f : kFixedLabels) {
    if (f.label == label) return f.code;
  }
  return std::nullopt;
}

// Names as the W3C UI Events key codes spell them; only the first character after "Key" or
// "Digit" is looked at.
std::optional<std::uint16_t> code_for_key_name(std::string_view name) {
  // "KeyK", "Keyk" and "KeyKx" all give 40, the code labelled "K". "Key" alone is too short for
  // this branch and ends up matching nothing.
  if (name.starts_with("Key") && name.size() > 3) {
    char c = name[3];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return code_with_label(std::string_view(&c, 1));
  }
  if (name.starts_with("Digit") && name.size() > 5) {
    char c = name[5];
    if (c < '0' || c > '9') return std::nullopt;
    return code_with_label(std::string_view(&c, 1));
  }
  // Accepts F1 to F20, with an optional plus sign and leading zeros: "F12", "F+12" and "F012" all
  // give 111. "F", "F0" and "F21" give nothing.
  if (name.starts_with("F")) {
    std::string_view digits = name.substr(1);
    if (digits.starts_with("+")) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a long run of digits stops here before the number can
      // overflow.
      if (number > 20) return std::nullopt;
    }
    if (number < 1) return std::nullopt;
    return code_with_label("F" + std::to_string(number));
  }
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

void append_left_modifiers(std::vector<std::uint16_t>& codes, bool control, bool alt, bool shift,
                           bool meta) {
  if (control) codes.push_back(59);
  if (alt) codes.push_back(58);
  if (shift) codes.push_back(56);
  if (meta) codes.push_back(55);
}

// One bad element rejects the whole list, so a set is never read with some of its keys missing. An
// empty array is accepted and gives the empty set.
base::Result<std::vector<std::uint16_t>, sj::Error> read_codes(const sj::Node& node) {
  if (node.kind != sj::Node::Kind::Array) return base::err(sj::invalid_type(node, "a sequence"));
  std::vector<std::uint16_t> codes;
  for (const sj::Node& item : node.items) {
    auto code = sj::read_u16(item);
    if (!code) return base::err(code.error());
    codes.push_back(code.value());
  }
  return codes;
}

// None means only that the value is not in this form. The reader's error is dropped, because
// read_key_set still has the older forms to try.
std::optional<KeySet> read_current_form(const sj::Node& value) {
  if (value.kind != sj::Node::Kind::Object) return std::nullopt;
  std::vector<std::uint16_t> codes;
  sj::RecordReader r(value, "struct New");
  r.required("keys", codes, read_codes);
  if (!r.finish()) return std::nullopt;
  return KeySet::from_codes(std::move(codes));
}

// The order of these calls matters for the array form, whose fields have no names and are taken by
// position: ["combo", true, false, false, false, "KeyK"] sets control and the key.
void read_fields(sj::RecordReader& r, LegacyTrigger::Combo& c) {
  r.field("control", c.control, sj::read_bool)
      .field("alt", c.alt, sj::read_bool)
      .field("shift", c.shift, sj::read_bool)
      .field("meta", c.meta, sj::read_bool)
      .required("code", c.code, sj::read_string);
}

void read_fields(sj::RecordReader& r, LegacyTrigger::Modifier& m) {
  r.required("keycode", m.keycode, sj::read_u16);
}

void read_fields(sj::RecordReader& r, LegacyTrigger::Chord& c) {
  r.field("control", c.control, sj::read_bool)
      .field("alt", c.alt, sj::read_bool)
      .field("shift", c.shift, sj::read_bool)
      .field("meta", c.meta, sj::read_bool)
      .field("function", c.function, sj::read_bool);
}

// The variant named by the "type" tag: its name in exact lower case or its number.
std::optional<LegacyTrigger> variant_for_tag(const sj::Node& tag) {
  std::optional<std::size_t> index;
  if (tag.kind == sj::Node::Kind::String) {
    constexpr std::string_view kNames[] = {"combo", "modifier", "chord"};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (tag.text == kNames[i]) index = i;
    }
  } else if (tag.kind == sj::Node::Kind::Unsigned && tag.unsigned_number < 3) {
    index = static_cast<std::size_t>(tag.unsigned_number);
  }
  // The value 3 stands for a tag that matched nothing and leads to the default case.
  switch (index.value_or(3)) {
    case 0:
      return LegacyTrigger{LegacyTrigger::Combo{}};
    case 1:
      return LegacyTrigger{LegacyTrigger::Modifier{}};
    case 2:
      return LegacyTrigger{LegacyTrigger::Chord{}};
    default:
      return std::nullopt;
  }
}

std::optional<LegacyTrigger> read_legacy_form(const sj::Node& value) {
  const sj::Node* tag = nullptr;
  std::span<const sj::Node> fields;
  if (value.kind == sj::Node::Kind::Object) {
    for (const sj::Member& m : value.members) {
      if (m.key != "type") continue;
      // A second "type" member makes the choice of variant ambiguous, so the whole value is
      // refused.
      if (tag) return std::nullopt;
      tag = &m.value;
    }
  } else if (value.kind == sj::Node::Kind::Array && !value.items.empty()) {
    // In an array the first element is the tag and the rest are the variant's fields, so the tag
    // is cut off before the reader counts positions.
    tag = &value.items.front();
    fields = std::span<const sj::Node>(value.items).subspan(1);
  }
  // Reached by an object without "type", an empty array, and every value that is neither object
  // nor array.
  if (!tag) return std::nullopt;
  std::optional<LegacyTrigger> trigger = variant_for_tag(*tag);
  if (!trigger) return std::nullopt;
  // In the object form the tag is one more member the variant does not know, and is ignored.
  sj::RecordReader r = value.kind == sj::Node::Kind::Object
                           ? sj::RecordReader(value, "LegacyTrigger")
                           : sj::RecordReader(fields, value, "LegacyTrigger");
  // The alternative already held by the variant selects the read_fields overload, and the fields
  // are filled in place. The trigger must therefore come from variant_for_tag before this step.
  std::visit([&r](auto& variant) { read_fields(r, variant); }, trigger->value);
  if (!r.finish()) return std::nullopt;
  return trigger;
}

}  // namespace

KeySet KeySet::from_codes(std::vector<std::uint16_t> codes) {
  // Sorting has to come first, since std::unique removes only neighbouring repeats: {61, 54, 61}
  // becomes {54, 61, 61} and then {54, 61}.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  KeySet set;
  set.keys_ = std::move(codes);
  return set;
}

bool KeySet::contains_fn() const {
  return std::find(keys_.begin(), keys_.end(), kFn) != keys_.end();
}

std::vector<std::string> KeySet::labels() const {
  // Works on a copy, because the display order differs from the ascending order that keys_ must
  // keep.
  std::vector<std::uint16_t> ordered = keys_;
  std::sort(ordered.begin(), ordered.end(), [](std::uint16_t a, std::uint16_t b) {
    // Puts a modifier before an ordinary key whatever their codes: {40, 55} is shown as 55, then
    // 40.
    if (is_modifier(a) != is_modifier(b)) return is_modifier(a);
    return a < b;
  });
  std::vector<std::string> out;
  out.reserve(ordered.size());
  for (std::uint16_t code : ordered) out.push_back(keycode_label(code));
  return out;
}

std::string KeySet::label() const {
  const std::string_view separator = os::desktop().words.chord_separator();
  std::string out;
  bool first = true;
  for (const std::string& l : labels()) {
    if (!first) out += separator;
    out += l;
    first = false;
  }
  return out;
}

std::string keycode_label(std::uint16_t code) {
  // A desktop that names its keys otherwise than a Mac (Super, not ⌘) answers first.
  if (const std::optional<os::KeyWord> word = os::desktop().words.key_word(code)) {
    // An empty side_key marks a name that is shown as it is. Otherwise the name is placed into the
    // translated text for that side.
    if (word->side_key.empty()) return std::string(word->name);
    return i18n::text(word->side_key, {{"key", word->name}});
  }
  if (code == kFn) return "fn";
  for (const ModifierLabel& m : kModifierLabels) {
    if (m.code == code) return i18n::text(m.side_key) + std::string(m.glyph);
  }
  for (const FixedLabel& f : kFixedLabels) {
    if (f.code == code) return std::string(f.label);
  }
  // Codes in none of the tables, such as 57, still get a label, which carries their number.
  std::string number = std::to_string(code);
  return i18n::text("key.unknown", {{"code", number}});
}

// A combo of control and "KeyK" collects 59 and 40 and becomes {40, 59}. A chord with no flag set
// becomes the empty set and is not an error.
KeySet LegacyTrigger::into_key_set() const {
  std::vector<std::uint16_t> codes;
  if (const auto* m = std::get_if<Modifier>(&value)) {
    codes.push_back(m->keycode);
  } else if (const auto* c = std::get_if<Chord>(&value)) {
    append_left_modifiers(codes, c->control, c->alt, c->shift, c->meta);
    if (c->function) codes.push_back(kFn);
  } else if (const auto* c = std::get_if<Combo>(&value)) {
    append_left_modifiers(codes, c->control, c->alt, c->shift, c->meta);
    if (auto key = code_for_key_name(c->code)) codes.push_back(*key);
  }
  return KeySet::from_codes(std::move(codes));
}

base::Result<KeySet, sj::Error> read_key_set(const sj::Node& value) {
  // The current form wins when both could apply, so an object with valid "keys" is taken as it is
  // even if it also has a "type".
  if (auto current = read_current_form(value)) return std::move(*current);
  if (auto legacy = read_legacy_form(value)) return legacy->into_key_set();
  // Neither attempt's own error is kept, only the place of the value. In the settings file this
  // failure rejects the whole record, and loading falls back to the defaults.
  return base::err(sj::error_at(value, "data did not match any variant of untagged enum Repr"));
}

nlohmann::ordered_json to_json(const KeySet& keys) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The codes are already sorted and unique, so equal sets are written identically, and the empty
  // set is written as an empty array.
  out["keys"] = keys.keys();
  return out;
}

}  // namespace tq::config
