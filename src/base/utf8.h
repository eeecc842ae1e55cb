#pragma once
// UTF-8 checks and repair. Text from the environment, other applications and files is never
// trusted to be valid: invalid sequences become U+FFFD so a log line or message cannot fail.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tq::base::utf8 {

bool is_valid(std::string_view bytes);
// Replaces each maximal invalid subsequence with U+FFFD (the WHATWG decoder's rule).
std::string to_valid(std::string_view bytes);
// The code point starting at byte `i`, and its length in bytes. Any bytes can be walked: a
// maximal invalid subsequence there reads as one U+FFFD of its length, as to_valid replaces it,
// so a walk over text from another application never leaves its bounds or miscounts.
std::pair<char32_t, std::size_t> decode_at(std::string_view bytes, std::size_t i);
// The code points of the text, read as decode_at reads them.
std::u32string code_points(std::string_view bytes);
// How many code points decode_at finds in the text.
std::size_t char_count(std::string_view bytes);
// The byte offset of code point `n` (counted as char_count counts); the size when there are
// fewer.
std::size_t offset_of_char(std::string_view bytes, std::size_t n);
// The first byte of the character that byte `at` falls in: `at` moved back over continuation
// bytes, at most three (a character has at most four bytes, so stray ones cannot cut far).
std::size_t char_start(std::string_view bytes, std::size_t at);
// Unicode's White_Space property.
bool is_white_space(char32_t c);
// The text without its leading and trailing white space (an invalid sequence is not white space).
std::string_view trim_white_space(std::string_view bytes);

// Text another program sent to be shown, pasted and kept (the server's results) as plain text:
// without the C0 and C1 control characters and DEL, except line feed and tab (so a carriage
// return before a line feed goes and CR LF becomes LF), and without the bidirectional embedding,
// override and isolate controls (U+202A to U+202E, U+2066 to U+2069). A terminal takes those
// controls as commands (an escape sequence, a line end as Enter), and the bidirectional ones
// make the text read other than it is. Invalid sequences become U+FFFD.
std::string plain_text(std::string_view bytes);

// Appends the UTF-8 encoding of one Unicode scalar value.
void append_code_point(std::string& out, char32_t c);

// Length in UTF-16 code units of valid UTF-8 (what Accessibility ranges count in).
std::size_t utf16_len(std::string_view valid);

}  // namespace tq::base::utf8
