// The program's folders on a freedesktop desktop: the XDG base directories (a variable that is
// not an absolute path ignored), the older data folder at the Mac's place in use until start-up
// renames it, once, and left with one WARN where the XDG folder already exists; a rename the
// system refuses leaves it in use and the next start tries again. The simulation keeps the
// Mac's places.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/x11/desktop.h"
#include "os/x11/folders.h"
#include "support/log_capture.h"
#include "support/own_mounts.h"
#include "support/temp_home.h"

namespace tq::os::x11 {
namespace {

namespace fs = std::filesystem;

class DesktopFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home().string());
    env_.unset("XDG_DATA_HOME");
    env_.unset("XDG_STATE_HOME");
  }
  fs::path home() const { return home_.home(); }
  fs::path xdg() const { return home() / ".local" / "share" / "talvo-quorl"; }
  fs::path older() const { return home() / "Library" / "Application Support" / "talvo-quorl"; }
  // An older folder with a settings file, a database and a recording in it.
  void make_older() {
    fs::create_directories(older() / "audio");
    test::write_text(older() / "config.json", "{\"theme\": \"ayu\"}\n");
    test::write_text(older() / "history.db", "rows");
    test::write_text(older() / "audio" / "7.wav", "RIFF");
  }
  void expect_data_in(const fs::path& dir) {
    EXPECT_EQ(test::read_text(dir / "config.json"), "{\"theme\": \"ayu\"}\n");
    EXPECT_EQ(test::read_text(dir / "history.db"), "rows");
    EXPECT_EQ(test::read_text(dir / "audio" / "7.wav"), "RIFF");
  }

  test::TempHome home_;
  test::EnvGuard env_;
};

TEST_F(DesktopFolders, TheXdgPlacesTakeOnlyAbsoluteVariables) {
  struct Case {
    std::optional<std::string> data_home, state_home;
    fs::path data, log;
  };
  const fs::path root = home_.root();
  const Case cases[] = {
      {std::nullopt, std::nullopt, home() / ".local/share/talvo-quorl",
       home() / ".local/state/talvo-quorl"},
      {(root / "d").string(), (root / "s").string(), root / "d/talvo-quorl",
       root / "s/talvo-quorl"},
      {"relative/data", "./state", home() / ".local/share/talvo-quorl",
       home() / ".local/state/talvo-quorl"},
      {"", "", home() / ".local/share/talvo-quorl", home() / ".local/state/talvo-quorl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("(unset)"));
    c.data_home ? env_.set("XDG_DATA_HOME", *c.data_home) : env_.unset("XDG_DATA_HOME");
    c.state_home ? env_.set("XDG_STATE_HOME", *c.state_home) : env_.unset("XDG_STATE_HOME");
    EXPECT_EQ(xdg_data_dir(), c.data);
    EXPECT_EQ(xdg_log_dir(), c.log);
    EXPECT_EQ(folders_part().data_dir(), c.data);
    EXPECT_EQ(folders_part().log_dir(), c.log);
  }
  env_.unset("HOME");
  EXPECT_EQ(data_dir_in_use(), std::nullopt);
  EXPECT_EQ(xdg_log_dir(), std::nullopt);
}

TEST_F(DesktopFolders, AFreshHomeGetsTheXdgFolderAndNothingIsMadeOrSaid) {
  test::LogCapture log;
  EXPECT_EQ(data_dir_in_use(), xdg());
  move_older_data_dir();
  EXPECT_EQ(data_dir_in_use(), xdg());
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_FALSE(fs::exists(home() / "Library"));
  EXPECT_TRUE(log.events().empty());
}

TEST_F(DesktopFolders, TheOlderFolderIsInUseUntilStartUpRenamesItOnce) {
  make_older();
  struct stat before {};
  ASSERT_EQ(::stat(older().c_str(), &before), 0);
  EXPECT_EQ(data_dir_in_use(), older()) << "no look at the folder moves it";
  EXPECT_TRUE(fs::exists(older()));

  test::LogCapture log;
  move_older_data_dir();
  EXPECT_FALSE(fs::exists(older()));
  struct stat after {};
  ASSERT_EQ(::stat(xdg().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
  expect_data_in(xdg());
  EXPECT_EQ(data_dir_in_use(), xdg());
  ASSERT_EQ(log.messages_starting_with("moved the data folder from ").size(), 1u);
  EXPECT_EQ(log.at_level(log::Level::Warn).size(), 0u);

  // The next start finds nothing to move.
  move_older_data_dir();
  EXPECT_EQ(log.messages_starting_with("moved the data folder").size(), 1u);
}

TEST_F(DesktopFolders, WithTheXdgFolderPresentTheOlderOneIsLeftWithOneWarn) {
  make_older();
  fs::create_directories(xdg());
  test::LogCapture log;
  EXPECT_EQ(data_dir_in_use(), xdg());
  move_older_data_dir();
  expect_data_in(older());
  EXPECT_FALSE(fs::exists(xdg() / "config.json"));
  const auto warns = log.at_level(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].message.find(older().string()), std::string::npos) << warns[0].message;
}

TEST_F(DesktopFolders, ARefusedRenameLeavesTheOlderFolderInUseAndTheNextStartTriesAgain) {
  make_older();
  // The XDG folder's parent cannot be made: a regular file stands at ~/.local/share.
  fs::create_directories(home() / ".local");
  test::write_text(home() / ".local" / "share", "a file");
  test::LogCapture log;
  move_older_data_dir();
  EXPECT_EQ(data_dir_in_use(), older());
  expect_data_in(older());
  const auto warns = log.at_level(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].message.find("the data folder stays at " + older().string()),
            std::string::npos)
      << warns[0].message;
  EXPECT_NE(warns[0].message.find("the next start tries again"), std::string::npos);

  fs::remove(home() / ".local" / "share");
  move_older_data_dir();
  EXPECT_EQ(data_dir_in_use(), xdg());
  expect_data_in(xdg());
}

TEST_F(DesktopFolders, ARenameTheSystemRefusesLeavesTheOlderFolderInUseUntilItGoesThrough) {
  // Real refusals, not permission bits (root renames through those): the XDG folder on another
  // file system, which a rename cannot cross and which the folder is never copied to instead;
  // and a home on a disk that takes no writes.
  struct Case {
    const char* name;
    std::function<test::OwnMount()> refuse;
  };
  const fs::path elsewhere = home_.root() / "elsewhere";
  const Case cases[] = {
      {"the XDG folder on another file system",
       [&] {
         fs::create_directories(elsewhere);
         env_.set("XDG_DATA_HOME", elsewhere.string());
         return test::OwnMount::small_disk(elsewhere, 1 << 20);
       }},
      {"a home that takes no writes",
       [&] {
         fs::create_directories(home() / ".local" / "share");
         return test::OwnMount::read_only(home());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.unset("XDG_DATA_HOME");
    fs::remove_all(home() / ".local");
    make_older();
    test::OwnMount refusal = c.refuse();
    if (!refusal.ok()) GTEST_SKIP() << refusal.error();
    const fs::path current = xdg_data_dir().value();
    test::LogCapture log;
    move_older_data_dir();
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(data_dir_in_use(), older());
    expect_data_in(older());
    auto warns = log.at_level(log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].message.find("the data folder stays at " + older().string()),
              std::string::npos)
        << warns[0].message;

    // Each start tries again while the system refuses, and says so again.
    move_older_data_dir();
    EXPECT_EQ(data_dir_in_use(), older());
    EXPECT_EQ(log.at_level(log::Level::Warn).size(), 2u);

    // Once it does not, the folder goes to its place whole.
    refusal.remove();
    move_older_data_dir();
    EXPECT_EQ(data_dir_in_use(), current);
    expect_data_in(current);
  }
}

TEST_F(DesktopFolders, TheRealDesktopAnswersTheXdgPlacesAndTheSimulationTheMacs) {
  const Desktop real = real_desktop();
  EXPECT_EQ(real.answered_by.folders, "XDG base directories");
  EXPECT_EQ(real.folders.data_dir(), xdg());
  EXPECT_EQ(real.folders.log_dir(), home() / ".local" / "state" / "talvo-quorl");
  const Desktop& simulated = sim::simulated_desktop();
  EXPECT_EQ(simulated.answered_by.folders, "simulated");
  EXPECT_EQ(simulated.folders.data_dir(), older());
  EXPECT_EQ(simulated.folders.log_dir(), home() / "Library" / "Logs" / "talvo-quorl");
  EXPECT_EQ(desktop().folders.data_dir(), older())
      << "the simulation answers until a desktop is installed";
}

}  // namespace
}  // namespace tq::os::x11
