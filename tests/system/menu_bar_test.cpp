/*
 * Drives the real menu bar code against a simulated desktop and compares the resulting status item
 * with expected text, command and icon values. A test installs the item through the fixture,
 * pushes a change through the platform functions or status_menu, then reads the simulated status
 * bar back. Menus are flattened to strings so that a whole menu compares in one step, while a
 * counter of menus set shows whether a change caused a rebuild. Choices made on the simulated bar
 * travel as AppCommand values through a channel whose receiving end the fixture holds. Language,
 * desktop and status_menu connection outlive a single call, so tests and teardown put them back.
 */
#include "system/menu_bar.h"
#include "os/sim/world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/main_thread.h"
#include "core/status_menu.h"
#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/status_bar.h"
#include "os/sim/workspace.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq {
namespace {

// One line per item: "title | action | key", or "---" for a separator.
std::vector<std::string> lines(const os::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    // An item without an action keeps its empty field, so the updating line reads "Updating… |  |
    // ".
    out.push_back(item.separator ? "---"
                                 : item.title + " | " + item.action + " | " + item.key_equivalent);
  }
  return out;
}

// Returns a snapshot, so a test can hold one from before a change and compare it with a later one.
// Requiring exactly one item also checks that a repeated install does not leave a second item
// behind. The size check does not stop the test, hence the empty view instead of reading the back
// of an empty list.
os::sim::StatusItemView the_item() {
  auto items = os::sim::status_bar().items();
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? os::sim::StatusItemView{} : items.back();
}

class MenuBarTest : public ::testing::Test {
 protected:
  // Marks the calling thread as the main one, which the menu bar functions check before they act.
  // One test also calls this directly in a loop to get a fresh channel, so it has to stay
  // repeatable.
  void SetUp() override {
    base::set_main_thread();
    i18n::init("en");
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }
  // A test may have connected status_menu or changed the language; both are undone here so the
  // next test starts unconnected and in English.
  void TearDown() override {
    status_menu::disconnect();
    i18n::init("en");
  }

  // Moves the sender away, so only the first install after SetUp passes on the live end of the
  // channel. A test that installs again and then expects commands must run SetUp first. The three
  // labels must match those written into the Texts tables.
  void install(std::optional<std::string> account = std::nullopt) {
    platform::install_menu_bar(std::move(sender_), "R⌘", "R⌘R⌥", "R⌥", std::move(account));
  }

  // Empties the channel without waiting, so a second call returns only what was sent since the
  // first.
  std::vector<AppCommand> sent() {
    std::vector<AppCommand> out;
    while (auto c = receiver_.try_recv()) out.push_back(*c);
    return out;
  }

  // First: the desktop outlives everything the test builds on it.
  os::sim::FreshWorld world_;
  CommandSender sender_;
  CommandReceiver receiver_;
};

struct Texts {
  const char* locale;
  const char* updating;
  const char* restart;
  const char* open;
  const char* dictate;
  const char* correct;
  const char* translate;
  const char* signed_in;
  const char* sign_in;
  const char* settings;
  const char* reonboard;
  const char* check;
  const char* quit;
};

const Texts kEnglish{"en",
                     "Updating…",
                     "Restart to finish updating",
                     "Open Talvo Quorl",
                     "Press R⌘ to dictate",
                     "Press R⌘R⌥ to correct the last result",
                     "Press R⌥ to translate",
                     "Signed in: ada@example.com",
                     "Sign in…",
                     "Settings",
                     "Re-run setup",
                     "Check for Updates…",
                     "Quit"};
const Texts kSimplifiedChinese{"zh-Hans",
                               "正在更新…",
                               "重启以完成更新",
                               "打开 Talvo Quorl",
                               "按 R⌘ 开始听写",
                               "按 R⌘R⌥ 修正上一句",
                               "按 R⌥ 翻译",
                               "已登录：ada@example.com",
                               "登录…",
                               "设置",
                               "重新引导",
                               "检查更新…",
                               "退出"};

// Builds the flattened menu for one combination of account and update state. State 0 gives 11
// lines; states 1 and 2 put one line and a separator on top, giving 13 and shifting every later
// index by two.
std::vector<std::string> expected_menu(const Texts& t, bool signed_in, int update_state) {
  std::vector<std::string> out;
  auto line = [](std::string title, const char* action, const char* key = "") {
    return title + " | " + action + " | " + key;
  };
  // The progress line has no action, so it is shown but cannot be chosen.
  if (update_state == 1) out.insert(out.end(), {line(t.updating, ""), "---"});
  if (update_state == 2)
    out.insert(out.end(), {line(t.restart, "talvoQuorlRestartUpdate:"), "---"});
  out.push_back(line(t.open, "openMain:"));
  out.push_back("---");
  out.push_back(line(t.dictate, "talvoQuorlToggleDictation:"));
  out.push_back(line(t.correct, "talvoQuorlCorrect:"));
  out.push_back(line(t.translate, "talvoQuorlTranslate:"));
  out.push_back(signed_in ? line(t.signed_in, "openSettings:") : line(t.sign_in, "openLogin:"));
  out.push_back(line(t.settings, "openSettings:", ","));
  out.push_back(line(t.reonboard, "openOnboarding:"));
  out.push_back(line(t.check, "talvoQuorlCheckUpdates:"));
  out.push_back("---");
  out.push_back(line(t.quit, "talvoQuorlQuit:", "q"));
  return out;
}

// Covers 2 languages × 2 account states × 3 update states, 12 menus in all; the trace names the
// failing combination.
TEST_F(MenuBarTest, ItemsForEachAccountAndUpdateStateInTwoLanguages) {
  for (const Texts* texts : {&kEnglish, &kSimplifiedChinese}) {
    for (bool signed_in : {false, true}) {
      for (int state : {0, 1, 2}) {
        SCOPED_TRACE(std::string(texts->locale) + (signed_in ? " signed in" : " signed out") +
                     " state " + std::to_string(state));
        i18n::init(texts->locale);
        SetUp();
        // SetUp has just put the language back to English, so the locale must be set again before
        // the install builds the menu.
        i18n::init(texts->locale);
        install(signed_in ? std::optional<std::string>("ada@example.com") : std::nullopt);
        platform::update_menu_bar_update_state(static_cast<platform::MenuUpdateState>(state));
        const auto item = the_item();
        EXPECT_EQ(lines(item.menu), expected_menu(*texts, signed_in, state));
        for (const auto& entry : item.menu) {
          EXPECT_EQ(entry.enabled(), !entry.separator && !entry.action.empty());
          // The target is held weakly, so this checks that whatever handles the action is still
          // alive after the install returned.
          EXPECT_EQ(!entry.target.expired(), entry.enabled());
        }
      }
    }
  }
}

// Swaps a single text key and passes the others through unchanged.
std::string_view updates_from_the_package_manager(std::string_view key) {
  return key == "menubar.check_updates" ? "menubar.updates_package_manager" : key;
}

TEST_F(MenuBarTest, ADesktopWhoseUpdatesComeFromElsewhereNamesThatAndOffersNoCheck) {
  os::Desktop desktop = os::sim::simulated_desktop();
  desktop.words.text_key = &updates_from_the_package_manager;
  // Has to come before the install, whose menu is built with the desktop's wording hook.
  os::install_desktop(desktop);
  install();
  std::vector<std::string> expected = expected_menu(kEnglish, false, 0);
  // Third from the end: of 11 lines this is index 8, the update check, ahead of the separator and
  // Quit. The replacement has no action.
  expected[expected.size() - 3] = "Updates Come from Your Package Manager |  | ";
  EXPECT_EQ(lines(the_item().menu), expected);
  os::install_desktop(os::sim::simulated_desktop());
}

// The counter goes 1 at install, 2 for state 1, stays 2 for the repeat, 3 for state 2 and 4 for
// state 0.
TEST_F(MenuBarTest, UpdateStatesAddReplaceAndRemoveTheTopItemAndTheSameStateDoesNothing) {
  install();
  EXPECT_EQ(the_item().menus_set, 1);
  platform::update_menu_bar_update_state(1);
  EXPECT_EQ(lines(the_item().menu)[0], "Updating… |  | ");
  EXPECT_EQ(lines(the_item().menu)[1], "---");
  EXPECT_EQ(the_item().menus_set, 2);
  platform::update_menu_bar_update_state(1);
  EXPECT_EQ(the_item().menus_set, 2) << "the same state does not rebuild";
  platform::update_menu_bar_update_state(2);
  EXPECT_EQ(lines(the_item().menu)[0], "Restart to finish updating | talvoQuorlRestartUpdate: | ");
  platform::update_menu_bar_update_state(0);
  EXPECT_EQ(lines(the_item().menu), expected_menu(kEnglish, false, 0));
  EXPECT_EQ(the_item().menus_set, 4);
}

TEST_F(MenuBarTest, TheAccountLineFollowsSignInAndSignOutAndTheLanguageFollowsRelocalize) {
  install();
  platform::update_menu_bar_update_state(2);
  platform::update_menu_bar_account("ada@example.com");
  EXPECT_EQ(lines(the_item().menu), expected_menu(kEnglish, true, 2));
  i18n::init("zh-Hans");
  // Changing the language alone leaves the built menu as it was; its texts change at the
  // relocalize call. The update state and account set earlier survive that rebuild.
  EXPECT_EQ(lines(the_item().menu), expected_menu(kEnglish, true, 2)) << "until relocalized";
  platform::relocalize_menu_bar();
  EXPECT_EQ(lines(the_item().menu), expected_menu(kSimplifiedChinese, true, 2));
  platform::update_menu_bar_account(std::nullopt);
  EXPECT_EQ(lines(the_item().menu), expected_menu(kSimplifiedChinese, false, 2));
}

TEST_F(MenuBarTest, NewTriggerLabelsRebuildTheDictationItemsOnlyWhenOneDiffers) {
  install();
  platform::update_menu_bar_triggers("R⌘", "R⌘R⌥", "R⌥");
  EXPECT_EQ(the_item().menus_set, 1) << "the same labels do not rebuild";
  // Two labels differ but the menu is set only once more. The empty label is put in as it is,
  // which leaves two spaces in the translate line.
  platform::update_menu_bar_triggers("R⌃", "R⌘R⌥", "");
  std::vector<std::string> expected = expected_menu(kEnglish, false, 0);
  expected[2] = "Press R⌃ to dictate | talvoQuorlToggleDictation: | ";
  expected[4] = "Press  to translate | talvoQuorlTranslate: | ";
  EXPECT_EQ(lines(the_item().menu), expected);
  EXPECT_EQ(the_item().menus_set, 2);
  // The labels stay for the next rebuild, in whatever language.
  platform::update_menu_bar_account("ada@example.com");
  EXPECT_EQ(lines(the_item().menu)[2], "Press R⌃ to dictate | talvoQuorlToggleDictation: | ");
}

TEST_F(MenuBarTest, TheAccountAndUpdaterReportsReachTheMenuOnceConnected) {
  install();
  status_menu::update_account("ada@example.com");
  EXPECT_EQ(the_item().menus_set, 1) << "not connected yet";
  platform::connect_status_menu();
  // Reported again after connecting, so the test does not depend on whether the earlier report was
  // kept.
  status_menu::update_account("ada@example.com");
  status_menu::update_update_state(1);
  EXPECT_EQ(lines(the_item().menu), expected_menu(kEnglish, true, 1));
}

TEST_F(MenuBarTest, EveryOperationOffTheMainThreadOnlyWarns) {
  install();
  const auto before = the_item();
  test::LogCapture logs;
  std::thread([&] {
    // The values differ from the installed ones, so a call that got through would show in the menu
    // or its counter.
    platform::install_menu_bar(CommandSender(), "x", "y", "z", "eve@example.com");
    platform::relocalize_menu_bar();
    platform::update_menu_bar_account("eve@example.com");
    platform::update_menu_bar_update_state(2);
    platform::update_menu_bar_triggers("a", "b", "c");
  }).join();
  std::vector<std::string> warnings;
  for (const auto& e : logs.at_level(log::Level::Warn)) warnings.push_back(e.message);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"install_menu_bar must run on the main thread",
                                      "relocalize_menu_bar must run on the main thread",
                                      "update_menu_bar_account must run on the main thread",
                                      "update_menu_bar_update_state must run on the main thread",
                                      "update_menu_bar_triggers must run on the main thread"}));
  const auto after = the_item();
  EXPECT_EQ(after.menus_set, before.menus_set);
  EXPECT_EQ(lines(after.menu), lines(before.menu));
}

TEST_F(MenuBarTest, EachItemSendsItsCommandAndQuitTerminatesWithoutOne) {
  install("ada@example.com");
  platform::update_menu_bar_update_state(2);
  const auto menu = the_item().menu;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    // Separators are chosen too and must send nothing: 13 entries less 3 separators and Quit leave
    // the 9 commands below. OpenSettings comes twice, once from the account line and once from
    // Settings.
    if (menu[i].action != "talvoQuorlQuit:") os::sim::status_bar().choose(i);
  }
  EXPECT_EQ(sent(),
            (std::vector<AppCommand>{
                AppCommand::RestartUpdate, AppCommand::OpenMain, AppCommand::ToggleDictation,
                AppCommand::Correct, AppCommand::Translate, AppCommand::OpenSettings,
                AppCommand::OpenSettings, AppCommand::OpenOnboarding, AppCommand::CheckUpdates}));
  EXPECT_EQ(os::sim::status_bar().terminations(), 0);
  EXPECT_TRUE(os::sim::status_bar().choose_title("Quit"));
  EXPECT_EQ(os::sim::status_bar().terminations(), 1);
  // The earlier call drained the channel, so an empty result means Quit itself sent no command.
  EXPECT_TRUE(sent().empty());
  platform::update_menu_bar_account(std::nullopt);
  EXPECT_TRUE(os::sim::status_bar().choose_title("Sign in…"));
  EXPECT_EQ(sent(), std::vector<AppCommand>{AppCommand::OpenLogin});
}

// Installs four times with different icon sources present, so each install has to look for the
// icon afresh.
TEST_F(MenuBarTest, TheButtonShowsTheIconFileElseTheSymbolElseTheTitle) {
  test::TempHome home;
  const auto exe_resources = home.root() / "Talvo Quorl.app" / "Contents" / "Resources";
  const auto cwd_resources = home.root() / "Resources";
  std::filesystem::create_directories(exe_resources);
  std::filesystem::create_directories(exe_resources.parent_path() / "MacOS");
  std::filesystem::create_directories(cwd_resources);
  os::sim::workspace().set_executable_path(home.root() / "Talvo Quorl.app" / "Contents" / "MacOS" /
                                           "talvo-quorl");
  const auto old_cwd = std::filesystem::current_path();
  // One icon location is relative to the working directory, which belongs to the whole process and
  // is put back at the end.
  std::filesystem::current_path(home.root());
  const std::string png = "\x89PNG\r\n\x1a\nrest of the image";

  install();
  auto item = the_item();
  ASSERT_TRUE(item.image);
  EXPECT_TRUE(item.image->symbol);
  EXPECT_EQ(item.image->source, "waveform");
  EXPECT_EQ(item.image->accessibility_description, "Talvo Quorl");
  EXPECT_TRUE(item.image->is_template);
  EXPECT_EQ(item.image->width, 18);
  EXPECT_EQ(item.image->height, 18);
  EXPECT_EQ(item.title, "");
  EXPECT_EQ(item.tool_tip, "Talvo Quorl");

  test::write_text(cwd_resources / "talvo-quorl-status-template.png", png);
  install();
  item = the_item();
  ASSERT_TRUE(item.image);
  EXPECT_EQ(std::filesystem::path(item.image->source),
            home.root() / "Resources" / "talvo-quorl-status-template.png");
  EXPECT_TRUE(item.image->is_template);

  test::write_text(exe_resources / "talvo-quorl-status-template.png", png);
  install();
  // Both files exist now, so this settles which is preferred. Normalizing lets the paths match
  // even if the source was reached through "..".
  EXPECT_EQ(std::filesystem::path(the_item().image->source).lexically_normal(),
            exe_resources / "talvo-quorl-status-template.png")
      << "the bundle's own icon comes first";

  std::filesystem::remove(exe_resources / "talvo-quorl-status-template.png");
  std::filesystem::remove(cwd_resources / "talvo-quorl-status-template.png");
  // With both files gone and symbols failing, only the title is left to show.
  os::sim::status_bar().fail_symbol_images(true);
  install();
  item = the_item();
  EXPECT_FALSE(item.image);
  EXPECT_EQ(item.title, "Talvo Quorl");
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace tq
