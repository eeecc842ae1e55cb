/*
 * Checks the store that keeps a small JSON record of an update, its old and its target version, on
 * disk. `record` writes the file by way of a sibling named with `.tmp`, and `take_activated` reads
 * it back, compares it with the running version and, on a match, returns that version and removes
 * the file. The tests use real files below a `TempHome`, so an outcome is judged both by the
 * returned value and by what is left on disk.
 */
#include "account/activation_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tq::updater {
namespace {

namespace fs = std::filesystem;

TEST(ActivationRecord, RecordWritesCompactBytesThroughTheTemporarySibling) {
  test::TempHome home;
  // The test creates neither `not` nor `yet`, so the first `record` has to make the missing parent
  // folders itself.
  const fs::path path = home.root() / "not" / "yet" / "update-activation.json";
  UpdateActivationReceiptStore store(path);
  EXPECT_EQ(store.temp_sibling(), path.parent_path() / "update-activation.json.tmp");

  ASSERT_TRUE(store.record("0.3.23", "0.4.0"));
  EXPECT_EQ(test::read_text(path), R"({"from_version":"0.3.23","target_version":"0.4.0"})");

  // A second record replaces the first, and the quotes inside the version must be escaped to keep
  // the JSON readable.
  ASSERT_TRUE(store.record("0.3.23", "0.4.1 \"beta\""));
  EXPECT_EQ(test::read_text(path),
            R"({"from_version":"0.3.23","target_version":"0.4.1 \"beta\""})");
  // A leftover `.tmp` file would show up here as a second entry.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{path});
}

TEST(ActivationRecord, RecordWithoutAParentFails) {
  // `std::filesystem` gives "/" as the parent of "/", so a check for an empty parent path alone
  // would not catch this case.
  auto recorded = UpdateActivationReceiptStore("/").record("a", "b");
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "update receipt path has no parent");
}

// `version` is compared only in rows without an error. A row with `file_stays` set also needs
// `content`, because the file is compared with it afterwards.
struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  std::string running;
  std::optional<std::string> version;
  std::string error_contains;  // empty: no error
  bool file_stays;
};

// A version is returned, and the file removed, when the target equals the running version and the
// old version differs. The comparison is exact: "0.3.23 " and "0.4.0-RC1" match neither "0.3.23"
// nor "0.4.0-rc1". Unreadable content is an error and leaves the file as it was.
TEST(ActivationRecord, TakeActivatedReadsEachForm) {
  const std::string older_to_running = R"({"from_version":"0.3.22","target_version":"0.3.23"})";
  const std::vector<ReadCase> cases = {
      {"no file", std::nullopt, "0.3.23", std::nullopt, "", false},
      {"match", older_to_running, "0.3.23", "0.3.23", "", false},
      {"read by the older version", older_to_running, "0.3.22", std::nullopt, "", true},
      {"from equals target", R"({"from_version":"0.3.23","target_version":"0.3.23"})", "0.3.23",
       std::nullopt, "", true},
      {"not JSON", "update pending", "0.3.23", std::nullopt, "syntax error", true},
      {"missing target", R"({"from_version":"0.3.22"})", "0.3.23", std::nullopt,
       "missing field `target_version`", true},
      {"not a string", R"({"from_version":"0.3.22","target_version":323})", "0.3.23", std::nullopt,
       "invalid type", true},
      {"not a record", R"("0.3.23")", "0.3.23", std::nullopt,
       "expected struct UpdateActivationReceipt", true},
      {"extra member", R"({"target_version":"0.3.23","note":1,"from_version":"0.3.22"})", "0.3.23",
       "0.3.23", "", false},
      {"array form", R"(["0.3.22","0.3.23"])", "0.3.23", "0.3.23", "", false},
      {"pretty with trailing newline",
       "{\n  \"from_version\": \"0.3.22\",\n"
       "  \"target_version\": \"0.3.23\"\n}\n",
       "0.3.23", "0.3.23", "", false},
      {"trailing space", R"({"from_version":"0.3.22","target_version":"0.3.23 "})", "0.3.23",
       std::nullopt, "", true},
      {"case difference", R"({"from_version":"0.3.22","target_version":"0.4.0-RC1"})", "0.4.0-rc1",
       std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    const fs::path path = home.root() / "update-activation.json";
    if (c.content) test::write_text(path, *c.content);
    UpdateActivationReceiptStore store(path);

    auto taken = store.take_activated(c.running);

    // The empty text has to select the success branch, since searching an error for "" would
    // succeed whatever the error said.
    if (c.error_contains.empty()) {
      ASSERT_TRUE(taken) << c.name << ": " << taken.error();
      EXPECT_EQ(taken.value(), c.version) << c.name;
    } else {
      ASSERT_FALSE(taken) << c.name;
      EXPECT_NE(taken.error().find(c.error_contains), std::string::npos)
          << c.name << ": " << taken.error();
    }
    EXPECT_EQ(fs::exists(path), c.file_stays) << c.name;
    if (c.file_stays) {
      EXPECT_EQ(test::read_text(path), *c.content) << c.name;
    }
  }
}

TEST(ActivationRecord, TheNoticeComesOnceOnTheFirstStartOfTheNewVersion) {
  test::TempHome home;
  UpdateActivationReceiptStore store(home.root() / "data" / "update-activation.json");
  ASSERT_TRUE(store.record("0.3.22", "0.3.23"));

  // The order matters: the old version must leave the record in place for the new one to find, and
  // the first match uses it up.
  EXPECT_EQ(store.take_activated("0.3.22").value(), std::nullopt);  // not installed yet
  EXPECT_EQ(store.take_activated("0.3.23").value(), "0.3.23");
  EXPECT_EQ(store.take_activated("0.3.23").value(), std::nullopt);
}

// Deleting a file needs write permission on its folder, so mode 0500 lets the record be read but
// not removed. The version is withheld then, because the remaining record would match again at the
// next start.
TEST(ActivationRecord, ARecordThatCannotBeRemovedIsAnErrorAndStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a read-only folder";
  test::TempHome home;
  const fs::path dir = home.root() / "locked";
  UpdateActivationReceiptStore store(dir / "update-activation.json");
  ASSERT_TRUE(store.record("0.3.22", "0.3.23"));
  ::chmod(dir.c_str(), 0500);

  auto taken = store.take_activated("0.3.23");

  ::chmod(dir.c_str(), 0700);
  // The folder's mode is restored before this line because a failing ASSERT returns at once and
  // would leave the folder locked.
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(dir / "update-activation.json"));
}

TEST(ActivationRecord, LivesInTheDataDirectoryOrElseThePerUserTemporaryDirectory) {
  test::TempHome home;
  test::EnvGuard env;
  env.set("HOME", home.home().string());
  env.set("TMPDIR", home.tmp().string());
  EXPECT_EQ(UpdateActivationReceiptStore::at_default_location().path(),
            home.data_dir() / "update-activation.json");

  // Removing one variable at a time shows the order of choice: HOME, then TMPDIR, then
  // XDG_RUNTIME_DIR.
  env.unset("HOME");
  EXPECT_EQ(UpdateActivationReceiptStore::at_default_location().path(),
            home.tmp() / "update-activation.json");
  env.unset("TMPDIR");
  env.set("XDG_RUNTIME_DIR", home.runtime().string());
  EXPECT_EQ(UpdateActivationReceiptStore::at_default_location().path(),
            home.runtime() / "update-activation.json");
}

TEST(ActivationRecord, TheTemporaryDirectoryFallbackFollowsNoLink) {
  test::TempHome home;
  test::EnvGuard env;
  env.unset("HOME");
  env.set("TMPDIR", home.tmp().string());
  const fs::path planted = home.root() / "planted.json";
  // The linked file would match version 0.3.23, so following the link would return a version
  // instead of the error expected below.
  const std::string matching = R"({"from_version":"0.3.22","target_version":"0.3.23"})";
  test::write_text(planted, matching);
  fs::create_symlink(planted, home.tmp() / "update-activation.json");
  fs::create_symlink(planted, home.tmp() / "update-activation.json.tmp");
  UpdateActivationReceiptStore store = UpdateActivationReceiptStore::at_default_location();

  auto taken = store.take_activated("0.3.23");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "not a regular file (a symbolic link)");

  // Writing through the `.tmp` link would change `planted.json`, hence the comparison of its
  // content.
  EXPECT_FALSE(store.record("0.3.23", "0.4.0"));
  EXPECT_EQ(test::read_text(planted), matching);
}

}  // namespace
}  // namespace tq::updater
