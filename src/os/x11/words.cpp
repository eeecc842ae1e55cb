// The words of a Linux desktop: the keys by the names its keyboards and its own settings give
// them, a chord's keys with a plus between them, and the texts that name a Mac in the words of
// this desktop: "this computer", and what the person can do here for each permission.

#include <algorithm>
#include <array>

#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

struct CodeWord {
  std::uint16_t code;
  KeyWord word;
};

// By the macOS virtual key code of the key in the same place (the key listener's table): the
// Command keys are Super, Option is Alt, Fn's place is the Menu key, the Mac's Delete is
// BackSpace and its Forward Delete is Delete. The arrows keep their arrows.
constexpr std::array kKeyWords = {
    CodeWord{54, {"key.side_right_named", "Super"}},
    CodeWord{55, {"key.side_left_named", "Super"}},
    CodeWord{56, {"key.side_left_named", "Shift"}},
    CodeWord{58, {"key.side_left_named", "Alt"}},
    CodeWord{59, {"key.side_left_named", "Ctrl"}},
    CodeWord{60, {"key.side_right_named", "Shift"}},
    CodeWord{61, {"key.side_right_named", "Alt"}},
    CodeWord{62, {"key.side_right_named", "Ctrl"}},
    CodeWord{63, {{}, "Menu"}},
    CodeWord{36, {{}, "Return"}},
    CodeWord{48, {{}, "Tab"}},
    CodeWord{49, {{}, "Space"}},
    CodeWord{51, {{}, "BackSpace"}},
    CodeWord{53, {{}, "Escape"}},
    CodeWord{115, {{}, "Home"}},
    CodeWord{116, {{}, "Page Up"}},
    CodeWord{117, {{}, "Delete"}},
    CodeWord{119, {{}, "End"}},
    CodeWord{121, {{}, "Page Down"}},
};

std::optional<KeyWord> key_word(std::uint16_t code) {
  const auto it = std::find_if(kKeyWords.begin(), kKeyWords.end(),
                               [code](const CodeWord& w) { return w.code == code; });
  if (it == kKeyWords.end()) return std::nullopt;
  return it->word;
}

std::string_view chord_separator() { return " + "; }

std::string_view text_key(std::string_view key) {
  for (const TextKeyPair& pair : words_text_keys()) {
    if (pair.mac == key) return pair.here;
  }
  return key;
}

}  // namespace

std::span<const TextKeyPair> words_text_keys() {
  // No Input Monitoring to grant here: the display hands its keys to any of its clients.
  static constexpr TextKeyPair kTextKeys[] = {
      {"home.privacy", "home.privacy_computer"},
      {"history.privacy", "history.privacy_computer"},
      {"history.retention_desc", "history.retention_desc_computer"},
      {"card.err_im_body", "card.err_im_body_linux"},
      {"card.err_mic_denied_body", "card.err_mic_denied_body_linux"},
      {"onboarding.im_restart_hint", "onboarding.im_restart_hint_linux"},
      {"settings.row_microphone_sub", "settings.row_microphone_sub_linux"},
      // The Fn key's place is the Menu key's here.
      {"onboarding.hotkey_desc", "onboarding.hotkey_desc_linux"},
      // No update framework ships here: the package manager, or whatever installed the
      // program, brings the new versions.
      {"settings.updates_dev_disabled", "settings.updates_package_manager"},
      {"menubar.check_updates", "menubar.updates_package_manager"},
  };
  return kTextKeys;
}

WordsPart words_part() { return {&key_word, &chord_separator, &text_key}; }

}  // namespace tq::os::x11
