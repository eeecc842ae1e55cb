#pragma once
// The fuzz targets: each feeds one input of outside bytes to a parser of outside input. The same
// functions run under libFuzzer in the clang build and replay the committed corpus in the
// ordinary build's tests, so an input that once crashed keeps being tried.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tq::fuzz {

using Input = std::span<const std::uint8_t>;

struct Target {
  std::string_view name;  // the corpus folder's name
  void (*run)(Input input);
  // Whether the target's parser takes the input whole as what it reads, so that fuzzing from it
  // reaches past the first check: every seed must be such an input.
  bool (*accepts)(Input input);
};

// Every target, in a fixed order.
std::span<const Target> targets();
// None when no target has that name.
const Target* find_target(std::string_view name);

// Work a target needs once per process (a private home for the settings file).
void prepare_process();

}  // namespace tq::fuzz
