/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or with TLS, for tests to point a
 * client at. An acceptor thread starts one thread per connection, which reads one request, records
 * it, picks an answer and closes. A queued answer for the path wins over its route, and a path
 * with neither gets 404. One mutex guards routes, queues, recorded requests and open descriptors;
 * one condition variable serves both tests waiting for requests and connections waiting out a
 * delay. The destructor sets the stop flag and wakes the threads before joining them.
 */
#include "peers/api_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/ascii.h"
#include "peers/test_ca.h"

namespace tq::peers {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes form encoding: "a%20b+c" becomes "a b c". A percent sign without two hex digits after it
// is copied as it stands, so "5%" and "%4x" come out unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // hi is set only when both digits are within the string, so lo can read s[i + 2] without a
    // check of its own.
    int hi = s[i] == '%' && i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
    int lo = hi >= 0 ? hex_digit(s[i + 2]) : -1;
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

SSL_CTX* make_server_context(const TlsIdentity& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(),
                                  static_cast<int>(identity.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(),
                                 static_cast<int>(identity.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // The context takes its own references to the certificate and the key, so both are freed below
  // whether or not this succeeded; the free functions accept null.
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load the peer's certificate");
  }
  return ctx;
}

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Ends the TLS session but leaves the descriptor open: serve closes it once this object is gone.
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Above 0 is a byte count, 0 an orderly end and -1 an error, the same for both transports.
  long read(char* buf, std::size_t n) {
    if (ssl_) {
      int r = SSL_read(ssl_, buf, static_cast<int>(n));
      return r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd_, buf, n, 0);
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// The request, or none when the client sent no whole request.
std::optional<ApiRequest> read_request(Stream& stream) {
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  // Collects bytes until the blank line that ends the head. The limit is tested before each read,
  // so the data can pass 64 KiB by up to one buffer.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    long n = stream.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ApiRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  // Without a first space the search starts at npos and finds nothing, so a request line of fewer
  // than three parts is rejected below.
  std::size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // Routes and queues are looked up by path, so the query is cut off here: /a?x=1 gives /a. The
  // target keeps it.
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t content_length = 0;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    // Takes one header line per pass and skips a line without a colon. The last line has no CRLF,
    // since head stops before the blank line, so npos ends the loop.
    std::size_t end = rest.find("\r\n");
    std::string_view h = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (ascii_iequals(name, "Content-Length")) content_length = std::stoul(std::string(value));
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  if (content_length > kMaxBody) return std::nullopt;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    long n = stream.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  // Drops bytes beyond the declared length. Without a Content-Length the body is empty.
  request.body.resize(content_length);
  return request;
}

// Content-Length is the body's byte count, and Connection: close matches serve, which ends the
// connection after one answer.
std::string response_bytes(const ApiAnswer& a) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason(a.status)) +
                    "\r\nContent-Type: " + a.content_type +
                    "\r\nContent-Length: " + std::to_string(a.body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += a.body;
  return out;
}

ApiRoute method_route(std::string method, std::function<ApiAnswer()> answer) {
  return [method = std::move(method), answer = std::move(answer)](const ApiRequest& r) {
    if (r.method != method) return ApiAnswer::json(405, error_body("method not allowed"));
    return answer();
  };
}

}  // namespace

struct ApiPeer::Impl {
  Tls tls = Tls::None;
  int listener = -1;
  // A pipe whose read end is polled beside the listener, so that the destructor can end a poll
  // that has no timeout.
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ssl_ctx;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, ApiRoute> routes;
  std::map<std::string, std::deque<ApiAnswer>> queued;
  std::vector<ApiRequest> requests;
  std::size_t tls_failures = 0;
  // Descriptors being served. The destructor shuts them down to release threads blocked in a read,
  // and serve removes each one before closing it.
  std::set<int> open_fds;

  std::thread acceptor;
  std::vector<std::thread> connections;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Checked under the mutex that the destructor holds while it sets the flag and shuts the
      // open descriptors down. A connection is therefore either listed in time for that or dropped
      // here; without the check its thread could stay blocked in a read and the join would hang.
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // A client that hangs up early must not end the test process.
    sigset_t pipe;
    // The plain path passes MSG_NOSIGNAL, but OpenSSL writes to the socket without it, so the
    // signal is blocked for this thread.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    serve_stream(fd);
    // Removing and closing happen under one lock. Otherwise the destructor could shut down a
    // descriptor number that had already been closed and given to something else.
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
  }

  void serve_stream(int fd) {
    SSL* ssl = nullptr;
    if (ssl_ctx) {
      ssl = SSL_new(ssl_ctx.get());
      SSL_set_fd(ssl, fd);
      // A failed handshake, such as a client refusing the certificate, is counted and wakes the
      // waiting test; no request is recorded for it.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        std::lock_guard lock(mutex);
        ++tls_failures;
        changed.notify_all();
        return;
      }
    }
    Stream stream(fd, ssl);
    std::optional<ApiRequest> request = read_request(stream);
    if (!request) return;
    ApiAnswer answer = answer_for(*request);
    // The request is already recorded by now. A silent answer waits until the peer stops; a
    // delayed one waits on the same condition, so stopping cuts the delay short and nothing is
    // sent. The predicate is needed because new requests notify too.
    if (answer.never || answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      if (answer.never) {
        changed.wait(lock, [&] { return stopping; });
        return;
      }
      if (changed.wait_for(lock, answer.delay, [&] { return stopping; })) return;
    }
    stream.write_all(response_bytes(answer));
  }

  // Records the request before choosing an answer, so wait_for_requests can return while the
  // client still has no reply.
  ApiAnswer answer_for(const ApiRequest& request) {
    ApiRoute route;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      changed.notify_all();
      auto& waiting = queued[request.path];
      if (!waiting.empty()) {
        ApiAnswer a = std::move(waiting.front());
        waiting.pop_front();
        return a;
      }
      if (auto it = routes.find(request.path); it != routes.end()) route = it->second;
    }
    if (!route) return ApiAnswer::json(404, error_body("not found"));
    // Called on a copy and without the lock, so a route may itself use the peer's methods, which
    // lock the same mutex.
    return route(request);
  }
};

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

// "a=1&b=x+y" gives "1" for a and "x y" for b. A part without an equals sign gets an empty value,
// and a repeated name keeps its last one.
std::map<std::string, std::string> ApiRequest::form() const {
  std::map<std::string, std::string> fields;
  std::string_view rest = body;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    std::size_t eq = part.find('=');
    fields[form_decode(part.substr(0, eq))] =
        eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return fields;
}

ApiAnswer ApiAnswer::json(int status, std::string body) {
  return ApiAnswer{status, "application/json", std::move(body), {}, {}, false};
}

ApiAnswer ApiAnswer::text(int status, std::string content_type, std::string body) {
  return ApiAnswer{status, std::move(content_type), std::move(body), {}, {}, false};
}

ApiAnswer ApiAnswer::redirect(int status, std::string location) {
  return ApiAnswer{status, "text/plain", "moved", {{"Location", std::move(location)}}, {}, false};
}

// The connection stays open without a byte of reply until the peer is destroyed.
ApiAnswer ApiAnswer::silence() {
  ApiAnswer a;
  a.never = true;
  return a;
}

std::string token_body(std::string_view access_token, std::optional<std::string> refresh_token,
                       std::uint64_t expires_in, std::optional<std::string> email) {
  // The ordered type keeps the fields in this order; an absent optional leaves its field out
  // instead of writing null.
  nlohmann::ordered_json j;
  j["access_token"] = access_token;
  if (refresh_token) j["refresh_token"] = *refresh_token;
  j["expires_in"] = expires_in;
  if (email) j["email"] = *email;
  return j.dump();
}

std::string validation_body(const std::vector<std::string>& messages) {
  return nlohmann::json{{"error", messages}}.dump();
}

std::string error_body(std::string_view message) {
  return nlohmann::json{{"error", message}}.dump();
}

ApiPeer::ApiPeer(Tls tls) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  p.tls = tls;
  if (tls == Tls::TrustedCa) p.ssl_ctx.reset(make_server_context(TestCa::shared().localhost()));
  if (tls == Tls::SelfSigned) {
    p.ssl_ctx.reset(make_server_context(TestCa::shared().self_signed()));
  }
  p.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(p.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one; getsockname then reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (p.listener < 0 || ::bind(p.listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(p.listener, 64) != 0 ||
      ::getsockname(p.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(p.wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("api peer cannot listen on 127.0.0.1");
  }
  p.port = ntohs(addr.sin_port);

  // The default routes are in place before the acceptor starts, so the first client finds them. A
  // test replaces one by calling route with the same path.
  route("/api/v1/app/token", method_route("POST", [] {
          return ApiAnswer::json(200, token_body(kCodeAccessToken, std::string(kCodeRefreshToken),
                                                 kExpiresIn, std::string(kEmail)));
        }));
  route("/api/v1/token", method_route("POST", [] {
          return ApiAnswer::json(200, token_body(kRefreshedAccessToken, {}, kExpiresIn, {}));
        }));
  route("/api/v1/usage", method_route("GET", [] {
          return ApiAnswer::json(200, R"({"plan":"pro","quota_limit":20000,"words_this_week":1234,)"
                                      R"("dictations_this_week":56})");
        }));

  p.acceptor = std::thread([&p] { p.accept_loop(); });
}

ApiPeer::~ApiPeer() {
  Impl& p = *impl_;
  {
    std::lock_guard lock(p.mutex);
    p.stopping = true;
    for (int fd : p.open_fds) ::shutdown(fd, SHUT_RDWR);
    p.changed.notify_all();
  }
  char byte = 1;
  (void)!::write(p.wake[1], &byte, 1);
  // Once the acceptor is gone no thread can be added. The list is then moved out so that the joins
  // run without the mutex, which serve needs to finish.
  if (p.acceptor.joinable()) p.acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(p.mutex);
    connections.swap(p.connections);
  }
  for (auto& t : connections) t.join();
  ::close(p.listener);
  ::close(p.wake[0]);
  ::close(p.wake[1]);
}

std::uint16_t ApiPeer::port() const { return impl_->port; }

std::string ApiPeer::origin() const {
  if (impl_->tls == Tls::None) return "http://127.0.0.1:" + std::to_string(impl_->port);
  return "https://localhost:" + std::to_string(impl_->port);
}

void ApiPeer::route(std::string path, ApiRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(route);
}

// Answers for one path are used up in the order pushed, one per request, before its route is asked
// again.
void ApiPeer::push_answer(std::string path, ApiAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(path)].push_back(std::move(answer));
}

std::vector<ApiRequest> ApiPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<ApiRequest> ApiPeer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ApiRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts the requests since the start, not just new ones, and returns false when the limit passes
// first.
bool ApiPeer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

bool ApiPeer::wait_for_tls_failures(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->tls_failures >= count; });
}

std::size_t ApiPeer::tls_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tls_failures;
}

}  // namespace tq::peers
