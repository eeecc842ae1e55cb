/*
 * Keeps one status-bar item and its menu in step with the trigger labels, the account and the
 * update state. install_menu_bar fills a single main-thread slot; until then the update functions
 * find it empty and change nothing. Each later change goes into the slot, and the whole menu is
 * then built anew from it. A click travels the other way: the menu item's action string reaches
 * MenuTarget::perform, which sends the matching command on the channel given at installation, or
 * ends the application itself for Quit.
 */
#include "system/menu_bar.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/main_thread.h"
#include "core/status_menu.h"
#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/workspace.h"

namespace tq::platform {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::platform";
constexpr const char* kIconFile = "talvo-quorl-status-template.png";
constexpr const char* kAppName = "Talvo Quorl";

// Holds what build_menu needs to make the menu again at any time. The labels and the account are
// kept as plain values, so a change to one of them can be shown without asking the callers for the
// others.
struct MenuBarState {
  std::string dictation_label;
  std::string correction_label;
  std::string translation_label;
  std::optional<std::string> account;
  std::unique_ptr<os::StatusItem> item;
  std::shared_ptr<MenuTarget> target;
  MenuUpdateState update_state = 0;
};

// Touched on the main thread only; every operation tests that first.
std::optional<MenuBarState>& menu_bar_slot() {
  // An empty slot means that no menu is installed.
  static std::optional<MenuBarState> slot;
  return slot;
}

bool on_main_thread(const char* operation) {
  if (base::is_main_thread()) return true;
  TQ_WARN(kTarget, std::string(operation) + " must run on the main thread");
  return false;
}

// Paths in order of preference: the Resources folder beside the executable's own folder, then two
// folders under the working directory. An executable at A/MacOS/app gives A/MacOS/../Resources. A
// path that cannot be determined is left out, so the list may be empty.
std::vector<std::filesystem::path> icon_candidates() {
  std::vector<std::filesystem::path> out;
  if (auto exe = os::desktop().workspace.executable_path()) {
    out.push_back(exe.value().parent_path() / ".." / "Resources" / kIconFile);
  }
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) {
    out.push_back(cwd / "Resources" / kIconFile);
    out.push_back(cwd / "icons" / kIconFile);
  }
  return out;
}

// Only the first candidate that exists is loaded. If loading it gives no image, the later paths
// are not tried and the system symbol takes its place; without that too, the result is empty and
// the caller shows a title.
std::optional<os::StatusImage> status_image() {
  std::optional<os::StatusImage> image;
  for (const auto& path : icon_candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    image = os::desktop().status_items.image_from_file(path);
    break;
  }
  if (!image) image = os::desktop().status_items.system_symbol_image("waveform", kAppName);
  if (image) {
    // A template image is drawn from its shape alone, so the system can tint it to suit a light or
    // dark menu bar.
    image->is_template = true;
    image->width = 18;
    image->height = 18;
  }
  return image;
}

// An empty action makes a line that only informs: it gets no target, so a click has nowhere to go.
os::MenuItem item(std::string title, const char* action, const MenuBarState& state,
                  const char* key_equivalent = "") {
  os::MenuItem it;
  it.title = std::move(title);
  it.action = action;
  it.key_equivalent = key_equivalent;
  if (!it.action.empty()) it.target = state.target;
  return it;
}

os::Menu build_menu(const MenuBarState& s) {
  using i18n::text;
  os::Menu menu;
  // State 1 shows a line without an action, state 2 one that restarts into the update; any other
  // value adds neither the line nor its separator.
  if (s.update_state == 1) {
    menu.push_back(item(text("menubar.updating"), "", s));
    menu.push_back(os::menu_separator());
  } else if (s.update_state == 2) {
    menu.push_back(item(text("menubar.restart_to_update"), "talvoQuorlRestartUpdate:", s));
    menu.push_back(os::menu_separator());
  }
  menu.push_back(item(text("menubar.open_talvo_quorl"), "openMain:", s));
  menu.push_back(os::menu_separator());
  menu.push_back(item(text("menubar.start_dictation", {{"key", s.dictation_label}}),
                      "talvoQuorlToggleDictation:", s));
  menu.push_back(
      item(text("menubar.correct_last", {{"key", s.correction_label}}), "talvoQuorlCorrect:", s));
  menu.push_back(
      item(text("menubar.translate", {{"key", s.translation_label}}), "talvoQuorlTranslate:", s));
  if (s.account) {
    menu.push_back(item(text("common.signed_in_as", {{"email", *s.account}}), "openSettings:", s));
  } else {
    menu.push_back(item(text("menubar.sign_in"), "openLogin:", s));
  }
  menu.push_back(item(text("common.settings"), "openSettings:", s, ","));
  menu.push_back(item(text("menubar.reonboard"), "openOnboarding:", s));
  // A desktop whose new versions come from elsewhere (a package manager) names that instead of
  // the check, and the line offers nothing to click: a check there would find nothing.
  const std::string_view updates = os::desktop().words.text_key("menubar.check_updates");
  menu.push_back(
      item(text(updates), updates == "menubar.check_updates" ? "talvoQuorlCheckUpdates:" : "", s));
  menu.push_back(os::menu_separator());
  menu.push_back(item(text("menubar.quit"), "talvoQuorlQuit:", s, "q"));
  return menu;
}

// Needs s.item to be set, as it is dereferenced untested. Texts are looked up during the build,
// which is why a rebuild alone is enough to change the language.
void rebuild(MenuBarState& s) { s.item->set_menu(build_menu(s)); }

}  // namespace

// The strings here must match those build_menu assigns, colon included; a selector found in
// neither place is ignored without a message.
void MenuTarget::perform(std::string_view selector) {
  struct Action {
    std::string_view selector;
    AppCommand::Tag command;
  };
  static constexpr Action kActions[] = {
      {"talvoQuorlToggleDictation:", AppCommand::ToggleDictation},
      {"talvoQuorlCorrect:", AppCommand::Correct},
      {"talvoQuorlTranslate:", AppCommand::Translate},
      {"openMain:", AppCommand::OpenMain},
      {"openSettings:", AppCommand::OpenSettings},
      {"openOnboarding:", AppCommand::OpenOnboarding},
      {"openLogin:", AppCommand::OpenLogin},
      {"talvoQuorlCheckUpdates:", AppCommand::CheckUpdates},
      {"talvoQuorlRestartUpdate:", AppCommand::RestartUpdate},
  };
  // Quit is handled before the table because it sends no command, so it does not depend on anyone
  // receiving from the channel.
  if (selector == "talvoQuorlQuit:") {
    if (base::is_main_thread()) os::desktop().application.terminate();
    return;
  }
  for (const Action& a : kActions) {
    if (a.selector == selector) {
      if (commands_) (void)commands_->send(a.command);
      return;
    }
  }
}

void install_menu_bar(CommandSender commands, std::string dictation_label,
                      std::string correction_label, std::string translation_label,
                      std::optional<std::string> account) {
  if (!on_main_thread("install_menu_bar")) return;
  MenuBarState state;
  state.dictation_label = std::move(dictation_label);
  state.correction_label = std::move(correction_label);
  state.translation_label = std::move(translation_label);
  state.account = std::move(account);
  state.item = os::desktop().status_items.create();
  if (auto image = status_image()) {
    state.item->set_title("");
    state.item->set_image(std::move(image));
    state.item->set_tool_tip(kAppName);
  } else {
    // Without an image the name serves as the title, so that the item still has something to show.
    state.item->set_title(kAppName);
  }
  // The target must exist before the first rebuild, since item() takes it from the state for each
  // line with an action.
  state.target = std::make_shared<MenuTarget>(std::move(commands));
  rebuild(state);
  menu_bar_slot() = std::move(state);
}

// The stored trigger labels are reused as they are; if their wording depends on the language,
// update_menu_bar_triggers has to supply new ones.
void relocalize_menu_bar() {
  if (!on_main_thread("relocalize_menu_bar")) return;
  if (auto& slot = menu_bar_slot()) rebuild(*slot);
}

// An empty account turns the signed-in line into the sign-in line. Unlike the trigger and update
// functions, this one rebuilds even when the value is unchanged.
void update_menu_bar_account(std::optional<std::string> account) {
  if (!on_main_thread("update_menu_bar_account")) return;
  auto& slot = menu_bar_slot();
  if (!slot) return;
  slot->account = std::move(account);
  rebuild(*slot);
}

void update_menu_bar_triggers(std::string dictation_label, std::string correction_label,
                              std::string translation_label) {
  if (!on_main_thread("update_menu_bar_triggers")) return;
  auto& slot = menu_bar_slot();
  if (!slot) return;
  if (slot->dictation_label == dictation_label && slot->correction_label == correction_label &&
      slot->translation_label == translation_label)
    return;
  slot->dictation_label = std::move(dictation_label);
  slot->correction_label = std::move(correction_label);
  slot->translation_label = std::move(translation_label);
  rebuild(*slot);
}

void update_menu_bar_update_state(MenuUpdateState state) {
  if (!on_main_thread("update_menu_bar_update_state")) return;
  auto& slot = menu_bar_slot();
  if (!slot || slot->update_state == state) return;
  slot->update_state = state;
  rebuild(*slot);
}

// The callbacks run on whichever thread delivers the report, and off the main thread the update
// functions only log a warning, so reports must be delivered there. One that comes before
// install_menu_bar is not kept for later.
void connect_status_menu() {
  status_menu::connect(
      [](std::optional<std::string> email) { update_menu_bar_account(std::move(email)); },
      [](std::uint8_t state) { update_menu_bar_update_state(state); });
}

}  // namespace tq::platform
