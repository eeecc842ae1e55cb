// Every input that once crashed a fuzz target, and the seeds the targets start from, fed to the
// same target in the ordinary build: a mended fault stays mended without the clang build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz_paths.h"
#include "support/temp_home.h"

namespace tq::fuzz {

// Names the target in the test's listing.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(std::initializer_list<const char*> roots, std::string_view target) {
  std::vector<fs::path> files;
  for (const char* root : roots) {
    fs::path dir = fs::path(root) / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> inputs_of(std::string_view target) {
  return files_in({TQ_FUZZ_CORPUS, TQ_FUZZ_SEEDS}, target);
}

Input bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryCommittedInputRunsThrough) {
  const Target& target = GetParam();
  auto files = inputs_of(target.name);
  ASSERT_FALSE(files.empty()) << "no seeds or corpus for " << target.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = test::read_text(file);
    target.run(bytes_of(bytes));
  }
}

// A seed the parser turns away at its first check leaves the fuzzer to find the format on its
// own, and most of the parser unreached: every seed is an input the target's parser takes whole.
TEST_P(CorpusReplay, EverySeedIsAcceptedWhole) {
  const Target& target = GetParam();
  auto seeds = files_in({TQ_FUZZ_SEEDS}, target.name);
  ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
  for (const fs::path& seed : seeds) {
    EXPECT_TRUE(target.accepts(bytes_of(test::read_text(seed)))) << seed.string();
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay,
                         ::testing::ValuesIn(targets().begin(), targets().end()),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings seed is a whole record that sets every key to something other than its default,
// so the fuzzer starts with each field's reader in reach: it has every key the program writes, in
// the program's order, and leaving out any one of them changes what is read.
TEST(SettingsSeed, SetsEveryKeyAwayFromItsDefault) {
  const Target* settings = find_target("settings");
  ASSERT_NE(settings, nullptr);
  auto dir = config::data_dir();
  ASSERT_TRUE(dir.has_value());
  config::Config::defaults().save();
  auto written = nlohmann::ordered_json::parse(test::read_text(*dir / "config.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);

  const fs::path seed_file = fs::path(TQ_FUZZ_SEEDS) / "settings" / "config.json";
  auto seed = nlohmann::ordered_json::parse(test::read_text(seed_file));
  std::vector<std::string> seed_keys;
  for (const auto& [key, value] : seed.items()) seed_keys.push_back(key);
  EXPECT_EQ(seed_keys, keys);

  const std::string whole = test::read_text(seed_file);
  ASSERT_TRUE(settings->accepts(bytes_of(whole)));
  const config::Config full = config::Config::load();
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto without = seed;
    without.erase(key);
    const std::string text = without.dump(2);
    settings->run(bytes_of(text));
    EXPECT_NE(config::Config::load(), full);
  }
}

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
