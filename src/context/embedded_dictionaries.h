#pragma once
// The word segmenter's dictionaries as the build embedded them, compressed, with the size and
// SHA-256 of each original: unpacked in memory, or to a file for the one cppjieba reads itself,
// and checked against the build's size and hash either way (cppjieba aborts the process on a
// malformed model).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::screen_terms {

// The dictionary `name` unpacked in memory. The error names it and says what is wrong.
base::Result<std::string, std::string> inflate(std::string_view name);
// Unpacks the dictionary `name` into `folder` and reads the file back; the file's path.
base::Result<std::string, std::string> unpack(std::string_view name,
                                              const std::filesystem::path& folder);

}  // namespace tq::screen_terms
