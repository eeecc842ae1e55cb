/*
 * Runs the calls in platform:: and insertion:: that reach the operating system against a simulated
 * one, and checks both what they return and what they did to it. A test first sets up the
 * simulation, for instance a scripted program, a stored default or a list of screens, then makes
 * the call, then reads back the simulator's records: children launched, prompts shown, activation
 * policy, window position. Cue sounds and the launch agent are real files instead, written below a
 * temporary home and reached through TMPDIR, HOME or an explicit directory. Since the simulator is
 * global state, the fixture holds a fresh world, and tests whose cases would disturb each other
 * build another one inside the loop.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/main_thread.h"
#include "os/app.h"
#include "os/desktop.h"
#include "os/permissions.h"
#include "os/privacy.h"
#include "os/sim/privacy.h"
#include "os/sim/processes.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "system/cue_sound.h"
#include "system/insertion.h"
#include "system/platform.h"

namespace tq {
namespace {

using os::Argv;

// world_ is a member, so the fresh world exists before SetUp() runs and the settings made there
// land in it. GoogleTest builds a new fixture object for each test, so records do not carry over
// from one test to the next.
class ProcessServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests that call from a second std::thread depend on this: that thread then counts as not
    // being the main one.
    base::set_main_thread();
    os::sim::processes().set_host_tools(false);
  }
  os::sim::FreshWorld world_;
  static std::vector<Argv> launched() { return os::sim::processes().launched(); }
};

// --- Child processes -------------------------------------------------------------------------

TEST_F(ProcessServicesTest, EveryChildIsStartedWithExactlyItsArgumentList) {
  // The space, the ampersand, the tilde and the $(...) would be split or expanded by a shell.
  // Expecting the URL back as one unchanged argument shows that none is involved.
  const std::string url = "https://talvoquorl.com/help?a=1&b=$(rm -rf ~)";
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
  struct Case {
    const char* name;
    // A std::function lets the capturing lambda for the URL sit in the same array as the lambdas
    // that capture nothing.
    std::function<void()> call;
    // A list of argument lists, because one call may start several children: changing the Fn usage
    // runs defaults twice, and the order of the two counts.
    std::vector<Argv> argv;
  } cases[] = {
      {"mute",
       [] { platform::set_system_output_muted(true); },
       {{"/usr/bin/osascript", "-e", "set volume output muted true"}}},
      {"unmute",
       [] { platform::set_system_output_muted(false); },
       {{"/usr/bin/osascript", "-e", "set volume output muted false"}}},
      {"open a URL", [&] { platform::open_url(url); }, {{"/usr/bin/open", url}}},
      {"play a recording",
       [] { (void)platform::play_wav("/data/audio/7.wav"); },
       {{"/usr/bin/afplay", "/data/audio/7.wav"}}},
      {"microphone pane",
       [] { insertion::open_microphone_settings(); },
       {{"open", pane + "Microphone"}}},
      {"accessibility pane",
       [] { insertion::open_accessibility_settings(); },
       {{"open", pane + "Accessibility"}}},
      {"input monitoring pane",
       [] { insertion::open_input_monitoring_settings(); },
       {{"open", pane + "ListenEvent"}}},
      {"read the Fn usage",
       [] { (void)platform::fn_emoji_suppressed(); },
       {{"defaults", "read", "com.apple.HIToolbox", "AppleFnUsageType"}}},
      {"suppress the emoji picker",
       [] { (void)platform::set_fn_emoji_suppressed(true); },
       {{"defaults", "write", "com.apple.HIToolbox", "AppleFnUsageType", "-int", "0"},
        {"defaults", "write", "-g", "AppleFnUsageType", "-int", "0"}}},
      {"show the emoji picker",
       [] { (void)platform::set_fn_emoji_suppressed(false); },
       {{"defaults", "write", "com.apple.HIToolbox", "AppleFnUsageType", "-int", "2"},
        {"defaults", "write", "-g", "AppleFnUsageType", "-int", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the launch list alone, so each case is compared with its own children. The mute state
    // and the opened targets keep accumulating for the checks after the loop.
    os::sim::processes().clear_launched();
    c.call();
    EXPECT_EQ(launched(), c.argv);
  }
  // The unmute case ran after the mute case, so false is left. That differs from the nullopt of a
  // world in which the volume was not touched.
  EXPECT_EQ(os::sim::processes().output_muted(), false);
  EXPECT_EQ(os::sim::processes().opened(),
            (std::vector<std::string>{url, pane + "Microphone", pane + "Accessibility",
                                      pane + "ListenEvent"}));
}

TEST_F(ProcessServicesTest, APlayingRecordingCanBeStopped) {
  auto child = platform::play_wav("/data/audio/7.wav");
  ASSERT_TRUE(child);
  child.value()->kill();
  EXPECT_EQ(os::sim::processes().kills(), 1);
  // From here on the player cannot be started, so the failure comes from the launch itself and not
  // from a child that exits with an error.
  os::sim::processes().script("/usr/bin/afplay", {.starts = false});
  auto missing = platform::play_wav("/data/audio/7.wav");
  ASSERT_FALSE(missing);
  // Searches for the system's text inside the message, which leaves the rest of the wording free
  // to change.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

TEST_F(ProcessServicesTest, AMissingToolDoesNothingAndReportsNothing) {
  // Both spellings of open are needed: the settings panes launch it by its bare name, open_url by
  // its full path.
  for (const char* program : {"open", "/usr/bin/open", "/usr/bin/osascript"}) {
    os::sim::processes().script(program, {.starts = false});
  }
  test::LogCapture logs;
  insertion::open_microphone_settings();
  insertion::open_accessibility_settings();
  insertion::open_input_monitoring_settings();
  platform::open_url("https://talvoquorl.com");
  platform::set_system_output_muted(true);
  EXPECT_TRUE(logs.events().empty());
  EXPECT_TRUE(os::sim::processes().opened().empty());
  // nullopt means that no mute command took effect; false would mean that an unmute had been
  // carried out.
  EXPECT_EQ(os::sim::processes().output_muted(), std::nullopt);
}

// --- The Fn key ------------------------------------------------------------------------------

TEST_F(ProcessServicesTest, TheFnUsageIsReadFromTheDefaultsOutput) {
  struct Case {
    // The fields are, in order, whether the program starts, its exit status and its standard
    // output.
    os::sim::ScriptedProgram defaults;
    // 1 means suppressed (the value read is 0), 0 means another integer was read, 2 means unknown.
    // Surrounding blanks and one plus sign are accepted, so "  +0 " gives 1, but "+-0" and "0 1"
    // give 2. Twenty nines do not fit in 64 bits and give 2 as well, not 0. A failing exit status
    // or a failed start gives 2 even when the output reads "0".
    std::uint8_t expected;
  } cases[] = {
      {{true, 0, "0\n"}, 1},     {{true, 0, "2"}, 0},
      {{true, 0, "  +0 \n"}, 1}, {{true, 0, "-1\n"}, 0},
      {{true, 0, "1"}, 0},       {{true, 0, "abc\n"}, 2},
      {{true, 0, ""}, 2},        {{true, 0, "+-0"}, 2},
      {{true, 0, "0 1"}, 2},     {{true, 0, "99999999999999999999"}, 2},
      {{true, 1, "0\n"}, 2},     {{false, 0, "0\n"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("output \"" + c.defaults.standard_output + "\" exit " +
                 std::to_string(c.defaults.exit_status) +
                 (c.defaults.starts ? "" : " not started"));
    os::sim::processes().script("defaults", c.defaults);
    EXPECT_EQ(platform::fn_emoji_suppressed(), c.expected);
  }
}

TEST_F(ProcessServicesTest, SuppressingWritesBothDomainsAndTellsWhetherTheFirstWriteWorked) {
  // Has to come before the first write, while the fresh world still has no such key.
  EXPECT_EQ(platform::fn_emoji_suppressed(), 2) << "an absent key makes defaults fail";
  EXPECT_TRUE(platform::set_fn_emoji_suppressed(true));
  EXPECT_EQ(os::sim::processes().defaults_value("com.apple.HIToolbox", "AppleFnUsageType"), "0");
  EXPECT_EQ(os::sim::processes().defaults_value("-g", "AppleFnUsageType"), "0");
  // Reads back through the simulated defaults store what the call above wrote, so the writing and
  // the reading side must agree on domain, key and value.
  EXPECT_EQ(platform::fn_emoji_suppressed(), 1);
  // An exit status of 1 and a failed start both give false. With status 0 the result is true
  // although nothing was printed, so the output plays no part.
  for (auto [program, result] : {std::pair{os::sim::ScriptedProgram{true, 1, ""}, false},
                                 std::pair{os::sim::ScriptedProgram{false, 0, ""}, false},
                                 std::pair{os::sim::ScriptedProgram{true, 0, ""}, true}}) {
    os::sim::processes().script("defaults", program);
    EXPECT_EQ(platform::set_fn_emoji_suppressed(false), result);
  }
}

TEST_F(ProcessServicesTest, EnsuringTheSuppressionWritesOnlyWhenATriggerUsesFnAndItIsNotSet) {
  struct Case {
    bool uses_fn;
    std::optional<std::string> stored;
    // Children started: 0 when no trigger uses Fn, since the setting is not even read; 1 when the
    // read finds "0"; 3 when the read is followed by the two writes, which also covers an absent
    // key.
    std::size_t children;
    std::optional<std::string> after;
  } cases[] = {
      {false, "2", 0, "2"},
      {true, "2", 3, "0"},
      {true, std::nullopt, 3, "0"},
      {true, "0", 1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uses_fn ? "uses Fn, " : "no Fn, ") + c.stored.value_or("absent"));
    // Starts each case with an empty launch list; otherwise the count below would include the
    // children of earlier cases. The host tools setting belongs to the world and is therefore made
    // again.
    os::sim::FreshWorld world;
    os::sim::processes().set_host_tools(false);
    os::sim::processes().set_defaults_value("com.apple.HIToolbox", "AppleFnUsageType", c.stored);
    platform::ensure_fn_emoji_suppressed(c.uses_fn);
    EXPECT_EQ(launched().size(), c.children);
    EXPECT_EQ(os::sim::processes().defaults_value("com.apple.HIToolbox", "AppleFnUsageType"),
              c.after);
  }
}

// --- Cue sounds ------------------------------------------------------------------------------

constexpr platform::CueNote kStart[] = {{440.0f, 70}, {659.25f, 150}};
// The same two pitches as the start cue in reverse order, with a last note of 200 ms instead of
// 150, so the two files differ in length as well as in sound.
constexpr platform::CueNote kStop[] = {{659.25f, 70}, {440.0f, 200}};

// Reads four bytes, lowest first: 44 AC 00 00 in hex gives 0xAC44, which is 44100. Each char goes
// through uint8_t because a signed char of 0xAC would otherwise spread its sign over the higher
// bits. The top byte is widened to 32 unsigned bits before the shift by 24, which could overflow
// an int. The caller must make sure that at + 3 is inside the string.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::int16_t sample_at(const std::string& b, std::size_t index) {
  // The header takes 44 bytes and a sample two, so sample 3087 begins at byte 44 + 6174 = 6218.
  const std::size_t at = 44 + 2 * index;
  // The conversion to int16_t brings the sign back: the bytes FF FF combine to 65535 and become
  // -1.
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) |
                                   static_cast<std::uint8_t>(b[at + 1]) << 8);
}

TEST_F(ProcessServicesTest, TheCueFilesHaveTheirSizesHeaderAndEnvelope) {
  struct Case {
    std::span<const platform::CueNote> notes;
    // Number of samples in the first note, which is also the index of the second note's first
    // sample: 70 ms at 44100 samples per second are 3087.
    std::size_t first_note;
    // Both notes together: 150 ms add 6615 samples for a total of 9702, and 200 ms add 8820 for a
    // total of 11907.
    std::size_t samples;
  } cases[] = {{kStart, 3'087, 3'087 + 6'615}, {kStop, 3'087, 3'087 + 8'820}};
  for (const Case& c : cases) {
    const std::string wav = platform::cue_wav_bytes(c.notes);
    // An ASSERT, because the reads below index into the bytes and would run past the end of a
    // string that is too short.
    ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes, hence 44 - 8 = 36 on top of the sample
    // data.
    EXPECT_EQ(u32_at(wav, 4), 2 * c.samples + 36);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    // One 32-bit read covers two 16-bit fields: the format tag in the low half and the channel
    // count in the high half.
    EXPECT_EQ(u32_at(wav, 20), 1u | 1u << 16) << "PCM, mono";
    EXPECT_EQ(u32_at(wav, 24), 44'100u);
    // Bytes per second: 44100 samples of two bytes each.
    EXPECT_EQ(u32_at(wav, 28), 88'200u);
    // Again two fields in one read: two bytes per sample frame in the low half, 16 bits per sample
    // in the high half.
    EXPECT_EQ(u32_at(wav, 32), 2u | 16u << 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 2 * c.samples);
    // Each note starts from silence (the attack), stays far below full scale, and ends
    // almost silent (the release).
    EXPECT_EQ(sample_at(wav, 0), 0);
    // Starting the second note at zero as well avoids a jump in the waveform where the notes meet.
    EXPECT_EQ(sample_at(wav, c.first_note), 0);
    int peak = 0;
    for (std::size_t i = 0; i < c.samples; ++i) peak = std::max(peak, std::abs(sample_at(wav, i)));
    // The lower bound keeps a buffer of pure silence from passing; the upper one is about 7
    // percent of the full scale of 32767.
    EXPECT_GT(peak, 1'000);
    EXPECT_LE(peak, 2'294);
    // The last sample of the first note, right before the second one starts from zero. A remainder
    // of one step is allowed for rounding.
    EXPECT_LE(std::abs(sample_at(wav, c.first_note - 1)), 1);
    EXPECT_LE(std::abs(sample_at(wav, c.samples - 1)), 1);
  }
}

TEST_F(ProcessServicesTest, AnExistingCueFileOfOursIsUsedUnchanged) {
  test::TempHome home;
  // This is no valid WAV, so finding the same text afterwards shows that the file was neither
  // rewritten nor judged by its content.
  test::write_text(home.tmp() / "talvo-quorl-cue-start-v3.wav", "anything at all");
  auto path = platform::synthesize_cue_wav(home.tmp(), "start", kStart);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.tmp() / "talvo-quorl-cue-start-v3.wav");
  EXPECT_EQ(test::read_text(*path), "anything at all");
}

TEST_F(ProcessServicesTest, APlantedLinkIsNeitherFollowedNorPlayedAndNoTemporaryFileIsLeft) {
  test::TempHome home;
  // The target lies outside the temporary directory, so it does not add to the file count at the
  // end.
  test::write_text(home.root() / "victim", "keep me");
  const auto cue = home.tmp() / "talvo-quorl-cue-stop-v3.wav";
  // The link takes the exact name the cue will get. Writing through it would overwrite the victim,
  // and treating it as an existing cue would play the victim's content.
  std::filesystem::create_symlink(home.root() / "victim", cue);
  auto path = platform::synthesize_cue_wav(home.tmp(), "stop", kStop);
  ASSERT_TRUE(path);
  // Looks at the entry itself without following it, so a link still in place would be noticed even
  // if its target held the right bytes.
  EXPECT_FALSE(std::filesystem::is_symlink(cue));
  EXPECT_EQ(test::read_text(cue), platform::cue_wav_bytes(kStop));
  EXPECT_EQ(test::read_text(home.root() / "victim"), "keep me");
  std::size_t files = 0;
  // Just the cue may remain; a leftover temporary file would raise the count to 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.tmp())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(ProcessServicesTest, ACueThatCannotBeWrittenIsNone) {
  test::TempHome home;
  // The directory does not exist, and the call is expected to fail rather than create it.
  EXPECT_FALSE(platform::synthesize_cue_wav(home.tmp() / "missing", "start", kStart));
}

TEST_F(ProcessServicesTest, TheCuesAreWrittenOnceIntoTheTemporaryDirectoryAndPlayed) {
  test::TempHome home;
  test::EnvGuard env;
  // Must precede the first cue played in this process. The path is kept after the first synthesis,
  // so a test that played a cue earlier would pin it to another directory.
  env.set("TMPDIR", home.tmp().string());
  platform::play_start_cue();
  platform::play_stop_cue();
  const auto start = home.tmp() / "talvo-quorl-cue-start-v3.wav";
  const auto stop = home.tmp() / "talvo-quorl-cue-stop-v3.wav";
  // 44 header bytes plus two for each of the 9702 samples; the stop cue has 11907 samples, which
  // makes 23858.
  EXPECT_EQ(std::filesystem::file_size(start), 19'448u);
  EXPECT_EQ(std::filesystem::file_size(stop), 23'858u);
  // Deleting the file tells a remembered path from a new synthesis: the next call still launches
  // the player with the old path but does not bring the file back.
  std::filesystem::remove(start);
  platform::play_start_cue();
  EXPECT_FALSE(std::filesystem::exists(start)) << "synthesised once per process";
  EXPECT_EQ(launched(), (std::vector<Argv>{{"/usr/bin/afplay", start.string()},
                                           {"/usr/bin/afplay", stop.string()},
                                           {"/usr/bin/afplay", start.string()}}));
}

// --- Launch at login -------------------------------------------------------------------------

std::string plist_for(const std::string& exe) {
  // exe goes in exactly as given, so a caller expecting special characters has to pass them
  // already escaped.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>Label</key><string>com.talvoquorl.client</string>\n"
         "<key>ProgramArguments</key><array><string>" +
         exe +
         "</string></array>\n"
         "<key>RunAtLoad</key><true/>\n"
         "</dict></plist>\n";
}

TEST_F(ProcessServicesTest, ThePropertyListIsSevenLinesWithSpecialCharactersEscaped) {
  EXPECT_EQ(
      platform::launch_agent_plist("com.talvoquorl.client",
                                   "/Applications/Talvo Quorl.app/Contents/MacOS/talvo-quorl"),
      plist_for("/Applications/Talvo Quorl.app/Contents/MacOS/talvo-quorl"));
  // Covers the five characters with predefined XML entities; the blanks and slashes of the path
  // stay as they are.
  EXPECT_EQ(platform::launch_agent_plist("com.talvoquorl.client", "/Users/R&D/<a> \"b\" 'c'/tq"),
            plist_for("/Users/R&amp;D/&lt;a&gt; &quot;b&quot; &apos;c&apos;/tq"));
}

TEST_F(ProcessServicesTest, LaunchAtLoginWritesAndRemovesTheAgentUnderHome) {
  test::TempHome home;
  test::EnvGuard env;
  // Redirects the agent into the temporary home, so the real LaunchAgents folder is not touched.
  env.set("HOME", home.home().string());
  const std::string exe = "/Applications/Talvo Quorl.app/Contents/MacOS/talvo-quorl";
  os::sim::workspace().set_executable_path(exe);
  const auto folder = home.home() / "Library" / "LaunchAgents";
  const auto agent = folder / "com.talvoquorl.client.plist";

  // The first argument switches launching at login on or off, the second marks a development
  // build.
  platform::set_launch_at_login(false, false);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing to remove, nothing made";
  platform::set_launch_at_login(true, false);
  EXPECT_EQ(test::read_text(agent), plist_for(exe));
  platform::set_launch_at_login(true, true);
  // The agent of the ordinary build is still there, so both development calls, on and off, have
  // something they could wrongly change.
  platform::set_launch_at_login(false, true);
  EXPECT_TRUE(std::filesystem::exists(agent)) << "a development build leaves the agent alone";
  platform::set_launch_at_login(false, false);
  EXPECT_FALSE(std::filesystem::exists(agent));
  platform::set_launch_at_login(true, true);
  EXPECT_FALSE(std::filesystem::exists(agent)) << "and never writes one";

  os::sim::workspace().set_executable_path(std::nullopt);
  platform::set_launch_at_login(true, false);
  EXPECT_FALSE(std::filesystem::exists(agent)) << "no executable path, no agent";
  env.unset("HOME");
  // The executable path is put back so that the missing HOME is the one remaining reason for
  // writing no agent.
  os::sim::workspace().set_executable_path(exe);
  platform::set_launch_at_login(true, false);
  EXPECT_FALSE(std::filesystem::exists(agent));
}

TEST_F(ProcessServicesTest, ADevelopmentBuildIsTheOneWhoseInfoPlistNamesTheDevelopmentIdentifier) {
  test::TempHome home;
  const auto contents = home.root() / "Talvo Quorl.app" / "Contents";
  std::filesystem::create_directories(contents / "MacOS");
  // No file is created at this path; the probe uses it to find Info.plist in the Contents folder
  // above MacOS.
  const auto exe = contents / "MacOS" / "talvo-quorl";
  EXPECT_FALSE(platform::probe_dev_build(exe)) << "no Info.plist";
  test::write_text(contents / "Info.plist",
                   "<key>CFBundleIdentifier</key><string>com.talvoquorl.client</string>");
  EXPECT_FALSE(platform::probe_dev_build(exe));
  // The development identifier begins with the ordinary one and differs by its .dev ending, so
  // matching the common beginning would not tell the two apart.
  test::write_text(contents / "Info.plist",
                   "<key>CFBundleIdentifier</key><string>com.talvoquorl.client.dev</string>");
  EXPECT_TRUE(platform::probe_dev_build(exe));
  EXPECT_FALSE(platform::is_dev_build()) << "the test program is no bundle";
}

// --- Dock, activation, other applications, window placement ---------------------------------

TEST_F(ProcessServicesTest, DockAndActivationRunOnTheMainThreadOnly) {
  platform::set_dock_visible(false);
  EXPECT_EQ(os::sim::world().activation_policy(), os::ActivationPolicy::Accessory);
  platform::set_dock_visible(true);
  EXPECT_EQ(os::sim::world().activation_policy(), os::ActivationPolicy::Regular);
  platform::activate_app();
  EXPECT_EQ(os::sim::world().activations(), 1);
  test::LogCapture logs;
  // Joined at once, so both refused calls are over, and logged in a fixed order, before the checks
  // read the state.
  std::thread([] {
    platform::set_dock_visible(false);
    platform::activate_app();
  }).join();
  // Regular is what the main thread set last; had the call on the other thread worked, this would
  // be Accessory.
  EXPECT_EQ(os::sim::world().activation_policy(), os::ActivationPolicy::Regular);
  EXPECT_EQ(os::sim::world().activations(), 1);
  // An empty prefix matches any message, so the comparison also shows that nothing else was
  // logged.
  EXPECT_EQ(logs.messages_starting_with(""),
            (std::vector<std::string>{"set_dock_visible must run on the main thread",
                                      "activate_app must run on the main thread"}));
}

TEST_F(ProcessServicesTest, FactsAboutOtherApplications) {
  auto& ws = os::sim::workspace();
  ws.add_application({4242, "com.example.editor", "Editor", os::ActivationPolicy::Regular});
  ws.add_application({4343, "com.example.agent", "Agent", os::ActivationPolicy::Accessory});
  // An application with neither bundle identifier nor name, used to tell "no such application"
  // from "application without an identifier".
  ws.add_application({4444, std::nullopt, std::nullopt, os::ActivationPolicy::Regular});
  EXPECT_EQ(platform::app_name_for_pid(4242), "Editor");
  EXPECT_EQ(platform::bundle_id_for_pid(4242), "com.example.editor");
  EXPECT_EQ(platform::app_name_for_pid(std::nullopt), std::nullopt);
  EXPECT_EQ(platform::bundle_id_for_pid(99999), std::nullopt);
  EXPECT_EQ(platform::bundle_id_for_pid(4444), std::nullopt);

  using Front = std::optional<std::pair<std::optional<std::string>, int>>;
  struct Case {
    std::optional<int> frontmost;
    // The outer nullopt means there is no application to report: none in front, this process
    // itself, or an accessory one such as 4343. The inner nullopt stands for a regular application
    // without a bundle identifier, whose pid is still returned.
    Front expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {os::desktop().workspace.own_pid(), std::nullopt},
      {4343, std::nullopt},
      {4242, Front{{"com.example.editor", 4242}}},
      {4444, Front{{std::nullopt, 4444}}},
  };
  for (const Case& c : cases) {
    ws.set_frontmost(c.frontmost);
    EXPECT_EQ(platform::frontmost_external_app(), c.expected) << c.frontmost.value_or(-1);
  }
}

// A window that just stores its frame. It starts at (10, 10), a position that no expected move
// results in, so finding it there afterwards means it was not moved. frame_ is public so that
// tests can read it directly.
class FakeWindow final : public os::WindowFrame {
 public:
  explicit FakeWindow(double width) : frame_{10, 10, width, 31} {}
  os::ScreenRect frame() const override { return frame_; }
  void set_frame_origin(double x, double y) override {
    frame_.x = x;
    frame_.y = y;
  }
  os::ScreenRect frame_;
};

TEST_F(ProcessServicesTest, AWindowIsCentredAtTheBottomOfTheMainScreensVisibleFrame) {
  struct Case {
    // The first entry counts as the main screen, even when it lies left of the origin, as in the
    // case with two screens.
    std::vector<os::ScreenRect> screens;
    double width;
    double margin;
    // Half the free width is added to the screen's left edge and the result rounded: (1440 - 300)
    // / 2 = 570, and -1920 + (1920 - 90) / 2 = -1005. For y the margin is added to the bottom of
    // the visible frame: 25 + 48 = 73.
    double x;
    double y;
  } cases[] = {
      {{{0, 25, 1440, 875}}, 300, 48, 570, 73},
      {{{0, 25, 1440, 875}}, 301, 48, 570, 73},    // 569.5 rounds away from zero
      {{{0, 25, 1440, 875}}, 299, 47.5, 571, 73},  // 570.5 and 72.5
      {{{-1920, 0, 1920, 1050}, {0, 25, 1440, 875}}, 90, 48, -1005, 48},
      {{{-101, 0, 100, 800}}, 1, 0, -52, 0},  // -51.5 rounds away from zero
      {{}, 300, 48, 10, 10},                  // no screen: not moved
  };
  for (const Case& c : cases) {
    os::sim::workspace().set_screens(c.screens);
    FakeWindow window(c.width);
    platform::position_window_bottom_center(window, c.margin);
    EXPECT_EQ(window.frame_.x, c.x) << c.width;
    EXPECT_EQ(window.frame_.y, c.y) << c.width;
  }
  os::sim::workspace().set_screens({{0, 25, 1440, 875}});
  FakeWindow window(300);
  test::LogCapture logs;
  // The join comes before the checks, so reading the window captured by reference does not race
  // with the thread.
  std::thread([&] { platform::position_window_bottom_center(window, 48); }).join();
  EXPECT_EQ(window.frame_.x, 10) << "off the main thread nothing moves";
  EXPECT_TRUE(logs.events().empty()) << "and nothing is said";
}

// --- Permissions -----------------------------------------------------------------------------

TEST_F(ProcessServicesTest, AGrantedMicrophoneRequestSendsTheCommandOnceARefusalNothing) {
  for (bool grant : {true, false}) {
    SCOPED_TRACE(grant ? "granted" : "refused");
    os::sim::FreshWorld world;
    // 0 stands for a user who has not been asked yet, the state in which a request leads to a
    // prompt.
    os::sim::privacy().set_microphone_status(0);
    auto [sender, receiver] = make_command_channel();
    // The sender is moved in, so this test keeps no copy that would hold the channel open and
    // spoil the finished() check.
    platform::request_microphone_permission(AppCommand::Translate, std::move(sender));
    EXPECT_EQ(os::sim::privacy().microphone_prompts(), 1);
    EXPECT_FALSE(receiver.try_recv()) << "nothing before the answer";
    EXPECT_TRUE(os::sim::privacy().answer_microphone_prompt(grant));
    EXPECT_FALSE(os::sim::privacy().answer_microphone_prompt(grant)) << "answered once";
    if (grant) {
      EXPECT_EQ(receiver.try_recv(), AppCommand(AppCommand::Translate));
    }
    // After a grant this rules out a second command, after a refusal it rules out any command.
    EXPECT_FALSE(receiver.try_recv());
    EXPECT_TRUE(receiver.finished()) << "the completion let go of its sender";
    EXPECT_EQ(os::desktop().microphone.authorization_status(),
              grant ? os::AudioAuthorization::Authorized : os::AudioAuthorization::Denied);
  }
}

TEST_F(ProcessServicesTest, AStandingAnswerCompletesAtOnceWithoutAPrompt) {
  // 3 is authorized, 2 denied and 1 restricted. Just the first delivers the command, and it is
  // already in the channel when the call returns.
  for (int status : {3, 2, 1}) {
    os::sim::FreshWorld world;
    os::sim::privacy().set_microphone_status(status);
    auto [sender, receiver] = make_command_channel();
    platform::request_microphone_permission(AppCommand::ToggleDictation, std::move(sender));
    EXPECT_EQ(os::sim::privacy().microphone_prompts(), 0);
    EXPECT_EQ(receiver.try_recv().has_value(), status == 3) << status;
  }
}

TEST_F(ProcessServicesTest, TheOnboardingsRequestOnlyAsks) {
  os::sim::privacy().set_microphone_status(0);
  // The overload without command and sender: the answer changes the authorization status and there
  // is no channel to notify.
  platform::request_microphone_permission();
  EXPECT_EQ(os::sim::privacy().microphone_requests(), 1);
  EXPECT_TRUE(os::sim::privacy().answer_microphone_prompt(true));
  EXPECT_EQ(os::desktop().microphone.authorization_status(), os::AudioAuthorization::Authorized);
}

TEST_F(ProcessServicesTest, OnlyTheTrustPromptPromptsAndOnlyAnUntrustedProcess) {
  auto& w = os::sim::world();
  for (bool granted : {true, false}) {
    // Querying must report either state without prompting, which the two zero counts after the
    // loop confirm.
    w.set_input_monitoring_granted(granted);
    EXPECT_EQ(platform::input_monitoring_granted(), granted);
  }
  EXPECT_EQ(os::sim::privacy().listen_event_prompts(), 0);
  EXPECT_EQ(w.accessibility_prompts(), 0);
  EXPECT_TRUE(insertion::prompt_accessibility_trust());
  // Requests and prompts are counted separately: the call did ask for a prompt, but the process
  // was already trusted and none appeared.
  EXPECT_EQ(w.accessibility_prompt_requests(), 1);
  EXPECT_EQ(w.accessibility_prompts(), 0) << "a trusted process sees no prompt";
  w.set_accessibility_trusted(false);
  // The plain query leaves the prompt count at zero even for an untrusted process; the prompting
  // call below raises it to 1 and still returns false, since trust has not been given yet.
  EXPECT_FALSE(insertion::accessibility_trusted());
  EXPECT_EQ(w.accessibility_prompts(), 0);
  EXPECT_FALSE(insertion::prompt_accessibility_trust());
  EXPECT_EQ(w.accessibility_prompts(), 1);
}

}  // namespace
}  // namespace tq
