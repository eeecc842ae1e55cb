#pragma once
// A fresh simulated desktop for each test of the focus, paste and replacement code: permissions
// granted, no other applications, an empty pasteboard, the ABC layout, virtual time on the
// executor and the blocking clock. A test that ends with the paste lock held or a waiter
// counted fails, since a stuck lock would block every later paste.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/auth.h"
#include "base/shared.h"
#include "core/config.h"
#include "os/sim/accessibility.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/input_sources.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "support/manual_executor.h"
#include "system/insertion.h"

namespace tq::test {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    *insertion::pending_restore_slot() = std::nullopt;
    // Once per process, before any test scripts a failure of the system-wide element.
    insertion::ensure_messaging_timeout();
    os::sim::synthetic_events().set_clock([this] { return executor_.now(); });
    start_ = executor_.now();
  }

  void TearDown() override {
    executor_.advance(std::chrono::seconds(30));
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked()) << "a paste still holds the lock";
    EXPECT_EQ(insertion::CLIPBOARD_DANCE_WAITERS().load(), 0u);
    *insertion::pending_restore_slot() = std::nullopt;
  }

  // A fresh desktop in place of the test's, for a table whose cases each start from one.
  void fresh_desktop() {
    world_.reset();
    world_.emplace();
    *insertion::pending_restore_slot() = std::nullopt;
    os::sim::synthetic_events().set_clock([this] { return executor_.now(); });
  }

  std::uint64_t revision() const { return auth_.borrow()->account_revision(); }
  void sign_out() { auth_.borrow_mut()->clear(); }

  // Starts a paste of `text` with the current account revision; the outcome lands in the
  // returned slot once the executor delivers it.
  std::shared_ptr<std::optional<insertion::PasteOutcome>> paste(std::string text) {
    auto outcome = std::make_shared<std::optional<insertion::PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, std::move(text), auth_, revision(),
                                        [outcome](insertion::PasteOutcome o) { *outcome = o; });
    return outcome;
  }

  // Milliseconds of virtual time since the test began.
  long long ms_since_start(base::TimePoint t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count();
  }
  long long elapsed_ms() const { return ms_since_start(executor_.now()); }

  // The key-downs the program posted, as (keycode, milliseconds since the start).
  std::vector<std::pair<std::uint16_t, long long>> key_downs() const {
    std::vector<std::pair<std::uint16_t, long long>> out;
    for (const auto& key : os::sim::synthetic_events().posted()) {
      if (key.event.type == os::kEventKeyDown)
        out.emplace_back(key.event.keycode, ms_since_start(key.at));
    }
    return out;
  }

  // First: the desktop outlives everything the test builds on it.
  std::optional<os::sim::FreshWorld> world_{std::in_place};
  ManualExecutor executor_;
  base::TimePoint start_;
  base::Shared<auth::AuthState> auth_ =
      base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
};

}  // namespace tq::test
