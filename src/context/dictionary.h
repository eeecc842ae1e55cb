#pragma once
// The user dictionary: terms the user wants recognised. The server holds the list; the program
// caches a copy in "dictionary.json" for start-up, and makes the blocking calls (run on a
// background thread) that list and change it and that report an edit for the server to learn from.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"

namespace tq::edit_tracker {

// A field's text split at the cursor.
struct FieldText {
  std::string full_text;
  std::string before_cursor;
  std::string after_cursor;
};

struct AppInfo {
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  std::optional<std::string> window_title;
};

// A user's edit of inserted text, as the edit tracker saw it.
struct EditReport {
  std::string inserted_text;
  FieldText original_field;
  FieldText edited_field;
  AppInfo app;
};

}  // namespace tq::edit_tracker

namespace tq::dictionary {

enum class TermSource {
  Auto,    // "auto": learned from an edit
  Manual,  // "manual": entered by the user
};

struct DictTerm {
  std::string term;
  TermSource source = TermSource::Manual;

  bool operator==(const DictTerm&) const = default;
};

// Why a call failed; display() gives the text the user sees.
class DictError {
 public:
  enum class Kind { SessionExpired, Validation, Network };

  static DictError session_expired();
  // The server's detail texts of a rejected term, possibly none.
  static DictError validation(std::vector<std::string> details);
  static DictError network(std::string message);

  Kind kind() const { return kind_; }
  const std::vector<std::string>& details() const { return details_; }
  const std::string& message() const { return message_; }
  // Localised in the current interface language.
  std::string display() const;

  bool operator==(const DictError&) const = default;

 private:
  DictError(Kind kind, std::vector<std::string> details, std::string message);
  Kind kind_;
  std::vector<std::string> details_;
  std::string message_;
};

// The local copy, in display order. Created at start-up and used on the main thread only.
class DictionaryStore {
 public:
  // The cached entries; an empty store when there is no data directory, no cache or a cache
  // that cannot be read.
  static DictionaryStore load();

  // Writes the cache; failures are logged and otherwise ignored.
  void save() const;

  // Puts learned terms at the front in the order given, skipping any the store already holds
  // (ignoring ASCII case); saves when something was added.
  void add_auto_terms(const std::vector<std::string>& terms);

  // The term of every entry, in store order.
  std::vector<std::string> glossary() const;

  std::vector<DictTerm> entries;
};

inline constexpr std::chrono::milliseconds kApiTimeout{20'000};
inline constexpr std::chrono::milliseconds kLearnTimeout{45'000};

// Adds "Authorization: Bearer <token>".
void with_bearer(base::http::Request& request, std::string_view token);

// Calls on the API origin (`config::Config::effective_api_url`). `transport` is how the request
// travels; only tests change it (a test authority, a shorter time-out).
base::Result<std::vector<DictTerm>, DictError> list(const std::string& api_origin,
                                                    const std::string& token,
                                                    const base::http::Transport& transport = {
                                                        kApiTimeout, {}});
base::Result<DictTerm, DictError> add(const std::string& api_origin, const std::string& token,
                                      const std::string& term,
                                      const base::http::Transport& transport = {kApiTimeout, {}});
base::Result<void, DictError> remove(const std::string& api_origin, const std::string& token,
                                     const std::string& term,
                                     const base::http::Transport& transport = {kApiTimeout, {}});
base::Result<DictTerm, DictError> rename(const std::string& api_origin, const std::string& token,
                                         const std::string& term, const std::string& new_term,
                                         const base::http::Transport& transport = {kApiTimeout,
                                                                                   {}});

// Reports an edit to the streaming server's HTTP origin
// (`config::Config::effective_server_http_url`) with the user's terms; gives the terms the
// server learned from it.
base::Result<std::vector<std::string>, DictError> learn_from_edit(
    const std::string& server_http_origin, const std::string& token,
    const edit_tracker::EditReport& report, const std::vector<std::string>& terms,
    const base::http::Transport& transport = {kLearnTimeout, {}});

// The readers of the cache and of the server's answers (also the fuzz targets' entry points).
// Errors are the reader's description.
base::Result<std::vector<DictTerm>, std::string> parse_cache(std::string_view text);
base::Result<std::vector<DictTerm>, std::string> parse_list_response(std::string_view text);
base::Result<DictTerm, std::string> parse_term(std::string_view text);
base::Result<std::vector<std::string>, std::string> parse_learn_response(std::string_view text);

}  // namespace tq::dictionary
