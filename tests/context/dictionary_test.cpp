/*
 * Checks the dictionary at three levels: the term list cached on disk, the HTTP calls that read
 * and change the server's list, and the call that posts a user's edit and returns learned terms.
 * The cache tests work on a real file under a temporary home. The call tests talk to loopback
 * peers that record the requests and answer either from a shared book of terms or with replies
 * prepared by the test. Results are compared as values, failures by kind and displayed text. The
 * TLS tests also look at the peer's side, to show that a refused server received no request.
 */
#include "context/dictionary.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/api_peer.h"
#include "peers/dictionary_routes.h"
#include "peers/recognition_peer.h"
#include "peers/test_ca.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::dictionary {
namespace {

namespace fs = std::filesystem;
using peers::ApiAnswer;
using peers::ApiPeer;
using peers::BookEntry;
using peers::DictionaryBook;

// All four calls use this one path; the method and the form body tell them apart.
constexpr std::string_view kPath = "/api/v1/dictionary";

// Passed to a call in place of its default transport when the peer uses TLS. The test authority's
// certificate is handed over as PEM text; the learning tests give their own timeout.
base::http::Transport trusting_test_ca(std::chrono::milliseconds timeout = kApiTimeout) {
  return base::http::Transport{timeout, peers::TestCa::shared().ca_certificate_pem()};
}

// A temporary home whose data directory holds the cache.
class DictionaryCache : public testing::Test {
 protected:
  void SetUp() override { env_.set("HOME", home_.home().string()); }
  fs::path cache() const { return home_.data_dir() / "dictionary.json"; }
  // The data directory may not exist yet in a fresh home. create_directories does nothing when it
  // does, so the helper can be called repeatedly.
  void write_cache(const std::string& text) {
    fs::create_directories(home_.data_dir());
    test::write_text(cache(), text);
  }

  test::TempHome home_;
  test::EnvGuard env_;
};

// The comparison covers the whole file: two-space indent, term before source, escaped quotes,
// Chinese characters as plain UTF-8 and no newline at the end.
TEST_F(DictionaryCache, SaveWritesPrettyJsonThatLoadReadsBack) {
  DictionaryStore store;
  store.entries = {{"Alpha", TermSource::Manual}, {"北京 \"x\"", TermSource::Auto}};
  store.save();
  EXPECT_EQ(test::read_text(cache()),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"term\": \"Alpha\",\n"
            "      \"source\": \"manual\"\n"
            "    },\n"
            "    {\n"
            "      \"term\": \"北京 \\\"x\\\"\",\n"
            "      \"source\": \"auto\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(DictionaryStore::load().entries, store.entries);
  // The glossary is the bare terms in store order, without their sources.
  EXPECT_EQ(store.glossary(), (std::vector<std::string>{"Alpha", "北京 \"x\""}));

  // Saving an empty store must still write, or the earlier terms would come back at the next load.
  store.entries.clear();
  store.save();
  EXPECT_EQ(test::read_text(cache()), "{\n  \"entries\": []\n}");
}

TEST_F(DictionaryCache, LearnedTermsGoToTheFrontAndOnlyNewOnesSave) {
  DictionaryStore store;
  store.entries = {{"alpha", TermSource::Manual}};
  // "Alpha" matches the stored "alpha" when case is ignored, so it is dropped and the old spelling
  // and source stay. Only "beta" is new, and it goes in front.
  store.add_auto_terms({"Alpha", "beta"});
  const std::vector<DictTerm> after = {{"beta", TermSource::Auto}, {"alpha", TermSource::Manual}};
  EXPECT_EQ(store.entries, after);
  // No save was called here, so the file shows that adding a new term saves by itself.
  EXPECT_EQ(DictionaryStore::load().entries, after);

  // Nothing new: the cache is left as it is, even when it differs from the store.
  write_cache("left alone");
  // The placeholder text is not JSON, so a save by either call would be noticed. Both terms are
  // known already in another case, and the second call has no terms.
  store.add_auto_terms({"ALPHA", "Beta"});
  store.add_auto_terms({});
  EXPECT_EQ(store.entries, after);
  EXPECT_EQ(test::read_text(cache()), "left alone");

  // Given in order; of two that differ in case only, the later survives.
  DictionaryStore fresh;
  // "Foo" gives way to "foo", which keeps its later place after "x". Putting the terms in front
  // one by one would give "foo" before "x" instead.
  fresh.add_auto_terms({"Foo", "x", "foo"});
  EXPECT_EQ(fresh.entries,
            (std::vector<DictTerm>{{"x", TermSource::Auto}, {"foo", TermSource::Auto}}));
}

// Loading has no way to report a problem, so damaged content, a missing file and a missing HOME
// all end as an empty store.
TEST_F(DictionaryCache, AnUnreadableCacheLoadsAsAnEmptyStore) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<DictTerm> entries;
  };
  // Unknown keys are tolerated, both beside the list and inside an entry. An unknown or missing
  // source, a repeated key and invalid UTF-8 are not, even where the rest of the entry could be
  // read.
  const Case cases[] = {
      {"other keys are ignored",
       R"({"version":3,"entries":[{"source":"auto","term":"a","extra":1}]})",
       {{"a", TermSource::Auto}}},
      {"an empty list", R"({"entries":[]})", {}},
      {"no entries key", R"({"terms":[]})", {}},
      {"null entries", R"({"entries":null})", {}},
      {"another source", R"({"entries":[{"term":"a","source":"learned"}]})", {}},
      {"a missing source", R"({"entries":[{"term":"a"}]})", {}},
      {"a duplicate key", R"({"entries":[{"term":"a","term":"b","source":"auto"}]})", {}},
      {"not JSON", "{\"entries\":", {}},
      {"invalid UTF-8", "{\"entries\":[{\"term\":\"\xFF\",\"source\":\"auto\"}]}", {}},
  };
  for (const Case& c : cases) {
    write_cache(c.text);
    EXPECT_EQ(DictionaryStore::load().entries, c.entries) << c.name;
  }
  // The two remaining cases have no text to write: first no file at the path, then no home from
  // which to form the path.
  fs::remove(cache());
  EXPECT_TRUE(DictionaryStore::load().entries.empty());
  env_.unset("HOME");
  EXPECT_TRUE(DictionaryStore::load().entries.empty());
}

TEST_F(DictionaryCache, WriteFailuresAreLoggedAndLeaveTheStore) {
  DictionaryStore store;
  store.entries = {{"kept", TermSource::Manual}};
  test::LogCapture log;

  fs::create_directories(home_.data_dir());
  fs::create_directories(cache());  // a folder where the file should be
  store.save();
  // fs::remove deletes a directory only when it is empty and throws otherwise, so the cache folder
  // goes before its parent. A file left in the data directory by the failed save would also stop
  // the test here.
  fs::remove(cache());
  fs::remove(home_.data_dir());
  test::write_text(home_.data_dir(), "a file where the folder should be");
  store.save();

  // The two failures come from different steps: first the directory exists and the write fails,
  // then the directory itself cannot be made. The prefix of each warning tells which, and the
  // system's own wording after it is left open.
  auto warnings = log.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].message.starts_with("write dictionary cache: ")) << warnings[0].message;
  EXPECT_TRUE(warnings[1].message.starts_with("create dictionary cache dir: "))
      << warnings[1].message;
  EXPECT_EQ(store.entries, (std::vector<DictTerm>{{"kept", TermSource::Manual}}));

  // With no home there is no path to write to. That case is silent, so the count stays at the two
  // earlier warnings.
  env_.unset("HOME");
  store.save();
  EXPECT_EQ(log.at_level(log::Level::Warn).size(), 2u);
}

// ---- Calls on the API ------------------------------------------------------------------------

class DictionaryApi : public testing::Test {
 protected:
  // book_ is declared after api_, but both are initialized before this body runs, so the routes
  // receive a finished book.
  DictionaryApi() { peers::add_dictionary_routes(api_, book_); }

  ApiPeer api_;
  std::shared_ptr<DictionaryBook> book_ = std::make_shared<DictionaryBook>();
};

// One term is added, renamed and removed again, so the book ends as it began. The values returned
// on the way and the recorded requests show each step.
TEST_F(DictionaryApi, ListAddRenameAndRemoveSendFormsOfTheUsersTerms) {
  book_->set_entries({{"Alpha", "manual"}, {"beta", "auto"}});
  const std::string origin = api_.origin();

  auto listed = list(origin, "tok");
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(listed.value(),
            (std::vector<DictTerm>{{"Alpha", TermSource::Manual}, {"beta", TermSource::Auto}}));

  // A term that looks like a second field stays one value.
  auto added = add(origin, "tok", "a&new_term=b");
  ASSERT_TRUE(added.ok()) << added.error().display();
  EXPECT_EQ(added.value(), (DictTerm{"a&new_term=b", TermSource::Manual}));

  auto renamed = rename(origin, "tok", "a&new_term=b", "c d+é");
  ASSERT_TRUE(renamed.ok()) << renamed.error().display();
  EXPECT_EQ(renamed.value(), (DictTerm{"c d+é", TermSource::Manual}));

  // The namespace is spelled out because the std::string argument also brings std::remove into the
  // lookup.
  auto removed = dictionary::remove(origin, "tok", "c d+é");
  EXPECT_TRUE(removed.ok()) << removed.error().display();
  EXPECT_EQ(book_->entries(), (std::vector<BookEntry>{{"Alpha", "manual"}, {"beta", "auto"}}));

  auto seen = api_.requests_to(kPath);
  ASSERT_EQ(seen.size(), 4u);
  const char* methods[] = {"GET", "POST", "PATCH", "DELETE"};
  // The bodies are form-encoded: & becomes %26, = becomes %3D, a space becomes +, a real plus %2B,
  // and é its two UTF-8 bytes %C3%A9. The list sends no body, which is why its content type is not
  // checked below.
  const char* bodies[] = {"", "term=a%26new_term%3Db",
                          "term=a%26new_term%3Db&new_term=c+d%2B%C3%A9", "term=c+d%2B%C3%A9"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(seen[i].method, methods[i]);
    EXPECT_EQ(seen[i].target, kPath);
    EXPECT_EQ(seen[i].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[i].body, bodies[i]);
    if (i > 0) {
      EXPECT_EQ(seen[i].header("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
  // Parsed back by the peer, the add request has a single field, although its term contains the
  // text "&new_term=".
  EXPECT_EQ(seen[1].form().size(), 1u);
}

// What one call gave: nothing on success, else the error.
using Call = std::function<std::optional<DictError>(const std::string& origin)>;

// The calls return results with different value types. Keeping just the error lets them all fit
// one function type and one table.
template <class R>
std::optional<DictError> failure_of(const R& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

// The table is built once and lives until the program ends, so the returned reference stays valid.
// Its calls use the default transport; the TLS checks need their own variant.
const std::vector<std::pair<const char*, Call>>& every_call() {
  static const std::vector<std::pair<const char*, Call>> calls = {
      {"list", [](const std::string& o) { return failure_of(list(o, "tok")); }},
      {"add", [](const std::string& o) { return failure_of(add(o, "tok", "t")); }},
      {"remove",
       [](const std::string& o) { return failure_of(dictionary::remove(o, "tok", "t")); }},
      {"rename", [](const std::string& o) { return failure_of(rename(o, "tok", "t", "u")); }},
  };
  return calls;
}

// An unknown name gives an empty function, and calling that throws, so a misspelt name in a case
// fails the test and does not pass unnoticed.
Call call_named(std::string_view name) {
  for (const auto& [n, call] : every_call()) {
    if (n == name) return call;
  }
  return {};
}

TEST_F(DictionaryApi, EveryFailureHasItsText) {
  struct Case {
    const char* call;
    ApiAnswer answer;
    std::optional<DictError::Kind> kind;  // none: the call succeeds
    std::string display;                  // exact, or the start when `prefix`
    bool prefix = false;
  };
  // The status decides before the body: a 500 with a proper list still fails. For a 422, the
  // strings in the error array are joined and other items skipped, so ["x",5,null,"y"] reads
  // "x；y"; without an array a fixed text stands in, also for rename and remove. A 200 can still
  // fail as a network error when its body cannot be parsed. Remove never looks at the body, and a
  // list without entries counts as success.
  const Case cases[] = {
      {"list", ApiAnswer::json(401, "{}"), DictError::Kind::SessionExpired,
       "Your session expired. Please try again."},
      {"add", ApiAnswer::json(422, peers::validation_body({"Too long", "Bad chars"})),
       DictError::Kind::Validation, "Too long；Bad chars"},
      {"add", ApiAnswer::json(422, R"({"error":["x",5,null,"y"]})"), DictError::Kind::Validation,
       "x；y"},
      {"rename", ApiAnswer::json(422, R"({"error":"nope"})"), DictError::Kind::Validation,
       "Couldn't add this term"},
      {"remove", ApiAnswer::text(422, "text/html", "<p>no</p>"), DictError::Kind::Validation,
       "Couldn't add this term"},
      {"list", ApiAnswer::json(500, R"({"entries":[]})"), DictError::Kind::Network,
       "Network error: HTTP 500"},
      {"remove", ApiAnswer::json(404, "{}"), DictError::Kind::Network, "Network error: HTTP 404"},
      {"list", ApiAnswer::json(200, "{"), DictError::Kind::Network,
       "Network error: Failed to parse dictionary: ", true},
      {"list", ApiAnswer::json(200, R"({"entries":[{"term":"a","source":"robot"}]})"),
       DictError::Kind::Network, "Network error: Failed to parse dictionary: ", true},
      {"add", ApiAnswer::json(200, "[]"), DictError::Kind::Network,
       "Network error: Failed to parse response: ", true},
      {"rename", ApiAnswer::json(200, R"({"term":"u"})"), DictError::Kind::Network,
       "Network error: Failed to parse response: ", true},
      {"add", ApiAnswer::json(200, "{\"term\":\"\xFF\",\"source\":\"manual\"}"),
       DictError::Kind::Network, "Network error: response body is not valid UTF-8"},
      {"list", ApiAnswer::json(200, "{}"), std::nullopt, ""},
      {"remove", ApiAnswer::text(200, "text/plain", "not read"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.answer.status) + " " + c.answer.body);
    // The answer is queued for the shared path, so it meets whichever call the case names.
    api_.push_answer(std::string(kPath), c.answer);
    std::optional<DictError> got = call_named(c.call)(api_.origin());
    if (!c.kind) {
      // The message after << is evaluated only when the expectation fails, and then got does hold
      // an error.
      EXPECT_FALSE(got) << got->display();
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind(), *c.kind);
    if (c.prefix) {
      EXPECT_TRUE(got->display().starts_with(c.display)) << got->display();
      // The parser's own explanation must follow the prefix, but its wording is not fixed here.
      EXPECT_GT(got->display().size(), c.display.size());
    } else {
      EXPECT_EQ(got->display(), c.display);
    }
  }
}

TEST(DictionaryTransport, CallsReachOnlyAVerifiedServer) {
  std::string closed;
  {
    // The peer exists just long enough to be given a port. Once it is gone nothing listens there,
    // so the address is well-formed but refuses connections.
    ApiPeer gone;
    closed = gone.origin();
  }
  ApiPeer impostor(ApiPeer::Tls::SelfSigned);
  ApiPeer trusted(ApiPeer::Tls::TrustedCa);
  peers::add_dictionary_routes(trusted, std::make_shared<DictionaryBook>());
  for (const auto& [name, call] : every_call()) {
    SCOPED_TRACE(name);
    std::optional<DictError> refused = call(closed);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), DictError::Kind::Network);
    EXPECT_TRUE(refused->display().starts_with("Network error: ")) << refused->display();
    EXPECT_GT(refused->message().size(), 0u);
  }

  // The same calls with the test authority trusted: the impostor's certificate is refused, the
  // trusted peer's accepted (its answers are then the routes' own: 404 for an unknown term).
  auto with_ca = [](const char* name, const std::string& origin) -> std::optional<DictError> {
    // The calls in the shared table take no transport, so they are repeated here with one that
    // trusts the test authority.
    auto t = trusting_test_ca();
    std::string n = name;
    if (n == "list") return failure_of(list(origin, "tok", t));
    if (n == "add") return failure_of(add(origin, "tok", "t", t));
    if (n == "remove") return failure_of(dictionary::remove(origin, "tok", "zz", t));
    return failure_of(rename(origin, "tok", "t", "u", t));
  };
  // The order matters for the trusted peer: add puts "t" in the empty book, and rename later finds
  // it there. Remove asks for "zz", which was never added, and gets the 404.
  for (const char* name : {"list", "add", "remove", "rename"}) {
    SCOPED_TRACE(name);
    std::optional<DictError> refused = with_ca(name, impostor.origin());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), DictError::Kind::Network);
    std::optional<DictError> answered = with_ca(name, trusted.origin());
    if (std::string_view(name) == "remove") {
      ASSERT_TRUE(answered);
      EXPECT_EQ(answered->display(), "Network error: HTTP 404");
    } else {
      EXPECT_FALSE(answered) << answered->display();
    }
  }
  // One failure is expected for each call. The peer may note them later than the client does, so
  // the test waits for the count instead of reading it at once.
  EXPECT_TRUE(impostor.wait_for_tls_failures(4, std::chrono::seconds(5)));
  // The refusal happens during the handshake, before any HTTP is sent, so neither the token nor a
  // term reached this peer.
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_EQ(trusted.requests_to(kPath).size(), 4u);
}

TEST_F(DictionaryApi, RemoveAndRenameFollowNoRedirectAndSendNoInjectedHeader) {
  ApiPeer elsewhere;
  const std::string away = elsewhere.origin() + std::string(kPath);
  // Answers are used in the order they were queued: the 307 goes to the remove and the 308 to the
  // rename. Both codes ask a client to repeat the same method and body at the new address, so
  // following them would show up as requests there.
  api_.push_answer(std::string(kPath), ApiAnswer::redirect(307, away));
  api_.push_answer(std::string(kPath), ApiAnswer::redirect(308, away));
  // Any status below 400 removes; the redirect's body is no renamed term.
  EXPECT_TRUE(dictionary::remove(api_.origin(), "tok", "t").ok());
  auto renamed = rename(api_.origin(), "tok", "t", "u");
  ASSERT_FALSE(renamed.ok());
  EXPECT_TRUE(renamed.error().display().starts_with("Network error: Failed to parse response: "));
  EXPECT_TRUE(elsewhere.requests().empty());

  // The line break would end the Authorization header and start another one. The calls must refuse
  // such a token before anything is sent.
  const std::string bad_token = "tok\r\nX-Injected: 1";
  for (auto failure :
       {failure_of(list(api_.origin(), bad_token)), failure_of(add(api_.origin(), bad_token, "t")),
        failure_of(dictionary::remove(api_.origin(), bad_token, "t")),
        failure_of(rename(api_.origin(), bad_token, "t", "u"))}) {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->display(), "Network error: invalid request header");
  }
  // Just the two redirected calls arrived; the four with the bad token added nothing.
  EXPECT_EQ(api_.requests_to(kPath).size(), 2u);
}

// ---- Learning --------------------------------------------------------------------------------

edit_tracker::EditReport sample_report() {
  // A small correction: "wrld" becomes "world" and an exclamation mark is added. Each field holds
  // the full text, the part before the cursor and the part after it, so the last two join to the
  // first: "Hi hello world" and "!". The application name stays unset on purpose.
  edit_tracker::EditReport r;
  r.inserted_text = "hello wrld";
  r.original_field = {"Hi hello wrld", "Hi hello wrld", ""};
  r.edited_field = {"Hi hello world!", "Hi hello world", "!"};
  r.app.bundle_id = "com.example.notes";
  r.app.window_title = "Draft \"1\"";
  return r;
}

TEST(LearnFromEdit, PostsTheReportAndTheTermsToTheStreamingServer) {
  peers::RecognitionPeer stream;
  auto book = std::make_shared<DictionaryBook>();
  book->set_entries({{"Alpha", "manual"}});
  // "alpha" differs from the stored "Alpha" only in case. The server returns it with the others,
  // but its book keeps the one manual entry and gains just the two new terms, in front and marked
  // "auto".
  book->set_learned_terms({"Kubernetes", "鲲鹏", "alpha"});
  peers::add_learning_route(stream, book);

  // The address ends in two extra slashes, which must not reach the request: the target checked
  // below starts with a single one.
  auto learned =
      learn_from_edit(stream.http_origin() + "//", "tok", sample_report(), {"Alpha", "北京"});
  ASSERT_TRUE(learned.ok()) << learned.error().display();
  EXPECT_EQ(learned.value(), (std::vector<std::string>{"Kubernetes", "鲲鹏", "alpha"}));
  EXPECT_EQ(book->entries(), (std::vector<BookEntry>{
                                 {"Kubernetes", "auto"}, {"鲲鹏", "auto"}, {"Alpha", "manual"}}));

  auto seen = stream.http_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/dictation/edits");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The whole body is compared, so key order counts too. The unset application name is sent as
  // null and not left out, and the caller's terms go along in their order.
  EXPECT_EQ(seen[0].body,
            R"({"inserted_text":"hello wrld",)"
            R"("original_field":{"full_text":"Hi hello wrld","before_cursor":"Hi hello wrld",)"
            R"("after_cursor":""},)"
            R"("edited_field":{"full_text":"Hi hello world!","before_cursor":"Hi hello world",)"
            R"("after_cursor":"!"},)"
            R"("app":{"bundle_id":"com.example.notes","name":null,"window_title":"Draft \"1\""},)"
            R"("terms":["Alpha","北京"]})");
}

TEST(LearnFromEdit, TextThatIsNotUtf8IsRepairedNotRefused) {
  peers::RecognitionPeer stream;
  edit_tracker::EditReport report = sample_report();
  report.edited_field.full_text = "Hi \xFF";
  // An empty application still sends its three keys, each as null.
  report.app = {};
  auto learned = learn_from_edit(stream.http_origin(), "tok", report, {"\xC3"});
  ASSERT_TRUE(learned.ok()) << learned.error().display();
  EXPECT_TRUE(learned.value().empty());
  auto seen = stream.http_requests();
  ASSERT_EQ(seen.size(), 1u);
  // Raw string literals do not process escapes, so the bytes of U+FFFD stand in an ordinary
  // literal between two raw ones; the compiler joins the three.
  EXPECT_NE(seen[0].body.find(R"("full_text":"Hi )"
                              "\xEF\xBF\xBD"
                              R"(")"),
            std::string::npos);
  EXPECT_NE(seen[0].body.find(R"("app":{"bundle_id":null,"name":null,"window_title":null})"),
            std::string::npos);
  EXPECT_NE(seen[0].body.find(R"("terms":[")"
                              "\xEF\xBF\xBD"
                              R"("])"),
            std::string::npos);
}

TEST(LearnFromEdit, AnswersAndFailures) {
  peers::RecognitionPeer stream;
  // The handler runs while the peer serves a request, and the test replaces the answer between
  // calls, so both take this lock to reach it.
  std::mutex mutex;
  peers::HttpResponse next;
  stream.add_http_handler([&](const peers::HttpRequest&) -> std::optional<peers::HttpResponse> {
    std::lock_guard lock(mutex);
    return next;
  });
  struct Case {
    peers::HttpResponse answer;
    std::optional<std::vector<std::string>> terms;
    std::string display;  // the start of it
  };
  // An answer without terms is a success with an empty list, and unknown keys are ignored. One
  // term that is not a string fails the whole answer, under the same text as broken JSON.
  const Case cases[] = {
      {{200, "application/json", "{}"}, std::vector<std::string>{}, ""},
      {{200, "application/json", R"({"terms":["a"],"other":1})"},
       std::vector<std::string>{"a"},
       ""},
      {{401, "application/json", "{}"}, std::nullopt, "Your session expired. Please try again."},
      {{500, "text/plain", "boom"}, std::nullopt, "Network error: HTTP 500"},
      {{200, "application/json", "{"}, std::nullopt, "Network error: Failed to parse response: "},
      {{200, "application/json", R"({"terms":[1]})"},
       std::nullopt,
       "Network error: Failed to parse response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    {
      // The lock is released before the call starts. Held any longer, it would block the handler
      // while the test waits for that handler's answer.
      std::lock_guard lock(mutex);
      next = c.answer;
    }
    auto got = learn_from_edit(stream.http_origin(), "tok", sample_report(), {});
    if (c.terms) {
      ASSERT_TRUE(got.ok()) << got.error().display();
      EXPECT_EQ(got.value(), *c.terms);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().display().starts_with(c.display)) << got.error().display();
    }
  }
}

// The peer notes a refused handshake on its own thread, possibly after the client gave up.
bool wait_for_tls_failure(peers::RecognitionPeer& peer) {
  std::mutex mutex;
  std::condition_variable changed;
  // The callback takes the mutex before it notifies. Without it, a change landing between the
  // check of the count and the start of the wait would be missed.
  peer.set_on_change([&] {
    std::lock_guard lock(mutex);
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  // The count is checked before waiting, so a failure noted earlier returns at once; otherwise the
  // wait lasts five seconds at most and gives false.
  bool seen =
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return peer.tls_failures() > 0; });
  // Unlocking first lets a callback already under way get the mutex and finish. The callback is
  // then taken off the peer because it refers to locals that end with this function.
  lock.unlock();
  peer.set_on_change({});
  return seen;
}

TEST(LearnFromEdit, TheUsersTextGoesOnlyToAVerifiedServer) {
  peers::RecognitionPeer impostor(peers::PeerOptions{peers::Tls::SelfSigned, {}, 0});
  auto refused = learn_from_edit(impostor.http_origin(), "tok", sample_report(), {},
                                 trusting_test_ca(kLearnTimeout));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), DictError::Kind::Network);
  EXPECT_TRUE(wait_for_tls_failure(impostor));
  // The edit and the token are sent only after the handshake, so a refused certificate means that
  // the peer saw neither.
  EXPECT_TRUE(impostor.http_requests().empty());

  // The same call with the same kind of transport succeeds here, which shows that the first one
  // failed over the certificate and not over the setup.
  peers::RecognitionPeer trusted(peers::PeerOptions{peers::Tls::TrustedCa, {}, 0});
  auto learned = learn_from_edit(trusted.http_origin(), "tok", sample_report(), {},
                                 trusting_test_ca(kLearnTimeout));
  EXPECT_TRUE(learned.ok()) << learned.error().display();
}

}  // namespace
}  // namespace tq::dictionary
