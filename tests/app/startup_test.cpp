#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/startup.h"
#include "base/shared.h"
#include "core/config.h"
#include "i18n/i18n.h"
#include "os/app.h"
#include "os/desktop.h"
#include "os/preferred_languages.h"
#include "os/sim/world.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq {
namespace {

TEST(OpenUrlForwarder, UrlsDeliveredBeforeTheDeepLinkTaskRunsWaitInOrder) {
  os::sim::FreshWorld world;
  test::ManualExecutor ex;
  auto [tx, rx] = base::make_channel<std::string>();
  // The system may hand over URLs before the program registered its handler, and the handler
  // may forward before anyone reads the channel.
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=a"});
  os::desktop().application.set_open_urls_handler(
      [tx = tx](std::vector<std::string> urls) { app::forward_open_urls(tx, urls); });
  os::sim::world().deliver_open_urls({"talvoquorl://auth?code=b", "talvoquorl://auth?code=c"});

  std::vector<std::string> got;
  rx.subscribe(ex, [&](std::string url) { got.push_back(url); });
  ex.run_until_idle();
  EXPECT_EQ(got, (std::vector<std::string>{"talvoquorl://auth?code=a", "talvoquorl://auth?code=b",
                                           "talvoquorl://auth?code=c"}));
  os::desktop().application.set_open_urls_handler(nullptr);
}

TEST(OpenUrlForwarder, AGoneReceiverDropsEachUrlWithoutStopping) {
  os::sim::FreshWorld world;
  test::ManualExecutor ex;
  auto [gone_tx, gone_rx] = base::make_channel<std::string>();
  { auto gone = std::move(gone_rx); }
  base::Sender<std::string> target = gone_tx;
  os::desktop().application.set_open_urls_handler(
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
  os::desktop().application.set_open_urls_handler(nullptr);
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

// A new user's interface language as the shell's locale gives it: the settings' default follows
// the system's first preferred language, which this desktop reads from the locale variables.
TEST(InterfaceLanguage, ANewUserGetsTheLanguageOfTheShellsLocale) {
  struct Case {
    std::optional<std::string> lang;
    std::string locale;
    std::string file_menu;
  };
  const Case cases[] = {
      {std::nullopt, "en", "File"},
      {"C", "en", "File"},
      {"POSIX", "en", "File"},
      {"C.UTF-8", "en", "File"},
      {"en_US.UTF-8", "en", "File"},
      {"ja_JP.UTF-8", "ja", "ファイル"},
      {"zh_TW.UTF-8", "zh-Hant", "檔案"},
  };
  os::sim::set_preferred_languages(std::nullopt);
  for (const Case& c : cases) {
    test::TempHome home;
    test::EnvGuard env;
    env.set("HOME", home.home().string());
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.unset(name);
    if (c.lang) env.set("LANG", *c.lang);
    auto config = base::Shared<config::Config>::make(config::Config::load());
    i18n::init(app::normalize_interface_language(config));
    EXPECT_EQ(config.borrow()->ui_language, c.locale) << c.lang.value_or("(unset)");
    EXPECT_EQ(i18n::current_locale(), c.locale) << c.lang.value_or("(unset)");
    EXPECT_EQ(i18n::text("menu.file"), c.file_menu) << c.lang.value_or("(unset)");
  }
  i18n::init("en");
}

}  // namespace
}  // namespace tq
