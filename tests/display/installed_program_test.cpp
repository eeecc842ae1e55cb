// The program installed by its own install rules, started on a real X11 desktop as the menu
// starts it: with a fresh home its data and log are in the XDG places (nothing under
// ~/Library), the sign-in link comes back through the installed desktop entry, and launch at
// login names the installed executable. A home an older version used, with its data at the
// Mac's place, has that folder moved once, every row, recording and setting still there.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "support/installed.h"

#include "real_desktop.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

class InstalledProgram : public RealDesktopTest {
 protected:
  void SetUp() override {
    RealDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    prefix_ = home_.root() / "usr";
    const std::string failed = install_program(prefix_);
    ASSERT_EQ(failed, "") << failed;
    program_path_ = installed_program(prefix_).string();
    // The desktop finds the installed entry where it finds every program's.
    launch_env_["XDG_DATA_DIRS"] = (prefix_ / "share").string() + ":/usr/share";
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
  }
  fs::path prefix_;
};

TEST_F(InstalledProgram, AFreshHomeKeepsItsFilesInTheXdgPlacesAndTheLinkComesThroughTheEntry) {
  // None of the program's folders is there: the first start makes those it needs.
  const fs::path data = home_.home() / ".local" / "share" / "talvo-quorl";
  const fs::path log = home_.home() / ".local" / "state" / "talvo-quorl" / "talvo-quorl.log";
  ASSERT_FALSE(fs::exists(data));
  ASSERT_FALSE(fs::exists(log.parent_path()));
  ASSERT_FALSE(fs::exists(home_.home() / "Library"));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("sign-in link: talvoquorl:// links come to this program")) << log_text();
  EXPECT_NE(log_text().find("desktop chosen desktop=\"real\" answered_by=\"X11\""),
            std::string::npos);
  grant_permissions();
  ASSERT_NO_FATAL_FAILURE(onboard());
  EXPECT_FALSE(config_text("account_email").empty());
  EXPECT_EQ(browser_log().find("loopback listener"), std::string::npos) << browser_log();
  EXPECT_TRUE(wait_for_log("another Talvo Quorl instance is already running; exiting this one"))
      << log_text();

  EXPECT_TRUE(fs::exists(data / "history.db"));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(mode_of(log.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(home_.home() / "Library"));
  // The installed entry handles the scheme: the program wrote no entry of its own.
  EXPECT_FALSE(
      fs::exists(home_.home() / ".local" / "share" / "applications" / "talvo-quorl.desktop"));

  // Launch at login, switched on in Settings as the person would on the next start, names the
  // installed program.
  const fs::path autostart_entry =
      home_.home() / ".config" / "autostart" / "com.talvoquorl.client.desktop";
  EXPECT_FALSE(fs::exists(autostart_entry));
  stop();
  ASSERT_NO_FATAL_FAILURE(launch());
  grant_permissions();
  ASSERT_TRUE(wait_until([&] { return click("acct"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click("login"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(autostart_entry); })) << log_text();
  EXPECT_TRUE(config_flag("launch_at_login"));
  const auto autostart = base::read_file(autostart_entry);
  ASSERT_TRUE(autostart) << log_text();
  EXPECT_NE(autostart.value().find("\nExec=" + program_path_ + "\n"), std::string::npos)
      << autostart.value();
}

TEST_F(InstalledProgram, AnOlderVersionsDataFolderIsMovedOnceWithEveryRowRecordingAndSetting) {
  // The older version kept its data at the Mac's place, as the development desktop still does.
  launch_env_["TALVO_QUORL_DEVELOPMENT_DESKTOP"] = "1";
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person("the person's words");
  focus_editor();
  speak();
  expect_pasted(e2e::kSpoken, "the person's words");
  ASSERT_TRUE(wait_until([&] {
    const auto rows = history();
    return rows.size() == 1 && rows[0].audio_path;
  })) << log_text();
  stop();
  const fs::path older = home_.data_dir();
  ASSERT_EQ(older, home_.home() / "Library" / "Application Support" / "talvo-quorl");
  const auto rows_before = history();
  const std::string settings = read_text(older / "config.json");

  launch_env_.erase("TALVO_QUORL_DEVELOPMENT_DESKTOP");
  home_.use_desktop_folders(true);
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path data = home_.data_dir();
  ASSERT_EQ(data, home_.home() / ".local" / "share" / "talvo-quorl");
  EXPECT_TRUE(wait_for_log("moved the data folder from " + older.string() + " to " + data.string()))
      << log_text();
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(read_text(data / "config.json"), settings);
  // The history store, opened by the launch, points the rows at the recordings' new place.
  const fs::path recording = data / "audio" / (std::to_string(rows_before[0].id) + ".wav");
  EXPECT_TRUE(wait_until([&] {
    const auto now = history();
    return !now.empty() && now[0].audio_path && fs::path(*now[0].audio_path) == recording;
  })) << log_text();
  const auto rows = history();
  ASSERT_EQ(rows.size(), rows_before.size());
  EXPECT_EQ(rows[0].id, rows_before[0].id);
  EXPECT_EQ(rows[0].cleaned_text, e2e::kSpoken);
  ASSERT_TRUE(rows[0].audio_path);
  EXPECT_EQ(fs::path(*rows[0].audio_path), data / "audio" / (std::to_string(rows[0].id) + ".wav"));
  EXPECT_TRUE(fs::exists(*rows[0].audio_path));
  EXPECT_FALSE(config_text("account_email").empty()) << "the settings came along";
  stop();

  // The next start finds the data in place and moves nothing.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("desktop chosen desktop=\"real\"")) << log_text();
  EXPECT_EQ(log_count("moved the data folder"), 1u);
  EXPECT_EQ(history().size(), rows_before.size());
}

}  // namespace
}  // namespace tq::test
