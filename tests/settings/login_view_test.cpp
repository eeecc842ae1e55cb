#include "settings/login_view.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_fixtures.h"
#include "account/keychain.h"
#include "i18n/i18n.h"
#include "kit/button.h"
#include "kit/text.h"
#include "os/sim/browser.h"
#include "os/sim/bundle.h"
#include "os/sim/keychain.h"
#include "os/sim/world.h"
#include "peers/api_peer.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::settings {
namespace {

using namespace std::chrono_literals;
using peers::ApiAnswer;
using peers::ApiPeer;

QApplication& login_app() {
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests_settings";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return *static_cast<QApplication*>(QApplication::instance());
}

template <class W>
std::vector<W*> descendants(QWidget* root, const char* id = nullptr) {
  std::vector<W*> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (id && w->objectName() != id) continue;
    if (auto* typed = dynamic_cast<W*>(w)) out.push_back(typed);
  }
  return out;
}

bool in_button(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (dynamic_cast<kit::Button*>(p)) return true;
  return false;
}

const std::string kInterrupted = "The sign-in request was interrupted. Please try again.";
const std::string kTimedOut = "Sign-in timed out. Please try again.";

class LoginViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login_app();
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
    env_.set("TALVO_API_URL", peer_.origin());
    i18n::init("en");
    os::sim::world().reset();
    os::sim::browser().reset();
    os::sim::bundle().reset();
    os::sim::keychain().reset();
    auto [tx, rx] = base::make_channel<std::string>();
    forwarder_->install(tx);
    deep_link_task_ = login::deep_link_task(std::move(rx), auth_, config_, exec_, background_);
  }

  void TearDown() override {
    view_.reset();
    responder_clock_->advance(24h);
    os::sim::browser().reset();
    os::sim::keychain().reset();
  }

  LoginHooks hooks() {
    LoginHooks h;
    h.close_window = [this] { ++closes_; };
    h.refresh_all_windows = [this] {
      ++refreshes_;
      kit::redraw_all_windows();
    };
    h.loopback.clock = responder_clock_;
    h.loopback.forwarder = forwarder_;
    return h;
  }

  LoginView& open() {
    view_ = std::make_unique<LoginView>(exec_, config_, auth_, hooks());
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->resize(400, 420);
    view_->show();
    settle();
    return *view_;
  }

  void settle() {
    exec_.run_until_idle();
    background_.run_all();
    exec_.run_until_idle();
    if (view_) view_->layout_now();
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto* t : descendants<kit::Text>(view_.get())) {
      if (t->isVisibleTo(view_.get()) && !in_button(t)) out.push_back(t->text());
    }
    return out;
  }

  kit::Button* button(const char* id) {
    for (auto* b : descendants<kit::Button>(view_.get(), id))
      if (b->isVisibleTo(view_.get())) return b;
    return nullptr;
  }

  void click(const char* id) {
    auto* b = button(id);
    ASSERT_NE(b, nullptr) << id;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    settle();
  }

  void browser_returns(const std::string& code, std::size_t attempt = 0) {
    const auto opened = os::sim::browser().opened();
    ASSERT_GT(opened.size(), attempt);
    const auto port = test::query_value(opened[attempt], "loopback_port");
    ASSERT_TRUE(port.has_value());
    test::request_loopback(static_cast<std::uint16_t>(std::stoi(*port)),
                           "GET /auth?code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    settle();
  }

  test::TempHome home_;
  test::EnvGuard env_;
  ApiPeer peer_;
  test::ManualExecutor exec_;
  test::ManualBackground background_;
  std::shared_ptr<test::ManualResponderClock> responder_clock_ =
      std::make_shared<test::ManualResponderClock>();
  std::shared_ptr<login::DeepLinkForwarder> forwarder_ =
      std::make_shared<login::DeepLinkForwarder>();
  base::Shared<config::Config> config_ = base::Shared<config::Config>::make();
  base::Shared<auth::AuthState> auth_ = base::Shared<auth::AuthState>::make(
      auth::AuthState::from_config(config::Config{}, [this] { return exec_.now(); }));
  login::DeepLinkTask deep_link_task_;
  std::unique_ptr<LoginView> view_;
  int closes_ = 0;
  int refreshes_ = 0;
};

const std::vector<std::string> kSignedOut = {
    "Sign in to talvoquorl.com", "Sign in securely in your browser — no password needed"};

TEST_F(LoginViewTest, AnAttemptWaitsForTheBrowserAndASuccessClosesTheWindow) {
  open();
  EXPECT_EQ(texts(), kSignedOut);
  ASSERT_NE(button("device-login"), nullptr);
  EXPECT_EQ(button("device-login")->label_text(), "Sign in with browser");
  EXPECT_EQ(button("device-login")->button_style(), kit::ButtonStyle::Primary);
  EXPECT_EQ(button("logout"), nullptr);

  click("device-login");
  EXPECT_TRUE(view_->waiting());
  ASSERT_EQ(os::sim::browser().opened().size(), 1u);
  EXPECT_TRUE(os::sim::browser().opened()[0].starts_with(peer_.origin() + "/app/login?challenge="));
  std::vector<std::string> waiting = kSignedOut;
  waiting.push_back("Finish signing in in your browser…");
  EXPECT_EQ(texts(), waiting);
  EXPECT_EQ(button("device-login")->label_text(), "Reopen browser");

  browser_returns("good-code");
  EXPECT_EQ(auth_.borrow()->email(), ApiPeer::kEmail);
  EXPECT_EQ(config::Config::load().account_email, ApiPeer::kEmail);
  EXPECT_EQ(auth::load_refresh(), ApiPeer::kCodeRefreshToken);
  EXPECT_FALSE(view_->waiting());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(refreshes_, 1);

  // Drawn again while the window closes: the signed-in account.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Account", "Signed in: user@example.com"}));
  ASSERT_NE(button("logout"), nullptr);
  EXPECT_EQ(button("logout")->button_style(), kit::ButtonStyle::Default);
  EXPECT_EQ(button("device-login"), nullptr);
}

TEST_F(LoginViewTest, FailuresAreShownAndTheNextAttemptClearsThem) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string text;
  };
  const Case cases[] = {
      {"time-out", [this] { exec_.advance(login::kSignInWait); }, kTimedOut},
      {"code refused",
       [this] {
         peer_.push_answer("/api/v1/app/token",
                           ApiAnswer::json(401, peers::error_body("invalid_grant")));
         browser_returns("refused", os::sim::browser().opened().size() - 1);
       },
       auth::AuthError::invalid_credentials().display()},
      {"signed out elsewhere", [this] { auth_.borrow_mut()->clear(); }, kInterrupted},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    click("device-login");
    ASSERT_TRUE(view_->waiting());
    EXPECT_FALSE(view_->error().has_value());
    c.fail();
    settle();
    EXPECT_FALSE(view_->waiting());
    EXPECT_EQ(view_->error(), c.text);
    std::vector<std::string> failed = kSignedOut;
    failed.push_back(c.text);
    EXPECT_EQ(texts(), failed);
    EXPECT_EQ(button("device-login")->label_text(), "Sign in with browser");
    EXPECT_FALSE(auth_.borrow()->signed_in());
    EXPECT_EQ(closes_, 0);
  }
}

TEST_F(LoginViewTest, ASecondPressAbandonsTheFirstAttemptWithoutAMessage) {
  open();
  click("device-login");
  click("device-login");
  EXPECT_EQ(os::sim::browser().opened().size(), 2u);
  EXPECT_TRUE(view_->waiting());
  EXPECT_FALSE(view_->error().has_value()) << "its own earlier attempt is not an interruption";

  // The first attempt's callback finds no pending sign-in of its own; the second completes.
  browser_returns("second", 1);
  EXPECT_TRUE(auth_.borrow()->signed_in());
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u);
}

TEST_F(LoginViewTest, ClosingWhileWaitingShowsNothingAndTheLateCallbackSignsNobodyIn) {
  open();
  click("device-login");
  const std::string url = os::sim::browser().last_opened().value_or("");
  view_.reset();
  const auto port = test::query_value(url, "loopback_port");
  ASSERT_TRUE(port.has_value());
  test::request_loopback(static_cast<std::uint16_t>(std::stoi(*port)),
                         "GET /auth?code=late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  settle();
  EXPECT_EQ(peer_.requests_to("/api/v1/app/token").size(), 1u) << "the code is still exchanged";
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_FALSE(config::Config::load().account_email.has_value());
  EXPECT_EQ(closes_, 0);
}

TEST_F(LoginViewTest, SignOutClearsTheAccountAndClosesTheWindow) {
  auth::store_refresh("refresh-before");
  auth_.borrow_mut()->sign_in("token", 3600, "me@example.com");
  {
    auto c = config_.borrow_mut();
    c->account_email = "me@example.com";
    c->save();
  }
  open();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Account", "Signed in: me@example.com"}));
  const auto accounts = auth_.borrow()->account_revision();
  click("logout");
  EXPECT_FALSE(auth_.borrow()->signed_in());
  EXPECT_EQ(auth_.borrow()->account_revision(), accounts + 1);
  EXPECT_FALSE(config::Config::load().account_email.has_value());
  EXPECT_FALSE(auth::load_refresh().has_value());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(texts(), kSignedOut);
}

TEST_F(LoginViewTest, WithoutACloseHookTheTopLevelWindowCloses) {
  LoginHooks h = hooks();
  h.close_window = nullptr;
  auth_.borrow_mut()->sign_in("token", 3600, "me@example.com");
  auto* window = new LoginView(exec_, config_, auth_, h);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->show();
  QPointer<LoginView> alive(window);
  exec_.run_until_idle();
  window->sign_out();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST(LoginWindow, OptionsAreFixedAndUntitled) {
  const hud::WindowOptions o = login_window_options();
  EXPECT_EQ(o.kind, hud::WindowKind::Login);
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(400.0f, 420.0f));
  EXPECT_EQ(std::make_pair(o.min_width, o.min_height), std::make_pair(400.0f, 420.0f));
  EXPECT_FALSE(o.title.has_value());
}

}  // namespace
}  // namespace tq::settings
