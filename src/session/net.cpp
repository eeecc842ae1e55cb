/*
 * Runs a dictation over a WebSocket, either live from channels of audio and commands or as a
 * replay of a stored recording, on one pool of worker threads shared by the process. Both paths
 * open the connection with the same resolve, connect, TLS and upgrade steps, send a start message,
 * paced audio frames and a stop message, then wait for a final result or an error. Each session or
 * replay runs as a coroutine on its own strand, so most of its state needs no lock; only what the
 * channels deliver crosses threads, through inboxes under a mutex. Outcomes reach the caller as
 * session events, and the sender is dropped after the last one.
 */
#include "session/net.h"

// <utility> must come before any Asio header (Boost 1.74 with GCC 12).
#include <utility>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "base/executor.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "base/utf8.h"

// One translation unit holds every use of the WebSocket library: the runtime, the connection
// step, the live session and the replay. The library is costly to compile, and nothing outside
// this file sees its types.

namespace tq::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "talvo_quorl_client::net";
// Exactly 15 characters, the longest thread name Linux keeps; a longer one would not fit.
constexpr const char* kWorkerName = "talvo-quorl-net";

// A server may send unparseable messages without end; one take (a session, or a replay) logs
// this many of them, each cut to log::kOutsideTextLimit, and then one line saying it stops.
constexpr std::size_t kUnparseableLinesPerTake = 32;
constexpr const char* kUnparseableDropped =
    "further unparseable server messages of this take are not logged";
constexpr const char* kReplayUnparseableDropped =
    "replay: further unparseable server messages of this take are not logged";

// ---------------------------------------------------------------------------------------------
// The runtime

struct Runtime {
  asio::io_context io;
  // Keeps io.run() from returning while no session is active; without it the workers would end as
  // soon as they found nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Holds the thread objects only: process() detaches them all, so none is ever joined.
  std::vector<std::thread> workers;
};

// Channel deliveries to the runtime. A receiver delivers one value per posted task, so the tasks
// must run in order: they all go through one strand.
class DeliveryExecutor final : public base::Executor {
 public:
  explicit DeliveryExecutor(asio::io_context& io) : strand_(asio::make_strand(io)) {}

  void post(base::Task task) override { asio::post(strand_, std::move(task)); }

  // Runs the task on the strand after the delay. The wait's handler holds the timer, so it lives
  // until it fires or is cancelled, whatever happens to the map. Cancelled or not, the handler
  // removes the map entry; the task runs only when the wait ended without an error.
  base::TimerId post_after(base::Duration delay, base::Task task) override {
    auto timer = std::make_shared<asio::steady_timer>(strand_, delay);
    base::TimerId id;
    {
      // The entry is stored before the wait starts. With a delay of zero the handler may run on a
      // worker at once, and it must find the entry to erase, or the entry would stay in the map.
      std::lock_guard lock(mutex_);
      id = base::TimerId{next_id_++};
      timers_[id.value] = timer;
    }
    timer->async_wait([this, id, timer, task = std::move(task)](error_code ec) {
      {
        std::lock_guard lock(mutex_);
        timers_.erase(id.value);
      }
      if (!ec) task();
    });
    return id;
  }

  // Does nothing for an id that has fired or was never given out. A task whose wait has already
  // completed may still run after this call, because cancelling a timer does not recall a handler
  // that is already queued.
  void cancel(base::TimerId id) override {
    std::shared_ptr<asio::steady_timer> timer;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id.value);
      if (it == timers_.end()) return;
      timer = it->second;
    }
    // A timer object may not be used from two threads at once, so the cancel is posted to the
    // strand its handler runs on. The lambda's copy of the pointer keeps the timer alive until
    // then.
    asio::post(strand_, [timer] { timer->cancel(); });
  }

  void defer(base::Task task) override { post(std::move(task)); }
  base::TimePoint now() const override { return Clock::now(); }
  base::WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool on_executor_thread() const override { return strand_.running_in_this_thread(); }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  std::mutex mutex_;
  // Starts at 1, so an id of 0 does not name a timer.
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<asio::steady_timer>> timers_;
};

// Built on first use and never destroyed: senders of the channels it delivers may outlive any
// session, and a worker thread must never meet a destroyed runtime at exit.
struct Process {
  Runtime* runtime = nullptr;
  DeliveryExecutor* delivery = nullptr;
};

// Returns the one runtime, building it on the first call. A function-local static is initialised
// once even when several threads arrive together: the others wait until the lambda has returned.
Process& process() {
  static Process p = [] {
    Process made;
    try {
      made.runtime = new Runtime();
      made.delivery = new DeliveryExecutor(made.runtime->io);
      // hardware_concurrency() may return 0 when the number is unknown; one worker is then
      // started. On a machine with 8 hardware threads it is 8.
      unsigned n = std::max(1u, std::thread::hardware_concurrency());
      for (unsigned i = 0; i < n; ++i) {
        made.runtime->workers.emplace_back([io = &made.runtime->io] {
          base::set_thread_name(kWorkerName);
          io->run();
        });
      }
      for (auto& t : made.runtime->workers) t.detach();
    } catch (const std::exception& e) {
      base::fatal("failed to build the Talvo Quorl async runtime", e.what());
    }
    return made;
  }();
  return p;
}

// Completion handler of the coroutines started below. A null pointer means the coroutine returned
// normally; otherwise the exception is rethrown here, since that is the only way to read its
// message.
void log_task_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    TQ_ERROR(kTarget, std::string("network task failed: ") + e.what());
  } catch (...) {
    TQ_ERROR(kTarget, "network task failed");
  }
}

// ---------------------------------------------------------------------------------------------
// The connection

struct ReadResult {
  // When set, the read failed, and text and data keep their defaults.
  error_code ec;
  bool text = false;
  std::string data;
};

// One open WebSocket, plain or over TLS, so that the session and the replay are written once.
// Every completion runs on the strand the connection was opened on.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  // Callers keep the bytes alive until the send has completed, since the implementation passes
  // them on without a copy. A new text or binary send starts only after the previous one has
  // ended, as the WebSocket stream allows one write at a time.
  virtual asio::awaitable<error_code> send_text(std::string_view text) = 0;
  virtual asio::awaitable<error_code> send_binary(const std::vector<std::uint8_t>& bytes) = 0;
  virtual asio::awaitable<error_code> send_ping() = 0;
  // A close frame without code or reason. The WebSocket layer then waits for the server's
  // answer; after `grace` the socket is dropped instead.
  virtual asio::awaitable<void> send_close(Clock::duration grace) = 0;
  // Reads one message; `done` runs once it has arrived or the read failed.
  virtual void read(std::function<void(ReadResult)> done) = 0;
  // Runs for every ping, pong and close frame of the server.
  virtual void on_control(std::function<void()> seen) = 0;
  // Closes the socket; operations in progress end with an error.
  virtual void shutdown() = 0;
};

template <class Ws>
class WsConnection final : public Connection {
 public:
  WsConnection(std::unique_ptr<Ws> ws, std::shared_ptr<ssl::context> tls)
      : tls_(std::move(tls)), ws_(std::move(ws)) {
    // The callback may hold a bare pointer because the stream belongs to this object. The stream
    // calls it while a read is in progress, so control frames go unnoticed when nobody reads.
    ws_->control_callback([this](websocket::frame_type, beast::string_view) {
      if (seen_) seen_();
    });
  }

  asio::awaitable<error_code> send_text(std::string_view text) override {
    error_code ec;
    // The frame type is a setting of the stream that lasts until it is changed, so each send sets
    // it anew; otherwise a stop message after audio would go out as binary.
    ws_->text(true);
    co_await ws_->async_write(asio::buffer(text.data(), text.size()),
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<error_code> send_binary(const std::vector<std::uint8_t>& bytes) override {
    error_code ec;
    ws_->binary(true);
    co_await ws_->async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<error_code> send_ping() override {
    error_code ec;
    co_await ws_->async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<void> send_close(Clock::duration grace) override {
    auto self = shared_from_this();
    // Races the close handshake against a timer. If the server answers in time, the timer is
    // cancelled and its handler sees an error and does nothing; if not, the handler shuts the
    // socket, which ends the close with an error that is ignored.
    asio::steady_timer guard(co_await asio::this_coro::executor, grace);
    guard.async_wait([self](error_code ec) {
      if (!ec) self->shutdown();
    });
    error_code ec;
    co_await ws_->async_close(websocket::close_reason{},
                              asio::redirect_error(asio::use_awaitable, ec));
    guard.cancel();
  }

  // One read at a time: each clears and refills the same buffer. The handler holds the connection,
  // so it stays alive until the read ends, even when its owner has already let go of it.
  void read(std::function<void(ReadResult)> done) override {
    buffer_.clear();
    auto self = std::static_pointer_cast<WsConnection>(shared_from_this());
    ws_->async_read(buffer_, [self, done = std::move(done)](error_code ec, std::size_t) {
      ReadResult r;
      r.ec = ec;
      if (!ec) {
        r.text = self->ws_->got_text();
        // Copied out of the buffer, so that the next read may clear it while the result still
        // waits to be handled.
        r.data = beast::buffers_to_string(self->buffer_.data());
      }
      done(std::move(r));
    });
  }

  void on_control(std::function<void()> seen) override { seen_ = std::move(seen); }

  // May be called on a socket that is already closed, for example after the grace timer of
  // send_close has fired, so the errors of both steps are dropped.
  void shutdown() override {
    error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

 private:
  // Declared before the stream because members are destroyed in reverse order. Null for a plain
  // connection.
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  std::unique_ptr<Ws> ws_;
  beast::flat_buffer buffer_;
  std::function<void()> seen_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Only parses the text and looks nothing up: an IPv4 or IPv6 literal gives true, a host name
// false. This decides how the certificate is matched below.
bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Ws>
void decorate_upgrade(Ws& ws, const WsRequest& req) {
  // Must be set before the handshake, which calls the decorator while it builds the request. The
  // headers are captured by value, and set() replaces a field of the same name, so when a name is
  // given twice the last value stands.
  ws.set_option(
      websocket::stream_base::decorator([headers = req.extra_headers](websocket::request_type& r) {
        // The request carries the standard upgrade headers and ours, nothing else.
        r.erase(beast::http::field::user_agent);
        for (const auto& [name, value] : headers) r.set(name, value);
      }));
}

// The state the connect limit's timer shares with the steps it may interrupt.
struct ConnectAttempt {
  explicit ConnectAttempt(const asio::any_io_executor& ex) : resolver(ex), limit(ex) {}
  tcp::resolver resolver;
  asio::steady_timer limit;
  // Tells a step the limit interrupted from one that failed by itself; both end with an error
  // code.
  bool timed_out = false;
  // Closes the stream being opened. Empty while the name is resolved and again once the steps are
  // over, so the timer checks it before the call.
  std::function<void()> abort_socket;
};

// Resolves, connects, secures and upgrades within the connect limit. On failure the Closed
// event is already sent and the result is null.
asio::awaitable<std::shared_ptr<Connection>> connect_with_timeout(
    const std::string& url, const base::Sender<SessionEvent>& events, const Options& options) {
  // The parameters are references held across suspensions, so the caller's objects must live until
  // this coroutine ends. Both callers await it and pass members or their own coroutine parameters.
  auto closed = [&](const std::string& why) {
    events.send(SessionEvent{SessionEvent::Closed{"connect " + url + ": " + why}});
  };
  auto request = websocket_request(url);
  if (!request) {
    closed(request.error());
    co_return nullptr;
  }
  const WsRequest& req = request.value();

  auto ex = co_await asio::this_coro::executor;
  // Shared with the timer's handler, which may still be queued when this coroutine has returned.
  auto attempt = std::make_shared<ConnectAttempt>(ex);
  // One limit covers all steps together: a slow name lookup leaves less time for the handshakes.
  attempt->limit.expires_after(options.timing.connect_limit);
  attempt->limit.async_wait([attempt](error_code ec) {
    if (ec) return;
    attempt->timed_out = true;
    attempt->resolver.cancel();
    if (attempt->abort_socket) attempt->abort_socket();
  });

  std::optional<std::string> failure;
  // The limit may fire just as a step succeeds. The step's code is then clear, but timed_out is
  // set and the attempt still counts as failed, since its socket has been closed.
  auto step_failed = [&](const error_code& ec) {
    if (attempt->timed_out || ec) failure = ec.message();
    return failure.has_value();
  };

  std::shared_ptr<Connection> conn;
  error_code ec;
  auto endpoints = co_await attempt->resolver.async_resolve(
      req.host, req.port, asio::redirect_error(asio::use_awaitable, ec));
  // A failed lookup enters neither branch: the first condition is false, and the second asks for
  // no failure. The plain and the TLS branch differ in stream type, so each keeps its own stream
  // until it is wrapped as a Connection.
  if (!step_failed(ec) && !req.tls) {
    auto ws = std::make_unique<PlainWs>(ex);
    attempt->abort_socket = [p = ws.get()] { beast::get_lowest_layer(*p).close(); };
    co_await beast::get_lowest_layer(*ws).async_connect(
        endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (!step_failed(ec)) {
      decorate_upgrade(*ws, req);
      co_await ws->async_handshake(req.host_header, req.target,
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!step_failed(ec)) conn = std::make_shared<WsConnection<PlainWs>>(std::move(ws), nullptr);
  } else if (!failure) {
    // The token travels in the first message: the peer must prove it is the host we asked for,
    // with a chain the trust store accepts.
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code setup;
    tls->set_default_verify_paths(setup);
    tls->set_verify_mode(ssl::verify_peer);
    // Added to the system's trusted certificates, not put in their place.
    if (!options.extra_trusted_ca_pem.empty()) {
      tls->add_certificate_authority(asio::buffer(options.extra_trusted_ca_pem), setup);
    }
    auto ws = std::make_unique<TlsWs>(ex, *tls);
    SSL* handle = ws->next_layer().native_handle();
    // Verifying the peer checks the chain alone; the expected name has to be set separately, or a
    // valid certificate for another host would pass. An IP literal is matched against the
    // certificate's IP entries and is not sent as the server name, since that TLS extension
    // carries DNS names only.
    if (is_ip_literal(req.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), req.host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, req.host.c_str());
      SSL_set1_host(handle, req.host.c_str());
    }
    attempt->abort_socket = [p = ws.get()] { beast::get_lowest_layer(*p).close(); };
    co_await beast::get_lowest_layer(*ws).async_connect(
        endpoints, asio::redirect_error(asio::use_awaitable, ec));
    // The order is fixed: TCP first, then TLS, then the upgrade request inside the encrypted
    // stream. Each step runs only when the one before it succeeded.
    if (!step_failed(ec)) {
      co_await ws->next_layer().async_handshake(ssl::stream_base::client,
                                                asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!step_failed(ec)) {
      decorate_upgrade(*ws, req);
      co_await ws->async_handshake(req.host_header, req.target,
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!step_failed(ec)) conn = std::make_shared<WsConnection<TlsWs>>(std::move(ws), tls);
  }
  // The handler may already be queued, and then cancelling the timer no longer stops it. With this
  // cleared it cannot close the connection just handed over, or touch a stream that a failed
  // attempt has destroyed. Nothing suspends between the last step and this line, so the handler
  // cannot run in between.
  attempt->abort_socket = nullptr;
  attempt->limit.cancel();

  // Asked before the failure: an interrupted step also leaves an error text, which would hide that
  // the limit was the cause.
  if (attempt->timed_out) {
    TQ_WARN(kTarget, "ws connect timed out after 10s: " + url);
    closed("timed out after 10s");
    co_return nullptr;
  }
  if (failure) {
    closed(*failure);
    co_return nullptr;
  }
  TQ_INFO(kTarget, "ws connected: " + url);
  co_return conn;
}

// What a read that failed means for the dictation.
std::string ending_text(const error_code& ec) {
  // The first case is a proper WebSocket close. The second is a TCP or TLS stream that ended
  // without one.
  if (ec == websocket::error::closed) return "server closed";
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return "connection closed";
  return "ws error: " + ec.message();
}

// ---------------------------------------------------------------------------------------------
// The live session

class SessionTask : public std::enable_shared_from_this<SessionTask> {
 public:
  SessionTask(asio::any_io_executor strand, std::string url, StartMsg start, AudioPrefix prefix,
              base::Receiver<AudioChunk> chunks, base::Receiver<SessionCommand> commands,
              base::Sender<SessionEvent> events, std::shared_ptr<RecordingSink> sink,
              Options options)
      : strand_(std::move(strand)),
        url_(std::move(url)),
        start_(std::move(start)),
        stop_requested_(prefix.stop_requested),
        chunks_(std::move(chunks)),
        commands_(std::move(commands)),
        events_(std::move(events)),
        sink_(std::move(sink)),
        options_(std::move(options)),
        wake_(strand_) {
    // Audio recorded before the session began is cut into frames that go out one per pace tick,
    // ahead of the live chunks.
    for (auto& frame : cut_frames(prefix.audio)) prefix_.push_back(std::move(frame));
  }

  // Subscribes before connecting, so that audio and commands arriving meanwhile wait in the
  // inboxes. This cannot be done in the constructor, where weak_from_this() does not yet point to
  // the object. end() runs after a failed open as well as after the loop.
  asio::awaitable<void> run() {
    subscribe();
    const bool opened = co_await open();
    if (opened) co_await loop();
    end();
  }

 private:
  const Timing& timing() const { return options_.timing; }

  // The channels deliver on the runtime; what they deliver waits here for the loop.
  void subscribe() {
    // Weak, so that the channels' callbacks do not keep the task alive; what arrives after it is
    // gone is discarded.
    std::weak_ptr<SessionTask> weak = weak_from_this();
    auto& delivery = *process().delivery;
    chunks_.subscribe(
        delivery,
        [weak](AudioChunk chunk) {
          if (auto self = weak.lock())
            self->deliver([&] { self->chunk_inbox_.push_back(std::move(chunk)); });
        },
        [weak] {
          if (auto self = weak.lock()) self->deliver([&] { self->chunks_ended_ = true; });
        });
    commands_.subscribe(
        delivery,
        [weak](SessionCommand command) {
          if (auto self = weak.lock())
            self->deliver([&] { self->command_inbox_.push_back(std::move(command)); });
        },
        [weak] {
          if (auto self = weak.lock()) self->deliver([&] { self->commands_ended_ = true; });
        });
  }

  template <class F>
  void deliver(F&& change) {
    {
      std::lock_guard lock(inbox_mutex_);
      change();
    }
    // The inbox is changed first and the wake-up posted afterwards. If the loop has just found the
    // inbox empty, the cancel runs only after it has suspended and so ends its sleep; if it is
    // busy with a send, the cancel finds no wait, but the next pass looks at the inbox again. The
    // timer is touched only on the strand.
    asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
  }

  std::optional<SessionCommand> next_command() {
    std::lock_guard lock(inbox_mutex_);
    if (command_inbox_.empty()) return std::nullopt;
    SessionCommand c = std::move(command_inbox_.front());
    command_inbox_.pop_front();
    return c;
  }

  // Looks at the queue again under the lock: a command may have arrived since next_command() found
  // none, and it must be handled before the channel counts as ended.
  bool commands_ended() {
    std::lock_guard lock(inbox_mutex_);
    return commands_ended_ && command_inbox_.empty();
  }

  std::optional<AudioChunk> next_chunk() {
    std::lock_guard lock(inbox_mutex_);
    if (chunk_inbox_.empty()) return std::nullopt;
    AudioChunk c = std::move(chunk_inbox_.front());
    chunk_inbox_.pop_front();
    return c;
  }

  bool chunks_ended() {
    std::lock_guard lock(inbox_mutex_);
    return chunks_ended_ && chunk_inbox_.empty();
  }

  // Sends the last event and lets go of the sender. Callers that then close the connection do so
  // afterwards, so the receiver need not wait for the close handshake.
  void finish(SessionEvent event) {
    events_.send(std::move(event));
    events_ = {};
  }

  // Connects and sends the start message; false when the session is already over.
  asio::awaitable<bool> open() {
    conn_ = co_await connect_with_timeout(url_, events_, options_);
    // The Closed event was already sent by the connect step, so finish() is not called here.
    if (!conn_) co_return false;

    auto encoded = encode_start(start_);
    if (!encoded) {
      finish(SessionEvent{SessionEvent::Error{"client", "encode start: " + encoded.error()}});
      co_return false;
    }
    error_code ec = co_await conn_->send_text(encoded.value());
    if (ec) {
      finish(SessionEvent{SessionEvent::Closed{"send start: " + ec.message()}});
      co_return false;
    }

    const auto now = Clock::now();
    // Idle time counts from here. The first audio frame is due at once, the first ping one
    // interval later.
    last_traffic_ = now;
    next_pace_ = now;
    next_ping_ = now + timing().ping_interval;
    // The task owns the connection and the connection keeps this callback; a strong pointer would
    // make a cycle that never frees either.
    std::weak_ptr<SessionTask> weak = weak_from_this();
    conn_->on_control([weak] {
      if (auto self = weak.lock()) self->last_traffic_ = Clock::now();
    });

    // With no prefix and a stop already asked for there is nothing to send, so the stop message
    // follows the start directly, without waiting for the audio channel to end.
    if (!prefix_.empty() || !stop_requested_) co_return true;
    const bool go_on = co_await begin_stopping();
    co_return go_on;
  }

  bool holds_audio() const { return !prefix_.empty() || pending_.has_value(); }
  // Also covers the inbox, because audio_open_ turns false only once the channel has ended and its
  // queue is empty. With two prefix frames and an open channel, sending both is not enough: it
  // stays false until the channel ends.
  bool drained() const { return prefix_.empty() && !pending_ && !audio_open_; }

  // Keeps one read in progress, except while a result waits in the slot, so at most one server
  // message is held here. Constant reading also matters for pings and pongs, which the stream
  // handles only during a read.
  void ensure_reading() {
    if (reading_ || read_slot_ || ended_) return;
    reading_ = true;
    std::weak_ptr<SessionTask> weak = weak_from_this();
    conn_->read([weak](ReadResult result) {
      auto self = weak.lock();
      if (!self) return;
      self->reading_ = false;
      // The shutdown in end() makes the pending read fail; that late result must not be taken for
      // an event of the session.
      if (self->ended_) return;
      self->read_slot_ = std::move(result);
      self->wake_.cancel();
    });
  }

  // Each pass handles the first ready wait in a fixed order: commands win over audio, audio
  // over server messages. Every handler returns false when the session is over. Results of
  // co_await are kept in named values: GCC 12 miscompiles a co_await inside a condition.
  asio::awaitable<void> loop() {
    for (;;) {
      ensure_reading();
      bool go_on = true;

      if (commands_open_) {
        // After a command the pass starts over, so all queued commands are handled before the next
        // audio frame. A cancel therefore waits for at most the send in progress.
        if (auto command = next_command()) {
          go_on = co_await on_command(*command);
          if (!go_on) co_return;
          continue;
        }
        if (commands_ended()) {
          // The end of the command channel does not end the session; it only stops the loop from
          // asking again.
          commands_open_ = false;
          continue;
        }
      }

      auto now = Clock::now();
      if (!stop_sent_ && holds_audio() && now >= next_pace_) {
        // Counted from now, not from the time the frame was due, so a delay is not made up by a
        // burst. With a pace of 20 ms, a frame due at 100 ms but sent at 150 ms puts the next at
        // 170 ms, not 120 ms.
        next_pace_ = now + timing().pace;
        go_on = co_await on_pace_tick();
        if (!go_on) co_return;
        continue;
      }

      // Takes one chunk from the inbox only when none is pending, so the order of arrival is kept
      // and the rest waits in the inbox. After the stop message no more audio is taken.
      if (!stop_sent_ && audio_open_ && !pending_) {
        if (auto chunk = next_chunk()) {
          pending_ = std::move(*chunk);
          continue;
        }
        if (chunks_ended()) {
          audio_open_ = false;
          // Covers a stop that came before the channel ended with nothing left to send: no pace
          // tick will follow that could start the stop step.
          if (stop_requested_ && drained()) {
            go_on = co_await begin_stopping();
            if (!go_on) co_return;
          }
          continue;
        }
      }

      if (read_slot_) {
        ReadResult result = std::move(*read_slot_);
        // Emptied before the message is handled, so that the next pass can start a new read.
        read_slot_.reset();
        go_on = co_await on_server_message(result);
        if (!go_on) co_return;
        continue;
      }

      now = Clock::now();
      // Frames still queued at this point are not sent, as every audio step of the loop asks for
      // stop_sent_ to be false.
      if (drain_deadline_ && !stop_sent_ && now >= *drain_deadline_) {
        TQ_WARN(kTarget, "audio still queued 3s after stop; finalizing anyway");
        go_on = co_await begin_stopping();
        if (!go_on) co_return;
        continue;
      }

      if (final_deadline_ && now >= *final_deadline_) {
        TQ_WARN(kTarget, "no result within 45s after stop");
        finish(
            SessionEvent{SessionEvent::Error{"client_timeout", "no result within 45s after stop"}});
        co_await conn_->send_close(timing().close_grace);
        co_return;
      }

      if (!stop_sent_ && now >= next_ping_) {
        next_ping_ += timing().ping_interval;
        // After a long delay the missed pings are skipped instead of sent in a row. With an
        // interval of 10 s, a ping due at 10 s but reached at 35 s first gives 20 s, which is
        // past, so the next is set to 45 s.
        if (next_ping_ <= now) next_ping_ = now + timing().ping_interval;
        go_on = co_await on_ping_tick(now);
        if (!go_on) co_return;
        continue;
      }

      co_await sleep_until_woken();
    }
  }

  // Sleeps until the earliest time the loop has to act, or until a delivery or a finished read
  // cancels the timer. Before the stop message the next ping bounds the sleep, after it the final
  // deadline. Why it woke does not matter, since the loop checks every condition again.
  asio::awaitable<void> sleep_until_woken() {
    std::optional<Clock::time_point> at;
    auto consider = [&](Clock::time_point t) {
      if (!at || t < *at) at = t;
    };
    if (!stop_sent_ && holds_audio()) consider(next_pace_);
    if (drain_deadline_ && !stop_sent_) consider(*drain_deadline_);
    if (final_deadline_) consider(*final_deadline_);
    if (!stop_sent_) consider(next_ping_);
    wake_.expires_at(at ? *at : Clock::time_point::max());
    error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  asio::awaitable<bool> on_command(SessionCommand& command) {
    if (std::holds_alternative<SessionCommand::Stop>(command.value)) {
      stop_requested_ = true;
      if (drained()) {
        const bool go_on = co_await begin_stopping();
        co_return go_on;
      }
      // Audio is still on its way, so the stop message waits for it, but only this long. The last
      // frame or the end of the channel starts the stop step sooner.
      drain_deadline_ = Clock::now() + timing().drain_limit;
      co_return true;
    }
    if (std::holds_alternative<SessionCommand::Cancel>(command.value)) {
      // The result of the send is ignored, as the session ends either way. No event is sent for a
      // cancel: the sender is just dropped.
      co_await conn_->send_text(kCancelMessage);
      co_await conn_->send_close(timing().close_grace);
      TQ_INFO(kTarget, "sent cancel");
      events_ = {};
      co_return false;
    }
    auto& update = std::get<SessionCommand::ContextUpdate>(command.value);
    // Context is of use only while recording, so an update after the stop request, or one without
    // content, is skipped and the session goes on.
    if (stop_requested_ || !update.context) co_return true;
    auto encoded = encode_context_update(*update.context);
    // An update that cannot be encoded costs only the update; a failed send, in contrast, means
    // the connection is lost and ends the session.
    if (!encoded) {
      TQ_WARN(kTarget, "encode context_update: " + encoded.error());
      co_return true;
    }
    error_code ec = co_await conn_->send_text(encoded.value());
    if (ec) {
      finish(SessionEvent{SessionEvent::Closed{"send context_update: " + ec.message()}});
      co_return false;
    }
    TQ_INFO(kTarget, "sent context_update");
    co_return true;
  }

  asio::awaitable<bool> on_pace_tick() {
    AudioChunk frame;
    // Prefix frames go first because they were recorded earlier; a live chunk may already be
    // pending behind them.
    if (!prefix_.empty()) {
      frame = std::move(prefix_.front());
      prefix_.pop_front();
    } else {
      frame = std::move(*pending_);
      pending_.reset();
    }
    // Recorded before the send, so that a frame whose send fails is still in the recording.
    if (sink_) sink_->append(frame);
    error_code ec = co_await conn_->send_binary(frame);
    if (ec) {
      finish(SessionEvent{SessionEvent::Closed{"send audio: " + ec.message()}});
      co_return false;
    }
    // The last frame after a stop request starts the stop step here, without waiting for the drain
    // deadline.
    if (!stop_requested_ || !drained()) co_return true;
    const bool go_on = co_await begin_stopping();
    co_return go_on;
  }

  asio::awaitable<bool> on_server_message(ReadResult& result) {
    // Any finished read counts as traffic, including binary and unparseable messages, which are
    // otherwise skipped.
    last_traffic_ = Clock::now();
    if (result.ec) {
      if (result.ec == websocket::error::closed) TQ_INFO(kTarget, "server closed connection");
      finish(SessionEvent{SessionEvent::Closed{ending_text(result.ec)}});
      co_return false;
    }
    if (!result.text) co_return true;

    auto parsed = parse_server_msg(result.data);
    if (!parsed) {
      if (unparseable_logged_.take(kTarget, kUnparseableDropped)) {
        // Its length only: a message the client cannot read may still carry what was said.
        TQ_WARN(kTarget, "unparseable server message: " + log::outside_text(parsed.error()) + " (" +
                             std::to_string(result.data.size()) + " bytes)");
      }
      co_return true;
    }
    auto& msg = parsed.value().value;
    if (auto* partial = std::get_if<ServerMsg::AsrPartial>(&msg)) {
      events_.send(SessionEvent{std::move(*partial)});
      co_return true;
    }
    if (auto* final_msg = std::get_if<ServerMsg::Final>(&msg)) {
      // The result goes out before the close handshake, which may take up to the grace period.
      finish(SessionEvent{std::move(*final_msg)});
      co_await conn_->send_close(timing().close_grace);
      co_return false;
    }
    auto& error = std::get<ServerMsg::Error>(msg);
    TQ_WARN(kTarget, "server error [" + log::outside_text(error.code) +
                         "]: " + log::outside_text(error.message));
    finish(SessionEvent{std::move(error)});
    co_await conn_->send_close(timing().close_grace);
    co_return false;
  }

  asio::awaitable<bool> on_ping_tick(Clock::time_point now) {
    // Checked only when a ping is due, so silence is noticed at the first tick at or after the
    // limit: with ticks every 10 s and a limit of 25 s, at 30 s. A server with nothing to say
    // stays within the limit by answering the pings, as a pong updates last_traffic_.
    if (now - last_traffic_ >= timing().idle_limit) {
      TQ_WARN(kTarget, "no server traffic for 25s while recording");
      finish(SessionEvent{SessionEvent::Closed{"no server traffic for 25s"}});
      co_return false;
    }
    error_code ec = co_await conn_->send_ping();
    if (ec) {
      finish(SessionEvent{SessionEvent::Closed{"send ping: " + ec.message()}});
      co_return false;
    }
    co_return true;
  }

  // The stop step: the stop message goes out once, and the wait for the result starts before it
  // is sent.
  asio::awaitable<bool> begin_stopping() {
    // Several paths lead here, such as a repeated stop command or the end of the audio; later
    // calls change nothing, so the message is not repeated and the deadline not moved.
    if (stop_sent_) co_return true;
    stop_sent_ = true;
    final_deadline_ = Clock::now() + timing().final_limit;
    error_code ec = co_await conn_->send_text(kStopMessage);
    if (ec) {
      finish(SessionEvent{SessionEvent::Closed{"send stop: " + ec.message()}});
      co_return false;
    }
    TQ_INFO(kTarget, "sent stop; awaiting final");
    co_return true;
  }

  // Drops the connection, the task's ends of the three channels and its share of the sink.
  void end() {
    // Set before the shutdown, whose failed read would otherwise fill the slot again.
    ended_ = true;
    if (conn_) conn_->shutdown();
    conn_.reset();
    chunks_ = {};
    commands_ = {};
    events_ = {};
    sink_.reset();
    read_slot_.reset();
  }

  asio::any_io_executor strand_;
  std::string url_;
  StartMsg start_;
  std::deque<AudioChunk> prefix_;
  std::optional<AudioChunk> pending_;
  bool stop_requested_;
  bool stop_sent_ = false;
  bool audio_open_ = true;
  bool commands_open_ = true;
  bool ended_ = false;
  std::optional<Clock::time_point> drain_deadline_;
  std::optional<Clock::time_point> final_deadline_;
  Clock::time_point last_traffic_;
  Clock::time_point next_pace_;
  Clock::time_point next_ping_;

  base::Receiver<AudioChunk> chunks_;
  base::Receiver<SessionCommand> commands_;
  base::Sender<SessionEvent> events_;
  std::shared_ptr<RecordingSink> sink_;
  Options options_;
  log::LineBudget unparseable_logged_{kUnparseableLinesPerTake};

  // Guards the two inboxes and their ended flags, which the delivery strand writes. The task's
  // other members are used on its own strand alone once it runs.
  std::mutex inbox_mutex_;
  std::deque<AudioChunk> chunk_inbox_;
  bool chunks_ended_ = false;
  std::deque<SessionCommand> command_inbox_;
  bool commands_ended_ = false;

  std::shared_ptr<Connection> conn_;
  bool reading_ = false;
  std::optional<ReadResult> read_slot_;
  asio::steady_timer wake_;
};

// ---------------------------------------------------------------------------------------------
// The replay

// Waits for one server message until `deadline`; nothing when the deadline came first (the read
// then stays in progress, which the close frame that follows allows).
asio::awaitable<std::optional<ReadResult>> read_until(const std::shared_ptr<Connection>& conn,
                                                      Clock::time_point deadline) {
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<ReadResult> result;
  };
  // Shared with the read's handler: after a timeout the read goes on, and its late result lands
  // here without touching this coroutine's frame.
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  conn->read([waiter](ReadResult r) {
    waiter->result = std::move(r);
    waiter->timer.cancel();
  });
  waiter->timer.expires_at(deadline);
  if (!waiter->result) {
    error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Looks at the result, not at why the wait ended: a message that arrived together with the
  // deadline is still returned.
  co_return std::move(waiter->result);
}

enum class ReplayOutcome { Reported, TimedOut };

// Steps 3 to 6 of a replay: start, paced frames, stop, then the wait for the result. Reports
// every ending but the limit, which the caller reports.
asio::awaitable<ReplayOutcome> replay_exchange(const std::shared_ptr<Connection>& conn,
                                               const StartMsg& start,
                                               const std::vector<std::uint8_t>& recording,
                                               const base::Sender<SessionEvent>& events,
                                               const Timing& timing, Clock::time_point limit_at,
                                               bool& sending, asio::steady_timer& send_guard) {
  // Checked before the error of each send. When the guard has shut the socket, the send fails
  // because of the limit, and the replay is then reported as timed out, not as a lost connection.
  auto past_limit = [&] { return Clock::now() >= limit_at; };
  auto report = [&](SessionEvent e) {
    events.send(std::move(e));
    return ReplayOutcome::Reported;
  };

  auto encoded = encode_start(start);
  if (!encoded) {
    co_return report(
        SessionEvent{SessionEvent::Error{"client", "encode start: " + encoded.error()}});
  }
  // Tells the guard in run_replay that a send is in progress; only then may it shut the socket.
  sending = true;
  error_code ec = co_await conn->send_text(encoded.value());
  sending = false;
  if (past_limit()) co_return ReplayOutcome::TimedOut;
  if (ec) co_return report(SessionEvent{SessionEvent::Closed{"send start: " + ec.message()}});

  asio::steady_timer pace(co_await asio::this_coro::executor);
  for (const auto& frame : cut_frames(recording)) {
    sending = true;
    ec = co_await conn->send_binary(frame);
    sending = false;
    if (past_limit()) co_return ReplayOutcome::TimedOut;
    if (ec) co_return report(SessionEvent{SessionEvent::Closed{"send audio: " + ec.message()}});
    // The pause never reaches past the limit. With a pace of 50 ms and a limit at 60.00 s, a frame
    // sent at 59.98 s waits until 60.00 s, and the check below ends the replay.
    pace.expires_at(std::min(Clock::now() + timing.replay_pace, limit_at));
    error_code ignored;
    co_await pace.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (past_limit()) co_return ReplayOutcome::TimedOut;
  }

  sending = true;
  ec = co_await conn->send_text(kStopMessage);
  sending = false;
  if (past_limit()) co_return ReplayOutcome::TimedOut;
  if (ec) co_return report(SessionEvent{SessionEvent::Closed{"send stop: " + ec.message()}});
  // From here the limit is watched by the read itself, so the close frame can still go out.
  send_guard.cancel();

  log::LineBudget unparseable_logged(kUnparseableLinesPerTake);
  for (;;) {
    // The deadline is a fixed point in time, so a stream of partial results or unreadable messages
    // cannot extend it.
    auto result = co_await read_until(conn, limit_at);
    if (!result) co_return ReplayOutcome::TimedOut;
    if (result->ec) co_return report(SessionEvent{SessionEvent::Closed{ending_text(result->ec)}});
    if (!result->text) continue;
    auto parsed = parse_server_msg(result->data);
    if (!parsed) {
      if (unparseable_logged.take(kTarget, kReplayUnparseableDropped)) {
        TQ_WARN(kTarget,
                "replay: unparseable server message: " + log::outside_text(parsed.error()));
      }
      continue;
    }
    auto& msg = parsed.value().value;
    // Partial results match neither case and are dropped; a replay reports only how it ended.
    if (auto* final_msg = std::get_if<ServerMsg::Final>(&msg)) {
      co_return report(SessionEvent{std::move(*final_msg)});
    }
    if (auto* error = std::get_if<ServerMsg::Error>(&msg)) {
      co_return report(SessionEvent{std::move(*error)});
    }
  }
}

asio::awaitable<void> run_replay(std::string url, StartMsg start,
                                 std::vector<std::uint8_t> recording,
                                 base::Sender<SessionEvent> events, Options options) {
  // The parameters are taken by value because replay() returns before this coroutine is done; they
  // live in its frame, and the calls below may hold references to them.
  auto conn = co_await connect_with_timeout(url, events, options);
  if (!conn) co_return;
  const Timing& timing = options.timing;
  // The time spent connecting does not count; that step has its own limit.
  const auto limit_at = Clock::now() + timing.replay_limit;

  // A send the server does not take could outlast the limit: when a send is still in progress
  // a grace period after the limit, the socket is shut, which ends the send.
  auto sending = std::make_shared<bool>(false);
  asio::steady_timer send_guard(co_await asio::this_coro::executor, limit_at + timing.close_grace);
  // The handler shares ownership of the flag and the connection, since it may still be queued when
  // the coroutine has ended.
  send_guard.async_wait([conn, sending](error_code ec) {
    if (!ec && *sending) conn->shutdown();
  });

  const auto outcome = co_await replay_exchange(conn, start, recording, events, timing, limit_at,
                                                *sending, send_guard);
  send_guard.cancel();
  if (outcome == ReplayOutcome::TimedOut) {
    TQ_WARN(kTarget, "replay: no result within 60s");
    events.send(
        SessionEvent{SessionEvent::Error{"client_timeout", "replay: no result within 60s"}});
  }
  // Lets the receiver see the end of the events without waiting for the close handshake.
  events = {};
  co_await conn->send_close(timing.close_grace);
  conn->shutdown();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SessionCommand SessionCommand::context_update(context_capture::DictationContext context) {
  // The pointer made here is never null; on_command skips an update whose pointer is.
  return {ContextUpdate{std::make_unique<context_capture::DictationContext>(std::move(context))}};
}

void Session::send_context_update(context_capture::DictationContext context) const {
  send(SessionCommand::context_update(std::move(context)));
}

void RecordingSink::mirror_to(Mirror mirror) {
  std::lock_guard lock(mutex_);
  // The new mirror gets only the frames appended from now on. An empty one ends the mirroring.
  mirror_ = std::move(mirror);
}

void RecordingSink::mirror_from_start(Mirror mirror) {
  std::lock_guard lock(mutex_);
  // The bytes so far are handed over under the same lock that append() takes, so no frame is
  // missed or given twice. After three frames of 640 bytes the mirror first gets 1920 bytes at
  // once, then each new frame. With nothing recorded yet the first call is left out.
  if (mirror && !bytes_.empty()) mirror(bytes_);
  mirror_ = std::move(mirror);
}

void RecordingSink::append(const std::vector<std::uint8_t>& frame) {
  std::lock_guard lock(mutex_);
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  // Runs with the lock held, which keeps the frames in order; a slow mirror holds up the session
  // and every other user of the sink.
  if (mirror_) mirror_(frame);
}

std::vector<std::uint8_t> RecordingSink::snapshot() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::vector<std::uint8_t> RecordingSink::take() {
  std::lock_guard lock(mutex_);
  // Leaves the recording empty but keeps the mirror, so later frames start a new recording and are
  // still mirrored.
  return std::exchange(bytes_, {});
}

std::size_t RecordingSink::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

// Lets a program start the workers ahead of the first session; further calls do nothing.
void build_async_runtime() { process(); }

Session connect_with_audio_prefix(std::string url, StartMsg start, AudioPrefix prefix,
                                  base::Receiver<AudioChunk> chunks,
                                  base::Sender<SessionEvent> events,
                                  std::shared_ptr<RecordingSink> sink, Options options) {
  auto& io = process().runtime->io;
  auto [commands_tx, commands_rx] = base::make_channel<SessionCommand>();
  // The task and its coroutine must share this one strand: deliver() posts wake-ups to it, and the
  // timer and the connection are used without a lock.
  asio::any_io_executor strand = asio::make_strand(io);
  auto task = std::make_shared<SessionTask>(
      strand, std::move(url), std::move(start), std::move(prefix), std::move(chunks),
      std::move(commands_rx), std::move(events), std::move(sink), std::move(options));
  // Returns before the connection is open, so a failed connect arrives as an event. The lambda
  // holds the task for as long as its coroutine runs; nothing else owns it for good.
  asio::co_spawn(
      strand, [task] { return task->run(); }, log_task_failure);
  return Session(std::move(commands_tx));
}

void replay(std::string url, StartMsg start, std::vector<std::uint8_t> recording,
            base::Sender<SessionEvent> events, Options options) {
  auto& io = process().runtime->io;
  asio::any_io_executor strand = asio::make_strand(io);
  // Unlike a live session, a replay gives the caller no handle: it ends by its result, an error or
  // its limit.
  asio::co_spawn(strand,
                 run_replay(std::move(url), std::move(start), std::move(recording),
                            std::move(events), std::move(options)),
                 log_task_failure);
}

}  // namespace tq::net
