#pragma once
// The resident set of a running process, as the benchmarks of the real program read it.

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tq::bench {

// VmRSS of process `pid` in KiB, or none when it is gone.
inline std::optional<long> resident_kib(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return std::nullopt;
  std::optional<long> kib;
  char line[256];
  while (!kib && std::fgets(line, sizeof line, f)) {
    long v = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &v) == 1) kib = v;
  }
  std::fclose(f);
  return kib;
}

}  // namespace tq::bench
