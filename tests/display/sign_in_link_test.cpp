// The sign-in link on a real desktop: the program registers its scheme's desktop entry in its
// home, the sign-in page sends the browser to a talvoquorl:// link, the desktop's own xdg-open
// starts the entry with it, and that second instance hands the link to the running program,
// says so and exits; the running program completes the sign-in against the development server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"

#include "real_desktop.h"

namespace tq::test {
namespace {

using SignInLink = RealDesktopTest;

TEST_F(SignInLink, TheBrowsersLinkReachesTheRunningProgramThroughASecondInstance) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("sign-in link: talvoquorl:// links come to this program")) << log_text();
  grant_permissions();
  ASSERT_NO_FATAL_FAILURE(onboard());
  EXPECT_FALSE(config_text("account_email").empty());
  EXPECT_NE(
      browser_log().find("sent the browser to the talvoquorl:// scheme; handed to the desktop"),
      std::string::npos)
      << browser_log();
  // The sign-in page was asked for the scheme's way back, not a loopback port.
  EXPECT_EQ(browser_log().find("loopback listener"), std::string::npos) << browser_log();
  EXPECT_TRUE(wait_for_log("another Talvo Quorl instance is already running; exiting this one"))
      << log_text();
  EXPECT_EQ(log_count("another Talvo Quorl instance is already running"), 1u);
  EXPECT_EQ(log_count("the link could not be handed to the running instance"), 0u);
}

TEST_F(SignInLink, AnotherProgramHandlingTheSchemeIsLeftAloneAndTheLoopbackPortIsUsed) {
  namespace fs = std::filesystem;
  const fs::path applications = home_.home() / ".local" / "share" / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "other-client.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/talvoquorl;\n";
  const fs::path chosen = home_.home() / ".config" / "mimeapps.list";
  fs::create_directories(chosen.parent_path());
  const std::string choice =
      "[Default Applications]\nx-scheme-handler/talvoquorl=other-client.desktop\n";
  std::ofstream(chosen) << choice;

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(
      wait_for_log("sign-in link: other-client.desktop handles x-scheme-handler/talvoquorl"))
      << log_text();
  grant_permissions();
  ASSERT_NO_FATAL_FAILURE(onboard());
  EXPECT_FALSE(config_text("account_email").empty());
  EXPECT_NE(browser_log().find("the program's loopback listener on port"), std::string::npos)
      << browser_log();
  EXPECT_EQ(base::read_file(chosen).value(), choice);
  EXPECT_EQ(log_count("another Talvo Quorl instance is already running"), 0u);
}

}  // namespace
}  // namespace tq::test
