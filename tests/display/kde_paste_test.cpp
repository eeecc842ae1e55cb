// The Wayland desktop on KWin (kwin_session.h): the keys through KWin's fake input and the
// clipboard through data-control reach a native Wayland GTK 3 entry, the person's clipboard comes
// back byte for byte, and the window in front is KWin's word; KWin offers its protocols to every
// client in one set of tests, and in another only to a program whose desktop entry declares
// them, as the installed one does. Without the declaration the desktop names what is missing.
//
// The test's own process is the program here, a client of the session; each test has its own
// process, so its own KWin.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "kwin_session.h"
#include "os/desktop.h"
#include "os/wayland/desktop.h"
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

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A desktop entry that declares KWin's protocols for this test's own program, as the installed
// entry does for the installed program.
std::string declaring_entry() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return "[Desktop Entry]\nType=Application\nName=Talvo Quorl under test\nExec=" + self.string() +
         "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n";
}

class Kde : public ::testing::Test {
 protected:
  // The session, and the Wayland desktop on it.
  void open(const KwinOptions& options) {
    folder_ = std::make_unique<SharedFolder>();
    std::string error;
    session_ = KwinSession::start(fs::path(folder_->path()) / "kwin", options, &error);
    if (!session_) GTEST_SKIP() << error;
    for (const auto& [k, v] : session_->env()) ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("DISPLAY");
    os::install_desktop(os::wayland::wayland_desktop(&found_, &missing_));
    dir_ = session_->dir();
  }

  void TearDown() override {
    if (!session_) return;
    EXPECT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
    *insertion::pending_restore_slot() = std::nullopt;
  }

  static bool front_is(const std::string& app_id, std::chrono::milliseconds limit = 15s) {
    return pump_until(
        [&] {
          auto front = os::desktop().workspace.frontmost_application();
          return front && front->bundle_identifier == app_id;
        },
        limit);
  }

  std::optional<insertion::PasteOutcome> paste(const std::string& text) {
    auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, text, auth_, auth_.borrow()->account_revision(),
                                        [outcome](insertion::PasteOutcome o) { *outcome = o; });
    pump_until([&] { return outcome->has_value(); });
    pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s);
    return *outcome;
  }

  std::optional<std::string> clipboard(const std::string& type) const {
    return session_->output_of({"wl-paste", "--no-newline", "--type", type});
  }

  void person_copies(const std::string& type, const std::string& bytes) {
    const fs::path file = dir_ / "copied";
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(session_->output_of(
        {"sh", "-c", "wl-copy --type '" + type + "' < " + file.string() + " > /dev/null 2>&1"}));
    ASSERT_TRUE(pump_until([&] { return clipboard(type) == bytes; }));
  }

  // A paste into a GTK entry in front, whole and once.
  void lands_in_a_gtk_entry(const std::string& text) {
    const fs::path received = dir_ / "entry";
    auto entry = session_->start_gtk_entry(received);
    ASSERT_TRUE(entry) << "the GTK entry came up";
    ASSERT_TRUE(front_is("gtk_entry_target.py")) << "in front: "
                                                 << os::desktop()
                                                        .workspace.frontmost_application()
                                                        .value_or(os::RunningApplication{})
                                                        .bundle_identifier.value_or("nothing")
                                                 << "; KWin's log: " << session_->log();
    EXPECT_EQ(paste(text), insertion::PasteOutcome::Ok);
    EXPECT_TRUE(pump_until([&] { return text_of(received) == text; }))
        << "the entry holds \"" << text_of(received) << "\"";
    EXPECT_EQ(text_of(received), text);
  }

  std::unique_ptr<SharedFolder> folder_;
  std::unique_ptr<KwinSession> session_;
  std::vector<std::string> found_, missing_;
  fs::path dir_;
  base::QtExecutor executor_;
  base::Shared<auth::AuthState> auth_ =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
};

TEST_F(Kde, KwinIsFoundWithTheProtocolsItOffers) {
  open({});
  EXPECT_EQ(os::desktop().name, "Wayland (KWin)");
  EXPECT_TRUE(missing_.empty());
  for (const char* protocol : {"zwlr_data_control_manager_v1", "org_kde_kwin_fake_input",
                               "org_kde_plasma_window_management"}) {
    EXPECT_TRUE(has(found_, protocol)) << protocol;
  }
  EXPECT_EQ(os::desktop().answered_by.synthetic_events, "KWin fake input");
  EXPECT_EQ(os::desktop().answered_by.pasteboard, "Wayland data-control");
}

TEST_F(Kde, ThePasteLandsWholeAndOnceInANativeGtkEntry) {
  open({});
  lands_in_a_gtk_entry("Grüße aus KWin — ёлка, 東京 ✓");
}

// Fake input types key codes that KWin reads with the person's layout: the V of the chord is found
// in it (German), or where its first group has no Latin V (Russian first) the chord goes by a US
// layout's key codes, which GTK matches in the layout's Latin group.
class KdeLayout : public Kde, public ::testing::WithParamInterface<const char*> {};

TEST_P(KdeLayout, ThePasteLandsWhateverThePersonsLayout) {
  open({.layouts = GetParam()});
  lands_in_a_gtk_entry(std::string("typed in ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Layouts, KdeLayout, ::testing::Values("de", "ru,us"),
                         [](const auto& info) {
                           return std::string(info.param[0] == 'd' ? "German" : "RussianFirst");
                         });

TEST_F(Kde, TheWindowInFrontIsKwinsWordWithItsProcess) {
  open({});
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(front_is("gtk_entry_target.py"));
  const auto front = os::desktop().workspace.frontmost_application();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, entry->pid());
}

struct Kept {
  const char* name;
  std::string type;
  std::string bytes;
};

TEST_F(Kde, ThePersonsClipboardComesBackByteForByte) {
  open({});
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
    EXPECT_TRUE(pump_until([&] { return text_of(received) == landed; }))
        << "the entry holds \"" << text_of(received) << "\"";
    EXPECT_TRUE(pump_until([&] { return clipboard(c.type) == c.bytes; }))
        << "the clipboard came back as " << clipboard(c.type).value_or("nothing").size()
        << " bytes";
  }
}

TEST_F(Kde, ADesktopEntryThatDeclaresTheProtocolsOpensThem) {
  open({.no_permission_checks = false,
        .desktop_entries = {{"talvo-quorl-under-test.desktop", declaring_entry()}}});
  EXPECT_TRUE(missing_.empty()) << "KWin's log: " << session_->log();
  lands_in_a_gtk_entry("declared, and typed");
}

// Without the window management the application in front is the one whose window has AT-SPI's
// ACTIVE state, with its process.
TEST_F(Kde, WithoutTheWindowManagementTheAccessibilityBusNamesTheApplicationInFront) {
  open({.no_permission_checks = false, .accessibility_bus = true});
  ASSERT_TRUE(has(missing_, "org_kde_plasma_window_management"));
  const fs::path received = dir_ / "entry";
  auto entry = session_->start_gtk_entry(received, true);
  ASSERT_TRUE(entry);
  // A new application's first answers on the bus are slow, and the reader leaves an application
  // that was slow out of its search for a few seconds: about ten seconds pass here.
  ASSERT_TRUE(front_is("gtk_entry_target.py", 40s)) << "in front: "
                                                    << os::desktop()
                                                           .workspace.frontmost_application()
                                                           .value_or(os::RunningApplication{})
                                                           .bundle_identifier.value_or("nothing");
  EXPECT_EQ(os::desktop().workspace.frontmost_application()->pid, entry->pid());
}

TEST_F(Kde, WithoutTheDeclarationTheDesktopNamesWhatIsMissing) {
  open({.no_permission_checks = false});
  EXPECT_TRUE(has(found_, "zwlr_data_control_manager_v1"));
  EXPECT_TRUE(has(missing_, "org_kde_kwin_fake_input"));
  EXPECT_TRUE(has(missing_, "org_kde_plasma_window_management"));
  EXPECT_EQ(os::desktop().answered_by.synthetic_events, "X11 (XWayland windows only)");
}

}  // namespace
}  // namespace tq::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  tq::base::set_main_thread();
  return RUN_ALL_TESTS();
}
