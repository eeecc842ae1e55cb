// The clipboard through the Clipboard portal on the keys' RemoteDesktop session, as GNOME and KDE
// offer it from xdg-desktop-portal 1.18. The installed frontend (1.16) has no Clipboard portal, so
// the desktop here is the frontend peer of the tests' own, written after the interface's published
// description. The test's own process is the program: its own paste dance, with the portal's keys
// and clipboard in a desktop otherwise simulated. The peer plays the other clients: the person's
// earlier copy, and the paste's target reading the selection once the chord arrived.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "core/logging.h"
#include "os/desktop.h"
#include "os/portal/parts.h"
#include "os/portal/portal.h"
#include "os/sim/desktop.h"
#include "os/wayland/parts.h"
#include "os/wayland/session_clipboard.h"
#include "portal_session.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "system/insertion.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kV = 47;
constexpr const char* kText = "text/plain;charset=utf-8";

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::optional<std::string> no_front() { return std::nullopt; }

std::string image_bytes() {
  std::string image = "\x89PNG\r\n\x1a\n";
  image.push_back('\0');
  for (int i = 0; i < 300000; ++i) image.push_back(static_cast<char>((i * 131) & 0xff));
  return image;
}

class PortalClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ =
        std::make_unique<PortalSession>(home_.root() / "desktop", PortalSession::Frontend::Peer);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->address().c_str(), 1);
    // No X display: the X11 clipboard that serves while the session carries none is Qt's own.
    ::unsetenv("DISPLAY");
    ASSERT_GE(os::portal::offered().clipboard, 1u);
    // As the Wayland desktop puts them together where the portal offers both.
    os::Desktop desktop = os::sim::simulated_desktop();
    os::portal::set_clipboard_wanted(true);
    desktop.synthetic_events = os::portal::keys_part(no_front, os::wayland::session_chord_posted);
    desktop.permissions = os::portal::permissions_part(desktop.permissions);
    desktop.pasteboard = os::wayland::portal_pasteboard_part();
    os::install_desktop(desktop);
    os::portal::start(home_.root() / "data");
  }

  void TearDown() override {
    EXPECT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
    *insertion::pending_restore_slot() = std::nullopt;
  }

  // The onboarding's button; the person grants, and the program hears the selection of the
  // moment, which the desktop tells as the session starts.
  static bool granted() {
    const auto before = os::desktop().pasteboard.change_count();
    (void)os::desktop().permissions.accessibility_trusted_with_prompt();
    return pump_until([before] {
      return !os::portal::clipboard_unavailable().has_value() &&
             os::desktop().pasteboard.change_count() != before;
    });
  }

  std::size_t starts() {
    const auto calls = desktop_->clipboard_calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "Start"));
  }

  std::size_t chords() {
    std::size_t seen = 0;
    for (const auto& [code, down] : desktop_->keys()) {
      if (code == kV && down == 1) ++seen;
    }
    return seen;
  }
  bool chord_arrived() { return chords() > chords_before_; }

  // Another client copies, and the program has heard of it, as when a person copies and then
  // dictates.
  void person_copies(const std::vector<std::pair<std::string, std::string>>& formats) {
    const auto before = os::desktop().pasteboard.change_count();
    desktop_->clipboard_copy(formats);
    ASSERT_TRUE(pump_until([&] { return os::desktop().pasteboard.change_count() != before; }));
  }

  // The program's paste of `text`; the target reads it as text once its chord arrived, off the
  // main thread, which serves the read.
  std::optional<insertion::PasteOutcome> paste(const std::string& text,
                                               std::optional<std::string>* read = nullptr) {
    chords_before_ = chords();
    auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, text, auth_, revision(),
                                        [outcome](insertion::PasteOutcome o) { *outcome = o; });
    std::future<std::optional<std::string>> reader;
    if (read) {
      EXPECT_TRUE(pump_until([&] { return chord_arrived(); }));
      reader = std::async(std::launch::async,
                          [desktop = desktop_.get()] { return desktop->clipboard_paste(kText); });
      pump_until([&] { return reader.wait_for(0s) == std::future_status::ready; });
      *read = reader.get();
    }
    pump_until([&] { return outcome->has_value(); });
    pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s);
    return *outcome;
  }

  std::uint64_t revision() const { return auth_.borrow()->account_revision(); }

  TempHome home_;
  std::unique_ptr<PortalSession> desktop_;
  // The paste chords the desktop had received before the paste under way.
  std::size_t chords_before_ = 0;
  base::QtExecutor executor_;
  base::Shared<auth::AuthState> auth_ =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
};

TEST_F(PortalClipboard, ThePasteIsServedToTheTargetAndThePersonsCopyComesBackByteForByte) {
  ASSERT_TRUE(granted());
  // The clipboard can be asked for only before the session starts.
  const auto calls = desktop_->clipboard_calls();
  const auto request = std::find(calls.begin(), calls.end(), "RequestClipboard");
  ASSERT_NE(request, calls.end());
  EXPECT_LT(request - calls.begin(),
            std::find(calls.begin(), calls.end(), "Start") - calls.begin());

  const std::vector<std::pair<std::string, std::string>> copied{
      {kText, "the person's own words, ünï"},
      {"text/html", "<p>the person's <b>own</b> words</p>"},
      {"image/png", image_bytes()},
  };
  person_copies(copied);
  std::optional<std::string> read;
  EXPECT_EQ(paste("Grüße aus dem Portal — 東京 ✓", &read), insertion::PasteOutcome::Ok);
  EXPECT_EQ(read, "Grüße aus dem Portal — 東京 ✓");

  // What the person had copied is the session's to serve again, in every type, byte for byte.
  const auto [owner, types] = desktop_->clipboard_state();
  EXPECT_EQ(owner, "session");
  for (const auto& [type, bytes] : copied) {
    SCOPED_TRACE(type);
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end());
    const auto back = desktop_->clipboard_paste(type);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), bytes.size());
    EXPECT_TRUE(*back == bytes);
  }
}

// A clipboard manager reads each new selection at once: the dictated text is given only to the
// read after the chord, so a read before it does not count as the target's.
TEST_F(PortalClipboard, AReadBeforeTheChordWaitsForTheTargetsAndIsNotTakenForIt) {
  ASSERT_TRUE(granted());
  person_copies({{kText, "before"}});
  auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
  insertion::insert_via_paste_guarded(executor_, "held text", auth_, revision(),
                                      [outcome](insertion::PasteOutcome o) { *outcome = o; });
  // The manager reads as soon as the program's selection is set, before any key.
  ASSERT_TRUE(pump_until([&] { return desktop_->clipboard_state().first == "session"; }));
  auto manager = std::async(std::launch::async,
                            [desktop = desktop_.get()] { return desktop->clipboard_paste(kText); });
  ASSERT_TRUE(pump_until([&] { return chord_arrived(); }));
  EXPECT_FALSE(outcome->has_value()) << "the manager's read is not the target's";
  auto target = std::async(std::launch::async,
                           [desktop = desktop_.get()] { return desktop->clipboard_paste(kText); });
  ASSERT_TRUE(pump_until([&] { return target.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(target.get(), "held text");
  ASSERT_TRUE(pump_until([&] { return manager.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(manager.get(), "held text");
  ASSERT_TRUE(pump_until([&] { return outcome->has_value(); }));
  EXPECT_EQ(*outcome, insertion::PasteOutcome::Ok);
}

// Another program copied just before the desktop took the program's selection: the word of that
// copy comes before the desktop's answer, but is heard only after the program offered its text.
// The program's selection replaced it, so the text is still served to the target.
TEST_F(PortalClipboard, AnotherCopyToldBeforeTheProgramsSelectionWasTakenIsNoChange) {
  ASSERT_TRUE(granted());
  person_copies({{kText, "kept words"}});
  desktop_->clipboard_copy({{kText, "copied a moment before"}}, true);
  std::optional<std::string> read;
  EXPECT_EQ(paste("served text", &read), insertion::PasteOutcome::Ok);
  EXPECT_EQ(read, "served text");
}

// The desktop ends the session after the target read, while the paste waits to give the person's
// copy back: the session is opened again (with its kept token, asking nothing) only once the
// paste is over, never under it, and the person's copy still comes back, through XWayland's
// clipboard (here Qt's own) while the session is away.
TEST_F(PortalClipboard, ASessionClosedDuringAPasteIsOpenedAgainOnlyOnceThePasteIsOver) {
  ASSERT_TRUE(granted());
  ASSERT_EQ(starts(), 1u);
  person_copies({{kText, "kept words"}});
  auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
  insertion::insert_via_paste_guarded(executor_, "landed text", auth_, revision(),
                                      [outcome](insertion::PasteOutcome o) { *outcome = o; });
  ASSERT_TRUE(pump_until([&] { return chord_arrived(); }));
  auto target = std::async(std::launch::async,
                           [desktop = desktop_.get()] { return desktop->clipboard_paste(kText); });
  ASSERT_TRUE(pump_until([&] { return target.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(target.get(), "landed text");
  // The paste goes on only as the main loop runs, which it does not until the session is gone.
  desktop_->close_sessions();
  ASSERT_TRUE(os::portal::wait_for(
      [] { return os::portal::consent() != os::portal::Consent::Granted; }, 20s));
  EXPECT_NE(os::portal::consent(), os::portal::Consent::Asking);
  EXPECT_EQ(starts(), 1u);
  ASSERT_TRUE(pump_until([&] { return outcome->has_value(); }));
  EXPECT_EQ(*outcome, insertion::PasteOutcome::Ok);
  ASSERT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
  EXPECT_TRUE(pump_until([] {
    return QGuiApplication::clipboard()->text().toStdString() == "kept words";
  })) << "XWayland's clipboard holds \""
      << QGuiApplication::clipboard()->text().toStdString() << "\", the session's "
      << desktop_->clipboard_state().first;
  ASSERT_TRUE(pump_until([] { return !os::portal::clipboard_unavailable().has_value(); }));
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(desktop_->dialogs(), 1u) << "the kept consent asked nothing";

  // The next take is the new session's.
  person_copies({{kText, "new words"}});
  std::optional<std::string> read;
  EXPECT_EQ(paste("found text", &read), insertion::PasteOutcome::Ok);
  EXPECT_EQ(read, "found text");
}

// The desktop ends the session after the chord, before the target read: the take fails, as a
// paste nobody read, and its text is still the clipboard's for the person to paste (XWayland's,
// here Qt's own, which serves while the session is away), so the failure's copy is true.
TEST_F(PortalClipboard, ASessionClosedBeforeTheTargetReadLeavesTheTextToPaste) {
  ASSERT_TRUE(granted());
  person_copies({{kText, "kept words"}});
  auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
  insertion::insert_via_paste_guarded(executor_, "unread text", auth_, revision(),
                                      [outcome](insertion::PasteOutcome o) { *outcome = o; });
  ASSERT_TRUE(pump_until([&] { return chord_arrived(); }));
  desktop_->close_sessions();
  ASSERT_TRUE(pump_until([&] { return outcome->has_value(); }));
  EXPECT_EQ(*outcome, insertion::PasteOutcome::Failed);
  ASSERT_TRUE(pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 20s));
  EXPECT_TRUE(insertion::copy_to_clipboard("unread text"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "unread text");
}

// The person grants the keys but not the clipboard: the keys still go out, and the program's
// clipboard writes go to XWayland's (here Qt's own), never to a session that has none.
TEST_F(PortalClipboard, WithoutTheSessionsClipboardXWaylandsServes) {
  desktop_->set_clipboard_allowed(false);
  (void)os::desktop().permissions.accessibility_trusted_with_prompt();
  ASSERT_TRUE(pump_until([] { return os::portal::consent() == os::portal::Consent::Granted; }));
  const auto why = os::portal::clipboard_unavailable();
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("no clipboard"), std::string::npos) << *why;
  EXPECT_EQ(os::desktop().synthetic_events.cannot_post(os::KeyEvent{os::kEventKeyDown, 9, 0, 0}),
            std::nullopt);
  ASSERT_TRUE(os::desktop().pasteboard.set_string_for_type("copied from the card",
                                                           os::kPasteboardTypeString));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copied from the card");
  for (const auto& call : desktop_->clipboard_calls())
    EXPECT_EQ(call.rfind("SetSelection", 0), std::string::npos) << call;
}

}  // namespace
}  // namespace tq::test

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  tq::base::set_main_thread();
  // The program's log on the standard error, for a person looking into a failure.
  if (std::getenv("TQ_TEST_LOG")) tq::logging::init_console_logging();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
