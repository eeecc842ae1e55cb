#pragma once
// What the account tests share: a loopback responder clock that only moves when the test says
// (while the responder's sockets stay real), and a small blocking client that plays the browser
// against the loopback listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/login.h"
#include "base/files.h"

namespace tq::test {

// Virtual time for the responder thread: its waits return when a watched socket becomes
// readable (real time) or when the test has advanced the clock past their limit.
class ManualResponderClock final : public login::ResponderClock {
 public:
  base::TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void wait_readable(std::span<const int> fds, base::TimePoint until) override {
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds) ++waiting_[fd];
      ++wait_sizes_[fds.size()];
      changed_.notify_all();
    }
    while (now() < until) {
      if (::poll(polled.data(), polled.size(), 2) > 0) break;
    }
    std::lock_guard lock(mutex_);
    for (int fd : fds) {
      if (--waiting_[fd] == 0) waiting_.erase(fd);
    }
    if (--wait_sizes_[fds.size()] == 0) wait_sizes_.erase(fds.size());
    changed_.notify_all();
  }

  void advance(base::Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  bool wait_until_waiting_on(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_.count(fd) > 0; });
  }

  // Waits (at most `limit` of real time) until a wait watches exactly `count` sockets: the
  // listener and count - 1 connections.
  bool wait_until_watching(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return wait_sizes_.count(count) > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  base::TimePoint now_ = base::TimePoint{} + std::chrono::hours(1);
  std::map<int, int> waiting_;
  std::map<std::size_t, int> wait_sizes_;
};

// A client connection to 127.0.0.1:port; empty when the connection was refused.
inline base::UniqueFd connect_loopback(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes the connection; none when it has not closed
// within `limit` of real time.
inline std::optional<std::string> read_until_closed(
    int fd, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;  // an orderly close, or a reset
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// One whole exchange: connect, send, read the answer until the server closes.
inline std::optional<std::string> request_loopback(std::uint16_t port, std::string_view bytes) {
  base::UniqueFd fd = connect_loopback(port);
  if (!fd) return std::nullopt;
  send_all(fd.get(), bytes);
  return read_until_closed(fd.get());
}

// Whether the other end still holds the connection open: nothing to read, no end of stream.
inline bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// The value of `key` in a URL's query.
inline std::optional<std::string> query_value(std::string_view url, std::string_view key) {
  std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    if (part.starts_with(key) && part.size() > key.size() && part[key.size()] == '=') {
      return std::string(part.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

inline const std::string kSignedInResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 185\r\n"
    "Connection: close\r\n\r\n"
    "<html><body style=\"font-family:sans-serif;padding:2em\">"
    "登录完成，请回到 Talvo Quorl，此页可关闭。<br>"
    "Signed in — return to Talvo Quorl and close this tab.</body></html>";

inline const std::string kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nnot found";

}  // namespace tq::test
