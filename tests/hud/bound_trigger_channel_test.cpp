// talvo-quorl-trigger, the program a desktop's key binding runs, against the instance's channel
// on a real socket: its events reach the command channel as the tap's keys would, a link can
// never be one, and it says in one line when nothing took the event.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "hud/hud_fixture.h"
#include "os/desktop.h"
#include "os/sim/world.h"
#include "os/x11/url_scheme.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "system/bound_trigger.h"
#include "test_paths.h"

namespace tq {
namespace trigger_program_channel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 20s;

fs::path trigger_program() { return fs::path(TQ_EXE_PATH).parent_path() / "talvo-quorl-trigger"; }

struct Ran {
  int status = -1;
  std::string output;
};

class TriggerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  void TearDown() override { os::desktop().url_scheme.set_bound_trigger_handler(nullptr); }

  // The channel as the program opens it, its triggers going where the desktop sends them.
  void listen(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    std::string error;
    os::x11::LinkChannel::Handlers handlers;
    handlers.links = [this](std::vector<std::string> urls) {
      std::lock_guard lock(mutex_);
      links_.insert(links_.end(), urls.begin(), urls.end());
    };
    handlers.trigger = [](const os::BoundTriggerEvent& event) {
      return os::sim::world().deliver_bound_trigger(event);
    };
    handlers.limit = limit;
    channel_ = os::x11::LinkChannel::listen(path(), std::move(handlers), &error);
    ASSERT_TRUE(channel_) << error;
  }
  void receive(bool hold_to_talk) {
    auto receiver = std::make_shared<platform::BoundTriggerReceiver>(
        [hold_to_talk] { return hold_to_talk; }, sender_);
    os::desktop().url_scheme.set_bound_trigger_handler(
        [receiver](const os::BoundTriggerEvent& event) { return receiver->take(event); });
  }
  // The socket in the program's own folder of the temporary folder the trigger is given.
  fs::path path() const { return os::x11::link_channel_path(home_.own_tmp()); }

  Ran run(const std::vector<std::string>& args) {
    std::map<std::string, std::string> env{{"TMPDIR", home_.tmp().string()}};
    test::ChildProcess child(trigger_program().string(), env, args);
    const auto status = child.wait_exit(kLimit);
    Ran ran;
    ran.output = child.output();
    if (status && WIFEXITED(*status)) ran.status = WEXITSTATUS(*status);
    return ran;
  }
  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }

  test::TempHome home_;
  CommandSender sender_;
  CommandReceiver receiver_;
  std::unique_ptr<os::x11::LinkChannel> channel_;
  std::mutex mutex_;
  std::vector<std::string> links_;
};

TEST_F(TriggerProgram, APressAndItsReleaseStartAndEndAHoldToTalkTake) {
  listen();
  receive(true);
  const Ran press = run({"dictation", "press"});
  EXPECT_EQ(press.status, 0);
  EXPECT_EQ(press.output, "");
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
  const Ran release = run({"dictation", "release"});
  EXPECT_EQ(release.status, 0);
  EXPECT_EQ(release.output, "");
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
}

TEST_F(TriggerProgram, InToggleTheReleaseActsAndEachTriggerSendsItsCommand) {
  listen();
  receive(false);
  EXPECT_EQ(run({"correction", "press"}).status, 0);
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
  EXPECT_EQ(run({"correction", "release"}).status, 0);
  EXPECT_EQ(run({"translation", "release"}).status, 0);
  EXPECT_EQ(sent(), (std::vector<AppCommand>{AppCommand::Correct, AppCommand::Translate}));
}

TEST_F(TriggerProgram, WithNoInstanceItSaysSoInOneLineAndFails) {
  const Ran ran = run({"dictation", "press"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
  EXPECT_NE(ran.output.find("not running"), std::string::npos) << ran.output;
}

TEST_F(TriggerProgram, AnInstanceThatTakesNoTriggersYetIsReportedAsAFailure) {
  listen();
  const Ran ran = run({"dictation", "press"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
}

TEST_F(TriggerProgram, BadArgumentsGiveTheUsageLine) {
  listen();
  receive(true);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"dictation"},
      {"dictate", "press"},
      {"dictation", "hold"},
      {"dictation", "press", "again"},
      {"Dictation", "press"},
  };
  for (const auto& args : cases) {
    const Ran ran = run(args);
    EXPECT_EQ(ran.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(ran.output,
              "usage: talvo-quorl-trigger dictation|correction|translation press|release\n");
  }
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
}

// What a web page can make the browser hand the program is a link: whatever it spells, it
// arrives as one and starts nothing.
TEST_F(TriggerProgram, ALinkIsNeverATrigger) {
  listen();
  receive(false);
  const std::string nul_link("talvoquorl://x\0trigger dictation release 9\n", 43);
  EXPECT_TRUE(os::x11::send_links(
      path(), {"trigger dictation release 5", std::string(1, '\0') + "trigger dictation release 7",
               nul_link, "talvoquorl://trigger/dictation/release"}));
  ASSERT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(mutex_);
        return links_.size() == 2;
      },
      kLimit));
  EXPECT_EQ(links_, (std::vector<std::string>{"trigger dictation release 5",
                                              "talvoquorl://trigger/dictation/release"}));
  EXPECT_EQ(sent(), std::vector<AppCommand>{});
}

// A client connected to the socket, holding its connection open; none when it could not connect.
base::UniqueFd connect_to(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Processes of the person's own that connect and say nothing (a stuck script, a half-started
// binding) hold up no trigger: the limit that would let them go is far beyond the test, so every
// event below is answered beside all twenty of them. How fast: bench/trigger_bench.cpp.
TEST_F(TriggerProgram, TwentyIdleClientsHoldUpNoneOfAHundredEvents) {
  listen(std::chrono::hours(1));
  receive(false);
  std::vector<base::UniqueFd> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(connect_to(path()));
    ASSERT_TRUE(idle.back()) << "idle client " << i;
  }
  const std::vector<std::pair<const char*, AppCommand>> triggers = {
      {"dictation", AppCommand::ToggleDictation},
      {"correction", AppCommand::Correct},
      {"translation", AppCommand::Translate}};
  std::vector<AppCommand> expected;
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 100; ++i) {
    const auto& [name, command] = triggers[static_cast<std::size_t>(i / 2) % triggers.size()];
    const bool press = i % 2 == 0;
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = run({name, press ? "press" : "release"});
    slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    ASSERT_EQ(ran.status, 0) << "event " << i << ": " << ran.output;
    if (!press) expected.push_back(command);
  }
  EXPECT_EQ(sent(), expected) << "every release acted, in order";
  std::printf("slowest of 100 events beside 20 idle clients: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  for (const auto& fd : idle) {
    char byte;
    EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), -1) << "still open, still waited for";
  }
}

// The limit is the whole connection's, not each read's: a client that sends a byte now and then
// is let go all the same, and what it sent by then is no message.
TEST_F(TriggerProgram, AClientThatTricklesIsLetGoAtItsLimit) {
  listen(std::chrono::milliseconds(300));
  receive(false);
  base::UniqueFd slow = connect_to(path());
  ASSERT_TRUE(slow);
  const auto started = std::chrono::steady_clock::now();
  bool let_go = false;
  while (!let_go && std::chrono::steady_clock::now() - started < kLimit) {
    let_go = ::send(slow.get(), "talvoquorl://x", 1, MSG_NOSIGNAL) != 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(let_go);
  EXPECT_EQ(run({"dictation", "release"}).status, 0);
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::ToggleDictation});
  std::lock_guard lock(mutex_);
  EXPECT_EQ(links_, std::vector<std::string>{});
}

// The whole road on the simulated desktop: the binding's program, the real socket, the command
// channel and the controller, which starts the take at the press and stops it at the release.
class TriggerProgramTake : public test::HudTest {};

TEST_F(TriggerProgramTake, HoldToTalkPressAndReleaseStartAndStopATake) {
  create_view();
  test::TempHome folder;
  std::string error;
  auto receiver = std::make_shared<platform::BoundTriggerReceiver>([] { return true; }, commands);
  auto channel = os::x11::LinkChannel::listen(
      os::x11::link_channel_path(folder.own_tmp()), [](std::vector<std::string>) {},
      [receiver](const os::BoundTriggerEvent& event) { return receiver->take(event); }, &error);
  ASSERT_TRUE(channel) << error;
  const std::map<std::string, std::string> env{{"TMPDIR", folder.tmp().string()}};
  auto trigger = [&](const char* kind) {
    test::ChildProcess child(trigger_program().string(), env, {"dictation", kind});
    const auto status = child.wait_exit(kLimit);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };

  ASSERT_TRUE(trigger("press"));
  ASSERT_TRUE(wait_until([&] { return state().busy == hud::BusyState::Recording; }));
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(trigger("release"));
  ASSERT_TRUE(wait_until([&] { return state().capture_phase == hud::CapturePhase::Stopping; }));
  EXPECT_EQ(state().busy, hud::BusyState::Recording);
}

TEST(TriggerMessage, OnlyTheOneLineFormIsAnEvent) {
  using os::x11::parse_bound_trigger;
  EXPECT_EQ(parse_bound_trigger("trigger translation release 123\n"),
            (os::BoundTriggerEvent{os::BoundTrigger::Translation, false, 123}));
  EXPECT_EQ(parse_bound_trigger("trigger dictation press 18446744073709551615\n")->monotonic_ns,
            18446744073709551615u);
  for (const char* bad :
       {"trigger dictation press 1", "trigger dictation press\n", "trigger dictation press -1\n",
        "trigger dictation press 1 2\n", "trigger dictation  press 1\n", "trigger cancel press 1\n",
        "link dictation press 1\n", "trigger dictation press 1x\n",
        "trigger dictation press 99999999999999999999\n", ""}) {
    EXPECT_EQ(parse_bound_trigger(bad), std::nullopt) << bad;
  }
}

// Started at every press and release of a binding, it loads nothing but the C library.
TEST(TriggerProgramLinking, NeedsTheCLibraryAlone) {
  const std::string command = "readelf -d '" + trigger_program().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << text;
  std::set<std::string> needed;
  for (std::size_t at = text.find("Shared library: ["); at != std::string::npos;
       at = text.find("Shared library: [", at + 1)) {
    const std::size_t start = at + 17;
    needed.insert(text.substr(start, text.find(']', start) - start));
  }
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"}) << text;
}

}  // namespace trigger_program_channel
}  // namespace tq
