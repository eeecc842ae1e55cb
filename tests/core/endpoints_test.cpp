/*
 * Checks how the API and streaming addresses follow from environment variables, and how the data
 * directory is found and moved from its older folder name. The address tests are tables: each row
 * sets or unsets one variable under a guard that lives for that row only, then compares the
 * effective values. The directory tests point HOME into a temporary home and look at what stands
 * on disk after the call. They also capture the log, because a failed move shows up only there
 * while the path is still returned.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq {
namespace {

using config::Config;

TEST(Endpoints, ApiOriginFromTheVariableWithTrailingSlashesRemoved) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  // All trailing slashes go, not just one, so "/" ends up empty and is not replaced by the
  // default. Only an unset variable or one that cannot be decoded gives the default host.
  const Case cases[] = {
      {"https://api.example.test///", "https://api.example.test"},
      {"/", ""},
      {"", ""},  // set but empty counts
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://h/base/", "http://h/base"},
      {"\xFF\xFE", "https://" TQ_TEST_API_HOST},  // not valid UTF-8: as if unset
      {nullptr, "https://" TQ_TEST_API_HOST},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    // The unset branch matters as much as the other: without it, a value exported on the machine
    // running the test would decide the last row.
    c.value ? env.set("TALVO_API_URL", c.value) : env.unset("TALVO_API_URL");
    EXPECT_EQ(Config::effective_api_url(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(Endpoints, StreamingUrlIsUsedUnchangedAndItsHttpOriginDerived) {
  struct Case {
    const char* value;
    const char* server_url;
    const char* http_origin;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:8080/v1/stream", "ws://127.0.0.1:8080/v1/stream", "http://127.0.0.1:8080"},
      {"wss://h.test/v1/stream/", "wss://h.test/v1/stream/", "https://h.test"},
      {"WSS://h.test/v1/stream", "WSS://h.test/v1/stream", "http://h.test"},
      {"https://h.test:9/x", "https://h.test:9/x", "https://h.test:9"},
      {"h.test:7/v1/stream", "h.test:7/v1/stream", "https://h.test:7"},
      {"wss://h.test?x=1", "wss://h.test?x=1", "https://h.test"},
      {"wss://h.test#frag", "wss://h.test#frag", "https://h.test"},
      {"ftp://a/b", "ftp://a/b", "http://a"},
      {"", "", "https://"},
      {nullptr, "wss://" TQ_TEST_STREAM_HOST "/v1/stream", "https://" TQ_TEST_STREAM_HOST},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    c.value ? env.set("TALVO_SERVER_URL", c.value) : env.unset("TALVO_SERVER_URL");
    EXPECT_EQ(Config::effective_server_url(), c.server_url);
    EXPECT_EQ(Config::effective_server_http_url(), c.http_origin) << c.server_url;
  }
}

class DataDirTest : public ::testing::Test {
 protected:
  std::filesystem::path support() const { return home_.home() / "Library" / "Application Support"; }
  test::TempHome home_;
  test::EnvGuard env_;
  // Runs before each test body, so a test that wants no home has to unset HOME itself.
  void SetUp() override { env_.set("HOME", home_.home().string()); }
};

TEST_F(DataDirTest, NoHomeMeansNoDataDirectory) {
  env_.unset("HOME");
  EXPECT_FALSE(config::data_dir().has_value());
}

TEST_F(DataDirTest, MovesTheOlderFolderOnlyWhenTheCurrentOneIsMissing) {
  struct Case {
    const char* name;
    bool current;  // what stands at talvo-quorl before the call
    bool current_is_file;
    bool older;
    bool older_moved;
  };
  const Case cases[] = {
      {"neither present: nothing created", false, false, false, false},
      {"only the older one: moved", false, false, true, true},
      {"both: older untouched", true, false, true, false},
      {"current is a regular file: counts as present", true, true, true, false},
      {"current present and empty", true, false, false, false},
  };
  for (const auto& c : cases) {
    // Starts each row from an empty folder; otherwise the folder moved in one row would count as
    // present in the next.
    std::filesystem::remove_all(support());
    std::filesystem::create_directories(support());
    auto current = support() / "talvo-quorl";
    auto older = support() / "talvo";
    if (c.current && c.current_is_file) test::write_text(current, "x");
    if (c.current && !c.current_is_file) std::filesystem::create_directory(current);
    // The file marks the older folder's contents: finding it under the new name later shows that
    // the whole folder moved.
    if (c.older) test::write_text(older / "config.json", "{}");

    auto dir = config::data_dir();
    ASSERT_TRUE(dir) << c.name;
    EXPECT_EQ(*dir, current) << c.name;
    // When the current name is a regular file, a path below it does not resolve, and exists
    // answers false instead of throwing.
    EXPECT_EQ(std::filesystem::exists(current / "config.json"), c.older_moved) << c.name;
    EXPECT_EQ(std::filesystem::exists(older), c.older && !c.older_moved) << c.name;
    EXPECT_EQ(std::filesystem::exists(current), c.current || c.older_moved) << c.name;
    // A second call finds the data directory and moves nothing more.
    EXPECT_EQ(config::data_dir(), current);
  }
}

TEST_F(DataDirTest, FailedMoveWarnsStillReturnsThePathAndTriesAgainLater) {
  std::filesystem::create_directories(support() / "talvo");
  // A dangling link at the current name: absent to the existence test, but a directory cannot
  // be renamed over it.
  std::filesystem::create_directory_symlink(support() / "nowhere", support() / "talvo-quorl");
  test::LogCapture logs;
  auto dir = config::data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, support() / "talvo-quorl");
  // After a failed move the older folder must still be there, as it holds the only copy of the
  // data.
  EXPECT_TRUE(std::filesystem::exists(support() / "talvo"));
  auto warnings = logs.messages_starting_with("migrate data dir talvo \u2192 talvo-quorl failed: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("(os error"), std::string::npos);
  (void)config::data_dir();
  // The capture still holds the first warning, so two in all means one per call: a failure is not
  // remembered.
  EXPECT_EQ(logs.messages_starting_with("migrate data dir").size(), 2u) << "tried again";
}

TEST_F(DataDirTest, NothingIsLoggedWhenThereIsNothingToMove) {
  test::LogCapture logs;
  (void)config::data_dir();
  EXPECT_TRUE(logs.events().empty());
  // SetUp sets HOME but creates no support folder, so this shows that asking for the path creates
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(support()));
}

}  // namespace
}  // namespace tq
