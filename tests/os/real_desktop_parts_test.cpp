// The real X11 desktop answers every part itself, none of them through the simulation: real
// child processes (the macOS tools through their counterparts here, or a plain refusal), the
// machine's own output captured, no input-source switch, a keychain kept for the run where no
// Secret Service answers, ALSA's microphone unless another was chosen, the tray's status item.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "os/desktop.h"
#include "os/linux/host_process.h"
#include "os/x11/desktop.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace tq::os::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be read counts as empty text, so a test can poll for output before the child
// has written any, and a search in a log nobody wrote finds nothing.
std::string read(const fs::path& path) {
  auto text = base::read_file(path);
  return text ? text.value() : std::string();
}

// A folder of programs put first on the search path, each of which writes its name and
// arguments to the log and exits with `status`.
class FakePrograms {
 public:
  // The fakes' folder comes before /usr/bin and /bin, so a fake wins over an installed program of
  // the same name while the system's own programs can still be found.
  FakePrograms() {
    env_.set("PATH", (home_.root() / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(home_.root() / "bin");
  }
  // The script appends with >>, so several programs share one log in the order they ran. After
  // add("aplay"), starting aplay with /tmp/cue.wav adds the line "aplay /tmp/cue.wav".
  void add(const std::string& name, int status = 0) {
    const fs::path path = home_.root() / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log().string()
                        << "'\nexit " << status << "\n";
    // A file written by ofstream is not executable, and without this bit the program could not be
    // started.
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path log() const { return home_.root() / "programs.log"; }
  fs::path root() const { return home_.root(); }

 private:
  test::TempHome home_;
  test::EnvGuard env_;
};

TEST(RealDesktopParts, EveryPartIsFilledAndNamedByTheDesktopItself) {
  const Desktop real = real_desktop();
  EXPECT_EQ(real.name, "X11");
  // A row is true only when all the functions it names are set: a workspace that lacks own_pid
  // alone makes the "workspace" row false. A failure prints the part's name, not which of its
  // functions is empty.
  const std::vector<std::pair<const char*, bool>> filled = {
      {"pasteboard", real.pasteboard.reachable && real.pasteboard.item_set_string},
      {"synthetic events", real.synthetic_events.post_hid != nullptr},
      {"workspace", real.workspace.frontmost_application && real.workspace.own_pid &&
                        real.workspace.executable_path && real.workspace.main_screen_visible_frame},
      {"accessibility",
       real.accessibility.create_system_wide && real.accessibility.value_create_range},
      {"input sources", real.input_sources.copy_current && real.input_sources.select},
      {"processes", real.processes.spawn && real.processes.run},
      {"login items", real.login_items.register_item && real.login_items.unregister_item},
      {"status items", real.status_items.create && real.status_items.image_from_file &&
                           real.status_items.system_symbol_image},
      {"browser", real.browser.open != nullptr},
      {"keychain", real.keychain.open && real.keychain.copy && real.keychain.message},
      {"microphone",
       real.microphone.system_input && real.microphone.input && real.microphone.set_input},
      {"sound output", real.sound_output.set_muted != nullptr},
      {"settings panes", real.settings_panes.open != nullptr},
      {"url scheme", real.url_scheme.register_scheme && real.url_scheme.hand_to_running_instance},
      {"activation", real.activation.set_activation_policy != nullptr},
      {"permissions", real.permissions.accessibility_trusted != nullptr},
      {"blocking clock", real.blocking_clock.now && real.blocking_clock.sleep},
      {"machine", real.machine.describe != nullptr},
      {"appearance", real.appearance.system_appearance != nullptr},
      {"words", real.words.key_word != nullptr},
      {"folders", real.folders.data_dir && real.folders.adopt_older_data_dir},
  };
  for (const auto& [part, ok] : filled) EXPECT_TRUE(ok) << part;

  const auto& a = real.answered_by;
  // Pointers to the fields spare a copy of each string. A part added to the desktop has to be
  // added here and to the table above by hand, since neither list is derived from the struct.
  for (const std::string* name :
       {&a.pasteboard,  &a.synthetic_events, &a.workspace,      &a.accessibility, &a.input_sources,
        &a.processes,   &a.login_items,      &a.status_items,   &a.browser,       &a.keychain,
        &a.microphone,  &a.sound_output,     &a.settings_panes, &a.url_scheme,    &a.activation,
        &a.permissions, &a.blocking_clock,   &a.machine,        &a.appearance,    &a.words,
        &a.folders}) {
    EXPECT_FALSE(name->empty());
    EXPECT_NE(*name, "simulated");
  }
  // No switch here, and the name says so.
  EXPECT_NE(a.input_sources.find("no switch"), std::string::npos) << a.input_sources;
}

TEST(RealDesktopParts, ProgramsRunOnTheMachineAndTheirOutputIsKept) {
  const ProcessesPart processes = real_desktop().processes;
  // The doubled backslash leaves \n for the shell's printf to turn into a line break. An exit
  // status of 3 is still a successful result: the error side is for programs that could not be run
  // to their end.
  auto out = processes.run({"/bin/sh", "-c", "printf 'one\\ntwo'; exit 3"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value().exit_status, 3);
  EXPECT_EQ(out.value().standard_output, "one\ntwo");

  // $$ is the shell's own process id, so the child kills itself with signal 9. It then has no exit
  // code, and -1 stands in the result for that, again without an error.
  auto signalled = processes.run({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(signalled) << signalled.error();
  EXPECT_EQ(signalled.value().exit_status, -1);

  // Three ways to have nothing to start: no arguments at all, an absolute path that does not
  // exist, and a bare name that the search path does not hold. Both run and spawn must report this
  // to the caller, and the message guards against reading cannot[0] of the empty list.
  for (const Argv& cannot : {Argv{}, Argv{"/no/such/program"}, Argv{"no-such-program-here"}}) {
    EXPECT_FALSE(processes.run(cannot)) << (cannot.empty() ? "(none)" : cannot[0]);
    EXPECT_FALSE(processes.spawn(cannot)) << (cannot.empty() ? "(none)" : cannot[0]);
  }
}

TEST(RealDesktopParts, AChildThatDoesNotEndInTimeIsEndedAndThatIsTheError) {
  // The child would sleep for 30 s against a limit of 100 ms, so the call can only come back early
  // by ending it. The error text carries the limit.
  auto out = linux_desktop::run_host({"/bin/sleep", "30"}, 100ms);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("did not end within 100 ms"), std::string::npos) << out.error();
}

TEST(RealDesktopParts, AChildStartsWithTheEnvironmentAndStreamsItIsGiven) {
  test::TempHome home;
  const fs::path written = home.root() / "written";
  linux_desktop::StartOptions options;
  // The list replaces the inherited environment and is not added to it. HOME is left out of it, so
  // the second %s prints nothing and the file holds "given|".
  options.environment = std::vector<std::string>{"TQ_PROBE=given", "PATH=/usr/bin:/bin"};
  auto pid = linux_desktop::start_child(
      {"/bin/sh", "-c", "printf '%s|%s' \"$TQ_PROBE\" \"$HOME\" > '" + written.string() + "'"},
      options);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // The caller of start_child reaps the child by its pid. Waiting here also means the file is
  // complete before it is read.
  ASSERT_EQ(::waitpid(pid.value(), &status, 0), pid.value());
  EXPECT_EQ(read(written), "given|") << "only the environment given, none of the program's";
}

// The macOS tools the program names: the sound player and a link have their counterparts here;
// the settings and the scripting host, and System Settings' panes, have none, and say so.
TEST(RealDesktopParts, TheMacToolsGoToTheirCounterpartsOrAnswerThatThereIsNone) {
  FakePrograms programs;
  // Any of the three players may be picked, so all of them are faked. Otherwise an installed one
  // could be started and leave nothing in the log.
  for (const char* player : {"pw-play", "paplay", "aplay"}) programs.add(player);
  programs.add("xdg-open");
  programs.add("defaults");
  programs.add("osascript");
  const ProcessesPart processes = real_desktop().processes;

  ASSERT_TRUE(processes.spawn({"/usr/bin/afplay", "/tmp/cue.wav"}));
  ASSERT_TRUE(processes.spawn({"/usr/bin/open", "https://example.com/help"}));
  // spawn does not wait for the child to finish, so the log is polled, for up to 20 s, until both
  // lines are there in whichever order they came.
  EXPECT_TRUE(test::eventually(
      [&] {
        const std::string log = read(programs.log());
        // "play /tmp/cue.wav" is the common ending of the lines that pw-play, paplay and aplay
        // would write, so the check holds for each of them.
        return log.find("play /tmp/cue.wav\n") != std::string::npos &&
               log.find("xdg-open https://example.com/help\n") != std::string::npos;
      },
      20s))
      << read(programs.log());

  // The tool is recognised by bare name as well as by full path. For open the argument decides:
  // the https link above went to xdg-open, while a System Settings address is refused.
  for (const Argv& none :
       {Argv{"defaults", "read", "com.apple.HIToolbox", "AppleFnUsageType"},
        Argv{"/usr/bin/osascript", "-e", "set volume output muted true"},
        Argv{"/usr/bin/open", "x-apple.systempreferences:com.apple.preference.security"}}) {
    auto spawned = processes.spawn(none);
    ASSERT_FALSE(spawned) << none[0];
    EXPECT_NE(spawned.error().find("has no counterpart on this desktop"), std::string::npos)
        << spawned.error();
    auto ran = processes.run(none);
    ASSERT_FALSE(ran) << none[0];
    EXPECT_NE(ran.error().find("has no counterpart on this desktop"), std::string::npos);
  }
  // Fakes of defaults and osascript are on the path so that starting either would leave a line
  // here. The refusal must come from the desktop and not from a program that is merely absent.
  const std::string log = read(programs.log());
  EXPECT_EQ(log.find("defaults"), std::string::npos) << "the machine's own defaults never runs";
  EXPECT_EQ(log.find("osascript"), std::string::npos);
}

TEST(RealDesktopParts, TheInputSourceIsTheDisplaysLayoutAndNothingIsSwitched) {
  const InputSourcesPart sources = real_desktop().input_sources;
  auto current = sources.copy_current();
  ASSERT_TRUE(current);
  EXPECT_EQ(sources.source_type(*current), std::string(kTisTypeKeyboardLayout));
  auto ascii = sources.copy_current_ascii_capable();
  ASSERT_TRUE(ascii);
  // Selecting a real source answers 0, the success code, although no switch takes place; callers
  // cannot tell from the code that the layout stayed as it was.
  EXPECT_EQ(sources.select(*ascii), 0);
  EXPECT_EQ(sources.source_type(InputSource()), std::nullopt);
  EXPECT_EQ(sources.select(InputSource()), -50) << "paramErr for a source that is none";
}

// Without a Secret Service looked for, the items are kept for the run with the keychain's
// meanings.
TEST(RealDesktopParts, WithoutASecretServiceTheKeychainKeepsItemsForTheRun) {
  const KeychainPart keychain = real_desktop().keychain;
  const std::string service = "org.example.parts-test";
  // The steps build on each other and their order matters. The item is missing at first, so copy
  // and update both fail; update does not create it.
  EXPECT_EQ(keychain.copy(service, "a").error(), keychain::kItemNotFound);
  EXPECT_EQ(keychain.update(service, "a", "one"), keychain::kItemNotFound);
  EXPECT_EQ(keychain.add(service, "a", "one"), keychain::kSuccess);
  // A second add is refused and leaves the stored value alone, which is why the next copy still
  // gives "one". Only update replaces it.
  EXPECT_EQ(keychain.add(service, "a", "two"), keychain::kDuplicateItem);
  EXPECT_EQ(keychain.copy(service, "a").value(), "one");
  EXPECT_EQ(keychain.update(service, "a", "two"), keychain::kSuccess);
  EXPECT_EQ(keychain.copy(service, "a").value(), "two");
  EXPECT_EQ(keychain.copy(service, "b").error(), keychain::kItemNotFound);
  EXPECT_EQ(keychain.remove(service, "a"), keychain::kSuccess);
  // The first remove took the item away, so a second one reports it as missing instead of
  // succeeding quietly.
  EXPECT_EQ(keychain.remove(service, "a"), keychain::kItemNotFound);
  EXPECT_TRUE(keychain.message(keychain::kDuplicateItem));
  // A code without a known text gives no message, so callers need a wording of their own for that
  // case.
  EXPECT_FALSE(keychain.message(-1));
}

// An input that has no device to offer. The test compares only which object is returned, so
// nothing is ever recorded through it.
class Silent final : public AudioInput {
 public:
  base::Result<std::unique_ptr<InputDevice>, std::string> default_input_device() override {
    return base::err(std::string(NO_DEFAULT_INPUT_DEVICE));
  }
};

TEST(RealDesktopParts, TheMicrophoneIsTheMachinesUnlessAnotherIsChosen) {
  const MicrophonePart microphone = real_desktop().microphone;
  const auto machine = microphone.system_input();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(microphone.system_input(), machine) << "one input for the run";
  EXPECT_EQ(microphone.input(), machine);
  auto chosen = std::make_shared<Silent>();
  microphone.set_input(chosen);
  EXPECT_EQ(microphone.input(), chosen);
  // Null is not stored as an input: it takes the choice back, and input() returns the same machine
  // object as before.
  microphone.set_input(nullptr);
  EXPECT_EQ(microphone.input(), machine);
}

TEST(RealDesktopParts, TheStatusItemsImagesAreFilesThatReadAsImagesAndTheTraysWaveform) {
  test::TempHome home;
  const StatusItemsPart items = real_desktop().status_items;
  const fs::path png = home.root() / "icon.png";
  // Width and height differ, so an image that swapped them would be noticed.
  QImage drawn(36, 24, QImage::Format_ARGB32);
  drawn.fill(Qt::black);
  ASSERT_TRUE(drawn.save(QString::fromStdString(png.string()), "PNG"));
  auto image = items.image_from_file(png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->source, png.string());
  EXPECT_FALSE(image->symbol);
  EXPECT_EQ(image->width, 36);
  EXPECT_EQ(image->height, 24);

  const fs::path text = home.root() / "icon.txt";
  // This file exists but does not decode, and the next path does not exist at all. Both give no
  // image, so the caller has one case to handle.
  std::ofstream(text) << "not an image";
  EXPECT_FALSE(items.image_from_file(text));
  EXPECT_FALSE(items.image_from_file(home.root() / "missing.png"));

  // A symbol is looked up by name and not read from a file. "waveform" has a picture here, while
  // "gearshape" gives none.
  auto waveform = items.system_symbol_image("waveform", "Talvo Quorl");
  ASSERT_TRUE(waveform);
  EXPECT_TRUE(waveform->symbol);
  EXPECT_EQ(waveform->accessibility_description, "Talvo Quorl");
  EXPECT_FALSE(items.system_symbol_image("gearshape", "Settings"));

  // Without a tray (no widget application here) the item is kept and shows nothing.
  auto item = items.create();
  ASSERT_NE(item, nullptr);
  // Nothing is visible to compare, so these calls only have to be accepted by an item without a
  // tray.
  item->set_tool_tip("Talvo Quorl");
  item->set_menu({});
}

}  // namespace
}  // namespace tq::os::x11
