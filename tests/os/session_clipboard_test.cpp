// The clipboard through a desktop session (mutter's, the Clipboard portal's) backs the person's
// copy up one MIME type after another; a desktop that serves one read at a time refuses a read
// asked while it still finishes the one before. A session of the test's own refuses as mutter
// does: each type comes back, byte for byte, once it is asked again within the backup's budget,
// and a type it never gives is left out at the budget's end with a line in the log.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/main_thread.h"
#include "os/pasteboard.h"
#include "os/wayland/session_clipboard.h"
#include "support/log_capture.h"
#include "support/offscreen_app.h"

namespace tq::os::wayland {
namespace {

using namespace std::chrono_literals;

// What the test's desktop holds and how it answers.
struct Desk {
  std::mutex mutex;
  std::map<std::string, std::string> offered;
  // Types it never gives.
  std::set<std::string> refused_always;
  // Types asked once already: the next ask is given.
  std::set<std::string> asked;
  int refusals = 0;
  SelectionEvents events;
};

Desk& desk() {
  static Desk* d = new Desk();
  return *d;
}

// A read right after another is refused once, as mutter refuses a read in parallel.
int selection_read(const std::string& mime) {
  auto& d = desk();
  std::lock_guard lock(d.mutex);
  const auto found = d.offered.find(mime);
  if (found == d.offered.end() || d.refused_always.count(mime) || d.asked.insert(mime).second) {
    ++d.refusals;
    return -1;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const std::string& bytes = found->second;
  const bool whole =
      ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fds[1]);
  if (!whole) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

SelectionSession session() {
  SelectionSession s;
  s.name = "the test's desktop";
  s.unavailable = [] { return std::optional<std::string>(); };
  s.paste_began = [] {};
  s.paste_ended = [] {};
  s.reopen_for_write = [] {};
  s.selection_read = selection_read;
  s.set_selection = [](const std::vector<std::string>&) { return true; };
  s.selection_write = [](std::uint32_t) { return -1; };
  s.selection_write_done = [](std::uint32_t, bool) {};
  s.set_events = [](const SelectionEvents& events) { desk().events = events; };
  s.after_events = [](std::function<void()> then) { then(); };
  return s;
}

TEST(SessionClipboard, ARefusedReadIsAskedAgainWithinTheBudgetAndEveryTypeComesBack) {
  (void)test::offscreen_app<test::kBareApp>("tests_os");
  base::set_main_thread();
  const PasteboardPart part = session_pasteboard_part(session());
  std::vector<std::string> types;
  {
    auto& d = desk();
    std::lock_guard lock(d.mutex);
    d.offered = {{"text/plain;charset=utf-8", "the person's wörds"},
                 {"text/html", "<b>the person's</b> wörds"},
                 {"image/png", std::string("\x89PNG\r\n\x1a\n\0\1\2", 11)},
                 {"application/x-one", std::string(3000, 'x')},
                 {"application/x-two", "two"},
                 {"application/x-never", "never given"}};
    d.refused_always = {"application/x-never"};
    for (const auto& [type, bytes] : d.offered) types.push_back(type);
  }
  desk().events.owner_changed(types, false);
  test::LogCapture log;
  bool ready = false;
  const auto began = std::chrono::steady_clock::now();
  part.read_ahead([&] { ready = true; });
  while (!ready && std::chrono::steady_clock::now() - began < 10s)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(ready);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "bounded by the backup's budget";
  for (const auto& [type, bytes] : desk().offered) {
    SCOPED_TRACE(type);
    const auto back = part.string_for_type(
        type == "text/plain;charset=utf-8" ? std::string(kPasteboardTypeString) : type);
    if (type == "application/x-never") {
      EXPECT_EQ(back, std::nullopt);
    } else {
      EXPECT_EQ(back, bytes);
    }
  }
  EXPECT_GE(desk().refusals, 6);
  EXPECT_EQ(
      log.messages_starting_with("clipboard backup: CLIPBOARD application/x-never: refused by "
                                 "the test's desktop → left out")
          .size(),
      1u);
  EXPECT_EQ(log.messages_starting_with("clipboard backup:").size(), 1u);
}

}  // namespace
}  // namespace tq::os::wayland
