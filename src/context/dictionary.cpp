/*
 * Keeps the user's term list in two places: on the server, through blocking HTTP calls, and in a
 * local JSON cache. A server call builds a request and passes it through one exchange step that
 * turns transport failures and error statuses into a DictError; where the answer carries data, a
 * reader then parses the body. Cached entries and listed entries go through the same term reader,
 * so both are held to the same checks. The server calls do not touch the store: the caller copies
 * a list into it and saves. The store is loaded, changed in memory and written back as a whole.
 */
#include "context/dictionary.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/files.h"
#include "base/form.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "core/config.h"
#include "i18n/i18n.h"

namespace tq::dictionary {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::dictionary";
constexpr std::string_view kCacheFile = "dictionary.json";
constexpr std::string_view kDictionaryPath = "/api/v1/dictionary";
// Joined to the streaming server's origin in learn_from_edit, not to the API origin that
// kDictionaryPath goes with.
constexpr std::string_view kLearningPath = "/v1/dictation/edits";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

namespace json = base::strict_json;
using Json = nlohmann::ordered_json;

// ---- Reading -------------------------------------------------------------------------------

base::Result<json::Node, std::string> parse_json(std::string_view text) {
  // Checked before parsing, so bad bytes give this short message and never reach the parser.
  if (!base::utf8::is_valid(text)) return base::err(std::string("invalid UTF-8"));
  auto node = json::parse(text);
  if (!node) return base::err(node.error().describe());
  return std::move(node).value();
}

base::Result<TermSource, json::Error> read_source(const json::Node& node) {
  auto text = json::read_string(node);
  if (!text) return base::err(text.error());
  // The match is exact, so "Auto" or an empty string is an error. Through read_list, that one
  // error fails the whole list the term belongs to.
  if (text.value() == "auto") return TermSource::Auto;
  if (text.value() == "manual") return TermSource::Manual;
  return base::err(
      json::error_at(node, "unknown variant `" + text.value() + "`, expected `auto` or `manual`"));
}

base::Result<DictTerm, json::Error> read_term(const json::Node& node) {
  DictTerm term;
  json::RecordReader r(node, "struct DictTerm");
  r.required("term", term.term, json::read_string).required("source", term.source, read_source);
  // Field errors surface here and not at the calls above, so `term` may be half filled until
  // finish() has succeeded and must not be returned before that.
  if (auto done = r.finish(); !done) return base::err(done.error());
  return term;
}

// Applies `read` to the items in order and stops at the first failure. One bad item therefore
// loses the list: three terms with a bad second one give an error, not two terms. An empty array
// is valid and gives an empty list.
template <class T, class Read>
base::Result<std::vector<T>, json::Error> read_list(const json::Node& node, Read read) {
  if (node.kind != json::Node::Kind::Array)
    return base::err(json::invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const json::Node& item : node.items) {
    auto value = read(item);
    if (!value) return base::err(value.error());
    out.push_back(std::move(value).value());
  }
  return out;
}

base::Result<std::vector<DictTerm>, json::Error> read_terms(const json::Node& node) {
  return read_list<DictTerm>(node, read_term);
}

base::Result<std::vector<std::string>, json::Error> read_strings(const json::Node& node) {
  return read_list<std::string>(node, json::read_string);
}

// The details of a rejected term: the strings of the array under "error", when there is one.
std::vector<std::string> validation_details(const base::http::Response& response) {
  // Whatever goes wrong from here on gives an empty list instead of an error. The 422 is then
  // still reported as a validation failure, and DictError::display() falls back to its general
  // text.
  auto text = response.text();
  if (!text) return {};
  auto node = parse_json(text.value());
  if (!node || node.value().kind != json::Node::Kind::Object) return {};
  const json::Node* error = nullptr;
  for (const json::Member& m : node.value().members) {
    // Points into `node`, which lives until the function returns. The loop does not stop at a
    // match, so if the key were there twice the last one would count.
    if (m.key == "error") error = &m.value;
  }
  std::vector<std::string> details;
  if (error == nullptr || error->kind != json::Node::Kind::Array) return details;
  for (const json::Node& item : error->items) {
    // Items of another kind are skipped instead of spoiling the rest: ["too long", 5] gives the
    // single detail "too long".
    if (item.kind == json::Node::Kind::String) details.push_back(item.text);
  }
  return details;
}

// ---- Writing -------------------------------------------------------------------------------

const char* source_name(TermSource source) {
  // The inverse of read_source. The two must keep the same spellings, or a cache written by save()
  // could not be read by load().
  return source == TermSource::Auto ? "auto" : "manual";
}

// Field texts come from other applications and may not be valid UTF-8.
Json text_value(const std::string& s) { return base::utf8::to_valid(s); }

// An absent value is sent as null, which keeps it apart from a value that is present but empty.
Json optional_text(const std::optional<std::string>& s) {
  return s ? text_value(*s) : Json(nullptr);
}

Json field_json(const edit_tracker::FieldText& f) {
  // nlohmann turns a braced list into an object when each element is a pair whose first item is a
  // string, which is how the nested braces here and in learning_body become JSON objects.
  return Json{{"full_text", text_value(f.full_text)},
              {"before_cursor", text_value(f.before_cursor)},
              {"after_cursor", text_value(f.after_cursor)}};
}

std::string learning_body(const edit_tracker::EditReport& report,
                          const std::vector<std::string>& terms) {
  // Made an array explicitly so that an empty `terms` is sent as []; a default-constructed Json
  // would be sent as null.
  Json term_list = Json::array();
  for (const std::string& t : terms) term_list.push_back(text_value(t));
  Json body{{"inserted_text", text_value(report.inserted_text)},
            {"original_field", field_json(report.original_field)},
            {"edited_field", field_json(report.edited_field)},
            {"app", Json{{"bundle_id", optional_text(report.app.bundle_id)},
                         {"name", optional_text(report.app.name)},
                         {"window_title", optional_text(report.app.window_title)}}},
            {"terms", std::move(term_list)}};
  // dump() throws on text that is not valid UTF-8, which is why the strings above go through
  // text_value first. The caller still catches what is thrown.
  return body.dump();
}

// ---- Transport -----------------------------------------------------------------------------

enum class Verb { Get, Post, Delete, Patch };

// Sends the request and maps the transport and the status: 401, 422 with the server's details,
// and any other status from 400 up.
base::Result<base::http::Response, DictError> exchange(Verb verb, base::http::Request request) {
  // The error is a placeholder so that the variable can be declared before the switch; each case
  // overwrites it.
  base::Result<base::http::Response, std::string> sent = base::err(std::string());
  switch (verb) {
    case Verb::Get:
      request.method = base::http::Method::Get;
      sent = base::http::send(request);
      break;
    case Verb::Post:
      request.method = base::http::Method::Post;
      sent = base::http::send(request);
      break;
    case Verb::Delete:
      request.method = base::http::Method::Delete;
      sent = base::http::send(request);
      break;
    case Verb::Patch:
      request.method = base::http::Method::Patch;
      sent = base::http::send(request);
      break;
  }
  if (!sent) return base::err(DictError::network(sent.error()));
  const base::http::Response& response = sent.value();
  // 401 and 422 must be tested before the general check below, which would otherwise report them
  // as plain network errors. Status 404 becomes a network error with the text "HTTP 404", while
  // 204, like anything else under 400, is passed on as a success.
  if (response.status == 401) return base::err(DictError::session_expired());
  if (response.status == 422) return base::err(DictError::validation(validation_details(response)));
  if (response.status >= 400) {
    return base::err(DictError::network("HTTP " + std::to_string(response.status)));
  }
  return std::move(sent).value();
}

// The shared start of the list, add, remove and rename requests, which use one URL and differ by
// verb and body. The method is left unset here because exchange() fills it in.
base::http::Request dictionary_request(const std::string& api_origin, const std::string& token,
                                       const base::http::Transport& transport) {
  base::http::Request request;
  // The parts are joined as plain text and the path begins with a slash, so the origin is expected
  // without one at its end.
  request.url = api_origin + std::string(kDictionaryPath);
  request.transport = transport;
  with_bearer(request, token);
  return request;
}

// The term travels in the body for DELETE too, not in the URL. `body` must already be
// form-encoded, as it is sent unchanged.
base::http::Request form_request(const std::string& api_origin, const std::string& token,
                                 const base::http::Transport& transport, std::string body) {
  base::http::Request request = dictionary_request(api_origin, token, transport);
  request.body = std::move(body);
  request.content_type = std::string(kFormType);
  return request;
}

// Reads the body and parses it; a failure of either becomes a network error, a parse failure
// holding the localised text of `parse_key`.
template <class T>
base::Result<T, DictError> read_answer(const base::http::Response& response,
                                       base::Result<T, std::string> (*parse)(std::string_view),
                                       std::string_view parse_key) {
  auto text = response.text();
  if (!text) return base::err(DictError::network(text.error()));
  // `parse` is a plain function pointer, so T follows from the reader passed in and callers need
  // not name it.
  auto parsed = parse(text.value());
  if (!parsed) {
    // The reader's description fills "msg" of the localised text, and display() later places that
    // whole text inside its own network message.
    return base::err(DictError::network(i18n::text(parse_key, {{"msg", parsed.error()}})));
  }
  return std::move(parsed).value();
}

}  // namespace

// ---- DictError -------------------------------------------------------------------------------

DictError::DictError(Kind kind, std::vector<std::string> details, std::string message)
    : kind_(kind), details_(std::move(details)), message_(std::move(message)) {}

// Carries neither details nor a message, since display() picks its text from the kind alone.
DictError DictError::session_expired() { return DictError(Kind::SessionExpired, {}, {}); }

DictError DictError::validation(std::vector<std::string> details) {
  return DictError(Kind::Validation, std::move(details), {});
}

DictError DictError::network(std::string message) {
  return DictError(Kind::Network, {}, std::move(message));
}

std::string DictError::display() const {
  switch (kind_) {
    case Kind::SessionExpired:
      return i18n::text("error.session_expired");
    case Kind::Validation: {
      if (details_.empty()) return i18n::text("error.term_add_failed");
      std::string joined;
      for (std::size_t i = 0; i < details_.size(); ++i) {
        // The separator goes before each detail but the first, so "a", "b", "c" become "a；b；c"
        // with nothing at the end.
        if (i) joined += "\xEF\xBC\x9B";  // "；"
        joined += details_[i];
      }
      return joined;
    }
    // Leaves the switch for the return below, which also gives the function a result after the
    // last case. A message such as "HTTP 500" becomes the "msg" of that text.
    case Kind::Network:
      break;
  }
  return i18n::text("error.network", {{"msg", message_}});
}

// ---- Readers ---------------------------------------------------------------------------------

base::Result<std::vector<DictTerm>, std::string> parse_cache(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return base::err(node.error());
  // Filled by the record reader and returned only once finish() reports success, so a partly read
  // cache never reaches the store.
  std::vector<DictTerm> entries;
  json::RecordReader r(node.value(), "struct CacheFile");
  r.required("entries", entries, read_terms);
  if (auto done = r.finish(); !done) return base::err(done.error().describe());
  return entries;
}

base::Result<std::vector<DictTerm>, std::string> parse_list_response(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return base::err(node.error());
  // Starts empty, so the result is an empty list if the reader leaves it untouched. The field is
  // read with field() here, where parse_cache uses required().
  std::vector<DictTerm> entries;
  json::RecordReader r(node.value(), "struct ListResponse");
  r.field("entries", entries, read_terms);
  if (auto done = r.finish(); !done) return base::err(done.error().describe());
  return entries;
}

// Expects the answer itself to be one term object, with no wrapper around it, in the same shape as
// a cache entry. Both add() and rename() read their answers with it.
base::Result<DictTerm, std::string> parse_term(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return base::err(node.error());
  auto term = read_term(node.value());
  if (!term) return base::err(term.error().describe());
  return std::move(term).value();
}

base::Result<std::vector<std::string>, std::string> parse_learn_response(std::string_view text) {
  auto node = parse_json(text);
  if (!node) return base::err(node.error());
  std::vector<std::string> terms;
  json::RecordReader r(node.value(), "struct LearnResponse");
  r.field("terms", terms, read_strings);
  if (auto done = r.finish(); !done) return base::err(done.error().describe());
  return terms;
}

// ---- Store -----------------------------------------------------------------------------------

DictionaryStore DictionaryStore::load() {
  DictionaryStore store;
  auto dir = config::data_dir();
  // Nothing is logged on these early returns, so the caller cannot tell a missing cache from a
  // broken one. Start-up goes on with an empty store, which the next successful list in
  // DictionarySync fills.
  if (!dir) return store;
  auto text = base::read_small_file(*dir / std::string(kCacheFile));
  if (!text) return store;
  auto entries = parse_cache(*text);
  if (entries) store.entries = std::move(entries).value();
  return store;
}

void DictionaryStore::save() const {
  auto dir = config::data_dir();
  if (!dir) return;
  // The directory may not exist yet on a first run, so it is made before the file is written;
  // without it there is nowhere to write and the save ends here.
  if (auto made = base::create_private_dir(*dir); !made) {
    TQ_WARN(kTarget, "create dictionary cache dir: " + made.error());
    return;
  }
  std::string text;
  // Terms are written as they are, without text_value, so dump() can throw on invalid UTF-8. The
  // text is finished before the file is touched, so a failure here leaves the earlier cache in
  // place.
  try {
    Json list = Json::array();
    for (const DictTerm& e : entries) {
      list.push_back(Json{{"term", e.term}, {"source", source_name(e.source)}});
    }
    text = Json{{"entries", std::move(list)}}.dump(2);
  } catch (const std::exception& e) {
    TQ_WARN(kTarget, std::string("serialize dictionary cache: ") + e.what());
    return;
  }
  if (auto written = base::write_file_atomic(*dir / std::string(kCacheFile), text); !written) {
    TQ_WARN(kTarget, "write dictionary cache: " + written.error());
  }
}

void DictionaryStore::add_auto_terms(const std::vector<std::string>& terms) {
  bool added = false;
  // Goes backwards because each new term is put at the front. With [c] stored and [a, b] given, b
  // goes in first for [b, c], then a for [a, b, c]; going forwards would end as [b, a, c].
  for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
    bool present = false;
    for (const DictTerm& e : entries) {
      // The scan includes terms inserted by earlier rounds, so repeats within `terms` collapse
      // too. For ["Foo", "foo"] the later "foo" is inserted first and "Foo" is then skipped.
      if (base::ascii_iequals(e.term, *it)) {
        present = true;
        break;
      }
    }
    // An entry already held keeps its spelling, place and source, so a term the user entered by
    // hand does not turn into a learned one.
    if (present) continue;
    // Done after the scan has ended, because inserting into the vector invalidates the iterators
    // the scan uses.
    entries.insert(entries.begin(), DictTerm{*it, TermSource::Auto});
    added = true;
  }
  // Saves once after the loop, and leaves the disk alone when every term was already known.
  if (added) save();
}

std::vector<std::string> DictionaryStore::glossary() const {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const DictTerm& e : entries) out.push_back(e.term);
  return out;
}

// ---- Server calls ----------------------------------------------------------------------------

void with_bearer(base::http::Request& request, std::string_view token) {
  // Appends without looking for an earlier header, so it is to be called once for each request.
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

base::Result<std::vector<DictTerm>, DictError> list(const std::string& api_origin,
                                                    const std::string& token,
                                                    const base::http::Transport& transport) {
  auto response = exchange(Verb::Get, dictionary_request(api_origin, token, transport));
  if (!response) return base::err(response.error());
  return read_answer(response.value(), parse_list_response, "error.parse_dictionary");
}

base::Result<DictTerm, DictError> add(const std::string& api_origin, const std::string& token,
                                      const std::string& term,
                                      const base::http::Transport& transport) {
  auto response = exchange(Verb::Post, form_request(api_origin, token, transport,
                                                    base::form::urlencode({{"term", term}})));
  if (!response) return base::err(response.error());
  // The term returned is the one in the server's answer, not a copy of the argument.
  return read_answer(response.value(), parse_term, "error.parse_response");
}

base::Result<void, DictError> remove(const std::string& api_origin, const std::string& token,
                                     const std::string& term,
                                     const base::http::Transport& transport) {
  auto response = exchange(Verb::Delete, form_request(api_origin, token, transport,
                                                      base::form::urlencode({{"term", term}})));
  if (!response) return base::err(response.error());
  // The body is not read: any status that exchange() lets through means success.
  return {};
}

base::Result<DictTerm, DictError> rename(const std::string& api_origin, const std::string& token,
                                         const std::string& term, const std::string& new_term,
                                         const base::http::Transport& transport) {
  // "term" names the existing entry and "new_term" its replacement. Both go in one request, so
  // there is no separate delete and add.
  auto response = exchange(
      Verb::Patch, form_request(api_origin, token, transport,
                                base::form::urlencode({{"term", term}, {"new_term", new_term}})));
  if (!response) return base::err(response.error());
  return read_answer(response.value(), parse_term, "error.parse_response");
}

base::Result<std::vector<std::string>, DictError> learn_from_edit(
    const std::string& server_http_origin, const std::string& token,
    const edit_tracker::EditReport& report, const std::vector<std::string>& terms,
    const base::http::Transport& transport) {
  // Works on a copy with the trailing slashes removed, as the path brings its own: an origin
  // ending in "//" still gives a single slash before "v1".
  std::string origin = server_http_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  base::http::Request request;
  request.url = origin + std::string(kLearningPath);
  request.transport = transport;
  request.content_type = "application/json";
  with_bearer(request, token);
  // Building the body can throw, and callers expect failures as a DictError, so the exception is
  // turned into a network error and nothing is sent.
  try {
    request.body = learning_body(report, terms);
  } catch (const std::exception& e) {
    return base::err(DictError::network(e.what()));
  }
  auto response = exchange(Verb::Post, std::move(request));
  if (!response) return base::err(response.error());
  return read_answer(response.value(), parse_learn_response, "error.parse_response");
}

}  // namespace tq::dictionary
