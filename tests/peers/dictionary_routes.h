#pragma once
// The server side of the user dictionary, for tests and the development server: one user's list
// of terms, served by the API peer under "/api/v1/dictionary" (list, add, remove, rename), and
// the learning endpoint of the recognition peer, whose learned terms join that list.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/api_peer.h"
#include "peers/recognition_peer.h"

namespace tq::peers {

struct BookEntry {
  std::string term;
  std::string source;  // "auto" or "manual"

  bool operator==(const BookEntry&) const = default;
};

// The server's copy of the dictionary; shared by the routes, safe from any thread.
class DictionaryBook {
 public:
  std::vector<BookEntry> entries() const;
  void set_entries(std::vector<BookEntry> entries);
  // What the learning endpoint answers from now on (none at first).
  void set_learned_terms(std::vector<std::string> terms);

 private:
  friend struct DictionaryRoutes;
  mutable std::mutex mutex_;
  std::vector<BookEntry> entries_;
  std::vector<std::string> learned_;
};

// Serves "/api/v1/dictionary" on `api` from `book`, for a bearer token: GET lists the entries,
// POST adds the form's "term" at the front, DELETE removes it, PATCH renames "term" to
// "new_term". Without a token: 401. An empty or repeated term: 422 with details. An unknown
// term: 404.
void add_dictionary_routes(ApiPeer& api, std::shared_ptr<DictionaryBook> book);

// Answers POST "/v1/dictation/edits" on `stream` with the book's learned terms, which join the
// book as learned entries at the front (those it lacks, ignoring ASCII case). Without a token:
// 401; a body that is not a JSON object: 422.
void add_learning_route(RecognitionPeer& stream, std::shared_ptr<DictionaryBook> book);

}  // namespace tq::peers
