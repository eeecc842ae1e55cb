#pragma once
// Sources the running program uses until the focus reader, the context capture, the user
// dictionary and the paste are wired in: no focused field, an empty context, no terms, and a
// pasteboard that reports it could not take the text.

#include <string>
#include <string_view>
#include <vector>

#include "hud/ports.h"

namespace tq::hud {

class NoFocus final : public FocusSource {
 public:
  FocusSnapshot focus_snapshot() override { return {}; }
};

class EmptyContext final : public ContextSource {
 public:
  FirstPhaseCapture capture_first(const std::vector<std::string>& dictionary_terms,
                                  base::WallTime now) override;
  context_capture::DictationContext capture_follow_up(
      const FirstPhaseCapture& first, const std::vector<std::string>& dictionary_terms,
      base::WallTime now) override;
  void log_capture(std::string_view, const context_capture::DictationContext&) override {}
  void log_recognizer_inputs(std::string_view, const context_capture::DictationContext&,
                             const std::vector<std::string>&,
                             const std::vector<net::RecentContextItem>&) override {}
  std::vector<std::string> rank_terms(const std::vector<std::string>& glossary) override {
    return glossary;
  }
};

class NoDictionary final : public Dictionary {
 public:
  std::vector<std::string> terms() const override { return {}; }
  void add_auto_terms(const std::vector<std::string>&) override {}
  void replace_all(std::vector<dictionary::DictTerm>) override {}
};

class UnavailableClipboard final : public Insertion {
 public:
  void paste(std::string text, std::uint64_t revision,
             std::function<void(PasteOutcome)> done) override;
  bool copy_to_clipboard(const std::string& text) override;
};

}  // namespace tq::hud
