// The file helpers as the stores meet the file system: records read only when they are regular
// files of a sane size, folders and files for this user alone, and the per-user folder in a
// shared /tmp that nobody else may have made first.

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// lstat reports a link itself rather than what it points at. The mask 07777 keeps the setuid,
// setgid and sticky bits beside the permissions, so a stray one fails a comparison with 0700. If
// lstat fails, the failure is recorded and the zeroed struct yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Collects only entries at Warn, so the size of the result counts warnings alone.
std::vector<std::string> warnings(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.at_level(log::Level::Warn)) out.push_back(e.message);
  return out;
}

TEST(SmallFiles, OnlyARegularFileOfASaneSizeIsRead) {
  test::TempHome home;
  const fs::path dir = home.root();
  test::write_text(dir / "record.json", "{\"a\": 1}");
  fs::create_symlink(dir / "record.json", dir / "link.json");
  // No process writes to this FIFO, so a plain blocking open for reading would hang here instead
  // of returning.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // The reader follows this link and judges its target, a device whose bytes never end.
  fs::create_symlink("/dev/zero", dir / "zero.json");
  fs::create_directories(dir / "folder.json");
  {
    // Sparse: 300 MB on paper, nothing on the disk.
    base::UniqueFd fd(::open((dir / "huge.json").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), 300 * 1024 * 1024), 0);
  }
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    const char* reason;  // in the one warning; none for a plain missing file
  };
  // A link to a regular file reads like the file itself, and a missing file gives no value but no
  // warning either. The size in the last reason is 300 * 1024 * 1024 = 314572800.
  const Case cases[] = {
      {"record.json", "{\"a\": 1}", nullptr},
      {"link.json", "{\"a\": 1}", nullptr},
      {"missing.json", std::nullopt, nullptr},
      {"fifo.json", std::nullopt, "not a regular file (a FIFO)"},
      {"zero.json", std::nullopt, "not a regular file (a character device)"},
      {"folder.json", std::nullopt, "not a regular file (a folder)"},
      {"huge.json", std::nullopt, "larger than the limit of 1048576 bytes (314572800 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps its count free of warnings from earlier ones.
    test::LogCapture log;
    EXPECT_EQ(base::read_small_file(dir / c.name), c.bytes);
    const auto w = warnings(log);
    if (!c.reason) {
      EXPECT_TRUE(w.empty());
      continue;
    }
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(base::quoted(dir / c.name)), std::string::npos) << w[0];
    EXPECT_NE(w[0].find(c.reason), std::string::npos) << w[0];
  }
}

TEST(SmallFiles, ALinkIsRefusedWhereLinksAreNotFollowed) {
  test::TempHome home;
  test::write_text(home.root() / "target", "x");
  fs::create_symlink(home.root() / "target", home.root() / "link");
  // The last argument turns off link following, so even a link to a readable regular file is
  // refused.
  auto read = base::read_regular_file(home.root() / "link", base::SMALL_FILE_LIMIT, false);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().failure, base::ReadFailure::NotRegular);
  EXPECT_EQ(read.error().text, "not a regular file (a symbolic link)");
  // The limit is inclusive: the one-byte target passes a limit of 1 and is too large for 0.
  EXPECT_EQ(base::read_regular_file(home.root() / "target", 1, false).value(), "x");
  EXPECT_EQ(base::read_regular_file(home.root() / "target", 0, false).error().failure,
            base::ReadFailure::TooLarge);
}

TEST(PrivateFiles, NewFoldersAndWrittenFilesAreTheUsersAlone) {
  test::TempHome home;
  // The umask belongs to the whole process, so it is put back below. At 0 it masks nothing, and
  // the modes 0700 and 0600 must come from the helpers themselves.
  const mode_t old_mask = ::umask(0);  // even a process that lets everyone in
  const fs::path dir = home.root() / "a" / "b" / "private";
  auto made = base::create_private_dir(dir);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_TRUE(base::write_file_atomic(dir / "record.json", "{}").ok());
  EXPECT_EQ(mode_of(dir / "record.json"), 0600u);
  ::umask(old_mask);

  EXPECT_TRUE(base::create_private_dir(dir).ok()) << "an existing folder is fine";
  // A plain file already standing at the path is reported as an error.
  test::write_text(home.root() / "file", "x");
  EXPECT_FALSE(base::create_private_dir(home.root() / "file").ok());
}

TEST(PrivateFiles, MakePrivateClosesATreeWithoutFollowingItsLinks) {
  test::TempHome home;
  const fs::path root = home.root() / "data";
  const fs::path outside = home.root() / "outside.txt";
  // write_text has to make the missing parents here, since nothing else creates data or
  // data/audio.
  test::write_text(root / "config.json", "{}");
  test::write_text(root / "audio" / "1.wav", "RIFF");
  test::write_text(outside, "not ours to change");
  fs::create_symlink(outside, root / "link");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "audio").c_str(), 0755);
  ::chmod((root / "config.json").c_str(), 0644);
  ::chmod((root / "audio" / "1.wav").c_str(), 0666);
  ::chmod(outside.c_str(), 0644);

  // Four entries change: root, audio, config.json and 1.wav. The link is neither counted nor
  // followed, so outside.txt stays 0644.
  EXPECT_EQ(base::make_private(root), 4u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "audio"), 0700u);
  EXPECT_EQ(mode_of(root / "config.json"), 0600u);
  EXPECT_EQ(mode_of(root / "audio" / "1.wav"), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);
  // The result counts only entries whose mode had to change, so a second pass over a closed tree
  // gives 0, as does a missing path.
  EXPECT_EQ(base::make_private(root), 0u) << "once";
  EXPECT_EQ(base::make_private(home.root() / "missing"), 0u);
}

TEST(OwnTemporaryFolder, IsMadeForThisUserInTheSharedFolder) {
  test::TempHome home;
  const fs::path shared = home.root() / "tmp-shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // The name carries the effective user id, so users sharing the folder do not collide.
  const fs::path expected = shared / ("talvo-quorl-" + std::to_string(::geteuid()));
  auto dir = base::own_folder_in(shared);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir.value(), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_EQ(base::own_folder_in(shared).value(), expected) << "found again";

  ::chmod(expected.c_str(), 0777);
  ASSERT_TRUE(base::own_folder_in(shared).ok());
  EXPECT_EQ(mode_of(expected), 0700u) << "ours, opened up: closed again";
}

TEST(OwnTemporaryFolder, ANamePlantedByAnotherUserIsRefused) {
  test::TempHome home;
  const fs::path shared = home.root() / "tmp-shared";
  const fs::path theirs = home.root() / "theirs";
  fs::create_directories(shared);
  fs::create_directories(theirs);
  const fs::path name = shared / ("talvo-quorl-" + std::to_string(::geteuid()));
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so the paths come in as
    // arguments.
    void (*plant)(const fs::path& name, const fs::path& theirs);
    const char* error;
  };
  const Case cases[] = {
      {"a link to a folder elsewhere",
       [](const fs::path& n, const fs::path& t) { fs::create_symlink(t, n); },
       "is a symbolic link, not a folder"},
      {"a file", [](const fs::path& n, const fs::path&) { test::write_text(n, "x"); },
       "is a file, not a folder"},
      {"a folder of another user",
       [](const fs::path& n, const fs::path&) {
         fs::create_directories(n);
         ASSERT_EQ(::chown(n.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // string_view compares the characters; == on two const char pointers would compare addresses.
    if (std::string_view(c.what) == "a folder of another user" && ::geteuid() != 0) {
      // Only root can give a folder away; elsewhere the planted link stands for it.
      continue;
    }
    c.plant(name, theirs);
    auto dir = base::own_folder_in(shared);
    ASSERT_FALSE(dir.ok());
    EXPECT_NE(dir.error().find(base::quoted(name)), std::string::npos) << dir.error();
    EXPECT_NE(dir.error().find(c.error), std::string::npos) << dir.error();
    EXPECT_TRUE(fs::is_empty(theirs)) << "nothing was made through it";
    // Every case plants at the same name, so it must be cleared before the next one. remove_all
    // deletes a link itself and leaves its target, so theirs is still there for later cases.
    fs::remove_all(name);
  }
}

}  // namespace
}  // namespace tq
