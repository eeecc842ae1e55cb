// The Wayland desktop's parts on a real sway session (sway_session.h): the paste, through the
// program's own paste dance, lands whole and once in a native Wayland GTK 3 entry, in foot (a
// program inside it keeps what it reads) and in xterm on XWayland, with the chord each expects;
// the person's clipboard, a text or an image another client set, comes back byte for byte; the
// dictated text is offered with the password-manager hint; a clipboard manager's read before the
// chord neither counts as the target's nor gets the text before the target; the copied card's
// text is what another client pastes; a correction replaces the previous insertion; the program's
// connection, cut, is made again, and while the compositor refuses it each take fails.
//
// The test's own process is the program here, a client of the session (root reaches the other
// user's socket); one session for the whole process, one target per test.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "os/desktop.h"
#include "os/wayland/desktop.h"
#include "support/log_capture.h"
#include "support/other_user.h"
#include "support/patience.h"
#include "sway_session.h"
#include "system/clipboard.h"
#include "system/insertion.h"
#include "test_paths.h"
#include "wayland_keyboard.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the Qt event loop until `done` holds; false at the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A socket of the test's own between the program and the compositor, passing every byte and every
// file descriptor on, so that the test can cut the program's connection (the compositor keeps
// running) and refuse new ones for a while.
class Relay {
 public:
  Relay(fs::path path, fs::path compositor)
      : path_(std::move(path)), compositor_(std::move(compositor)) {
    ::pipe(wake_);
    listen_locked();
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stopping_ = true;
    poke();
    thread_.join();
    for (auto [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // Every connection through the relay is closed; with `refuse`, the socket goes too, so that a
  // new connection is refused until accept() again.
  void cut(bool refuse) {
    {
      std::lock_guard lock(mutex_);
      cut_ = true;
      refuse_ = refuse;
    }
    poke();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !cut_; });
  }
  void accept() {
    std::lock_guard lock(mutex_);
    if (listener_ < 0) listen_locked();
    poke();
  }
  // The connections the relay accepted so far.
  int accepted() const { return accepted_.load(); }
  // While held, what the compositor sends waits in the relay; the program's requests still go.
  void hold_events(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    poke();
  }

 private:
  void poke() { (void)!::write(wake_[1], "x", 1); }

  static sockaddr_un address(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return a;
  }

  void listen_locked() {
    fs::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address(path_);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 8);
  }

  // Moves what one end sent, with its descriptors, to the other; false when the end closed.
  static bool pass(int from, int to) {
    char bytes[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
    iovec io{bytes, sizeof(bytes)};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(from, &m, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        const auto count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* data = reinterpret_cast<const int*>(CMSG_DATA(c));
        fds.insert(fds.end(), data, data + count);
      }
    }
    msghdr out{};
    iovec o{bytes, static_cast<std::size_t>(n)};
    out.msg_iov = &o;
    out.msg_iovlen = 1;
    alignas(cmsghdr) char sent_control[CMSG_SPACE(sizeof(int) * 28)];
    if (!fds.empty()) {
      out.msg_control = sent_control;
      out.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* c = CMSG_FIRSTHDR(&out);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent = ::sendmsg(to, &out, MSG_NOSIGNAL);
    for (int fd : fds) ::close(fd);
    if (sent < 0) return false;
    // The descriptors went with the first bytes; the rest follows alone.
    while (sent < n) {
      const ssize_t more = ::send(to, bytes + sent, n - sent, MSG_NOSIGNAL);
      if (more <= 0) return false;
      sent += more;
    }
    return true;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}};
      int listener;
      bool held;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (cut_) {
          for (auto [a, b] : pairs_) {
            ::close(a);
            ::close(b);
          }
          pairs_.clear();
          if (refuse_ && listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
            fs::remove(path_);
          }
          cut_ = false;
          done_.notify_all();
        }
        listener = listener_;
        held = held_;
      }
      if (listener >= 0) polled.push_back({listener, POLLIN, 0});
      for (auto [a, b] : pairs_) {
        polled.push_back({a, POLLIN, 0});
        polled.push_back({b, static_cast<short>(held ? 0 : POLLIN), 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents) {
        char drained[64];
        (void)!::read(wake_[0], drained, sizeof(drained));
        continue;
      }
      std::size_t i = 1;
      if (listener >= 0) {
        if (polled[1].revents & POLLIN) open_pair(listener);
        i = 2;
      }
      std::vector<std::pair<int, int>> kept;
      for (std::size_t p = 0; p < pairs_.size(); ++p, i += 2) {
        auto [a, b] = pairs_[p];
        bool open = true;
        if (polled[i].revents) open = pass(a, b);
        if (open && polled[i + 1].revents) open = pass(b, a);
        if (open) {
          kept.push_back(pairs_[p]);
        } else {
          ::close(a);
          ::close(b);
        }
      }
      pairs_ = std::move(kept);
      // A pair opened above joins after the polled ones.
      if (fresh_ >= 0) {
        pairs_.push_back({fresh_, fresh_peer_});
        fresh_ = -1;
      }
    }
  }

  void open_pair(int listener) {
    const int program = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (program < 0) return;
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address(compositor_);
    if (::connect(compositor, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(program);
      ::close(compositor);
      return;
    }
    fresh_ = program;
    fresh_peer_ = compositor;
    ++accepted_;
  }

  fs::path path_;
  fs::path compositor_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable done_;
  int listener_ = -1;
  bool cut_ = false;
  bool refuse_ = false;
  bool stopping_ = false;
  bool held_ = false;
  std::vector<std::pair<int, int>> pairs_;
  int fresh_ = -1;
  int fresh_peer_ = -1;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class WaylandPaste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_session(false); }

  // The session, and the program's desktop on it; with `through_relay`, the program's connection
  // goes through a relay of the test's (relay_).
  static void start_session(bool through_relay) {
    if (auto why = OtherUser::unavailable()) {
      skipped_ = *why;
      return;
    }
    folder_ = new SharedFolder();
    std::string error;
    session_ = SwaySession::start(fs::path(folder_->path()) / "sway", {.xwayland = true}, &error)
                   .release();
    if (!session_) {
      skipped_ = error;
      return;
    }
    // The program's environment on that session: its compositor by the socket's whole path.
    fs::path socket = session_->socket();
    if (through_relay) {
      socket = fs::path(folder_->path()) / "relay";
      relay_ = new Relay(socket, session_->socket());
    }
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::unsetenv("DISPLAY");
    std::vector<std::string> found, missing;
    os::install_desktop(os::wayland::wayland_desktop(&found, &missing));
    missing_ = missing;
  }

  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_TRUE(missing_.empty()) << "sway offers every protocol the desktop uses";
    dir_ = session_->dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    ASSERT_EQ(::chown(dir_.c_str(), OtherUser::uid(), OtherUser::gid()), 0);
    log_.emplace();
  }

  void TearDown() override {
    if (!skipped_.empty()) return;
    // A paste that failed says at which of its steps in the program's own words.
    if (HasFailure() && log_) {
      const auto events = log_->events();
      const std::size_t from = events.size() > 60 ? events.size() - 60 : 0;
      for (std::size_t i = from; i < events.size(); ++i) {
        std::cerr << "log: " << events[i].target << ": " << events[i].message << "\n";
      }
    }
    // No paste is left holding the lock for the next test.
    EXPECT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
    *insertion::pending_restore_slot() = std::nullopt;
  }

  // Waits until the compositor shows a toplevel of `app_id` activated.
  static bool front_is(const std::string& app_id) {
    return pump_until([&] {
      auto front = os::desktop().workspace.frontmost_application();
      return front && front->bundle_identifier == app_id;
    });
  }

  // A window that takes the focus and never asks for the clipboard; it says "ready" when shown.
  static std::unique_ptr<ChildProcess> start_never_reads() {
    const std::string window =
        "import gi\n"
        "gi.require_version('Gtk', '3.0')\n"
        "from gi.repository import GLib, Gtk\n"
        "GLib.set_prgname('never-reads')\n"
        "w = Gtk.Window(title='Never Reads')\n"
        "w.add(Gtk.Label(label='nothing to paste into'))\n"
        "w.show_all()\n"
        "GLib.idle_add(lambda: print('ready', flush=True))\n"
        "Gtk.main()\n";
    return session_->run({"python3", "-c", window},
                         {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}});
  }

  // The program's paste of `text`, to its end (the person's clipboard back or parked).
  std::optional<insertion::PasteOutcome> paste(const std::string& text) {
    auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, text, auth_, revision(),
                                        [outcome](insertion::PasteOutcome o) { *outcome = o; });
    pump_until([&] { return outcome->has_value(); });
    pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s);
    return *outcome;
  }

  std::uint64_t revision() const { return auth_.borrow()->account_revision(); }

  // What the session's clipboard holds as `type`, read by wl-paste; none when it holds none.
  std::optional<std::string> clipboard(const std::string& type) const {
    return session_->output_of({"wl-paste", "--no-newline", "--type", type});
  }

  // Another client (wl-copy) sets the clipboard to `bytes` as `type`.
  void person_copies(const std::string& type, const std::string& bytes) {
    const fs::path file = dir_ / "copied";
    std::ofstream(file, std::ios::binary) << bytes;
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(session_->output_of(
        {"sh", "-c", "wl-copy --type '" + type + "' < " + file.string() + " > /dev/null 2>&1"}));
    ASSERT_TRUE(pump_until([&] { return clipboard(type) == bytes; }));
  }

  // Another client (wl-copy) sets the primary selection to `text`, as a person selecting it.
  void person_selects(const std::string& text) {
    const fs::path file = dir_ / "selected";
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(session_->output_of(
        {"sh", "-c", "wl-copy --primary < " + file.string() + " > /dev/null 2>&1"}));
    ASSERT_TRUE(pump_until([&] { return primary() == text; }));
  }

  std::optional<std::string> primary() const {
    return session_->output_of({"wl-paste", "--primary", "--no-newline"});
  }

  // The MIME types the clipboard (or the primary selection) offers, in order of their names.
  std::vector<std::string> types_offered(bool primary) const {
    std::vector<std::string> args = {"wl-paste", "--list-types"};
    if (primary) args.push_back("--primary");
    const auto listed = session_->output_of(args);
    std::vector<std::string> out;
    std::istringstream lines(listed.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline std::string skipped_;
  static inline SharedFolder* folder_ = nullptr;
  static inline SwaySession* session_ = nullptr;
  static inline Relay* relay_ = nullptr;
  static inline std::vector<std::string> missing_;
  fs::path dir_;
  base::QtExecutor executor_;
  std::optional<LogCapture> log_;
  base::Shared<auth::AuthState> auth_ =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
};

TEST_F(WaylandPaste, LandsWholeAndOnceInANativeGtkEntry) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry) << "the GTK entry came up";
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  const std::string text = "Grüße aus Wayland — ёлка, 東京 ✓";
  EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == text; }))
      << "the entry holds \"" << file_text(received) << "\"";
  // Once: nothing more comes after the dance ended.
  EXPECT_EQ(file_text(received), text);
}

TEST_F(WaylandPaste, TheWindowInFrontIsNamedByItsAppIdAndItsDesktopEntry) {
  // The entry's desktop entry, where the desktop keeps the person's own.
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "gtk_entry_target.py.desktop")
      << "[Desktop Entry]\nType=Application\nName=Entry Target\nExec=true\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  const auto front = os::desktop().workspace.frontmost_application();
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(front);
  EXPECT_EQ(front->localized_name, "Entry Target");
  EXPECT_TRUE(os::desktop().workspace.is_terminal("foot"));
  EXPECT_TRUE(os::desktop().workspace.is_terminal("org.kde.konsole"));
  EXPECT_FALSE(os::desktop().workspace.is_terminal("gtk_entry_target.py"));
}

struct Kept {
  const char* name;
  std::string type;
  std::string bytes;
};

TEST_F(WaylandPaste, ThePersonsClipboardComesBackByteForByte) {
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70000; ++i) image.push_back(static_cast<char>((i * 131) & 0xff));
  const Kept cases[] = {
      {"text", "text/plain;charset=utf-8", "the person's own words, ünï"},
      {"image", "image/png", image},
  };
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  std::string landed;
  for (const Kept& c : cases) {
    SCOPED_TRACE(c.name);
    person_copies(c.type, c.bytes);
    const std::string text = std::string(" dictated over an ") + c.name;
    landed += text;
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
    EXPECT_TRUE(pump_until([&] { return file_text(received) == landed; }));
    EXPECT_TRUE(pump_until([&] { return clipboard(c.type) == c.bytes; }))
        << "the clipboard came back as " << clipboard(c.type).value_or("nothing").size()
        << " bytes";
  }
}

TEST_F(WaylandPaste, TheDictatedTextCarriesTheHintAndAnEarlyReaderWaitsForTheTarget) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  auto lazy = clipboard::write_transient_lazy("held back");
  ASSERT_TRUE(lazy);
  const auto types = session_->output_of({"wl-paste", "--list-types"});
  ASSERT_TRUE(types);
  EXPECT_NE(types->find("x-kde-passwordManagerHint"), std::string::npos) << *types;
  EXPECT_NE(types->find("text/plain;charset=utf-8"), std::string::npos) << *types;
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
  // A clipboard manager reads the new selection at once: it waits, and it is not the target.
  auto early = session_->run({"wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"});
  EXPECT_FALSE(early->wait_exit(300ms)) << "answered before the chord: " << early->output();
  EXPECT_FALSE(lazy->served->load());
  ASSERT_TRUE(insertion::post_paste());
  EXPECT_TRUE(pump_until([&] { return file_text(received) == "held back"; }));
  EXPECT_TRUE(lazy->served->load());
  const auto status = early->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(early->output(), "held back");
}

TEST_F(WaylandPaste, TheCopiedCardsTextIsWhatAnotherClientPastes) {
  ASSERT_TRUE(insertion::copy_to_clipboard("the card's text, ß"));
  EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "the card's text, ß");
  EXPECT_EQ(clipboard("text/plain"), "the card's text, ß");
}

TEST_F(WaylandPaste, ACorrectionReplacesThePreviousInsertionInTheGtkEntry) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  EXPECT_EQ(paste("wrong wörds"), insertion::PasteOutcome::Ok);
  ASSERT_TRUE(pump_until([&] { return file_text(received) == "wrong wörds"; }));
  auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
  insertion::replace_last_via_keyboard_guarded(
      executor_, "right words", 11, false, auth_, revision(),
      [outcome](insertion::PasteOutcome o) { *outcome = o; });
  EXPECT_TRUE(pump_until([&] { return file_text(received) == "right words"; }))
      << "the entry holds \"" << file_text(received) << "\"";
  pump_until([&] { return outcome->has_value(); });
  EXPECT_EQ(*outcome, insertion::PasteOutcome::Ok);
}

// The person's layout: the program's keys are read as the person's own keys (German), or typed
// in a US keymap where the layout's first group has no Latin V (Russian), and the paste lands.
TEST_F(WaylandPaste, LandsInTheGtkEntryWhateverThePersonsLayout) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  std::string landed;
  for (const char* layout : {"de", "ru", "us"}) {
    SCOPED_TRACE(layout);
    std::string error;
    auto person = PersonKeyboard::open(session_->socket(), layout, &error);
    ASSERT_TRUE(person) << error;
    // The person types a Shift: the seat's keymap is theirs now.
    constexpr unsigned kLeftShift = 42;
    person->tap(kLeftShift);
    const std::string text = std::string(" in ") + layout;
    landed += text;
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
    EXPECT_TRUE(pump_until([&] { return file_text(received) == landed; }))
        << "the entry holds \"" << file_text(received) << "\"";
  }
}

// A terminal started by the compositor (so on its XWayland display too) that runs a program
// keeping every byte it reads in `file`, read unbuffered, once it is ready.
void start_terminal(const SwaySession& session, const std::string& terminal, const fs::path& file) {
  const std::string keep =
      "stty -icanon -echo; touch " + file.string() + ".ready; exec cat > " + file.string();
  ASSERT_TRUE(session.output_of({"swaymsg", "exec", terminal + " -e sh -c '" + keep + "'"}));
  ASSERT_TRUE(pump_until([&] { return fs::exists(file.string() + ".ready"); }, 30s))
      << terminal << " came up";
}

struct Terminal {
  const char* name;
  std::string command;
  std::string app_id;
};

TEST_F(WaylandPaste, LandsWholeAndOnceInTerminals) {
  const Terminal terminals[] = {
      {"foot on Wayland", "foot", "foot"},
      {"xterm on XWayland", "xterm", "XTerm"},
  };
  for (const Terminal& t : terminals) {
    SCOPED_TRACE(t.name);
    const fs::path received = dir_ / t.app_id;
    start_terminal(*session_, t.command, received);
    ASSERT_TRUE(front_is(t.app_id));
    const std::string text = std::string("echo typed into ") + t.name;
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
    EXPECT_TRUE(pump_until([&] { return file_text(received) == text; }))
        << "the terminal read \"" << file_text(received) << "\"";
    EXPECT_EQ(file_text(received), text);
  }
}

// xterm on XWayland pastes the primary selection, which the paste sets too: the person's own,
// held by another client, is theirs again afterwards, as is their clipboard, each offering
// exactly the types it had and none of the program's.
TEST_F(WaylandPaste, ThePersonsPrimarySelectionAndClipboardComeBackAfterAPasteIntoXterm) {
  const fs::path received = dir_ / "xterm";
  start_terminal(*session_, "xterm", received);
  ASSERT_TRUE(front_is("XTerm"));
  person_copies("text/plain;charset=utf-8", "the person's copied words");
  person_selects("a wörd they selected");
  const auto clipboard_types = types_offered(false);
  const auto primary_types = types_offered(true);
  const std::string text = "echo typed over a selection";
  EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == text; }))
      << "the terminal read \"" << file_text(received) << "\"";
  EXPECT_TRUE(pump_until([&] {
    return clipboard("text/plain;charset=utf-8") == "the person's copied words" &&
           primary() == "a wörd they selected";
  })) << "the primary selection holds \""
      << primary().value_or("nothing") << "\"";
  EXPECT_EQ(types_offered(false), clipboard_types);
  EXPECT_EQ(types_offered(true), primary_types);
}

// A process that has ended (a zombie not yet reaped counts) or was never there.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.rfind(')');
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
}

// Where no clipboard manager runs, what the program holds for the person at its quit stays: its
// keeper takes it through data-control, offers it as the program did, and ends once another
// client copies.
TEST_F(WaylandPaste, AtTheQuitThePersonsClipboardStaysWithTheKeeper) {
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 90000; ++i) image.push_back(static_cast<char>((i * 29) & 0xff));
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  person_copies("image/png", image);
  const auto types = types_offered(false);
  EXPECT_EQ(paste("over an image"), insertion::PasteOutcome::Ok);
  ASSERT_TRUE(pump_until([&] { return clipboard("image/png") == image; }));
  const auto held = os::desktop().pasteboard.change_count();
  LogCapture log;
  clipboard::keep_after_quit();
  const auto said =
      log.messages_starting_with("clipboard after quit: kept by talvo-quorl-clipboard");
  ASSERT_EQ(said.size(), 1u);
  const int keeper = std::stoi(said.front().substr(said.front().find("(pid ") + 5));
  // The keeper's selection replaced the program's.
  EXPECT_TRUE(pump_until([&] { return os::desktop().pasteboard.change_count() != held; }));
  EXPECT_EQ(clipboard("image/png"), image);
  EXPECT_EQ(types_offered(false), types);
  EXPECT_FALSE(ended(keeper));
  person_copies("text/plain;charset=utf-8", "copied after the program");
  EXPECT_TRUE(pump_until([&] { return ended(keeper); })) << "the keeper stayed";
}

// A target that takes the focus and never asks for the clipboard: the paste did not land, the
// dance says so at the horizon, and the text stays on the clipboard for the copied card.
TEST_F(WaylandPaste, ATargetThatNeverReadsGivesTheCopiedCard) {
  auto target = start_never_reads();
  ASSERT_TRUE(target->wait_for_output("ready", 20s)) << target->output();
  ASSERT_TRUE(front_is("never-reads"));
  EXPECT_EQ(paste("nobody reads this"), insertion::PasteOutcome::Failed);
  // The person pastes it elsewhere: the program makes the text on its main thread, so the loop
  // runs while another client reads.
  auto reader = session_->run({"wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"});
  std::optional<int> status;
  EXPECT_TRUE(pump_until([&] { return (status = reader->wait_exit(20ms)).has_value(); }));
  EXPECT_EQ(reader->output(), "nobody reads this");
}

// The program's connection through a relay the test cuts.
class WaylandConnection : public WaylandPaste {
 protected:
  static void SetUpTestSuite() { start_session(true); }
};

TEST_F(WaylandConnection, CutOnceItConnectsAgainAndThePasteLands) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  EXPECT_EQ(paste("before"), insertion::PasteOutcome::Ok);
  ASSERT_TRUE(pump_until([&] { return file_text(received) == "before"; }));
  const int before = relay_->accepted();
  relay_->cut(false);
  ASSERT_TRUE(pump_until([&] { return relay_->accepted() == before + 1; })) << "connected again";
  // The new connection's toplevels say who is in front again.
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  EXPECT_EQ(paste(" after"), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == "before after"; }))
      << "the entry holds \"" << file_text(received) << "\"";
}

TEST_F(WaylandConnection, WhileTheCompositorRefusesEachTakeFailsAndThenItIsBack) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  relay_->cut(true);
  // The lost connection is noticed, and the one try at once refused.
  ASSERT_TRUE(pump_until([] {
    return !os::desktop().workspace.frontmost_application() ||
           os::desktop().workspace.frontmost_application()->bundle_identifier !=
               "gtk_entry_target.py";
  }));
  for (const char* text : {"first while cut", "second while cut"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Failed);
    EXPECT_FALSE(insertion::copy_to_clipboard(text)) << "nothing claims a clipboard it cannot set";
  }
  EXPECT_EQ(file_text(received), "");
  relay_->accept();
  ASSERT_TRUE(front_is("gtk_entry_target.py")) << "connected again";
  EXPECT_EQ(paste("back"), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == "back"; }))
      << "the entry holds \"" << file_text(received) << "\"";
}

// The compositor told of the person's copy before it took the program's text, and the program
// reads that word only after its paste set the text: it tells of a state the paste replaced, so
// it is no other client's change, and a target that never reads still gives the copied card.
TEST_F(WaylandConnection, WordOfASelectionThePasteReplacedIsNoOtherClientsChange) {
  auto target = start_never_reads();
  ASSERT_TRUE(target->wait_for_output("ready", 20s)) << target->output();
  ASSERT_TRUE(front_is("never-reads"));
  relay_->hold_events(true);
  person_copies("text/plain;charset=utf-8", "copied while the word was on its way");
  auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
  insertion::insert_via_paste_guarded(executor_, "nobody reads this", auth_, revision(),
                                      [outcome](insertion::PasteOutcome o) { *outcome = o; });
  // Let go once the compositor holds the program's text, so the word of the copy comes after.
  EXPECT_TRUE(pump_until([&] {
    const auto types = session_->output_of({"wl-paste", "--list-types"});
    return types && types->find("x-kde-passwordManagerHint") != std::string::npos;
  }));
  relay_->hold_events(false);
  pump_until([&] { return outcome->has_value(); });
  pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s);
  EXPECT_EQ(*outcome, insertion::PasteOutcome::Failed);
  // Read while the loop runs: the program makes the text on its main thread.
  auto reader = session_->run({"wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"});
  EXPECT_TRUE(pump_until([&] { return reader->wait_exit(20ms).has_value(); }));
  EXPECT_EQ(reader->output(), "nobody reads this");
}

// The program itself in the session, as its user: the environment a login gives it, with its own
// HOME and folders.
std::map<std::string, std::string> program_env(const fs::path& dir) {
  for (const char* sub : {"home", "tmp"}) {
    fs::create_directories(dir / sub);
    ::chown((dir / sub).c_str(), OtherUser::uid(), OtherUser::gid());
  }
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"TALVO_SERVER_URL", "ws://127.0.0.1:9/"},
          {"TALVO_API_URL", "http://127.0.0.1:9/"}};
}

TEST_F(WaylandPaste, TheProgramSaysItsDesktopAndTheProtocolsItFound) {
  // The X display sway's own clients get, XWayland's.
  const fs::path shown = dir_ / "display";
  ASSERT_TRUE(session_->output_of({"swaymsg", "exec", "printenv DISPLAY > " + shown.string()}));
  ASSERT_TRUE(pump_until([&] { return !file_text(shown).empty(); }));
  std::string display = file_text(shown);
  display.erase(display.find_last_not_of('\n') + 1);
  auto env = program_env(dir_);
  env["DISPLAY"] = display;
  auto program = session_->run({TQ_EXE_PATH}, env);
  ASSERT_TRUE(program->wait_for_output("desktop chosen", 30s)) << program->output();
  program->wait_for_output("zwlr_foreign_toplevel_manager_v1", 5s);
  const std::string out = program->output();
  const std::string chosen = out.substr(out.find("desktop chosen"));
  const std::string line = chosen.substr(0, chosen.find('\n'));
  EXPECT_NE(line.find("Wayland"), std::string::npos) << line;
  for (const char* protocol : {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                               "zwlr_foreign_toplevel_manager_v1"}) {
    EXPECT_NE(line.find(protocol), std::string::npos) << line;
  }
  EXPECT_EQ(out.find("does not offer"), std::string::npos) << out;
  program->send_signal(SIGTERM);
  program->wait_exit(30s);
}

TEST_F(WaylandPaste, TheProgramWithoutAnXDisplayEndsWithAClearError) {
  auto program = session_->run({TQ_EXE_PATH}, program_env(dir_));
  const auto status = program->wait_exit(30s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_NE(program->output().find("without an X display"), std::string::npos) << program->output();
}

}  // namespace
}  // namespace tq::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  tq::base::set_main_thread();
  return RUN_ALL_TESTS();
}
