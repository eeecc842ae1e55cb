/*
 * Answers requests for context and pasting with fixed fallbacks: a capture returns the dictionary
 * terms in the order given, and the clipboard calls log only the text's byte count and report
 * failure.
 */
#include "hud/interim_sources.h"

#include "base/log.h"

namespace tq::hud {

FirstPhaseCapture EmptyContext::capture_first(const std::vector<std::string>& dictionary_terms,
                                              base::WallTime) {
  FirstPhaseCapture capture;
  capture.glossary_order = dictionary_terms;
  return capture;
}

// The first context comes back unchanged, so a follow-up adds nothing.
context_capture::DictationContext EmptyContext::capture_follow_up(const FirstPhaseCapture& first,
                                                                  const std::vector<std::string>&,
                                                                  base::WallTime) {
  return first.context;
}

void UnavailableClipboard::paste(std::string text, std::uint64_t,
                                 std::function<void(PasteOutcome)> done) {
  TQ_WARN("talvo_quorl_client::hud", "paste not available; text not pasted",
          {{"bytes", text.size()}});
  // The callback runs before paste returns, so the caller must be ready for it by then.
  done(PasteOutcome::Failed);
}

bool UnavailableClipboard::copy_to_clipboard(const std::string& text) {
  TQ_WARN("talvo_quorl_client::hud", "pasteboard not available; text not copied",
          {{"bytes", text.size()}});
  return false;
}

}  // namespace tq::hud
