#pragma once
// The blocking HTTP client behind every request to the API (token service, usage, dictionary,
// capture blacklist). One request per call, run on a background thread, never the main thread.
// TLS peers are verified; a redirect is followed only within the request's origin and without
// the body or the Authorization header; response bodies are capped.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tq::base::http {

// Post, Delete and Patch carry the body; a followed redirect is always a GET without it.
enum class Method { Get, Post, Delete, Patch };

// How a request travels. The program keeps the defaults; tests trust their own certificate
// authority and shorten the time-out.
struct Transport {
  // Covers connecting, sending, receiving and the redirects followed.
  std::chrono::milliseconds timeout{20'000};
  // PEM certificates trusted besides the system's store: only tests set this.
  std::string extra_ca_pem;
  // The clock the time-out is measured on, the steady clock when empty, and a listener told the
  // time left that each hop hands the library as its own limit: only tests set these, to see
  // the request give up at its limit on a clock of their own rather than the machine's.
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<void(std::chrono::milliseconds)> on_hop_limit;
};

inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr int kMaxRedirects = 5;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  // Sent with a POST, under `content_type`.
  std::string body;
  std::string content_type;
  Transport transport;
  std::size_t max_body_bytes = kMaxBodyBytes;
};

struct Response {
  long status = 0;
  // What was received of the body; all of it unless `read_error` says otherwise.
  std::string body;
  // Why the body could not be received whole (too large, the connection failed).
  std::optional<std::string> read_error;

  // The body as UTF-8 text, or why it cannot be read as such.
  Result<std::string, std::string> text() const;
};

// The final response, whatever its status, or the client's description of a failure before a
// response arrived (name resolution, connection, TLS, time-out).
Result<Response, std::string> send(const Request& request);

// Whether two absolute URLs have the same scheme, host and port.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace tq::base::http
