#pragma once
// Character-level measures of texts the controller shows or stores: Unicode scalar values,
// Unicode white space, and the width units that size the panels and the card before they exist.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::text_measure {

// The scalar values of a text; invalid bytes become U+FFFD.
std::vector<char32_t> scalars(std::string_view text);
std::string encode(const std::vector<char32_t>& chars);

// Unicode White_Space.
bool is_white_space(char32_t c);
// True when nothing but white space remains after trimming.
bool is_blank(std::string_view text);

std::int64_t scalar_count(std::string_view text);
// 0.55 for every character below U+0080, 1.0 for any other, summed in single precision.
float width_units(std::string_view text);

}  // namespace tq::text_measure
