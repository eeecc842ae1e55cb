#pragma once
// The receipt: the end of the partial text that the hint panel shows every 15 seconds while
// the user speaks, cut to the last clause and to what fits the pill.

#include <optional>
#include <string>
#include <string_view>

namespace tq::receipt {

// None when nothing is left to show.
std::optional<std::string> tail(std::string_view text);

}  // namespace tq::receipt
