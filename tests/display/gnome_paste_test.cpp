// GNOME's road on a real mutter (mutter_session.h): the paste, through the program's own paste
// dance and mutter's remote-desktop session, lands whole and once in a native Wayland GTK 3
// entry and in xterm on XWayland; the person's clipboard, a text or an image another client set,
// comes back byte for byte; a correction replaces the previous insertion; the session is opened
// again after its D-Bus connection was cut.
//
// The test's own process is the program here, a client of the session; one mutter for the whole
// process, one target per test.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "core/logging.h"
#include "mutter_session.h"
#include "os/desktop.h"
#include "os/wayland/desktop.h"
#include "support/log_capture.h"
#include "support/other_user.h"
#include "support/patience.h"
#include "system/clipboard.h"
#include "system/insertion.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GnomePaste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!session_) return;
    os::install_desktop(os::wayland::wayland_desktop(&found_, &missing_));
  }

 public:
  // Before the application: the program's Qt runs on XWayland, as it does on GNOME.
  static void start_session() {
    folder_ = new SharedFolder();
    std::string error;
    session_ = MutterSession::start(fs::path(folder_->path()) / "mutter", &error).release();
    if (!session_) {
      skipped_ = error;
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      return;
    }
    for (const auto& [k, v] : session_->env()) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  static void end_session() {
    delete session_;
    session_ = nullptr;
  }

 protected:
  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    dir_ = session_->dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    ASSERT_TRUE(session_open()) << "the remote-desktop session is open";
  }

  void TearDown() override {
    if (!skipped_.empty()) return;
    EXPECT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
    *insertion::pending_restore_slot() = std::nullopt;
  }

  static bool session_open() {
    return pump_until([] {
      os::KeyEvent v;
      return !os::desktop().synthetic_events.cannot_post(v).has_value();
    });
  }

  // Waits until the program sees an application of `id` in front.
  static bool front_is(const std::string& id) {
    return pump_until([&] {
      auto front = os::desktop().workspace.frontmost_application();
      return front && front->bundle_identifier == id;
    });
  }

  std::optional<insertion::PasteOutcome> paste(const std::string& text) {
    auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, text, auth_, revision(),
                                        [outcome](insertion::PasteOutcome o) { *outcome = o; });
    pump_until([&] { return outcome->has_value(); });
    pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s);
    return *outcome;
  }

  std::uint64_t revision() const { return auth_.borrow()->account_revision(); }

  // What XWayland's clipboard holds as `type`, which mutter keeps the same as Wayland's; none
  // when it holds none.
  std::optional<std::string> clipboard(const std::string& type) const {
    auto child = session_->run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", type});
    const auto status = child->wait_exit(20s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return child->output();
  }

  // Another client (xclip on XWayland, which keeps serving it) sets the clipboard.
  void person_copies(const std::string& type, const std::string& bytes) {
    const fs::path file = dir_ / "copied";
    std::ofstream(file, std::ios::binary) << bytes;
    const auto before = os::desktop().pasteboard.change_count();
    copier_ = session_->run(
        {"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
    ASSERT_TRUE(pump_until([&] { return clipboard(type) == bytes; }));
    // mutter tells the session of the new selection in its own time: the paste starts once the
    // program has seen it, as it has when a person copies and then dictates.
    ASSERT_TRUE(pump_until([&] { return os::desktop().pasteboard.change_count() != before; }));
  }

  static inline std::string skipped_;
  static inline SharedFolder* folder_ = nullptr;
  static inline MutterSession* session_ = nullptr;
  static inline std::vector<std::string> found_, missing_;
  fs::path dir_;
  std::unique_ptr<ChildProcess> copier_;
  base::QtExecutor executor_;
  base::Shared<auth::AuthState> auth_ =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
};

TEST_F(GnomePaste, TheDesktopNamesMuttersSession) {
  EXPECT_NE(std::find(found_.begin(), found_.end(), "org.gnome.Mutter.RemoteDesktop"),
            found_.end());
  EXPECT_TRUE(missing_.empty()) << missing_.front();
}

TEST_F(GnomePaste, LandsWholeAndOnceInANativeGtkEntry) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry) << "the GTK entry came up";
  EXPECT_TRUE(front_is("gtk_entry_target.py"));
  const std::string text = "Grüße aus GNOME — ёлка, 東京 ✓";
  EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == text; }))
      << "the entry holds \"" << file_text(received) << "\"";
  EXPECT_EQ(file_text(received), text);
}

struct Kept {
  const char* name;
  std::string type;
  std::string bytes;
};

TEST_F(GnomePaste, ThePersonsClipboardComesBackByteForByte) {
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70000; ++i) image.push_back(static_cast<char>((i * 131) & 0xff));
  const Kept cases[] = {
      {"text", "UTF8_STRING", "the person's own words, ünï"},
      {"image", "image/png", image},
  };
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  std::string landed;
  for (const Kept& c : cases) {
    SCOPED_TRACE(c.name);
    person_copies(c.type, c.bytes);
    ASSERT_TRUE(front_is("gtk_entry_target.py"));
    const std::string text = std::string(" dictated over an ") + c.name;
    landed += text;
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
    EXPECT_TRUE(pump_until([&] { return file_text(received) == landed; }))
        << "the entry holds \"" << file_text(received) << "\"";
    EXPECT_TRUE(pump_until([&] { return clipboard(c.type) == c.bytes; }))
        << "the clipboard came back as " << clipboard(c.type).value_or("nothing").size()
        << " bytes";
  }
}

TEST_F(GnomePaste, ACorrectionReplacesThePreviousInsertionInTheGtkEntry) {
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

TEST_F(GnomePaste, LandsWholeAndOnceInAnXWaylandXterm) {
  const fs::path received = dir_ / "xterm";
  const std::string keep =
      "stty -icanon -echo; touch " + received.string() + ".ready; exec cat > " + received.string();
  auto xterm = session_->run({"/usr/bin/xterm", "-e", "sh", "-c", keep});
  ASSERT_TRUE(pump_until([&] { return fs::exists(received.string() + ".ready"); }, 30s));
  ASSERT_TRUE(front_is("XTerm"));
  const std::string text = "echo typed into xterm";
  EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == text; }))
      << "xterm read \"" << file_text(received) << "\"";
  EXPECT_EQ(file_text(received), text);
}

// A person's copy of many types (text and five of the application's own, from an application on
// XWayland) is back whole after each of fifty pastes in a row: mutter serves one read at a time,
// and refuses the next while it still finishes the one before.
TEST_F(GnomePaste, EveryTypeOfACopyOfManyTypesComesBackAfterEachOfFiftyPastes) {
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  const auto before = os::desktop().pasteboard.change_count();
  copier_ = session_->run({TQ_CLIPBOARD_OWNER_PATH, "formats", "5", "the person's wörds"});
  ASSERT_TRUE(copier_->wait_for_output("ready", 20s)) << copier_->output();
  ASSERT_TRUE(pump_until([&] { return os::desktop().pasteboard.change_count() != before; }));
  // Every type as the person's application gives it.
  std::map<std::string, std::string> copied;
  for (std::string type :
       {"UTF8_STRING", "application/x-tq-format-0", "application/x-tq-format-1",
        "application/x-tq-format-2", "application/x-tq-format-3", "application/x-tq-format-4"}) {
    const auto bytes = clipboard(type);
    ASSERT_TRUE(bytes) << type;
    copied[type] = *bytes;
  }
  const auto missing = [&] {
    std::string out;
    for (const auto& [type, bytes] : copied) {
      if (clipboard(type) != bytes) out += type + " ";
    }
    return out;
  };
  LogCapture log;
  std::string landed;
  for (int take = 0; take < 50; ++take) {
    SCOPED_TRACE("paste " + std::to_string(take));
    ASSERT_TRUE(front_is("gtk_entry_target.py"));
    const std::string text = " " + std::to_string(take);
    landed += text;
    ASSERT_EQ(paste(text), insertion::PasteOutcome::Ok);
    ASSERT_TRUE(pump_until([&] { return file_text(received) == landed; }))
        << "the entry holds \"" << file_text(received) << "\"";
    std::string left;
    EXPECT_TRUE(pump_until([&] { return (left = missing()).empty(); }))
        << "not back byte for byte: " << left;
  }
  EXPECT_TRUE(log.messages_starting_with("clipboard backup:").empty());
}

// The sockets of this process connected to the session bus: the remote-desktop session's among
// them.
std::vector<int> session_bus_sockets(const std::string& address) {
  const std::string path = address.substr(address.find('=') + 1);
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sun_family == AF_UNIX && path == peer.sun_path) out.push_back(fd);
  }
  return out;
}

TEST_F(GnomePaste, TheSessionIsOpenedAgainAfterItsConnectionWasCut) {
  const auto sockets = session_bus_sockets(session_->bus().address());
  ASSERT_FALSE(sockets.empty());
  LogCapture log;
  for (int fd : sockets) ::shutdown(fd, SHUT_RDWR);
  // The session is opened again at once: the cut is seen in the log, not in a gap between.
  EXPECT_TRUE(pump_until([&] {
    return !log.messages_starting_with("the D-Bus connection of the remote-desktop session was cut")
                .empty();
  })) << "the cut was seen";
  EXPECT_TRUE(session_open()) << "the session is open again";
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  EXPECT_EQ(paste("after the cut"), insertion::PasteOutcome::Ok);
  EXPECT_TRUE(pump_until([&] { return file_text(received) == "after the cut"; }))
      << "the entry holds \"" << file_text(received) << "\"";
}

}  // namespace
}  // namespace tq::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tq::test::GnomePaste::start_session();
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    tq::base::set_main_thread();
    // The program's log on the standard error, for a person looking into a failure.
    if (std::getenv("TQ_TEST_LOG")) tq::logging::init_console_logging();
    status = RUN_ALL_TESTS();
  }
  tq::test::GnomePaste::end_session();
  return status;
}
