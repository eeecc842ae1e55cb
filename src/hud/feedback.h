#pragma once
// The error kinds the controller shows as the capsule's error face or as an error card, and the
// request it hands to the face or card: the kind with its optional history entry and detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct FeedbackRequest {
  FeedbackKind kind = FeedbackKind::Server;
  // The history entry a retry action re-recognises.
  std::optional<std::int64_t> entry;
  // The message text of the kinds that carry one.
  std::optional<std::string> detail;
  friend bool operator==(const FeedbackRequest&, const FeedbackRequest&) = default;
};

}  // namespace tq::feedback
