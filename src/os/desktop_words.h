#pragma once
// The words the program's texts use for the desktop it runs on: what a key is called, what joins
// the keys of a chord, and which text stands where a text names a Mac or its settings. A Mac's
// words are the program's own (its glyphs, its texts); another desktop answers with its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tq::os {

// A key as the desktop names it: `name` alone, or, where `side_key` is given, the text of that
// key with the name in its placeholder "key" ("Right %{key}").
struct KeyWord {
  std::string_view side_key;
  std::string_view name;
};

// The words of the desktop. Where it names keys and places as a Mac does (the simulation), each
// answers that the program's own labels and texts stand.
struct WordsPart {
  // The desktop's own name of the key with macOS virtual key code `code`; none where the key is
  // labelled as on a Mac (and for every key on a Mac).
  std::optional<KeyWord> (*key_word)(std::uint16_t code);
  // What stands between the labels of a chord's keys: nothing on a Mac.
  std::string_view (*chord_separator)();
  // The text key that stands on this desktop for `key`, a text that names the machine or its
  // settings; `key` itself where it holds as written.
  std::string_view (*text_key)(std::string_view key);
};

}  // namespace tq::os
