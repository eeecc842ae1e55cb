// The real desktop's own services tried for real: the output muted through a private sound
// server of the test's own, the autostart entry in a home of the test's own, the settings panes
// with a desktop's pane opener on the PATH and without one.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"
#include "os/x11/autostart.h"
#include "os/x11/settings_panes.h"
#include "os/x11/sound.h"
#include "os/x11/url_scheme.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tq::os::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The output of a command run by the shell, none when it fails.
std::optional<std::string> command_output(const std::string& command) {
  // The shell's stderr is thrown away, so the caller gets stdout alone. The redirection is put
  // after the whole string, so in a chain of commands it would cover just the last one.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  // A command ended by a signal or with a non-zero status counts as failed, and whatever it had
  // printed by then is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A PulseAudio of the test's own: two null outputs ("tq_null", the default, and "tq_other"),
// its own runtime folder and socket, no X11 publishing and no session bus, so no other program
// (the microphone tests beside it, whose ALSA default goes to a running PulseAudio) finds it.
class PrivateSoundServer {
 public:
  // Starts the server and waits until it answers. A server that does not come up is recorded in
  // up_ instead of thrown, so that the fixture's SetUp can fail the test with a message.
  PrivateSoundServer() {
    ::chmod(home_.runtime().c_str(), 0700);
    socket_ = (home_.runtime() / "native").string();
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", home_.home().string()},
                                              {"XDG_RUNTIME_DIR", home_.runtime().string()}};
    // With -n the default start-up script is not loaded, so the server has just the modules named
    // here. It stays in the foreground, so the SIGTERM of the destructor reaches the server
    // itself, and it does not quit while no client is connected. Anonymous access lets in pactl,
    // which runs with the test's environment and not with this one.
    process_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/pulseaudio", env,
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--disable-shm=yes", "--log-target=stderr", "-L",
                                 "module-null-sink sink_name=tq_null", "-L",
                                 "module-null-sink sink_name=tq_other", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
    // The process runs before its socket takes clients, so the server counts as up at the first
    // pactl call that succeeds, tried for up to 20 seconds.
    up_ = test::eventually([this] { return pactl("info").has_value(); }, 20s);
  }
  // This body runs before the members are destroyed, so the server is asked to end while its
  // runtime folder is still there.
  ~PrivateSoundServer() {
    process_->send_signal(SIGTERM);
    (void)process_->wait_exit(10s);
  }

  bool up() const { return up_; }
  std::string server() const { return "unix:" + socket_; }
  // The server is named in each call, so pactl never falls back to the sound server of the person
  // running the tests. The arguments reach the shell unquoted.
  std::optional<std::string> pactl(const std::string& args) const {
    return command_output("pactl --server " + server() + " " + args);
  }
  // Reads the state through pactl, a client apart from the code under test. When pactl fails the
  // answer is empty, which equals neither true nor false, so a comparison with either one fails.
  std::optional<bool> muted(const std::string& sink) const {
    auto out = pactl("get-sink-mute " + sink);
    if (!out) return std::nullopt;
    return out->find("yes") != std::string::npos;
  }

 private:
  // Declared first and so destroyed last: the folder that holds the socket outlives the process
  // that uses it.
  test::TempHome home_;
  std::string socket_;
  std::unique_ptr<test::ChildProcess> process_;
  bool up_ = false;
};

class OutputMute : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on against a server
  // that is not there.
  void SetUp() override { ASSERT_TRUE(sound_.up()) << "the private PulseAudio did not start"; }
  PrivateSoundServer sound_;
};

TEST_F(OutputMute, ATakeMutesTheDefaultOutputAndPutsThePersonsStateBack) {
  struct Case {
    bool muted_before;
  };
  // Both starting states are needed: an unmute that simply switched the sound on would pass the
  // first case and fail the second, where tq_null has to end muted.
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.muted_before ? "muted before" : "not muted before");
    ASSERT_TRUE(sound_.pactl(std::string("set-sink-mute tq_null ") + (c.muted_before ? "1" : "0")));
    // Made anew for each case, so no state read in the first case can be put back in the second.
    SoundServerMute mute(sound_.server());
    mute.set_muted(true);
    // pactl asks over a connection of its own, so the mute has to be finished before the state is
    // read.
    mute.wait_until_done();
    EXPECT_EQ(sound_.muted("tq_null"), true);
    mute.set_muted(false);
    mute.wait_until_done();
    // A person who had muted stays muted; one who had not hears the output again.
    EXPECT_EQ(sound_.muted("tq_null"), c.muted_before);
    EXPECT_EQ(sound_.muted("tq_other"), false);
  }
}

// tq_null starts unmuted and is muted, then tq_other becomes the default. An unmute aimed at the
// current default would leave tq_null silent for good.
TEST_F(OutputMute, TheUnmuteGoesToTheOutputItMutedWhenTheDefaultChangedMeanwhile) {
  SoundServerMute mute(sound_.server());
  mute.set_muted(true);
  mute.wait_until_done();
  ASSERT_EQ(sound_.muted("tq_null"), true);
  ASSERT_TRUE(sound_.pactl("set-default-sink tq_other"));
  // A second mute of the same take (a restart) keeps the state read by the first.
  mute.set_muted(true);
  // Had the second mute read the state again, it would have found tq_null muted and this call
  // would leave it so. The state from the first mute, not muted, is the one put back.
  mute.set_muted(false);
  // An unmute with nothing left to put back must change neither output.
  mute.set_muted(false);
  mute.wait_until_done();
  EXPECT_EQ(sound_.muted("tq_null"), false);
  EXPECT_EQ(sound_.muted("tq_other"), false);
}

// The socket path lies in a fresh runtime folder where nothing listens, so the connection fails
// whatever sound server the machine runs.
TEST(OutputMuteWithoutServer, OneInfoLineAndNothingMuted) {
  test::TempHome home;
  test::LogCapture log;
  SoundServerMute mute("unix:" + (home.runtime() / "no-such-server").string());
  // Two takes make four calls in a row, and the single line expected below shows that the missing
  // server is reported once and not per call or per take.
  for (int take = 0; take < 2; ++take) {
    mute.set_muted(true);
    mute.set_muted(false);
  }
  mute.wait_until_done();
  const auto lines = log.messages_starting_with("sound server: none answered");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the output is not muted while recording"), std::string::npos);
  // Catches a second Info line about the sound server in other words, which the search by prefix
  // above would not count.
  for (const auto& event : log.at_level(log::Level::Info)) {
    if (event.message.starts_with("sound server")) {
      EXPECT_EQ(event.message, lines[0]);
    }
  }
}

// ---- launch at login ----------------------------------------------------------------------

class Autostart : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is cleared so that a value from the person's session cannot send the entry to
  // the real configuration. The folder made here also creates "opt", which a later test needs in
  // order to write the program file at installed().
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    env_.unset("XDG_CONFIG_HOME");
    fs::create_directories(home_.root() / "opt" / "talvo quorl");
  }
  fs::path entry() const {
    return home_.home() / ".config" / "autostart" / "org.example.tq.desktop";
  }
  // Just a path: no file is there until a test makes one, and the entry is written all the same.
  fs::path installed() const { return home_.root() / "opt" / "bin-talvo-quorl"; }

  test::TempHome home_;
  test::EnvGuard env_;
};

// The text is compared whole, so a changed key or order shows here. The path is expected without
// quotes in Exec, which holds as long as the temporary folder's path has no character that needs
// quoting.
TEST_F(Autostart, TheEntryStartsTheProgramsAbsolutePathAndGoesWhenSwitchedOff) {
  // The first argument says what the entry is to start, the second which program is running now.
  // They are the same here; the build folder test below shows that the running one decides whether
  // a removal is carried out.
  ASSERT_TRUE(write_autostart_entry({"org.example.tq", installed()}, installed()));
  auto text = base::read_file(entry());
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(),
            "[Desktop Entry]\nType=Application\nName=Talvo Quorl\nIcon=org.example.tq\nTryExec=" +
                installed().string() + "\nExec=" + installed().string() +
                "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Written again, it replaces itself.
  ASSERT_TRUE(write_autostart_entry({"org.example.tq", installed()}, installed()));
  remove_autostart_entry("org.example.tq", installed());
  EXPECT_FALSE(fs::exists(entry()));
  // Switched off with no entry: nothing happens.
  remove_autostart_entry("org.example.tq", installed());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, ADesktopPassesOverTheEntryOnceItsProgramIsGone) {
  // A package removed leaves the person's own autostart entry behind. dex, a desktop's reader
  // of autostart entries, asked what it would start at login (-d: and start nothing).
  ASSERT_TRUE(write_autostart_entry({"org.example.tq", installed()}, installed()));
  // An empty folder stands in for the system's autostart folders, so dex sees no entry but the one
  // written by this test.
  const fs::path system_folders = home_.root() / "no-system-autostart";
  fs::create_directories(system_folders);
  auto login = [&] {
    test::ChildProcess dex("/usr/bin/dex",
                           {{"XDG_CONFIG_HOME", (home_.home() / ".config").string()},
                            {"XDG_CONFIG_DIRS", system_folders.string()},
                            {"PATH", "/usr/bin:/bin"}},
                           {"--autostart", "--dry-run"});
    const auto status = dex.wait_exit(std::chrono::seconds(60));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << dex.output();
    return dex.output();
  };
  // The program file does not exist yet, so TryExec names nothing that can run and the entry has
  // to be passed over without an error.
  const std::string gone = login();
  EXPECT_EQ(gone.find("Executing command"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("faild"), std::string::npos) << gone;
  // Without its first letter the word matches both "Error" and "error".
  EXPECT_EQ(gone.find("rror"), std::string::npos) << gone;
  // With the program there, the same entry starts it.
  std::ofstream(installed()) << "#!/bin/sh\n";
  // TryExec asks for a file that can be executed. Without this bit the entry would still be passed
  // over although the file is there.
  fs::permissions(installed(), fs::perms::owner_all);
  EXPECT_NE(login().find("Executing command: " + installed().string()), std::string::npos);
}

// The entry goes to the autostart folder under the variable's path, and no second one is left in
// the default place, where a desktop could start the program from an outdated entry.
TEST_F(Autostart, XdgConfigHomeHoldsTheEntryWhenSet) {
  env_.set("XDG_CONFIG_HOME", (home_.root() / "config").string());
  ASSERT_TRUE(write_autostart_entry({"org.example.tq", installed()}, installed()));
  EXPECT_TRUE(fs::exists(home_.root() / "config" / "autostart" / "org.example.tq.desktop"));
  EXPECT_FALSE(fs::exists(entry()));
}

// Two layers of escaping add up in Exec. Inside quotes a dollar sign, a double quote and a
// backslash each get a backslash, and then every backslash is doubled because the value is a
// desktop entry string. So the one backslash of back\slash becomes two and then four, and $HOME is
// written as \\$HOME. A percent sign is doubled, since alone it would start a field code, but
// needs no quotes.
TEST_F(Autostart, APathWithCharactersOfTheExecLineIsQuotedAsTheFormatSays) {
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  };
  const Case cases[] = {
      {"/opt/talvo-quorl/talvo-quorl", "/opt/talvo-quorl/talvo-quorl"},
      {"/opt/talvo quorl/run", "\"/opt/talvo quorl/run\""},
      {"/opt/100%/run", "/opt/100%%/run"},
      {"/opt/$HOME/a\"b", "\"/opt/\\\\$HOME/a\\\\\"b\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"relative/talvo-quorl", std::nullopt},
      {"/opt/line\nbreak", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = autostart_entry({"org.example.tq", c.path});
    // A relative path and one with a line break give no text at all instead of a damaged entry.
    if (!c.exec) {
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=" + *c.exec + "\n"), std::string::npos) << *text;
    // TryExec is a plain string: the path as it is, but for its backslashes.
    std::string try_exec = c.path;
    // The step of two passes over the inserted backslash and the one it escapes; a smaller step
    // would find the same one again without end. In /opt/back\slash the backslash is at 9, one is
    // inserted there, and the search goes on from 11.
    for (std::size_t at = 0; (at = try_exec.find('\\', at)) != std::string::npos; at += 2) {
      try_exec.insert(at, 1, '\\');
    }
    EXPECT_NE(text->find("\nTryExec=" + try_exec + "\n"), std::string::npos) << *text;
  }
  // One the format cannot carry is not written, and the WARN says why.
  test::LogCapture log;
  // The running program is the installed one, so it is the entry's relative path that stops the
  // write.
  EXPECT_FALSE(write_autostart_entry({"org.example.tq", "relative/run"}, installed()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(log.messages_starting_with("launch at login: the program's path").size(), 1u);
}

// A CMakeCache.txt in a folder above the program marks a build folder; here it lies two levels
// above the binary. The binary itself is never created, so the path is enough for the check.
TEST_F(Autostart, ARunFromTheBuildFolderNeverWritesOrRemovesTheEntry) {
  const fs::path build = home_.root() / "build";
  fs::create_directories(build / "bin");
  std::ofstream(build / "CMakeCache.txt") << "# made by the test\n";
  const fs::path built = build / "bin" / "talvo-quorl";
  EXPECT_EQ(build_folder_of(built), build);
  EXPECT_EQ(build_folder_of(installed()), std::nullopt);

  test::LogCapture log;
  EXPECT_FALSE(write_autostart_entry({"org.example.tq", built}, built));
  EXPECT_FALSE(fs::exists(entry()));
  // The installed program writes the entry and the built one asks for its removal, so what stays
  // on the disk is the entry of the other copy.
  ASSERT_TRUE(write_autostart_entry({"org.example.tq", installed()}, installed()));
  remove_autostart_entry("org.example.tq", built);
  EXPECT_TRUE(fs::exists(entry()));
  const auto lines = log.messages_starting_with("launch at login: run from the build folder");
  // One line comes from the refused write and one from the refused removal, in that order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("is not written"), std::string::npos);
  EXPECT_NE(lines[1].find("is not removed"), std::string::npos);
  // The removal, at every start of a development run with the switch off, is no news.
  for (const auto& event : log.events()) {
    if (event.message.find("is not removed") != std::string::npos) {
      EXPECT_EQ(event.level, log::Level::Debug);
    }
  }
}

// ---- settings panes -----------------------------------------------------------------------

TEST(SettingsPanes, EachDesktopsNearestPane) {
  // The desktop value is a list separated by colons, matched without regard to case and by whole
  // names: "ubuntu:GNOME" and "gnome" match, "GNOME-Flashback-ish" does not. An empty command
  // means that the desktop has no such pane.
  struct Case {
    const char* desktop;
    SettingsPane pane;
    std::optional<Argv> command;
  };
  const Case cases[] = {
      {"GNOME", SettingsPane::Accessibility, Argv{"gnome-control-center", "universal-access"}},
      {"ubuntu:GNOME", SettingsPane::Microphone, Argv{"gnome-control-center", "microphone"}},
      {"gnome", SettingsPane::Microphone, Argv{"gnome-control-center", "microphone"}},
      {"KDE", SettingsPane::Accessibility, Argv{"systemsettings", "kcm_access"}},
      {"KDE", SettingsPane::Microphone, Argv{"systemsettings", "kcm_pulseaudio"}},
      {"GNOME", SettingsPane::InputMonitoring, std::nullopt},
      {"KDE", SettingsPane::InputMonitoring, std::nullopt},
      {"XFCE", SettingsPane::Accessibility, std::nullopt},
      {"", SettingsPane::Microphone, std::nullopt},
      {"GNOME-Flashback-ish", SettingsPane::Microphone, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    EXPECT_EQ(settings_pane_command(c.desktop, c.pane), c.command);
  }
}

class SettingsPaneOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.root() / "bin";
    fs::create_directories(bin_);
    // The desktop's settings program, as a stand-in that writes down what it was asked.
    const fs::path opener = bin_ / "gnome-control-center";
    // The arguments go to a ".part" file which is then renamed, so a test that sees the final name
    // never reads a half-written file.
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" > '" << asked().string() << ".part'\nmv '"
                          << asked().string() << ".part' '" << asked().string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  fs::path asked() const { return home_.root() / "asked"; }

  test::TempHome home_;
  test::EnvGuard env_;
  fs::path bin_;
};

TEST_F(SettingsPaneOpener, ADesktopWithThePaneOpensIt) {
  env_.set("XDG_CURRENT_DESKTOP", "GNOME");
  open_desktop_settings_pane(SettingsPane::Accessibility);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(asked()); }, 20s));
  EXPECT_EQ(base::read_file(asked()).value(), "universal-access\n");
}

TEST_F(SettingsPaneOpener, WithoutOneNothingHappensAndOneDebugLineSaysSo) {
  test::LogCapture log;
  env_.set("XDG_CURRENT_DESKTOP", "XFCE");
  open_desktop_settings_pane(SettingsPane::Accessibility);
  // The second refusal has another cause: the desktop is known, but has no pane for input
  // monitoring. Each of the two calls gives its own line.
  env_.set("XDG_CURRENT_DESKTOP", "GNOME");
  open_desktop_settings_pane(SettingsPane::InputMonitoring);
  EXPECT_FALSE(fs::exists(asked()));
  const auto lines = log.messages_starting_with("settings pane: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "settings pane: the desktop \"XFCE\" has no accessibility pane");
  for (const auto& event : log.events()) {
    if (event.message.starts_with("settings pane")) {
      EXPECT_EQ(event.level, log::Level::Debug);
    }
  }
  // A pane the desktop has, whose program is not installed, does nothing either.
  env_.set("PATH", "/nonexistent");
  open_desktop_settings_pane(SettingsPane::Accessibility);
  EXPECT_FALSE(fs::exists(asked()));
}

// ---- the URL scheme ------------------------------------------------------------------------

class UrlScheme : public ::testing::Test {
 protected:
  // The variables are cleared for the xdg-mime processes too, which inherit this environment.
  // Otherwise the person's own folders, or a desktop named by the session, could change where the
  // default is kept and read.
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
      env_.unset(name);
    }
  }
  fs::path applications() const { return home_.home() / ".local" / "share" / "applications"; }
  fs::path entry() const { return applications() / "talvo-quorl.desktop"; }
  // Asks xdg-mime instead of the code under test, so the answer is the one other programs get. The
  // line ends are cut to compare it with a bare entry name.
  std::optional<std::string> default_handler() const {
    auto out = command_output("xdg-mime query default x-scheme-handler/talvoquorl");
    if (!out) return std::nullopt;
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return out;
  }

  // The space makes the program need quotes in the Exec line. No file has to exist at this path.
  const fs::path program_ = "/opt/talvo quorl/talvo-quorl";
  test::TempHome home_;
  test::EnvGuard env_;
};

TEST_F(UrlScheme, TheEntryIsRegisteredAndMadeTheDefaultOnceForAll) {
  ASSERT_TRUE(register_url_handler("talvoquorl", program_));
  EXPECT_EQ(base::read_file(entry()).value(),
            "[Desktop Entry]\nType=Application\nName=Talvo Quorl\nIcon=com.talvoquorl.client\n"
            "Exec=\"/opt/talvo quorl/talvo-quorl\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/talvoquorl;\n");
  EXPECT_EQ(default_handler(), "talvo-quorl.desktop");
  const fs::path chosen = home_.home() / ".config" / "mimeapps.list";
  // Kept to show below that a second registration leaves the person's choice byte for byte as it
  // was.
  const auto before = base::read_file(chosen);
  ASSERT_TRUE(before);
  EXPECT_NE(before.value().find("x-scheme-handler/talvoquorl=talvo-quorl.desktop"),
            std::string::npos);
  // An entry written again with the same text would look the same, so the time of the last write
  // is compared as well.
  const auto written = fs::last_write_time(entry());

  // Again, as every start does: the same entry, kept as it was, and the same choice.
  ASSERT_TRUE(register_url_handler("talvoquorl", program_));
  EXPECT_EQ(fs::last_write_time(entry()), written);
  EXPECT_EQ(base::read_file(chosen).value(), before.value());
}

TEST_F(UrlScheme, AnotherProgramsDefaultIsLeftAloneAndTheSignInUsesTheLoopbackPort) {
  fs::create_directories(applications());
  // The entry has to be in place before it is made the default, so that xdg-mime finds an
  // application that declares this scheme.
  std::ofstream(applications() / "other-client.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/talvoquorl;\n";
  ASSERT_TRUE(command_output("xdg-mime default other-client.desktop x-scheme-handler/talvoquorl"));
  test::LogCapture log;
  // False tells the caller that links of this scheme do not come to this program; the handler
  // chosen before is still there afterwards.
  EXPECT_FALSE(register_url_handler("talvoquorl", program_));
  EXPECT_EQ(default_handler(), "other-client.desktop");
  const auto lines = log.messages_starting_with("sign-in link: other-client.desktop handles");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the sign-in comes back through the loopback port"), std::string::npos);
}

// The program's path is outside the build folder, so it is the home alone that stops the
// registration. Neither the entry nor the list of defaults may appear, hence the checks of both
// folders.
TEST_F(UrlScheme, AHomeInsideABuildFolderRegistersNothing) {
  const fs::path build = home_.root() / "build";
  fs::create_directories(build / "run" / "home");
  std::ofstream(build / "CMakeCache.txt") << "# made by the test\n";
  env_.set("HOME", (build / "run" / "home").string());
  test::LogCapture log;
  EXPECT_FALSE(register_url_handler("talvoquorl", program_));
  EXPECT_FALSE(fs::exists(build / "run" / "home" / ".local"));
  EXPECT_FALSE(fs::exists(build / "run" / "home" / ".config"));
  EXPECT_EQ(log.messages_starting_with("sign-in link: the home ").size(), 1u);
}

// An installed copy: "<prefix>/bin/talvo-quorl" beside the entry the install wrote.
class InstalledUrlScheme : public UrlScheme {
 protected:
  void SetUp() override {
    // This must come first: it clears XDG_DATA_DIRS, which is set further down so that xdg-mime
    // sees the installed entry.
    UrlScheme::SetUp();
    fs::create_directories(prefix() / "bin");
    fs::create_directories(prefix() / "share" / "applications");
    std::ofstream(installed_entry())
        << "[Desktop Entry]\nType=Application\nName=Talvo Quorl\nExec=" << program().string()
        << " %u\nMimeType=x-scheme-handler/talvoquorl;\n";
    env_.set("XDG_DATA_DIRS", (prefix() / "share").string());
  }
  fs::path prefix() const { return home_.root() / "usr"; }
  fs::path program() const { return prefix() / "bin" / "talvo-quorl"; }
  fs::path installed_entry() const {
    return prefix() / "share" / "applications" / "com.talvoquorl.client.desktop";
  }
};

TEST_F(InstalledUrlScheme, TheInstalledEntryTakesTheLinksAndABuildRunsEntryGoes) {
  // The entry is found from the program's own place, in share/applications beside its bin folder.
  EXPECT_EQ(installed_entry_of(program()), installed_entry());
  // Another copy of the program is not the installed one.
  EXPECT_EQ(installed_entry_of(home_.root() / "elsewhere" / "bin" / "talvo-quorl"), std::nullopt);

  // A run from a build folder registered its own entry earlier and made it the default.
  const fs::path build = home_.root() / "src" / "build";
  fs::create_directories(build);
  std::ofstream(build / "CMakeCache.txt") << "# made by the test\n";
  // The home is not inside the build folder here, so the registration goes through, unlike in the
  // test of a home in a build folder. No file is made at the program's path.
  ASSERT_TRUE(register_url_handler("talvoquorl", build / "talvo-quorl"));
  ASSERT_TRUE(fs::exists(entry()));
  ASSERT_EQ(default_handler(), "talvo-quorl.desktop");

  test::LogCapture log;
  // With an installed entry there is nothing to write, but the older entry in the home has to go,
  // or it would stay the default and links would go to the build.
  ASSERT_TRUE(register_url_handler("talvoquorl", program()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(log.messages_starting_with("sign-in link: removed the entry ").size(), 1u);
  EXPECT_EQ(default_handler(), "com.talvoquorl.client.desktop");
  // Nothing is written for the installed copy.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(InstalledUrlScheme, AnotherCopysEntryStaysAndAnotherProgramsDefaultToo) {
  const fs::path copied = home_.root() / "opt" / "talvo-quorl";
  fs::create_directories(copied.parent_path());
  // The copy is a real file, unlike the program of the build in the test before. That is what lets
  // its entry stay when the installed program registers.
  std::ofstream(copied) << "#!/bin/sh\n";
  ASSERT_TRUE(register_url_handler("talvoquorl", copied));
  fs::create_directories(applications());
  std::ofstream(applications() / "other-client.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/talvoquorl;\n";
  // Set after the copy's registration, so the installed program meets both at once: an entry of
  // another copy and a default that belongs to another program.
  ASSERT_TRUE(command_output("xdg-mime default other-client.desktop x-scheme-handler/talvoquorl"));
  EXPECT_FALSE(register_url_handler("talvoquorl", program()));
  EXPECT_TRUE(fs::exists(entry())) << "a copy that still exists keeps its entry";
  EXPECT_EQ(default_handler(), "other-client.desktop");
}

// Writes an entry and reads the program back, so the two directions of the escaping are checked
// against each other. A path such as /opt/100%/run has to lose the doubled percent sign again, and
// the %u after the program must not become part of it.
TEST(DesktopEntryExec, TheProgramIsReadBackFromTheExecLineAsWritten) {
  for (const char* path : {"/opt/talvo-quorl/talvo-quorl", "/opt/talvo quorl/run", "/opt/100%/run",
                           "/opt/$HOME/a\"b", "/opt/back\\slash"}) {
    SCOPED_TRACE(path);
    auto text = url_handler_entry(path, "talvoquorl");
    ASSERT_TRUE(text);
    EXPECT_EQ(entry_program(*text), fs::path(path));
  }
  // An Exec with a relative program and an entry without Exec both give no program.
  EXPECT_EQ(entry_program("[Desktop Entry]\nExec=relative %u\n"), std::nullopt);
  EXPECT_EQ(entry_program("[Desktop Entry]\nName=x\n"), std::nullopt);
}

TEST(LinkChannelTest, ALaterInstancesLinksArriveInOrderAndTheSocketIsThisUsersAlone) {
  test::TempHome home;
  const fs::path path = link_channel_path(home.tmp());
  // Guards the list between the channel's callback and the checks made by the test while it waits.
  std::mutex mutex;
  std::vector<std::string> received;
  std::string error;
  auto channel = LinkChannel::listen(
      path,
      [&](std::vector<std::string> urls) {
        std::lock_guard lock(mutex);
        received.insert(received.end(), urls.begin(), urls.end());
      },
      &error);
  ASSERT_TRUE(channel) << error;
  struct stat info {};
  // lstat does not follow a symbolic link, so the path itself has to be the socket.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask keeps the bits of group and others: mode 0700 gives 0, while 0755 would give 055 and
  // fail.
  EXPECT_EQ(info.st_mode & 077, 0u);

  EXPECT_TRUE(send_links(path, {"talvoquorl://auth?code=one"}));
  // Two links in one message, the second with another scheme: the channel passes on the strings as
  // they are, and the order holds within a message as well as between messages.
  EXPECT_TRUE(send_links(path, {"talvoquorl://auth?code=two", "talvo://auth?code=three"}));
  ASSERT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return received.size() == 3;
      },
      20s));
  // Read without the lock: the three links are in, and no more are sent while the channel is open.
  EXPECT_EQ(received,
            (std::vector<std::string>{"talvoquorl://auth?code=one", "talvoquorl://auth?code=two",
                                      "talvo://auth?code=three"}));
  // Closing the channel also removes its socket file, so a later sender finds nothing to connect
  // to and gets false.
  channel.reset();
  EXPECT_FALSE(fs::exists(path));
  // With no instance listening, nothing takes the links.
  EXPECT_FALSE(send_links(path, {"talvoquorl://auth?code=four"}));
}

}  // namespace
}  // namespace tq::os::x11
