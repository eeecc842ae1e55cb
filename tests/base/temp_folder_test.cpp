// The program's private folders in the temporary directory, and the start-up sweep of those an
// earlier run left: a folder in use, by this process or another program sharing the directory,
// is never taken for a leftover, and nothing but this program's folders of this user is touched.

#include "base/temp_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

bool lockable(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

class TempFolderTest : public ::testing::Test {
 protected:
  TempFolderTest() { env_.set("TMPDIR", home_.tmp().string()); }

  // A folder as a run killed at some moment leaves it: its dictionaries, and its lock file
  // unless the run was an older version or was killed before it made one.
  fs::path left_over(const std::string& name, bool with_lock_file) {
    const fs::path dir = home_.tmp() / name;
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    test::write_text(dir / "jieba.dict.utf8", std::string(4096, 'x'));
    if (with_lock_file) test::write_text(dir / "in-use.lock", "");
    return dir;
  }

  std::vector<std::string> names_in_tmp() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home_.tmp())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempHome home_;
  test::EnvGuard env_;
};

TEST_F(TempFolderTest, AFolderIsThisUsersAloneHoldsItsLockWhileItLivesAndGoesWithItsFiles) {
  fs::path path;
  {
    auto folder = base::PrivateTempFolder::create("segmenter");
    ASSERT_TRUE(folder) << folder.error();
    path = folder.value().path();
    EXPECT_EQ(path.parent_path(), home_.tmp());
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("talvo-quorl-segmenter-[A-Za-z0-9]{6}")))
        << path;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(lockable(path / "in-use.lock")) << "held while the folder lives";
    test::write_text(path / "idf.utf8", "words");

    base::PrivateTempFolder moved(std::move(folder).value());
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path / "idf.utf8"));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(names_in_tmp().empty());
}

TEST_F(TempFolderTest, OnlyAPurposeOfLowerCaseLettersNamesAFolder) {
  for (const char* purpose : {"", "Segmenter", "../x", "a-b", "rec1"}) {
    EXPECT_FALSE(base::PrivateTempFolder::create(purpose)) << purpose;
  }
  EXPECT_TRUE(names_in_tmp().empty());
}

TEST_F(TempFolderTest, TheSweepRemovesWhatEarlierRunsLeftAndNothingElse) {
  const fs::path killed = left_over("talvo-quorl-segmenter-Ab12Cd", true);
  const fs::path older_version = left_over("talvo-quorl-recordings-x9Y8z7", false);
  auto live = base::PrivateTempFolder::create("segmenter");
  ASSERT_TRUE(live) << live.error();
  test::write_text(live.value().path() / "jieba.dict.utf8", "in use");

  // Names that are not this program's folders, a link with one of its names, and a file.
  const fs::path other = left_over("other-segmenter-Ab12Cd", false);
  const fs::path short_name = left_over("talvo-quorl-segmenter-Ab1", false);
  const fs::path own_lock_folder = left_over("talvo-quorl-1000", false);
  const fs::path target = left_over("elsewhere", false);
  fs::create_directory_symlink(target, home_.tmp() / "talvo-quorl-segmenter-Link01");
  test::write_text(home_.tmp() / "talvo-quorl-segmenter-File01", "a file");

  auto removed = base::remove_left_temp_folders();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{older_version, killed}));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(older_version));
  EXPECT_TRUE(fs::exists(live.value().path() / "jieba.dict.utf8")) << "in use: kept";
  for (const fs::path& kept : {other, short_name, own_lock_folder, target}) {
    EXPECT_TRUE(fs::exists(kept / "jieba.dict.utf8")) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(home_.tmp() / "talvo-quorl-segmenter-Link01"));
  EXPECT_TRUE(fs::is_regular_file(home_.tmp() / "talvo-quorl-segmenter-File01"));
  EXPECT_TRUE(base::remove_left_temp_folders().empty()) << "nothing more to remove";
}

// Two programs sharing a TMPDIR: the other one's folder, locked by that process, stays.
TEST_F(TempFolderTest, AFolderAnotherProgramHoldsIsNotRemovedAndIsOnceThatProgramIsGone) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    auto folder = base::PrivateTempFolder::create("recordings");
    const char byte = folder ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    // Killed as a program is, with its folder still there.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 1);
  const std::vector<std::string> made = names_in_tmp();
  ASSERT_EQ(made.size(), 1u);

  EXPECT_TRUE(base::remove_left_temp_folders().empty());
  EXPECT_EQ(names_in_tmp(), made);

  ::kill(other, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(base::remove_left_temp_folders(), (std::vector<fs::path>{home_.tmp() / made[0]}));
  EXPECT_TRUE(names_in_tmp().empty());
}

}  // namespace
}  // namespace tq
