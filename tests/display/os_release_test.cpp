// The operating system's version the real desktop describes the machine with: VERSION_ID of
// os-release as the shell reads it, from the system's file, else the vendor's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/x11/parts.h"
#include "support/temp_home.h"

namespace tq::test {
namespace {

TEST(OsRelease, TheVersionIsReadAsTheShellReadsIt) {
  struct Case {
    const char* name;
    const char* text;
    const char* version;
  };
  const Case cases[] = {
      {"double quotes", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"single quotes", "VERSION_ID='24.04'\n", "24.04"},
      {"bare", "ID=arch\nVERSION_ID=20240101\n", "20240101"},
      {"escaped quote", "VERSION_ID=\"1\\\"2\"\n", "1\"2"},
      {"absent (a rolling release)", "ID=arch\nBUILD_ID=rolling\n", ""},
      {"a longer key is another", "VERSION_ID_LIKE=9\n", ""},
      {"trailing blanks and CR", "VERSION_ID=\"40\"  \r\n", "40"},
      {"the last assignment wins", "VERSION_ID=1\nVERSION_ID=2\n", "2"},
      {"a comment is none", "#VERSION_ID=7\n", ""},
      {"no newline at the end", "VERSION_ID=3.19", "3.19"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::x11::os_release_field(c.text, "VERSION_ID"), c.version) << c.name;
  }
}

TEST(OsRelease, TheSystemsFileComesBeforeTheVendorsAndNoneGivesEmpty) {
  TempHome home;
  const auto system = home.root() / "etc-os-release";
  const auto vendor = home.root() / "usr-lib-os-release";
  const auto missing = home.root() / "missing";
  std::ofstream(vendor) << "VERSION_ID=\"11\"\n";
  EXPECT_EQ(os::x11::os_release_version({system, vendor}), "11");
  std::ofstream(system) << "VERSION_ID=\"12\"\n";
  EXPECT_EQ(os::x11::os_release_version({system, vendor}), "12");
  // The system's file is the one read, also when it has no version.
  std::ofstream(system, std::ios::trunc) << "ID=debian\n";
  EXPECT_EQ(os::x11::os_release_version({system, vendor}), "");
  EXPECT_EQ(os::x11::os_release_version({missing}), "");
  // A folder in its place cannot be read as a file.
  EXPECT_EQ(os::x11::os_release_version({home.root()}), "");
}

}  // namespace
}  // namespace tq::test
