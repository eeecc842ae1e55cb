// The name of an application on an X11 desktop is the one its desktop entry gives, as the
// desktop's menus and task bars show it: found by the window class, in the data folders of the
// person and of the system, in that order.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/x11/parts.h"
#include "support/temp_home.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;

// One desktop entry a row puts on disk before the lookup; its text is written as it stands, so a
// row can hold comments, translated names or an entry with no Name.
struct EntryFile {
  const char* folder;  // "user" or "system", under which "applications" lies
  // May hold a subfolder, as in "kde/konsole.desktop", which is why the parent of the full path is
  // created before writing.
  const char* id;      // the path under "applications"
  const char* text;
};

// One lookup: the files that exist, the window class asked for and the name that must come back.
struct Case {
  const char* name;
  // The order here carries no precedence: the XTerm row lists the system's file first and still
  // expects the person's "My Terminal".
  std::vector<EntryFile> files;
  const char* window_class;
  // Empty where no name may be found, as for a link entry, an entry without a Name or one the
  // person has hidden.
  std::optional<std::string> expected;
};

// Several rows set two candidates against each other, so that a wrong precedence gives a wrong
// name and not just none. For class "Writer", Writer.desktop would give "Old Writer", but
// a.desktop claims the class through StartupWMClass, so "New" is expected.
TEST(DesktopEntryName, IsFoundByTheWindowClassInTheUsersFoldersFirst) {
  const Case cases[] = {
      {"by StartupWMClass, whatever the file is called",
       {{"system", "org.example.Notes.desktop",
         "[Desktop Entry]\nType=Application\nName=Notes\nStartupWMClass=notes-bin\n"}},
       "notes-bin",
       "Notes"},
      {"StartupWMClass before a file named after the class",
       {{"system", "Writer.desktop", "[Desktop Entry]\nType=Application\nName=Old Writer\n"},
        {"system", "a.desktop",
         "[Desktop Entry]\nType=Application\nName=New\nStartupWMClass=Writer\n"}},
       "Writer",
       "New"},
      {"the file named after the class",
       {{"system", "Editor.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\n"}},
       "Editor",
       "Text Editor"},
      {"the file named after the class in lower case",
       {{"system", "firefox.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\n"}},
       "Firefox",
       "Firefox"},
      {"an entry in a subfolder has its folder in its id",
       {{"system", "kde/konsole.desktop",
         "[Desktop Entry]\nType=Application\nName=Konsole\nStartupWMClass=konsole\n"}},
       "konsole",
       "Konsole"},
      {"of two entries for the class, the person's",
       {{"system", "a-terminal.desktop",
         "[Desktop Entry]\nType=Application\nName=XTerm\nStartupWMClass=XTerm\n"},
        {"user", "z-terminal.desktop",
         "[Desktop Entry]\nType=Application\nName=My Terminal\nStartupWMClass=XTerm\n"}},
       "XTerm",
       "My Terminal"},
      {"the person's entry hides the system's of the same id",
       {{"user", "editor.desktop", "[Desktop Entry]\nType=Application\nName=My Editor\n"},
        {"system", "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n"}},
       "editor",
       "My Editor"},
      {"a hidden entry of the person's removes the system's",
       {{"user", "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nHidden=true\n"},
        {"system", "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n"}},
       "editor",
       std::nullopt},
      {"the plain Name, not a translation, and not another group's",
       {{"system", "mail.desktop",
         "# a comment\n[Desktop Entry]\nName[de]=Post\nType = Application\nName = Mail\\sbox\n"
         "[Desktop Action New]\nName=New Message\n"}},
       "mail",
       "Mail box"},
      {"a link entry is no application",
       {{"system", "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n"}},
       "site",
       std::nullopt},
      {"an entry without a Name",
       {{"system", "bare.desktop", "[Desktop Entry]\nType=Application\nExec=bare\n"}},
       "bare",
       std::nullopt},
      {"no entry at all", {}, "Nothing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row keeps the entries of earlier rows out of the lookup;
    // "editor.desktop" comes in two rows with different outcomes.
    TempHome home;
    const fs::path user = home.root() / "user";
    const fs::path system = home.root() / "system";
    // Only folders that get a file are created, so in the row without entries none of the three
    // folders passed below exists.
    for (const EntryFile& f : c.files) {
      const fs::path path =
          (std::string(f.folder) == "user" ? user : system) / "applications" / f.id;
      fs::create_directories(path.parent_path());
      write_text(path, f.text);
    }
    // A folder that is not there is no error.
    EXPECT_EQ(os::x11::desktop_entry_name(c.window_class, {user, home.root() / "absent", system}),
              c.expected);
  }
}

// The expected lists are compared whole, so order and length count too. In the last row
// "/a::rel:/b" splits into "/a", "", "rel" and "/b", of which the two absolute paths stay, and the
// relative "data" gives way to the default under HOME.
TEST(DesktopEntryName, TheFoldersAreThePersonsThenTheSystems) {
  TempHome home;
  const struct {
    const char* name;
    // No value means the variable is unset, which is not the same as set to an empty string.
    std::optional<std::string> data_home;
    std::optional<std::string> data_dirs;
    std::vector<fs::path> expected;
  } cases[] = {
      {"both set", "/h/data", "/a:/b", {"/h/data", "/a", "/b"}},
      {"neither set",
       std::nullopt,
       std::nullopt,
       {home.home() / ".local/share", "/usr/local/share", "/usr/share"}},
      {"relative and empty folders are skipped",
       "data",
       "/a::rel:/b",
       {home.home() / ".local/share", "/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    // The default data folder is derived from HOME, so it must point at the same temporary home
    // the expected paths are built from.
    env.set("HOME", home.home().string());
    // Both pairs need the same type for the braced list to be deduced: a C string and an optional
    // string.
    for (const auto& [name, value] :
         {std::pair{"XDG_DATA_HOME", c.data_home}, std::pair{"XDG_DATA_DIRS", c.data_dirs}}) {
      if (value) {
        env.set(name, *value);
      } else {
        // Without this, a value from the session running the tests would reach the "neither set"
        // row.
        env.unset(name);
      }
    }
    EXPECT_EQ(os::x11::data_dirs(), c.expected);
  }
}

}  // namespace
}  // namespace tq::test
