#include "hud/feedback.h"

namespace tq::feedback {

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

}  // namespace tq::feedback
