#pragma once
// The two questions the program answers without starting: "--help" (what it is, the variables
// it reads, where its files are) and "--version". Answered before the log, the lock or any
// folder is touched, so a person can ask while another instance runs.

#include <optional>
#include <string>
#include <vector>

namespace tq::app {

inline constexpr const char* kHelpFlag = "--help";
inline constexpr const char* kVersionFlag = "--version";

// "talvo-quorl <version>" with its line feed.
std::string version_text();
// The help text; the places of the files as this environment names them.
std::string help_text();

// The text to print when `arguments` (without the program's name) ask a question, the first of
// the two flags deciding; none when the program is to start.
std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments);

}  // namespace tq::app
