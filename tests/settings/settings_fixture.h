// What the settings suite's windows share: the one offscreen application, finding kit widgets
// by type and id, and the sign-in world (the settings' world of settings_world.h with the
// deep-link task and the loopback listeners' virtual time) that the sign-in and onboarding
// windows are opened in.
#pragma once

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_fixtures.h"
#include "account/auth.h"
#include "account/login.h"
#include "base/channel.h"
#include "base/shared.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "kit/text.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "settings/settings_world.h"
#include "support/manual_executor.h"
#include "support/offscreen_app.h"
#include "support/temp_home.h"

namespace tq::settings::test_support {

// The suite's application on the offscreen platform, made by whichever test asks first.
inline QApplication& settings_app() { return test::offscreen_app("tests_settings"); }

// The kit's widgets have no meta-object of their own, so they are told apart by their types.
template <class W>
std::vector<W*> descendants(QWidget* root, const char* id = nullptr) {
  std::vector<W*> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (id && w->objectName() != id) continue;
    if (auto* typed = dynamic_cast<W*>(w)) out.push_back(typed);
  }
  return out;
}

// The settings' world with the application, and the deep-link task that hands the browser's
// return to the sign-in; the loopback listeners run on virtual time.
class SignInTest : public SettingsWorldTest {
 protected:
  void SetUp() override {
    settings_app();
    SettingsWorldTest::SetUp();
    auto [links_tx, links_rx] = base::make_channel<std::string>();
    forwarder_->install(links_tx);
    deep_link_task_ =
        login::deep_link_task(std::move(links_rx), auth_, config_, exec_, background_);
  }

  // After the window under test is gone.
  void TearDown() override {
    responder_clock_->advance(std::chrono::hours(24));  // ends every loopback listener waiting
    SettingsWorldTest::TearDown();
  }

  // The main thread, the blocking exchanges, the main thread again.
  void run_exchanges() {
    exec_.run_until_idle();
    background_.run_all();
    exec_.run_until_idle();
  }

  // The browser, opened at `url`, comes back to the program's loopback listener with `code`;
  // `answer`, when given, gets the listener's reply (none when nothing listened).
  void return_to_loopback(const std::string& url, const std::string& code,
                          std::optional<std::string>* answer = nullptr) {
    const auto port = test::query_value(url, "loopback_port");
    ASSERT_TRUE(port.has_value()) << url;
    auto reply =
        test::request_loopback(static_cast<std::uint16_t>(std::stoi(*port)),
                               "GET /auth?code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (answer) *answer = std::move(reply);
  }

  std::shared_ptr<test::ManualResponderClock> responder_clock_ =
      std::make_shared<test::ManualResponderClock>();
  std::shared_ptr<login::DeepLinkForwarder> forwarder_ =
      std::make_shared<login::DeepLinkForwarder>();
  login::DeepLinkTask deep_link_task_;
};

}  // namespace tq::settings::test_support
