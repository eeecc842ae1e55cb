/*
 * Checks process-level behaviour against the real operating system: two lock files keep a second
 * instance out, and a signal that ends the process first disables the installed event tap. The
 * lock tests use real files and flock, and a lock lasts until the returned descriptors close. The
 * signal tests fork a child that raises signals on itself, and where the parent needs to see what
 * the child did, they share a mapping made before the fork. The parent also checks which signal
 * ended the child, since a hand-off to the main loop may delay that end but must not replace it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "os/event_tap.h"
#include "os/sim/world.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/other_user.h"
#include "support/temp_home.h"
#include "system/platform.h"

namespace tq {
namespace {

// Another process's lock, as far as flock is concerned: its own open file description.
base::UniqueFd hold_lock(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  return base::UniqueFd(fd);
}

// True means that the file exists and nobody holds it; a missing file gives false as well, because
// nothing is created here. The file is opened anew, so the probe also conflicts with a lock held
// by this same process. Its own lock goes when fd closes on return.
bool lockable(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR));
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(SingleInstanceLock, TakesBothFilesAndRefusesASecondTaker) {
  test::TempHome home;
  auto first = platform::acquire_single_instance_lock_in(home.tmp());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  EXPECT_FALSE(lockable(home.tmp() / "talvo-quorl.lock"));
  EXPECT_FALSE(lockable(home.tmp() / "talvo-client.lock"));
  EXPECT_FALSE(platform::acquire_single_instance_lock_in(home.tmp()));
  first.reset();
  EXPECT_TRUE(platform::acquire_single_instance_lock_in(home.tmp())) << "released with the fds";
}

TEST(SingleInstanceLock, AnOlderVersionHoldingOnlyItsLockStopsUsAndOursIsReleased) {
  test::TempHome home;
  // The file taken here is the second of the two, so the attempt gets its first lock and then
  // fails. It must give that one back, or a process that did not start would go on blocking
  // others.
  auto older = hold_lock(home.tmp() / "talvo-client.lock");
  EXPECT_FALSE(platform::acquire_single_instance_lock_in(home.tmp()));
  EXPECT_TRUE(lockable(home.tmp() / "talvo-quorl.lock")) << "the first descriptor was closed";
}

TEST(SingleInstanceLock, APlantedLinkIsNotFollowedAndTheErrorIsLogged) {
  test::TempHome home;
  test::write_text(home.root() / "victim", "keep me");
  // The link takes the name of the first lock file and points at a file with content. The refusal
  // must leave that content as it was and stop before the second lock file is made.
  std::filesystem::create_symlink(home.root() / "victim", home.tmp() / "talvo-quorl.lock");
  test::LogCapture logs;
  EXPECT_FALSE(platform::acquire_single_instance_lock_in(home.tmp()));
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "cannot open lock file");
  EXPECT_NE(events[0].field("error").find("os error"), std::string::npos);
  EXPECT_EQ(test::read_text(home.root() / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(home.tmp() / "talvo-client.lock"));
}

// The effective user id sets the users apart: for id 501 in /tmp the folder is
// /tmp/talvo-quorl-501.
std::filesystem::path own_folder_name(const std::filesystem::path& in) {
  return in / ("talvo-quorl-" + std::to_string(::geteuid()));
}

// lstat looks at the entry itself, so a link to a proper folder does not pass. The mask 07777
// takes in the set-id and sticky bits too, so the mode must be exactly 0700.
void expect_own_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
  EXPECT_EQ(st.st_uid, ::geteuid()) << dir;
  EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
}

TEST(SingleInstanceLock, LivesInAFolderOfThisUsersOwnInTheChosenTemporaryDirectory) {
  for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    SCOPED_TRACE(variable);
    test::TempHome home;
    test::EnvGuard env;
    env.unset("TMPDIR");
    env.set(variable, home.tmp().string());
    auto locks = platform::acquire_single_instance_lock();
    ASSERT_TRUE(locks);
    const auto own = own_folder_name(home.tmp());
    expect_own_private_folder(own);
    EXPECT_FALSE(lockable(own / "talvo-quorl.lock")) << "held there";
    EXPECT_FALSE(lockable(own / "talvo-client.lock"));
    EXPECT_FALSE(std::filesystem::exists(home.tmp() / "talvo-quorl.lock"));
  }
}

TEST(SingleInstanceLock, AnOpenedUpFolderOfOursIsClosedAgainAndAnyOtherThingThereRefused) {
  test::TempHome home;
  test::EnvGuard env;
  env.set("TMPDIR", home.tmp().string());
  const auto own = own_folder_name(home.tmp());
  // create_directory is subject to the umask, so the chmod below sets 0777 outright. The folder
  // belongs to this user, and is therefore accepted and narrowed to 0700 instead of refused.
  std::filesystem::create_directory(own);
  ::chmod(own.c_str(), 0777);
  // The locks are a temporary here and are released at the end of the statement, before the folder
  // is removed.
  ASSERT_TRUE(platform::acquire_single_instance_lock());
  expect_own_private_folder(own);

  // A link in its place, to a folder the program would otherwise use, and a plain file.
  std::filesystem::remove_all(own);
  std::filesystem::create_directory(home.root() / "elsewhere");
  std::filesystem::create_directory_symlink(home.root() / "elsewhere", own);
  test::LogCapture logs;
  EXPECT_FALSE(platform::acquire_single_instance_lock());
  EXPECT_TRUE(std::filesystem::is_empty(home.root() / "elsewhere"));
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_NE(logs.events()[0].message.find("is a symbolic link, not a folder"), std::string::npos)
      << logs.events()[0].message;
  std::filesystem::remove(own);
  test::write_text(own, "");
  EXPECT_FALSE(platform::acquire_single_instance_lock());
}

// With TMPDIR shared with other people (as /tmp is), another user who made the lock file
// first and holds it does not keep the program from starting, and one who took the name of the
// program's own folder keeps it from starting rather than from being alone.
TEST(SingleInstanceLock, AnotherUsersFilesInASharedTemporaryDirectoryAreNoObstacle) {
  if (auto reason = test::OtherUser::unavailable()) GTEST_SKIP() << *reason;
  test::SharedFolder shared;
  test::EnvGuard env;
  env.set("TMPDIR", shared.path());
  // The other user's flock command holds the first lock file while its shell creates the second,
  // prints "held" and sleeps. Waiting for that word makes sure the lock is in force before the
  // program tries.
  auto holder = test::OtherUser::start(
      {"flock", "--exclusive", shared.path() + "/talvo-quorl.lock", "sh", "-c",
       "touch " + shared.path() + "/talvo-client.lock && echo held && sleep 60"});
  ASSERT_TRUE(holder->wait_for_output("held", std::chrono::seconds(30))) << holder->output();
  struct stat st {};
  ASSERT_EQ(::stat((shared.path() + "/talvo-quorl.lock").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, test::OtherUser::uid());

  auto locks = platform::acquire_single_instance_lock();
  ASSERT_TRUE(locks) << "another user's lock in the shared folder stopped the program";
  const auto own = own_folder_name(shared.path());
  expect_own_private_folder(own);
  EXPECT_FALSE(lockable(own / "talvo-quorl.lock"));
  holder->send_signal(SIGKILL);
  locks.reset();

  // The other user makes the folder's name first.
  std::filesystem::remove_all(own);
  // With mode 0777 this user could write there, which leaves ownership as the reason to refuse.
  auto made = test::OtherUser::run({"mkdir", "-m", "0777", own.string()});
  ASSERT_TRUE(made.status && WIFEXITED(*made.status) && WEXITSTATUS(*made.status) == 0)
      << made.output;
  test::LogCapture logs;
  EXPECT_FALSE(platform::acquire_single_instance_lock());
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_NE(logs.events()[0].message.find("belongs to another user"), std::string::npos)
      << logs.events()[0].message;
  EXPECT_FALSE(std::filesystem::exists(own / "talvo-quorl.lock")) << "nothing written there";
}

TEST(SingleInstanceLock, WithoutTmpdirOrRuntimeDirItLivesInAFolderOfThisUsersOwnInTmp) {
  test::EnvGuard env;
  // Both have to go, since either one would be chosen before /tmp.
  env.unset("TMPDIR");
  env.unset("XDG_RUNTIME_DIR");
  const std::filesystem::path own = own_folder_name("/tmp");
  auto locks = platform::acquire_single_instance_lock();
  ASSERT_TRUE(locks);
  expect_own_private_folder(own);
  EXPECT_FALSE(lockable(own / "talvo-quorl.lock")) << "held there";
  EXPECT_FALSE(lockable(own / "talvo-client.lock"));
}

// The port lives in shared memory so the parent can see what the dying child's handler did.
struct SharedPort {
  os::EventTapPort port;
};

TEST(TapSignalTeardown, EachSignalDisablesTheInstalledTapThenEndsTheProcessByIt) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // MAP_SHARED keeps one copy of the port across the fork. With a private mapping the parent
    // would look at its own unchanged page.
    void* mem = ::mmap(nullptr, sizeof(SharedPort), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* shared = new (mem) SharedPort();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::publish_tap_port(&shared->port);
      platform::install_tap_signal_teardown();
      ::raise(sig);
      ::_exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must end by the signal and not by an exit code, so that whoever waits for it can
    // see the cause.
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(shared->port.enabled.load()) << "no tap is left swallowing keys";
    EXPECT_FALSE(shared->port.valid.load());
    ::munmap(mem, sizeof(SharedPort));
  }
}

TEST(TapSignalTeardown, WithoutAnInstalledTapTheSignalStillEndsTheProcess) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)platform::take_tap_port();
    // The slot is emptied before this because a fork copies whatever the parent had published.
    platform::install_tap_signal_teardown();
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// What the dying child did, seen by the parent.
struct HandOffRecord {
  os::EventTapPort port;
  // Flags that the child sets to 1 when it gets past the raise, when the main loop writes and when
  // the rescue begins. They tell whether a step happened, not how often.
  std::atomic<int> alive_after_signal{0};
  std::atomic<int> written{0};
  std::atomic<int> rescued{0};
};

// The child's end: its signal, or none when it did not end within `limit` (it is then killed).
std::optional<int> ending_signal(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // Polls with WNOHANG so that a stuck child cannot hang the test. Once waitpid returns the pid,
  // the child is reaped and its status is kept for the lines below.
  const bool ended =
      test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  // 0 stands for an ordinary exit and matches none of the signals the tests expect, while nullopt
  // is kept for a child that had to be killed at the limit.
  if (!WIFSIGNALED(status)) return 0;
  return WTERMSIG(status);
}

// In a forked child: the tap published, the hand-off to a main loop, then `body` (which sends
// the signals and runs, or does not run, the main loop).
// The rescue notes that it ran, then takes `rescue_takes`.
template <class Body>
pid_t child_with_hand_off(HandOffRecord* record, std::chrono::milliseconds bound, Body body,
                          std::chrono::milliseconds rescue_takes = {}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  platform::publish_tap_port(&record->port);
  platform::install_tap_signal_teardown();
  test::ManualExecutor main;
  // The first callback is the writing, which happens when the body runs the main executor. The
  // second is the rescue, which does not depend on that executor.
  platform::SignalHandOff hand_off(
      main, [record] { record->written = 1; }, bound,
      [record, rescue_takes] {
        record->rescued = 1;
        std::this_thread::sleep_for(rescue_takes);
      });
  body(main);
  ::_exit(0);
}

HandOffRecord* shared_record() {
  void* mem = ::mmap(nullptr, sizeof(HandOffRecord), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(mem, MAP_FAILED);
  return new (mem) HandOffRecord();
}

TEST(SignalHandOff, TheMainLoopWritesWhatItHoldsThenTheSignalEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    HandOffRecord* record = shared_record();
    // The bound of 60 s is longer than the 30 s allowed for the child to end, so an end in time
    // has to come from the main loop's answer.
    const pid_t pid = child_with_hand_off(record, std::chrono::seconds(60), [&](auto& main) {
      ::raise(sig);
      record->alive_after_signal = 1;
      for (;;) {
        main.run_until_idle();
        ::usleep(1000);
      }
    });
    ASSERT_GE(pid, 0);
    EXPECT_EQ(ending_signal(pid, std::chrono::seconds(30)), sig);
    EXPECT_EQ(record->alive_after_signal.load(), 1) << "the handler only hands the signal on";
    EXPECT_EQ(record->written.load(), 1) << "the main loop wrote what it held first";
    EXPECT_EQ(record->rescued.load(), 0) << "the main loop answered: no rescue";
    EXPECT_FALSE(record->port.enabled.load()) << "the tap goes at once, in the handler";
    EXPECT_FALSE(record->port.valid.load());
    ::munmap(record, sizeof(HandOffRecord));
  }
}

TEST(SignalHandOff, AStuckMainLoopASecondSignalOrAnEndedHandOffDoNotKeepTheProcess) {
  struct Case {
    const char* name;
    std::chrono::milliseconds bound;
    std::function<void(test::ManualExecutor&)> body;
  };
  // The bounds keep the causes apart: 200 ms can act well within the 30 s limit, while an hour
  // cannot, which leaves the second raise to end the child.
  const Case cases[] = {
      {"the main loop never runs: the bound ends it", std::chrono::milliseconds(200),
       [](test::ManualExecutor&) {
         ::raise(SIGTERM);
         for (;;) ::pause();
       }},
      {"a second signal ends it at once", std::chrono::hours(1),
       [](test::ManualExecutor&) {
         ::raise(SIGTERM);
         ::raise(SIGTERM);
         for (;;) ::pause();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandOffRecord* record = shared_record();
    const pid_t pid = child_with_hand_off(record, c.bound, c.body);
    ASSERT_GE(pid, 0);
    EXPECT_EQ(ending_signal(pid, std::chrono::seconds(30)), SIGTERM);
    EXPECT_EQ(record->written.load(), 0);
    ::munmap(record, sizeof(HandOffRecord));
  }

  // Dropped, the hand-off leaves the signal to end the process at once again.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::install_tap_signal_teardown();
    test::ManualExecutor main;
    {
      // The block destroys the hand-off before the raise. One still in force, with its bound of an
      // hour and no main loop running, would keep the child past the limit.
      platform::SignalHandOff hand_off(
          main, [] {}, std::chrono::hours(1));
    }
    ::raise(SIGHUP);
    ::_exit(0);
  }
  EXPECT_EQ(ending_signal(pid, std::chrono::seconds(30)), SIGHUP);
}

// A main thread that does not answer (drawing, or waiting on a display that stopped answering)
// leaves the writing to the rescue on the signal's side at half the bound; a main loop that
// turns up after that writes nothing twice, and a rescue that hangs does not keep the process
// past the bound.
TEST(SignalHandOff, AStuckMainThreadLeavesTheWritingToTheRescue) {
  struct Case {
    const char* name;
    std::chrono::milliseconds rescue_takes;
    bool main_turns_up;
  };
  // With a bound of 400 ms the rescue begins at 200. In the second case it would last until 500,
  // so the main loop has from about 200 to 400 to run and must write nothing. In the third it
  // would take an hour, and the bound ends the child at 400.
  const Case cases[] = {
      {"the main loop never runs", std::chrono::milliseconds(0), false},
      {"the main loop runs once the rescue began", std::chrono::milliseconds(300), true},
      {"the rescue hangs: the bound ends it", std::chrono::hours(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandOffRecord* record = shared_record();
    const pid_t pid = child_with_hand_off(
        record, std::chrono::milliseconds(400),
        [&](test::ManualExecutor& main) {
          ::raise(SIGTERM);
          // Waiting for the rescue's flag puts the main loop's first turn after the rescue began,
          // whatever the timing of the machine.
          if (c.main_turns_up) {
            while (record->rescued.load() == 0) ::usleep(1000);
            for (;;) {
              main.run_until_idle();
              ::usleep(1000);
            }
          }
          for (;;) ::pause();
        },
        c.rescue_takes);
    ASSERT_GE(pid, 0);
    EXPECT_EQ(ending_signal(pid, std::chrono::seconds(30)), SIGTERM);
    EXPECT_EQ(record->rescued.load(), 1);
    EXPECT_EQ(record->written.load(), 0) << "the main loop came too late to write";
    ::munmap(record, sizeof(HandOffRecord));
  }
}

TEST(TapPortSlot, TakingEmptiesIt) {
  os::EventTapPort* port = os::sim::world().new_tap_port();
  platform::publish_tap_port(port);
  // Taking hands the port out once and clears the slot, so a second taker gets null instead of the
  // same port.
  EXPECT_EQ(platform::take_tap_port(), port);
  EXPECT_EQ(platform::take_tap_port(), nullptr);
}

}  // namespace
}  // namespace tq
