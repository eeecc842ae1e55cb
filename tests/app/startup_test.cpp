#include <gtest/gtest.h>

#include "app/startup.h"
#include "os/app.h"
#include "os/sim/world.h"
#include "support/manual_executor.h"

namespace tq {
namespace {

TEST(OpenUrlForwarder, UrlsDeliveredBeforeTheDeepLinkTaskRunsWaitInOrder) {
  os::sim::world().reset();
  test::ManualExecutor ex;
  auto [tx, rx] = base::make_channel<std::string>();
  // The system may hand over URLs before the program registered its handler, and the handler
  // may forward before anyone reads the channel.
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=a"});
  os::set_open_urls_handler(
      [tx = tx](std::vector<std::string> urls) { app::forward_open_urls(tx, urls); });
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=b", "talvoquorl://auth?code=c"});

  std::vector<std::string> got;
  rx.subscribe(ex, [&](std::string url) { got.push_back(url); });
  ex.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::string>{"talvoquorl://auth?code=a", "talvoquorl://auth?code=b",
                                           "talvoquorl://auth?code=c"}));
  os::set_open_urls_handler(nullptr);
  os::sim::world().reset();
}

TEST(OpenUrlForwarder, AGoneReceiverDropsEachUrlWithoutStopping) {
  os::sim::world().reset();
  test::ManualExecutor ex;
  auto [gone_tx, gone_rx] = base::make_channel<std::string>();
  { auto gone = std::move(gone_rx); }
  base::Sender<std::string> target = gone_tx;
  os::set_open_urls_handler(
      [&target](std::vector<std::string> urls) { app::forward_open_urls(target, urls); });
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=a", "talvoquorl://auth?code=b"});

  // The handler is still there and the system still hands URLs over: a live receiver gets the
  // later ones, in order, and none of the dropped ones.
  auto [tx, rx] = base::make_channel<std::string>();
  std::vector<std::string> got;
  rx.subscribe(ex, [&](std::string url) { got.push_back(url); });
  target = tx;
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=c"});
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=d", "talvoquorl://auth?code=e"});
  ex.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::string>{"talvoquorl://auth?code=c", "talvoquorl://auth?code=d",
                                           "talvoquorl://auth?code=e"}));
  os::set_open_urls_handler(nullptr);
  os::sim::world().reset();
}

TEST(FirstCommands, ASendOntoAClosedChannelIsSkipped) {
  test::ManualExecutor ex;
  {
    auto [tx, rx] = make_command_channel();
    std::vector<AppCommand> got;
    rx.subscribe(ex, [&](AppCommand c) { got.push_back(c); });
    app::send_first_commands(tx, {AppCommand::OpenMain, AppCommand::OpenLogin});
    ex.run_until_idle();
    EXPECT_EQ(got, (std::vector<AppCommand>{AppCommand::OpenMain, AppCommand::OpenLogin}));
  }
  // The receiver subscribed and then went: each command is dropped, none reaches the executor
  // it had, and the sender comes out of it whole.
  auto [tx, rx] = make_command_channel();
  std::vector<AppCommand> got;
  rx.subscribe(ex, [&](AppCommand c) { got.push_back(c); });
  { auto gone = std::move(rx); }
  app::send_first_commands(tx, {AppCommand::OpenOnboarding, AppCommand::OpenMain});
  EXPECT_TRUE(ex.idle());
  EXPECT_EQ(ex.run_until_idle(), 0u);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(tx);
  EXPECT_FALSE(tx.send(AppCommand::OpenLogin));
}

}  // namespace
}  // namespace tq
