/*
 * Keeps one list of terms behind two HTTP handlers, one given to the API peer and one to the
 * recognition peer. Both capture the same DictionaryBook by shared pointer, so a term learned over
 * one server shows up in the list served by the other. A handler checks the bearer token before it
 * takes the book's mutex, then holds the lock until its answer is built, so the other handler
 * cannot slip in between a look-up and the change that rests on it.
 */
#include "peers/dictionary_routes.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "peers/ascii.h"

namespace tq::peers {
namespace {

using Json = nlohmann::ordered_json;

// The size test rejects "Bearer " with nothing after it. The token's own value is not compared,
// and the prefix is case-sensitive.
bool has_bearer(const std::optional<std::string>& authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  return authorization && authorization->size() > kBearer.size() &&
         authorization->starts_with(kBearer);
}

// Used to test for emptiness; terms are stored with their spaces. For " ab " the bounds are 1 and
// 2, so the length is 2 - 1 + 1 = 2.
std::string trimmed(const std::string& s) {
  std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Json entry_json(const BookEntry& e) { return Json{{"term", e.term}, {"source", e.source}}; }

std::optional<std::string> field(const std::map<std::string, std::string>& form,
                                 const std::string& name) {
  auto it = form.find(name);
  if (it == form.end()) return std::nullopt;
  return it->second;
}

}  // namespace

struct DictionaryRoutes {
  // Matches without regard to ASCII case. The caller must hold the book's mutex and must not use
  // the iterator after an insert, which may move the entries.
  static auto find(std::vector<BookEntry>& entries, std::string_view term) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (ascii_iequals(it->term, term)) return it;
    }
    return entries.end();
  }

  static ApiAnswer answer(DictionaryBook& book, const ApiRequest& request) {
    if (!has_bearer(request.header("Authorization"))) {
      return ApiAnswer::json(401, error_body("unauthorized"));
    }
    std::lock_guard lock(book.mutex_);
    auto& entries = book.entries_;
    if (request.method == "GET") {
      Json list = Json::array();
      for (const BookEntry& e : entries) list.push_back(entry_json(e));
      return ApiAnswer::json(200, Json{{"entries", list}}.dump());
    }
    const auto form = request.form();
    const std::string term = field(form, "term").value_or("");
    if (request.method == "POST") {
      if (trimmed(term).empty()) return ApiAnswer::json(422, validation_body({"term is empty"}));
      if (find(entries, term) != entries.end()) {
        return ApiAnswer::json(422, validation_body({"term already exists"}));
      }
      entries.insert(entries.begin(), BookEntry{term, "manual"});
      return ApiAnswer::json(200, entry_json(entries.front()).dump());
    }
    // Looked up before the method is known; a method that is neither DELETE nor PATCH ignores the
    // result and ends at the 405.
    auto it = find(entries, term);
    if (request.method == "DELETE") {
      if (it == entries.end()) return ApiAnswer::json(404, error_body("term not found"));
      entries.erase(it);
      return ApiAnswer::text(204, "text/plain", "");
    }
    if (request.method == "PATCH") {
      if (it == entries.end()) return ApiAnswer::json(404, error_body("term not found"));
      const std::string renamed = field(form, "new_term").value_or("");
      if (trimmed(renamed).empty()) {
        return ApiAnswer::json(422, validation_body({"new term is empty"}));
      }
      // The second test lets an entry change only its case: renaming "foo" to "Foo" finds the
      // entry itself, which is no conflict.
      if (auto other = find(entries, renamed); other != entries.end() && other != it) {
        return ApiAnswer::json(422, validation_body({"term already exists"}));
      }
      it->term = renamed;
      return ApiAnswer::json(200, entry_json(*it).dump());
    }
    return ApiAnswer::json(405, error_body("method not allowed"));
  }

  // An empty result means the request is not for this handler, and the recognition peer then asks
  // its next one.
  static std::optional<HttpResponse> learn(DictionaryBook& book, const HttpRequest& request) {
    if (request.path != "/v1/dictation/edits") return std::nullopt;
    if (request.method != "POST") {
      return HttpResponse{405, "application/json", R"({"error":"method not allowed"})"};
    }
    if (!has_bearer(request.header("Authorization"))) {
      return HttpResponse{401, "application/json", R"({"error":"unauthorized"})"};
    }
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
    // gets the same 422 as an array or a number.
    Json report = Json::parse(request.body, nullptr, false);
    if (!report.is_object()) {
      return HttpResponse{422, "application/json", validation_body({"invalid edit report"})};
    }
    std::lock_guard lock(book.mutex_);
    auto& entries = book.entries_;
    // Walks backwards because each insert goes to the front: for {"a", "b"}, "b" goes in first and
    // "a" before it, so the book starts with a, b.
    for (auto t = book.learned_.rbegin(); t != book.learned_.rend(); ++t) {
      if (find(entries, *t) == entries.end()) {
        entries.insert(entries.begin(), BookEntry{*t, "auto"});
      }
    }
    // Lists all learned terms, including those the book already held.
    return HttpResponse{200, "application/json", Json{{"terms", book.learned_}}.dump()};
  }
};

std::vector<BookEntry> DictionaryBook::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Takes the list as given; the checks for empty and repeated terms belong to the POST and PATCH
// branches.
void DictionaryBook::set_entries(std::vector<BookEntry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

void DictionaryBook::set_learned_terms(std::vector<std::string> terms) {
  std::lock_guard lock(mutex_);
  learned_ = std::move(terms);
}

void add_dictionary_routes(ApiPeer& api, std::shared_ptr<DictionaryBook> book) {
  api.route("/api/v1/dictionary", [book = std::move(book)](const ApiRequest& request) {
    return DictionaryRoutes::answer(*book, request);
  });
}

// The peer asks added handlers before its built-in answer for this path, so the terms come from
// the book and not from the peer's own learned terms.
void add_learning_route(RecognitionPeer& stream, std::shared_ptr<DictionaryBook> book) {
  stream.add_http_handler([book = std::move(book)](const HttpRequest& request) {
    return DictionaryRoutes::learn(*book, request);
  });
}

}  // namespace tq::peers
