// Every input that once crashed a fuzz target, and the seeds the targets start from, fed to the
// same target in the ordinary build: a mended fault stays mended without the clang build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "support/temp_home.h"

namespace tq::fuzz {

// Names the target in the test's listing.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(std::string_view target) {
  std::vector<fs::path> files;
  for (const char* root : {TQ_FUZZ_CORPUS, TQ_FUZZ_SEEDS}) {
    fs::path dir = fs::path(root) / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryCommittedInputRunsThrough) {
  const Target& target = GetParam();
  auto files = inputs_of(target.name);
  ASSERT_FALSE(files.empty()) << "no seeds or corpus for " << target.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = test::read_text(file);
    target.run({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay,
                         ::testing::ValuesIn(targets().begin(), targets().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::fuzz

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The settings target reads its file from a private home, as under the fuzzer.
  tq::test::TempHome home;
  tq::test::EnvGuard env;
  env.set("HOME", home.home().string());
  env.set("TMPDIR", home.tmp().string());
  tq::fuzz::prepare_process();
  return RUN_ALL_TESTS();
}
