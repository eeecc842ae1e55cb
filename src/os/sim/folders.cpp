// The Mac's places for the program's files: "Library/Application Support/talvo-quorl" and
// "Library/Logs/talvo-quorl" under the home. The older data folder "talvo" beside the data
// directory is moved to the current name by the first look that finds only it.

#include <string>
#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "os/sim/desktop.h"

namespace tq::os::sim {

std::optional<std::filesystem::path> program_data_dir() {
  auto home = base::env_raw("HOME");
  if (!home) return std::nullopt;
  std::filesystem::path support = std::filesystem::path(*home) / "Library" / "Application Support";
  std::filesystem::path dir = support / "talvo-quorl";
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return dir;
  std::filesystem::path older = support / "talvo";
  if (std::filesystem::exists(older, ec)) {
    std::filesystem::rename(older, dir, ec);
    if (ec) {
      TQ_WARN("talvo_quorl_client::config",
              std::string("migrate data dir talvo \u2192 talvo-quorl failed: ") +
                  base::errno_text(ec.value()));
    }
  }
  return dir;
}

std::optional<std::filesystem::path> program_log_dir() {
  auto home = base::env_raw("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / "Library" / "Logs" / "talvo-quorl";
}

// The first look at the data directory moves the older folder here.
void adopt_older_data_dir() {}

}  // namespace tq::os::sim
