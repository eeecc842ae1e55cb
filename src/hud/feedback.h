#pragma once
// The error kinds the controller reports, and the cards it shows for them: the description of
// one card (title, body, detail, buttons, tone, what Copy copies), the copied card that shows a
// text put on the pasteboard instead of pasted, the error face's label, and the card's height
// estimate with which the controller sizes the window before it exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tq::card {

enum class SystemPane : std::uint8_t { Microphone, InputMonitoring, Accessibility };

struct CardAction {
  enum class Kind : std::uint8_t { Copy, Close, Retry, OpenHistory, OpenSystemPane, OpenSettings };
  Kind kind = Kind::Close;
  std::int64_t entry = 0;                    // Retry
  SystemPane pane = SystemPane::Microphone;  // OpenSystemPane

  static CardAction copy() { return {Kind::Copy}; }
  static CardAction close() { return {Kind::Close}; }
  static CardAction retry(std::int64_t entry) { return {Kind::Retry, entry}; }
  static CardAction open_history() { return {Kind::OpenHistory}; }
  static CardAction open_system_pane(SystemPane pane) { return {Kind::OpenSystemPane, 0, pane}; }
  static CardAction open_settings() { return {Kind::OpenSettings}; }
  friend bool operator==(const CardAction&, const CardAction&) = default;
};

}  // namespace tq::card

namespace tq::feedback {

// Numbered 0 to 13 in this order.
enum class FeedbackKind : std::uint8_t {
  Timeout = 0,
  Disconnect = 1,
  Server = 2,
  LoginExpired = 3,
  AuthNetwork = 4,
  Quota = 5,
  MicDenied = 6,
  MicStart = 7,
  InputMonitoring = 8,
  Tap = 9,
  RetryFailed = 10,
  NoLocalAudio = 11,
  AudioMissing = 12,
  RetryContextMissing = 13,
};

std::string_view kind_name(FeedbackKind kind);

enum class CardTone : std::uint8_t { Copied, Notice, Error };
std::string_view tone_name(CardTone tone);

struct CardSpec {
  std::string title;
  std::string body;
  std::optional<std::string> detail;
  std::vector<card::CardAction> actions;
  card::CardAction primary;
  std::string copy_text;
  CardTone tone = CardTone::Error;
  friend bool operator==(const CardSpec&, const CardSpec&) = default;
};

// `detail` is the message of the kinds that carry one (Disconnect, Server, AuthNetwork,
// MicStart, RetryFailed); the others ignore it.
CardSpec card_spec(FeedbackKind kind, std::optional<std::int64_t> entry,
                   std::optional<std::string> detail = std::nullopt);
CardSpec copied_card(std::string_view text);
std::string face_label();

// The entry a card's Retry button retries: the primary action's, else the first in the actions.
std::optional<std::int64_t> retry_entry_of(const CardSpec& spec);

}  // namespace tq::feedback

namespace tq::card {

// Display lines of `text` at `width` and font `size`, at least 1.
std::uint32_t estimate_lines(std::string_view text, float width, float size);
// Between 110 and 300.
float estimate_height(const feedback::CardSpec& spec);

}  // namespace tq::card
