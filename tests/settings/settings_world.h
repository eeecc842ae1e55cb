// The world the settings' actions and the settings view are tried in, without an application
// object: a fresh simulated desktop, a real settings file in a temporary home, the HTTP peer for
// the sign-in, virtual time on the main thread, the command channel a key tap sends into and the
// tap itself on the simulated keyboard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/shared.h"
#include "core/app_command.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "os/sim/keyboard.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"
#include "system/key_tap.h"
#include "system/platform.h"

namespace tq::settings::test_support {

class SettingsWorldTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kTapLimit{5};

  void SetUp() override {
    base::set_main_thread();
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
    env_.set("TALVO_API_URL", peer_.origin());
    i18n::init("en");
    auto [sender, receiver] = make_command_channel();
    commands_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  // After what the test built on the tap is gone.
  void TearDown() override {
    exec_.run_until_idle();
    if (tap_) tap_->shutdown();
    tap_.reset();
    i18n::init("en");
  }

  // A tap with the settings' triggers, installed (or waiting for what the desktop lacks).
  void start_tap(std::shared_ptr<platform::TapClock> clock = nullptr) {
    const auto& c = *config_.borrow();
    platform::TriggerConfig triggers{c.trigger, c.correction_trigger, c.translation_trigger,
                                     c.hold_to_talk};
    tap_ = clock ? platform::start_trigger_tap(commands_, triggers, clock)
                 : platform::start_trigger_tap(commands_, triggers);
  }
  bool tap_installed() {
    return os::sim::keyboard().wait_until(
        [] {
          auto live = os::sim::keyboard().live_taps();
          return live.size() == 1 && live[0].enabled;
        },
        kTapLimit);
  }
  // The tap thread installs the tap of the kind a change needs; keys pressed before that
  // would meet no tap.
  bool tap_in(os::TapOptions options) {
    return os::sim::keyboard().wait_until(
        [options] {
          auto live = os::sim::keyboard().live_taps();
          return live.size() == 1 && live[0].enabled && live[0].options == options;
        },
        kTapLimit);
  }

  // What the tap sent since the last look.
  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }
  // Each key pressed in order, then released in order; what the tap sent for them.
  std::vector<AppCommand> tap_keys(std::initializer_list<std::uint16_t> codes) {
    auto& kb = os::sim::keyboard();
    for (std::uint16_t c : codes) kb.press(c);
    for (std::uint16_t c : codes) kb.release(c);
    return sent();
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  peers::ApiPeer peer_;
  test::ManualExecutor exec_;
  test::ManualBackground background_;
  base::Shared<config::Config> config_ = base::Shared<config::Config>::make();
  base::Shared<auth::AuthState> auth_ = base::Shared<auth::AuthState>::make(
      auth::AuthState::from_config(config::Config{}, [this] { return exec_.now(); }));
  CommandSender commands_;
  CommandReceiver receiver_;
  std::shared_ptr<platform::TapHandle> tap_;
};

}  // namespace tq::settings::test_support
