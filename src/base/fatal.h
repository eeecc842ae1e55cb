#pragma once
// Invariant breaches and the few situations the program cannot go on from: log, then abort.

#include <string_view>

namespace tq::base {

[[noreturn]] void fatal(std::string_view message, std::string_view error = {});

}  // namespace tq::base
