// The Dictionary page's server actions as the page sees them: each goes to the dictionary's
// sync service, and what comes back is drawn.

#include "main_window/dictionary_page.h"

#include "base/log.h"
#include "core/logging.h"
#include "i18n/i18n.h"
#include "kit/text_input.h"
#include "main_window/main_window.h"

namespace tq::main_window {

using logging::debug_quoted;
using Op = dictionary::DictionarySync::Op;

void DictionaryPage::blocked_not_signed_in() {
  TQ_WARN(kTarget, "dictionary: action blocked — not signed in");
  syncing_ = false;
  error_ = i18n::text("dict.need_login");
  view_.request_rebuild();
}

void DictionaryPage::reload() {
  if (!signed_in()) return;
  syncing_ = true;
  error_.reset();
  view_.request_rebuild();
  sync_.list();
}

void DictionaryPage::delete_term(const std::string& term) {
  error_.reset();
  view_.request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    return;
  }
  sync_.remove(term);
}

void DictionaryPage::submit_term() {
  const std::string text = trim_unicode(view_.add_input()->text());
  TQ_INFO(kTarget, "dictionary: submit term " + debug_quoted(text) + " (editing=" +
                       (editing_term_ ? "Some(" + debug_quoted(*editing_term_) + ")" : "None") +
                       ")");
  if (text.empty()) return;
  clear_add_input_ = true;
  modal_open_ = false;
  term_error_.reset();
  std::optional<std::string> old = std::move(editing_term_);
  editing_term_.reset();
  if (old && *old == text) {
    view_.request_rebuild();
    return;
  }
  error_.reset();
  view_.request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    // Nothing was sent: the dialog comes back with what was typed.
    reopen_term(std::move(old), text, *error_);
    return;
  }
  send_term(std::move(old), text);
}

// Each add or rename is a call of its own, so that its outcome knows the text it carried.
void DictionaryPage::send_term(std::optional<std::string> old, std::string text) {
  const std::uint64_t id = ++term_calls_made_;
  auto call = std::make_unique<dictionary::DictionarySync>(
      executor_, background_, config_, auth_, dictionary_,
      [this, id, old, text](const dictionary::DictionarySync::Outcome& outcome) {
        apply_outcome(outcome);
        if (outcome.error) reopen_term(old, text, *outcome.error);
        // The call is still running this: it goes on a later turn (the page lives as long as
        // the view's handle).
        executor_.post([this, view = view_.weak(), id] {
          if (view.lock()) term_calls_.erase(id);
        });
      });
  dictionary::DictionarySync& sync = *call;
  term_calls_.emplace(id, std::move(call));
  if (old) {
    sync.rename(*old, std::move(text));
  } else {
    sync.add(std::move(text));
  }
}

void DictionaryPage::reopen_term(std::optional<std::string> old, std::string text,
                                 std::string error) {
  // A dialog open for the next term keeps what is being typed there; the banner says what
  // failed.
  if (modal_open_) return;
  modal_open_ = true;
  editing_term_ = std::move(old);
  pending_add_text_ = std::move(text);
  focus_add_input_ = true;
  term_error_ = std::move(error);
  view_.request_rebuild();
}

void DictionaryPage::apply_outcome(const dictionary::DictionarySync::Outcome& outcome) {
  if (outcome.op == Op::List || outcome.no_token) syncing_ = false;
  if (outcome.error) {
    error_ = outcome.error;
  } else if (outcome.op == Op::List) {
    error_.reset();
  } else {
    reload();
  }
  view_.request_rebuild();
}

bool DictionaryPage::signed_in() const { return auth_.borrow()->email().has_value(); }

}  // namespace tq::main_window
