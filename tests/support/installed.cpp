/*
 * Runs cmake's install step as a child process whose environment map holds at most PATH; the path
 * helper only joins names and does not look at the disk.
 */
#include "support/installed.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "support/process.h"
#include "test_paths.h"

namespace tq::test {

std::string install_program(const std::filesystem::path& prefix) {
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  ChildProcess install(TQ_CMAKE_COMMAND, env,
                       {"--install", TQ_BUILD_DIR, "--prefix", prefix.string()});
  const auto status = install.wait_exit(std::chrono::minutes(2));
  // A death by signal, or no exit status within two minutes, counts as failure too.
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  return "cmake --install failed:\n" + install.output();
}

std::filesystem::path installed_program(const std::filesystem::path& prefix) {
  return prefix / "bin" / "talvo-quorl";
}

}  // namespace tq::test
