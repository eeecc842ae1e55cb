// The X11 pasteboard's change count on a display of its own, with owners of the test's own: word
// of an owner that ended before the program wrote, which Qt hands on only after the write, is no
// change of the program's text (the paste would otherwise leave the person's clipboard unrestored);
// another client's copy after the write still is one.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/main_thread.h"
#include "os/pasteboard.h"
#include "os/x11/parts.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "x_session.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// Whether CLIPBOARD has no owner, asked on a connection of the test's own: the program's own
// connection hears nothing of it while its events are not handled.
bool clipboard_unowned(xcb_connection_t* c, xcb_atom_t clipboard) {
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  const bool none = reply && reply->owner == XCB_WINDOW_NONE;
  std::free(reply);
  return none;
}

// The program's loop runs for `span`, handling whatever comes meanwhile.
void handle_events_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(X11Pasteboard, AnOwnerThatEndedBeforeTheWriteIsNoChangeAndACopyAfterItIs) {
  std::string error;
  auto session = XSession::start(WindowManager::Absent, &error);
  ASSERT_TRUE(session) << error;
  EnvGuard env;
  env.set("DISPLAY", session->display_name());
  env.set("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "tests_display";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  base::set_main_thread();

  xcb_connection_t* own = xcb_connect(session->display_name().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(own), 0);
  xcb_intern_atom_reply_t* interned =
      xcb_intern_atom_reply(own, xcb_intern_atom(own, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_TRUE(interned);
  const xcb_atom_t clipboard = interned->atom;
  std::free(interned);

  const os::PasteboardPart board = os::x11::pasteboard_part();
  const std::int64_t start = board.change_count();
  const std::map<std::string, std::string> owner_env{{"DISPLAY", session->display_name()}};
  {
    ChildProcess person(TQ_CLIPBOARD_OWNER_PATH, owner_env, {"late", "0", "the person's words"});
    ASSERT_TRUE(person.wait_for_output("ready", 10s)) << person.output();
    ASSERT_TRUE(eventually([&] {
      QCoreApplication::processEvents();
      return board.change_count() > start;
    }));
    // It ends while it holds the clipboard, and the program writes before it handles a thing.
    person.send_signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return clipboard_unowned(own, clipboard); }));
  }
  board.clear_contents();
  ASSERT_TRUE(board.set_string_for_type("the dictated text", os::kPasteboardTypeString));
  const std::int64_t after = board.change_count();
  handle_events_for(300ms);
  EXPECT_EQ(board.change_count(), after) << "the owner's end was before the write";

  ChildProcess next(TQ_CLIPBOARD_OWNER_PATH, owner_env, {"late", "0", "copied after"});
  ASSERT_TRUE(next.wait_for_output("ready", 10s)) << next.output();
  EXPECT_TRUE(eventually([&] {
    QCoreApplication::processEvents();
    return board.change_count() > after;
  })) << "another client's copy after the write moves the count";
  xcb_disconnect(own);
}

}  // namespace
}  // namespace tq::test
