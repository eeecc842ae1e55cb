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
// The code point starting at byte `i` of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view valid, std::size_t i);
// Unicode's White_Space property.
bool is_white_space(char32_t c);
// Valid UTF-8 without its leading and trailing white space.
std::string_view trim_white_space(std::string_view valid);

// Appends the UTF-8 encoding of one Unicode scalar value.
void append_code_point(std::string& out, char32_t c);

// Length in UTF-16 code units of valid UTF-8 (what Accessibility ranges count in).
std::size_t utf16_len(std::string_view valid);

}  // namespace tq::base::utf8
