#pragma once
// The message of the application command channel: every request to the dictation controller
// that does not come from its own views (trigger keys, hot keys, menus, start-up, windows).

#include <cstdint>
#include <string_view>

#include "base/channel.h"

namespace tq {

struct AppCommand {
  // Numbered 0 to 16 in this order; stored numbers and the menus rely on it.
  enum Tag : std::uint8_t {
    ToggleDictation = 0,
    Correct = 1,
    Translate = 2,
    Cancel = 3,
    Copy = 4,
    OpenMain = 5,
    RetryHistory = 6,
    OpenHistory = 7,
    OpenSettings = 8,
    OpenOnboarding = 9,
    OpenLogin = 10,
    CheckUpdates = 11,
    DeferUpdate = 12,
    RestartUpdate = 13,
    TapSuspended = 14,
    KeyTyped = 15,
    // A recording the History page played could not sound: no player worked.
    PlaybackSilent = 16,
  };

  AppCommand(Tag t) : tag(t) {}  // NOLINT: the payload-free commands convert from their tag

  static AppCommand retry_history(std::int64_t history_id) {
    AppCommand c(RetryHistory);
    c.history_id = history_id;
    return c;
  }
  // `ordinary` is false for Return and keypad Enter.
  static AppCommand key_typed(bool ordinary) {
    AppCommand c(KeyTyped);
    c.ordinary_key = ordinary;
    return c;
  }

  Tag tag;
  std::int64_t history_id = 0;  // RetryHistory only
  bool ordinary_key = false;    // KeyTyped only

  friend bool operator==(const AppCommand& a, const AppCommand& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == RetryHistory) return a.history_id == b.history_id;
    if (a.tag == KeyTyped) return a.ordinary_key == b.ordinary_key;
    return true;
  }
};

std::string_view command_name(AppCommand::Tag tag);

using CommandSender = base::Sender<AppCommand>;
using CommandReceiver = base::Receiver<AppCommand>;

inline std::pair<CommandSender, CommandReceiver> make_command_channel() {
  return base::make_channel<AppCommand>();
}

}  // namespace tq
