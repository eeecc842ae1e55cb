// The loopback HTTP responder that takes the sign-in callback from the browser when the bundle
// declares no URL scheme, and the callbacks' parsing and forwarding it shares with the scheme's
// open-URL events. Apart from the PKCE flow, so the fuzz targets build it on its own.

#include "account/login.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"

namespace tq::login {
namespace {

constexpr std::string_view kSignedInPage =
    "<html><body style=\"font-family:sans-serif;padding:2em\">"
    "登录完成，请回到 Talvo Quorl，此页可关闭。<br>"
    "Signed in — return to Talvo Quorl and close this tab.</body></html>";

// ---- The request line ----

// The Unicode White_Space property.
bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

// The first word of valid UTF-8 text, words being separated by white space.
std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto [c, len] = base::utf8::decode_at(text, i);
    i += len;
    const bool space = is_white_space(c);
    if (start == std::string_view::npos) {
      if (!space) start = at;
    } else if (space) {
      return text.substr(start, at - start);
    }
  }
  if (start == std::string_view::npos) return {};
  return text.substr(start);
}

// The scheme callback a request line asks to be forwarded; none when it gets "not found".
std::optional<std::string> callback_for(std::string_view line) {
  if (!line.starts_with("GET ")) return std::nullopt;
  std::string_view target = first_word(line.substr(4));
  if (!target.starts_with("/auth?")) return std::nullopt;
  std::string callback = std::string(kUrlScheme) + "://auth?" + std::string(target.substr(6));
  if (!parse_auth_callback(callback)) return std::nullopt;
  return callback;
}

// One connection whose request line is being read.
struct Connection {
  base::UniqueFd fd;
  base::TimePoint accepted;
  base::TimePoint deadline;  // for the whole line
  std::string line;
};

enum class Progress { Waiting, Complete, Failed };

// Takes in what has arrived, without waiting. Complete once the line has its line feed (or the
// client stopped sending); Failed when reading fails or the line outgrows `max`.
Progress read_some(Connection& c, std::size_t max) {
  char chunk[1024];
  for (;;) {
    std::size_t room = std::min(sizeof chunk, max - c.line.size());
    ssize_t n = ::recv(c.fd.get(), chunk, room, MSG_DONTWAIT);
    if (n > 0) {
      std::string_view got(chunk, static_cast<std::size_t>(n));
      if (auto lf = got.find('\n'); lf != std::string_view::npos) {
        c.line.append(got.substr(0, lf + 1));
        return Progress::Complete;
      }
      c.line.append(got);
      if (c.line.size() >= max) return Progress::Failed;
      continue;
    }
    if (n == 0) return Progress::Complete;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::Waiting;
    return Progress::Failed;
  }
}

// Takes in what the client already sent before the connection closes, so that the close is a
// plain end of stream and not a reset that could destroy the answer on its way.
void finish_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

enum class Outcome { Waiting, Closed };

// Reads on and answers once the line is whole. A code is answered with the signed-in page at
// once: whether the service takes it is known only seconds later, on another thread, and the
// waiting view is where that shows.
Outcome serve_some(Connection& c, const LoopbackOptions& options, DeepLinkForwarder& forwarder) {
  Progress progress = read_some(c, options.max_request_line);
  if (progress == Progress::Waiting) return Outcome::Waiting;
  if (progress == Progress::Failed || !base::utf8::is_valid(c.line)) return Outcome::Closed;
  std::optional<std::string> callback = callback_for(c.line);
  if (!callback) {
    write_http_response(c.fd.get(), "404 Not Found", "not found");
    finish_connection(c.fd.get());
    return Outcome::Closed;
  }
  write_http_response(c.fd.get(), "200 OK", kSignedInPage);
  if (!forwarder.forward(std::move(*callback))) {
    TQ_WARN(kTarget, "loopback callback arrived but no deep-link forwarder is installed");
  }
  finish_connection(c.fd.get());
  return Outcome::Closed;
}

// Whether the attempt's end of the pipe was closed: it never writes, so anything but "nothing
// yet" means the attempt is over.
bool attempt_over(const base::UniqueFd& attempt) {
  if (!attempt) return false;
  char byte;
  for (;;) {
    ssize_t n = ::read(attempt.get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

// Whether a connection waits to be accepted, without accepting it.
bool connection_waiting(int listener) {
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// With every place taken, the connection that gives its place to a newcomer: of those that held
// theirs for `hold` at least, one that has sent nothing, else any, the oldest first. None when
// every connection is younger.
std::vector<Connection>::iterator place_to_give(std::vector<Connection>& connections,
                                                base::TimePoint now, base::Duration hold) {
  auto chosen = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (now - it->accepted < hold) continue;
    if (chosen == connections.end()) {
      chosen = it;
      continue;
    }
    const bool idle = it->line.empty();
    const bool chosen_idle = chosen->line.empty();
    if ((idle && !chosen_idle) || (idle == chosen_idle && it->accepted < chosen->accepted)) {
      chosen = it;
    }
  }
  return chosen;
}

class SystemResponderClock final : public ResponderClock {
 public:
  base::TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_readable(std::span<const int> fds, base::TimePoint until) override {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now()).count();
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(ms, 0, 60'000)));
  }
};

}  // namespace

// ---- Callbacks ----

std::optional<std::string> parse_auth_callback(std::string_view url) {
  std::string_view rest;
  std::string current(kUrlScheme);
  current += "://auth";
  std::string legacy(kLegacyUrlScheme);
  legacy += "://auth";
  if (url.starts_with(current)) {
    rest = url.substr(current.size());
  } else if (url.starts_with(legacy)) {
    rest = url.substr(legacy.size());
  } else {
    return std::nullopt;
  }
  std::string_view query;
  if (rest.starts_with("?")) {
    query = rest.substr(1);
  } else if (rest.starts_with("/?")) {
    query = rest.substr(2);
  } else {
    return std::nullopt;
  }
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("code=") && part.size() > 5) return std::string(part.substr(5));
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

void DeepLinkForwarder::install(base::Sender<std::string> sender) {
  std::lock_guard lock(mutex_);
  if (!sender_) sender_ = std::move(sender);
}

bool DeepLinkForwarder::installed() const {
  std::lock_guard lock(mutex_);
  return sender_.has_value();
}

bool DeepLinkForwarder::forward(std::string url) const {
  std::lock_guard lock(mutex_);
  if (!sender_) return false;
  (void)sender_->send(std::move(url));
  return true;
}

namespace {
std::shared_ptr<DeepLinkForwarder>& process_forwarder() {
  // Never destroyed: a responder thread may still forward while the process ends.
  static auto* slot = new std::shared_ptr<DeepLinkForwarder>(std::make_shared<DeepLinkForwarder>());
  return *slot;
}
}  // namespace

DeepLinkForwarder& DEEP_LINK_FORWARDER() { return *process_forwarder(); }

void install_deep_link_forwarder(base::Sender<std::string> sender) {
  DEEP_LINK_FORWARDER().install(std::move(sender));
}

std::shared_ptr<ResponderClock> system_responder_clock() {
  static auto* clock =
      new std::shared_ptr<ResponderClock>(std::make_shared<SystemResponderClock>());
  return *clock;
}

void write_http_response(int connection, std::string_view status, std::string_view body) {
  std::string bytes = "HTTP/1.1 " + std::string(status) +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      std::string(body);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void serve_loopback_callback(base::UniqueFd listener, const LoopbackOptions& options,
                             base::UniqueFd attempt) {
  std::shared_ptr<ResponderClock> clock = options.clock ? options.clock : system_responder_clock();
  std::shared_ptr<DeepLinkForwarder> forwarder =
      options.forwarder ? options.forwarder : process_forwarder();
  const base::TimePoint end = clock->now() + options.lifetime;
  // Every connection is read side by side on this thread, each within its own time, so no
  // client, and no number of clients, delays the browser's callback for long: a new connection is
  // read at once (a browser sends its request with it), and when every place is taken by others
  // the ones that sent nothing give theirs up first, each once it has held it for a while. The
  // others wait in the listener's queue meanwhile, so clients that reconnect as soon as they are
  // closed cannot make the thread spin.
  std::vector<Connection> connections;
  std::vector<int> watched;
  for (;;) {
    base::TimePoint now = clock->now();
    if (now >= end || attempt_over(attempt)) return;
    for (;;) {
      if (connections.size() >= options.max_connections) {
        auto giving = place_to_give(connections, now, options.hold);
        if (giving == connections.end() || !connection_waiting(listener.get())) break;
        connections.erase(giving);  // closed without an answer
      }
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A client that gave up before it was accepted is no failure of the listener.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        int error = errno;
        TQ_WARN(kTarget, "loopback login listener died: " + base::errno_text(error));
        return;
      }
      Connection connection{base::UniqueFd(fd), now, now + options.read_timeout, {}};
      if (serve_some(connection, options, *forwarder) == Outcome::Closed) continue;
      connections.push_back(std::move(connection));
    }
    base::TimePoint wake = std::min(end, now + options.poll_interval);
    for (auto it = connections.begin(); it != connections.end();) {
      Outcome outcome = serve_some(*it, options, *forwarder);
      if (outcome == Outcome::Closed || now >= it->deadline) {
        it = connections.erase(it);  // a line unread within its time gets no answer
        continue;
      }
      wake = std::min(wake, it->deadline);
      ++it;
    }
    watched.clear();
    if (connections.size() >= options.max_connections &&
        place_to_give(connections, now, options.hold) == connections.end()) {
      // No place to give yet: the queue is looked at again once the oldest may give up its own.
      base::TimePoint oldest = now;
      for (const Connection& c : connections) oldest = std::min(oldest, c.accepted);
      wake = std::min(wake, oldest + options.hold);
    } else {
      watched.push_back(listener.get());
    }
    for (const Connection& c : connections) watched.push_back(c.fd.get());
    if (attempt) watched.push_back(attempt.get());
    clock->wait_readable(watched, std::max(wake, now));
  }
}

}  // namespace tq::login
