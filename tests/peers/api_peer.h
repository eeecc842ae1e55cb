#pragma once
// The HTTP API server on 127.0.0.1 for tests and the development server. It serves the account
// paths (code exchange, refresh, usage) with answers a test scripts, records every request as it
// came, and takes further paths (the dictionary, the capture blacklist) as route handlers.
// Plain HTTP, or TLS with a certificate of the test authority or a self-signed one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::peers {

// One request as the peer read it.
struct ApiRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The body read as a form ("a=1&b=2"), names and values decoded.
  std::map<std::string, std::string> form() const;
};

// What the peer answers.
struct ApiAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the peer's own
  // Real time the peer waits before it answers (to see a client's time-out).
  std::chrono::milliseconds delay{0};
  // No answer at all: the connection stays open, unanswered, until the peer stops.
  bool never = false;

  static ApiAnswer json(int status, std::string body);
  static ApiAnswer text(int status, std::string content_type, std::string body);
  // `location` is sent as it is: a path on this peer, or any absolute URL.
  static ApiAnswer redirect(int status, std::string location);
  static ApiAnswer silence();
};

// Answers the requests of one path.
using ApiRoute = std::function<ApiAnswer(const ApiRequest&)>;

// Bodies of the token service and the usage path.
std::string token_body(std::string_view access_token, std::optional<std::string> refresh_token,
                       std::uint64_t expires_in, std::optional<std::string> email);
std::string validation_body(const std::vector<std::string>& messages);
std::string error_body(std::string_view message);

class ApiPeer {
 public:
  enum class Tls { None, TrustedCa, SelfSigned };

  // What the peer's own routes answer until a test says otherwise: POST "/api/v1/app/token"
  // gives these tokens and e-mail, POST "/api/v1/token" a fresh access token, GET
  // "/api/v1/usage" a plan; another method gets 405, another path 404.
  static constexpr std::string_view kCodeAccessToken = "access-from-code";
  static constexpr std::string_view kCodeRefreshToken = "refresh-from-code";
  static constexpr std::string_view kEmail = "user@example.com";
  static constexpr std::string_view kRefreshedAccessToken = "access-from-refresh";
  static constexpr std::uint64_t kExpiresIn = 3600;

  explicit ApiPeer(Tls tls = Tls::None);
  ~ApiPeer();
  ApiPeer(const ApiPeer&) = delete;
  ApiPeer& operator=(const ApiPeer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", or "https://localhost:<port>" with TLS.
  std::string origin() const;

  // Answers every request for `path` (any method) with `route`, in place of an earlier one.
  void route(std::string path, ApiRoute route);
  // Answers the next request for `path` (one each, in order) before its route is asked.
  void push_answer(std::string path, ApiAnswer answer);

  std::vector<ApiRequest> requests() const;
  std::vector<ApiRequest> requests_to(std::string_view path) const;
  // Waits, at most `limit` of real time, until `count` requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Connections whose TLS handshake failed (a client that refused the certificate).
  std::size_t tls_failures() const;
  bool wait_for_tls_failures(std::size_t count, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::peers
