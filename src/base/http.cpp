/*
 * Sends an HTTP request with libcurl and follows redirects itself, one transfer per hop. send sets
 * one deadline for the whole chain and hands perform the time that is left; perform sets up a
 * fresh handle, collects the body in a Sink up to the size limit, and returns the status, the body
 * and any read error. send follows a redirect only while it stays on the origin of the first URL,
 * with a request rebuilt by redirected. A failure before a status arrives is returned as an error,
 * a later one inside the response.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tq::base::http {
namespace {

using Clock = std::chrono::steady_clock;

// Both public entry points that use libcurl call this first; the once flag makes concurrent first
// calls wait for a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(head_); }
  void add(const std::string& line) {
    // A failed append returns null and leaves the list as it was, so the old head is kept for the
    // destructor to free.
    if (curl_slist* head = curl_slist_append(head_, line.c_str())) head_ = head;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A header with a line break or NUL in it would let a value (a token from a server) add
// headers of its own.
bool header_is_clean(const Header& h) {
  auto clean = [](std::string_view s) {
    // The length 3 is given because the view would otherwise end at the NUL and not search for it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  // A colon in the name would move the point where the name ends and the value begins.
  return !h.name.empty() && clean(h.name) && clean(h.value) &&
         h.name.find(':') == std::string::npos;
}

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // Checked before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, a chunk of 3 is refused and the 8 stay. The flag lets perform tell this from other
  // write errors.
  if (sink->body.size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

struct Hop {
  long status = 0;
  std::string body;
  std::optional<std::string> read_error;
  std::optional<std::string> redirect_url;
};

Result<Hop, std::string> perform(const Request& request, std::chrono::milliseconds time_left) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return err(std::string("failed to create an HTTP handle"));
  CURL* c = curl.get();

  HeaderList headers;
  for (const Header& h : request.headers) {
    if (!header_is_clean(h)) return err(std::string("invalid request header"));
    headers.add(h.name + ": " + h.value);
  }

  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink{.limit = request.max_body_bytes};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to send, which checks the origin and drops credentials before each further
  // hop.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Library traces would carry the request's headers, the bearer token among them.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.transport.on_hop_limit) request.transport.on_hop_limit(time_left);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  // libcurl keeps the pointers to this buffer and to the sink, so both must live until the
  // transfer is done.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  curl_blob ca{};
  if (!request.transport.extra_ca_pem.empty()) {
    ca.data = const_cast<char*>(request.transport.extra_ca_pem.data());
    ca.len = request.transport.extra_ca_pem.size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  }

  if (request.method != Method::Get) {
    // POST makes libcurl send a body; for DELETE and PATCH only the verb is then replaced.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (request.method == Method::Delete) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
    if (request.method == Method::Patch) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PATCH");
    // The size must be set before COPYPOSTFIELDS, which otherwise measures the body with strlen
    // and stops at the first NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    if (!request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
    // Small bodies go at once instead of waiting for a "100 Continue".
    headers.add("Expect:");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Set after the last add: the first add changes the head from null, and libcurl keeps the
  // pointer it is given instead of copying the list.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(c);

  Hop hop;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
  auto describe = [&] {
    return error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
  };
  // Status 0 means that no response arrived. With a status, the failure came later and is kept in
  // read_error beside the part of the body already received.
  if (code != CURLE_OK && hop.status == 0) return err(describe());
  if (sink.overflow) {
    hop.read_error = "response body exceeds " + std::to_string(request.max_body_bytes) + " bytes";
  } else if (code != CURLE_OK) {
    hop.read_error = describe();
  }
  hop.body = std::move(sink.body);
  char* location = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    // The string belongs to the handle, so it is copied before the handle is cleaned up.
    hop.redirect_url = location;
  }
  return hop;
}

// Other 3xx codes, such as 304, go back to the caller as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The follow-up of a redirect: a GET without the body, and without the credentials, whose
// next holder the original request did not choose.
Request redirected(const Request& from, const std::string& url) {
  Request next;
  next.method = Method::Get;
  next.url = url;
  next.transport = from.transport;
  next.max_body_bytes = from.max_body_bytes;
  for (const Header& h : from.headers) {
    if (!base::ascii_iequals(h.name, "Authorization")) next.headers.push_back(h);
  }
  return next;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK || !value) return false;
    out = value;
    curl_free(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

Result<std::string, std::string> Response::text() const {
  if (read_error) return err(*read_error);
  if (!utf8::is_valid(body)) return err(std::string("response body is not valid UTF-8"));
  return body;
}

bool same_origin(const std::string& a, const std::string& b) {
  global_init();
  auto x = origin_of(a);
  auto y = origin_of(b);
  // A URL that cannot be parsed matches nothing, not even itself.
  return x && y && base::ascii_iequals(x->scheme, y->scheme) &&
         base::ascii_iequals(x->host, y->host) && x->port == y->port;
}

Result<Response, std::string> send(const Request& request) {
  global_init();
  const auto now = [&] {
    return request.transport.clock ? request.transport.clock() : Clock::now();
  };
  // One deadline covers all hops: with a timeout of 10 s and a first hop of 4 s, the second gets
  // at most 6 s.
  const auto deadline = now() + request.transport.timeout;
  Request current = request;
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    // The cast rounds down, so less than one millisecond left also ends here. It must not reach
    // perform, because libcurl takes a timeout of 0 as no timeout.
    if (left.count() <= 0) return err(std::string("operation timed out"));
    auto hop = perform(current, left);
    if (!hop) return err(hop.error());
    Hop& h = hop.value();
    bool follow = is_redirect(h.status) && h.redirect_url && !h.read_error &&
                  same_origin(request.url, *h.redirect_url);
    // A redirect to another origin is not an error: the caller gets the 3xx response itself.
    if (!follow) return Response{h.status, std::move(h.body), std::move(h.read_error)};
    // Checked after the response, so the first request and up to kMaxRedirects follow-ups are
    // sent.
    if (redirects == kMaxRedirects) {
      return err("maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }
    current = redirected(current, *h.redirect_url);
  }
}

}  // namespace tq::base::http
