// A GNOME that refuses the remote-desktop session (refusing_mutter_peer.py on a private session
// bus): the program says so at WARN, the keys and the clipboard say why they cannot be used, the
// onboarding's Accessibility step shows the trust missing and why, and the session is asked for
// again, not once only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/common/roads.h"
#include "os/wayland/desktop.h"
#include "os/wayland/mutter_session.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/private_keyring.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST(GnomeRefused, TheRefusalIsSaidAndTheSessionAskedForAgain) {
  TempHome home;
  PrivateSessionBus bus(home.root() / "bus");
  const fs::path calls = home.root() / "calls";
  ChildProcess peer("/usr/bin/python3",
                    {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"PATH", "/usr/bin:/bin"}},
                    {TQ_REFUSING_PEER, calls.string()});
  ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.output();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  LogCapture log;
  ASSERT_TRUE(os::wayland::mutter::offered());
  // A compositor that offers neither the keys nor a clipboard, mutter's service on the bus.
  const os::Roads roads = os::choose_roads({
      .wayland = true,
      .globals_read = true,
      .found = {"wl_seat"},
      .missing = {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1"},
      .kwin = false,
      .mutter_offered = &os::wayland::mutter::offered,
      .portals = nullptr,
  });
  ASSERT_EQ(roads.kind, os::Desktop::Kind::Mutter);
  const os::Desktop desktop = os::wayland::assembled_desktop(roads);
  os::wayland::start_roads(roads, desktop);
  EXPECT_TRUE(os::wayland::mutter::refused());
  const auto warned = [&] {
    std::vector<std::string> out;
    for (const auto& e : log.at_level(log::Level::Warn)) {
      if (e.message.starts_with("mutter refused the remote-desktop session"))
        out.push_back(e.message);
    }
    return out;
  };
  ASSERT_EQ(warned().size(), 1u);
  EXPECT_NE(warned().front().find("Remote desktop is not permitted"), std::string::npos)
      << warned().front();
  EXPECT_FALSE(desktop.permissions.accessibility_trusted());
  EXPECT_EQ(desktop.words.text_key("onboarding.ax_desc"), "onboarding.ax_desc_gnome_refused");
  os::KeyEvent v;
  EXPECT_TRUE(desktop.synthetic_events.cannot_post(v).has_value());
  EXPECT_FALSE(desktop.pasteboard.reachable());
  EXPECT_FALSE(
      desktop.pasteboard.set_string_for_type("the card's text", os::kPasteboardTypeString));
  // Asked for again, every few seconds, and said at WARN once.
  EXPECT_TRUE(eventually([&] { return lines_of(calls) >= 3; }, 30s)) << lines_of(calls);
  EXPECT_EQ(warned().size(), 1u);
}

}  // namespace
}  // namespace tq::test
