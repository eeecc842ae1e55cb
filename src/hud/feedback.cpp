/*
 * Turns a kind of failure, or a copied text, into the full description of a card, and estimates
 * how tall that card will be. A table gives each kind its text keys and tone; card_spec translates
 * them, adds the detail and picks the buttons, using the history entry where a retry is possible.
 * The finished spec is then read by others: retry_entry_of finds the entry its retry button
 * carries, and estimate_height measures its body and detail. Nothing is drawn or kept here.
 */
#include "hud/feedback.h"

#include <algorithm>
#include <cmath>

#include "hud/text_measure.h"
#include "i18n/i18n.h"
#include "os/desktop.h"
#include "os/desktop_words.h"

namespace tq::feedback {
namespace {

// Kinds whose card shows the detail the caller supplies; for the other kinds card_spec ignores it.
bool carries_detail(FeedbackKind kind) {
  return kind == FeedbackKind::Disconnect || kind == FeedbackKind::Server ||
         kind == FeedbackKind::AuthNetwork || kind == FeedbackKind::MicStart ||
         kind == FeedbackKind::RetryFailed;
}

// Kinds where trying again may help, so the card leads to a retry or to the history.
bool retry_pattern(FeedbackKind kind) {
  return kind == FeedbackKind::Timeout || kind == FeedbackKind::Disconnect ||
         kind == FeedbackKind::Server || kind == FeedbackKind::RetryFailed;
}

// The title and body are translation keys, not text to show.
struct Row {
  const char* title;
  const char* body;
  CardTone tone;
};

Row row_of(FeedbackKind kind) {
  switch (kind) {
    case FeedbackKind::Timeout:
      return {"card.err_timeout_title", "card.err_timeout_body", CardTone::Error};
    case FeedbackKind::Disconnect:
      return {"card.err_disconnect_title", "card.err_disconnect_body", CardTone::Error};
    case FeedbackKind::Server:
      return {"card.err_server_title", "card.err_server_body", CardTone::Error};
    case FeedbackKind::LoginExpired:
      return {"card.err_login_expired_title", "card.err_login_expired_body", CardTone::Notice};
    case FeedbackKind::AuthNetwork:
      return {"card.err_auth_net_title", "card.err_auth_net_body", CardTone::Error};
    case FeedbackKind::Quota:
      return {"card.err_quota_title", "card.err_quota_body", CardTone::Error};
    case FeedbackKind::MicDenied:
      return {"card.err_mic_denied_title", "card.err_mic_denied_body", CardTone::Notice};
    case FeedbackKind::MicStart:
      return {"card.err_mic_start_title", "card.err_mic_start_body", CardTone::Error};
    case FeedbackKind::InputMonitoring:
      return {"card.err_im_title", "card.err_im_body", CardTone::Notice};
    case FeedbackKind::Tap:
      return {"card.err_tap_title", "card.err_tap_body", CardTone::Notice};
    case FeedbackKind::RetryFailed:
      return {"card.err_retry_title", "card.err_retry_body", CardTone::Error};
    case FeedbackKind::NoLocalAudio:
      // This kind and the next two share the failed retry's title and differ in the body, which
      // names the reason.
      return {"card.err_retry_title", "toast.no_local_audio", CardTone::Notice};
    case FeedbackKind::AudioMissing:
      return {"card.err_retry_title", "toast.audio_missing", CardTone::Notice};
    case FeedbackKind::RetryContextMissing:
      return {"card.err_retry_title", "toast.retry_context_missing", CardTone::Notice};
  }
  // A value outside the enum is shown as a server error.
  return {"card.err_server_title", "card.err_server_body", CardTone::Error};
}

}  // namespace

std::string_view kind_name(FeedbackKind kind) {
  switch (kind) {
    case FeedbackKind::Timeout:
      return "Timeout";
    case FeedbackKind::Disconnect:
      return "Disconnect";
    case FeedbackKind::Server:
      return "Server";
    case FeedbackKind::LoginExpired:
      return "LoginExpired";
    case FeedbackKind::AuthNetwork:
      return "AuthNetwork";
    case FeedbackKind::Quota:
      return "Quota";
    case FeedbackKind::MicDenied:
      return "MicDenied";
    case FeedbackKind::MicStart:
      return "MicStart";
    case FeedbackKind::InputMonitoring:
      return "InputMonitoring";
    case FeedbackKind::Tap:
      return "Tap";
    case FeedbackKind::RetryFailed:
      return "RetryFailed";
    case FeedbackKind::NoLocalAudio:
      return "NoLocalAudio";
    case FeedbackKind::AudioMissing:
      return "AudioMissing";
    case FeedbackKind::RetryContextMissing:
      return "RetryContextMissing";
  }
  return "Unknown";
}

std::string_view tone_name(CardTone tone) {
  switch (tone) {
    case CardTone::Copied:
      return "Copied";
    case CardTone::Notice:
      return "Notice";
    case CardTone::Error:
      return "Error";
  }
  return "Error";
}

CardSpec card_spec(FeedbackKind kind, std::optional<std::int64_t> entry,
                   std::optional<std::string> detail) {
  const Row row = row_of(kind);
  CardSpec spec;
  spec.title = i18n::text(row.title);
  // A body that sends the person to a Mac's settings reads as this desktop words it.
  spec.body = i18n::text(os::desktop().words.text_key(row.body));
  // The disconnect's own body says the take was saved; without an entry it was not.
  if (kind == FeedbackKind::Disconnect && !entry) spec.body = i18n::text("card.err_server_body");
  spec.tone = row.tone;
  // These kinds get a detail even when the caller gave none: an empty string, which
  // estimate_height still counts as one line.
  if (carries_detail(kind)) spec.detail = detail.value_or("");
  using card::CardAction;
  if (retry_pattern(kind)) {
    // A retry needs a history entry to run on. Without one the main button opens the history
    // instead, and the separate history action is left out because it would only repeat it.
    if (entry) {
      spec.actions = {CardAction::open_history(), CardAction::close()};
      spec.primary = CardAction::retry(*entry);
    } else {
      spec.actions = {CardAction::close()};
      spec.primary = CardAction::open_history();
    }
  } else if (kind == FeedbackKind::MicDenied) {
    spec.actions = {CardAction::close()};
    spec.primary = CardAction::open_system_pane(card::SystemPane::Microphone);
  } else if (kind == FeedbackKind::InputMonitoring) {
    spec.actions = {CardAction::close()};
    spec.primary = CardAction::open_system_pane(card::SystemPane::InputMonitoring);
  } else if (kind == FeedbackKind::Tap) {
    spec.actions = {CardAction::close()};
    spec.primary = CardAction::open_settings();
  } else {
    // Kinds with no remedy to offer, such as Quota or LoginExpired, get a close button as the main
    // one.
    spec.primary = CardAction::close();
  }
  // Built last, since it needs the final body, which may have been replaced for a disconnect, and
  // the detail.
  spec.copy_text = spec.detail ? spec.body + "\n" + *spec.detail : spec.body;
  return spec;
}

CardSpec copied_card(std::string_view text) {
  CardSpec spec;
  spec.title = i18n::text("card.copied_title");
  spec.body = std::string(text);
  spec.actions = {card::CardAction::copy()};
  spec.primary = card::CardAction::close();
  spec.tone = CardTone::Copied;
  // The whole text, however much of it the card has room to show.
  spec.copy_text = std::string(text);
  return spec;
}

std::string face_label() { return i18n::text("hud.face_error"); }

std::optional<std::int64_t> retry_entry_of(const CardSpec& spec) {
  // The main button is looked at first, which is where card_spec puts a retry; the other actions
  // cover specs that list it there. A retry kind built without an entry has no such action and
  // gives none.
  if (spec.primary.kind == card::CardAction::Kind::Retry) return spec.primary.entry;
  for (const auto& action : spec.actions) {
    if (action.kind == card::CardAction::Kind::Retry) return action.entry;
  }
  return std::nullopt;
}

}  // namespace tq::feedback

namespace tq::card {

// Estimates the wrapped line count: the text is split at line feeds, and each piece takes its
// width divided by the room in a row, rounded up. With width 252 and size 12 a row holds 21 units,
// so a piece of 50 units takes 3 rows. The size must not be zero.
std::uint32_t estimate_lines(std::string_view text, float width, float size) {
  const float capacity = width / size;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    // Drops the carriage return of a Windows line ending, so that it adds no width.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A line feed at the very end starts no further line: "a\n" counts one, while "a\n\nb" counts
    // three.
    start = end + 1;
  }
  std::uint32_t total = 0;
  for (std::string_view line : lines) {
    const float units = text_measure::width_units(line);
    // A blank line has no width but still takes up a row.
    total += std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(units / capacity)));
  }
  // Empty text yields no pieces at all, yet is counted as one row.
  return std::max<std::uint32_t>(1, total);
}

float estimate_height(const feedback::CardSpec& spec) {
  // The body counts for at most nine rows and the detail for at most two, so a very long text
  // cannot stretch the card without limit.
  const auto body = std::min<std::uint32_t>(estimate_lines(spec.body, 252.0f, 12.0f), 9);
  float detail = 0.0f;
  if (spec.detail) {
    detail = 14.0f * static_cast<float>(
                         std::min<std::uint32_t>(estimate_lines(*spec.detail, 272.0f, 10.5f), 2));
  }
  // One body row without detail gives 50 + 19 + 8 + 24 + 4 = 105, which the clamp raises to 110;
  // two rows give 124. Nine rows with two detail rows give 285, so an error card stays below the
  // upper limit.
  float height = 50.0f + 19.0f * static_cast<float>(body) +
                 (spec.tone == feedback::CardTone::Copied ? 16.0f : 0.0f) + detail + 8.0f + 24.0f +
                 4.0f;
  return std::clamp(height, 110.0f, 300.0f);
}

}  // namespace tq::card
