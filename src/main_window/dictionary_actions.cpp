// The Dictionary page's server actions as the page sees them: each goes to the dictionary's
// sync service, and what comes back is drawn.

#include "base/log.h"
#include "core/logging.h"
#include "i18n/i18n.h"
#include "kit/text_input.h"
#include "main_window/main_window.h"

namespace tq::main_window {

using logging::debug_quoted;
using Op = dictionary::DictionarySync::Op;

void MainWindowView::blocked_not_signed_in() {
  // Also ends the syncing state, which otherwise waits for an outcome that will not come when
  // nothing is sent.
  TQ_WARN(kTarget, "dictionary: action blocked — not signed in");
  syncing_ = false;
  dict_error_ = i18n::text("dict.need_login");
  request_rebuild();
}

void MainWindowView::reload_dictionary() {
  if (!signed_in()) return;
  // The syncing state lasts until a List outcome arrives, or one that reports no token. An older
  // error goes now, not when the answer comes.
  syncing_ = true;
  dict_error_.reset();
  request_rebuild();
  dictionary_sync_.list();
}

void MainWindowView::delete_term(const std::string& term) {
  dict_error_.reset();
  request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    return;
  }
  dictionary_sync_.remove(term);
}

void MainWindowView::submit_term() {
  const std::string text = trim_unicode(add_input_->text());
  TQ_INFO(kTarget, "dictionary: submit term " + debug_quoted(text) + " (editing=" +
                       (editing_term_ ? "Some(" + debug_quoted(*editing_term_) + ")" : "None") +
                       ")");
  if (text.empty()) return;
  clear_add_input_ = true;
  modal_open_ = false;
  // Moving from an optional leaves it engaged, so the reset below is what ends the edit; without
  // it the next submit would count as a rename.
  const std::optional<std::string> old = std::move(editing_term_);
  editing_term_.reset();
  // Saving "Foo" over "Foo" just closes the dialog: nothing is sent, and an error already shown
  // stays.
  if (old && *old == text) {
    request_rebuild();
    return;
  }
  dict_error_.reset();
  request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    return;
  }
  if (old) {
    dictionary_sync_.rename(*old, text);
  } else {
    dictionary_sync_.add(text);
  }
}

void MainWindowView::apply_dictionary_outcome(const dictionary::DictionarySync::Outcome& outcome) {
  if (outcome.op == Op::List || outcome.no_token) syncing_ = false;
  if (outcome.error) {
    dict_error_ = outcome.error;
  } else if (outcome.op == Op::List) {
    dict_error_.reset();
  } else {
    // A change that succeeded fetches the list again; a List outcome takes the branch above, so
    // this cannot go round in a loop.
    reload_dictionary();
  }
  request_rebuild();
}

}  // namespace tq::main_window
