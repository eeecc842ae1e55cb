// The real desktop's sound player: chosen by the sound server that answers on its socket, and
// handing over to the next where it ends with an error at once. The players are stand-ins on a
// PATH of the test's own that write down that they ran and then fail at once or play on; the
// servers are listening sockets of the test's own.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "os/linux/host_process.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlayerOrder, TheAnsweringServersOwnPlayerFirstThenTheOthers) {
  struct Case {
    SoundServers servers;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{true, true}, {"pw-play", "paplay", "aplay"}},
      {{true, false}, {"pw-play", "paplay", "aplay"}},
      {{false, true}, {"paplay", "pw-play", "aplay"}},
      {{false, false}, {"aplay", "pw-play", "paplay"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_order(c.servers), c.order)
        << "pipewire " << c.servers.pipewire << ", pulseaudio " << c.servers.pulseaudio;
  }
}

// A server's socket: listening, or a file left behind by a server that has gone.
class Socket {
 public:
  Socket(const fs::path& path, bool listening) {
    fs::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

 private:
  int fd_ = -1;
};

class SoundPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(home_.runtime());
    env_.set("PATH", bin().string() + ":/usr/bin:/bin");
    env_.set("XDG_RUNTIME_DIR", home_.runtime().string());
    env_.unset("PIPEWIRE_RUNTIME_DIR");
    env_.unset("PIPEWIRE_REMOTE");
    env_.unset("PULSE_SERVER");
    clip_ = (home_.root() / "clip.wav").string();
    std::ofstream(clip_) << "RIFF";
  }

  fs::path bin() const { return home_.root() / "bin"; }
  fs::path runtime() const { return home_.runtime(); }
  // A stand-in player: writes its name and argument down, then ends with an error at once
  // (`fails`) or plays on until it is stopped.
  void install(const std::string& name, bool fails) {
    const fs::path player = bin() / name;
    std::ofstream(player) << "#!/bin/sh\necho \"" << name << " $1\" >> '" << ran_log().string()
                          << "'\n"
                          << (fails ? "echo 'Host is down' >&2\nexit 1\n" : "exec sleep 60\n");
    fs::permissions(player, fs::perms::owner_all);
  }
  fs::path ran_log() const { return home_.root() / "ran.txt"; }
  // The players that ran, in order.
  std::vector<std::string> ran() const {
    std::vector<std::string> names;
    std::ifstream in(ran_log());
    std::string name, argument;
    while (in >> name >> argument) {
      EXPECT_EQ(argument, clip_);
      names.push_back(name);
    }
    return names;
  }
  bool ran_count(std::size_t n) const { return ran().size() >= n; }

  test::TempHome home_;
  test::EnvGuard env_;
  std::string clip_;
};

TEST_F(SoundPlayer, TheAnsweringServerChoosesAndAFileLeftByAGoneServerDoesNot) {
  EXPECT_FALSE(answering_sound_servers().pipewire);
  EXPECT_FALSE(answering_sound_servers().pulseaudio);
  Socket gone(runtime() / "pipewire-0", false);
  Socket pulse(runtime() / "pulse" / "native", true);
  EXPECT_FALSE(answering_sound_servers().pipewire);
  EXPECT_TRUE(answering_sound_servers().pulseaudio);

  // The servers' own variables lead elsewhere.
  Socket pipewire(home_.root() / "pw" / "elsewhere", true);
  env_.set("PIPEWIRE_RUNTIME_DIR", (home_.root() / "pw").string());
  env_.set("PIPEWIRE_REMOTE", "elsewhere");
  env_.set("PULSE_SERVER", "unix:" + (home_.root() / "none").string());
  EXPECT_TRUE(answering_sound_servers().pipewire);
  EXPECT_FALSE(answering_sound_servers().pulseaudio);
}

// pw-play is installed but PulseAudio serves: paplay plays, pw-play is never asked.
TEST_F(SoundPlayer, PulseAudioServingPlaysWithPaplayThoughPwPlayIsInstalled) {
  install("pw-play", true);
  install("paplay", false);
  install("aplay", false);
  Socket pulse(runtime() / "pulse" / "native", true);
  auto child = play_sound(clip_);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(test::eventually([&] { return ran_count(1); }, 20s));
  EXPECT_EQ(ran(), std::vector<std::string>{"paplay"});
  child.value()->kill();
}

// PipeWire's socket answers but pw-play ends with an error at once: paplay takes over, and the
// playback has not failed.
TEST_F(SoundPlayer, APlayerThatFailsAtOnceHandsOverToTheNext) {
  install("pw-play", true);
  install("paplay", false);
  install("aplay", false);
  Socket pipewire(runtime() / "pipewire-0", true);
  auto child = play_sound(clip_);
  ASSERT_TRUE(child.ok()) << child.error();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  child.value()->when_failed([failed] { *failed = true; });
  ASSERT_TRUE(test::eventually([&] { return ran_count(2); }, 20s));
  EXPECT_EQ(ran(), (std::vector<std::string>{"pw-play", "paplay"}));
  EXPECT_FALSE(*failed);
  child.value()->kill();
}

TEST_F(SoundPlayer, WhenEveryPlayerFailsThePlaybackFails) {
  install("pw-play", true);
  install("paplay", true);
  install("aplay", true);
  auto child = play_sound(clip_);
  ASSERT_TRUE(child.ok()) << child.error();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  child.value()->when_failed([failed] { *failed = true; });
  ASSERT_TRUE(test::eventually([&] { return failed->load(); }, 20s));
  // No server answers: ALSA's player first.
  EXPECT_EQ(ran(), (std::vector<std::string>{"aplay", "pw-play", "paplay"}));

  // Heard also by a listener that comes after the failure.
  auto late = std::make_shared<std::atomic<bool>>(false);
  child.value()->when_failed([late] { *late = true; });
  EXPECT_TRUE(*late);
}

TEST_F(SoundPlayer, APlayerThatFailsAfterTheHandOverWindowPlayedAndHandsOverToNone) {
  install("pw-play", true);
  install("paplay", false);
  // A window already over when the player ends: it counts as having played.
  auto child =
      play_with_hand_over({(bin() / "pw-play").string(), (bin() / "paplay").string()}, clip_, 0ms);
  ASSERT_TRUE(child.ok()) << child.error();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  child.value()->when_failed([failed] { *failed = true; });
  ASSERT_TRUE(test::eventually([&] { return ran_count(1); }, 20s));
  EXPECT_EQ(ran(), std::vector<std::string>{"pw-play"});
  EXPECT_FALSE(*failed);
}

TEST_F(SoundPlayer, NoPlayerInstalledIsAnErrorAndOneThatCannotStartIsPassedOver) {
  env_.set("PATH", bin().string());
  auto none = play_sound(clip_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no sound player installed");

  install("paplay", false);
  auto child =
      play_with_hand_over({(bin() / "missing").string(), (bin() / "paplay").string()}, clip_);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(test::eventually([&] { return ran_count(1); }, 20s));
  EXPECT_EQ(ran(), std::vector<std::string>{"paplay"});
  child.value()->kill();
}

TEST(HostChild, AProgramThatEndsWithAnErrorFails) {
  auto failing = spawn_host({"/bin/false"});
  ASSERT_TRUE(failing.ok()) << failing.error();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  failing.value()->when_failed([failed] { *failed = true; });
  EXPECT_TRUE(test::eventually([&] { return failed->load(); }, 20s));
}

}  // namespace
}  // namespace tq::os::linux_desktop
