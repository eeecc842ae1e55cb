#pragma once
// The Dictionary page: the header with "New term", the filter chips, the search pill, the error
// banner and the grid of term cards or its empty states; the add/edit term dialog drawn over the
// window; and the page's calls of the dictionary's server (list, add, rename, delete), whose
// outcomes it draws. The two text inputs are the view's; the page carries out on them what it
// asked for (clear, set, focus) at the start of the next render. Main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "context/dictionary_sync.h"
#include "core/config.h"
#include "kit/box.h"
#include "main_window/model.h"

namespace tq::main_window {

class MainWindowView;

class DictionaryPage {
 public:
  // `view` owns the page and its two inputs.
  DictionaryPage(MainWindowView& view, base::Executor& executor, base::Background& background,
                 base::Shared<config::Config> config, base::Shared<auth::AuthState> auth,
                 base::Shared<dictionary::DictionaryStore> dictionary);
  DictionaryPage(const DictionaryPage&) = delete;
  DictionaryPage& operator=(const DictionaryPage&) = delete;

  // The pending clear, set-text and focus operations on the two inputs, in that order.
  void housekeeping();
  kit::Box* render();
  kit::Box* render_term_modal();

  void open_new_term();
  void open_edit_term(const std::string& term);
  void close_term_modal();
  void toggle_search();
  void set_filter(DictFilter filter);
  // Signed out, nothing is asked nor shown.
  void reload();
  void submit_term();
  void delete_term(const std::string& term);

  DictFilter filter() const { return filter_; }
  const std::optional<std::string>& error() const { return error_; }
  bool syncing() const { return syncing_; }
  bool modal_open() const { return modal_open_; }
  bool search_open() const { return search_open_; }
  const std::optional<std::string>& editing_term() const { return editing_term_; }
  // Why the term the dialog was opened again with could not be saved.
  const std::optional<std::string>& term_error() const { return term_error_; }

 private:
  // Draws what a call of the dictionary's server came back with.
  void apply_outcome(const dictionary::DictionarySync::Outcome& outcome);
  void blocked_not_signed_in();
  // Adds `text`, or renames `old` to it.
  void send_term(std::optional<std::string> old, std::string text);
  // A term that could not be saved: the dialog opens again with it and `error`.
  void reopen_term(std::optional<std::string> old, std::string text, std::string error);
  bool signed_in() const;

  MainWindowView& view_;
  base::Executor& executor_;
  base::Background& background_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  base::Shared<dictionary::DictionaryStore> dictionary_;
  dictionary::DictionarySync sync_;

  std::optional<std::string> error_;
  std::optional<std::string> editing_term_;
  std::optional<std::string> term_error_;
  // The adds and renames on their way, each with its own call.
  std::map<std::uint64_t, std::unique_ptr<dictionary::DictionarySync>> term_calls_;
  std::uint64_t term_calls_made_ = 0;
  std::optional<std::string> pending_add_text_;
  bool syncing_ = false;
  bool modal_open_ = false;
  bool search_open_ = false;
  bool clear_add_input_ = false;
  bool focus_add_input_ = false;
  bool clear_search_ = false;
  bool focus_search_ = false;
  DictFilter filter_ = DictFilter::All;
};

}  // namespace tq::main_window
