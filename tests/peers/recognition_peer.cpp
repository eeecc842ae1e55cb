/*
 * Runs a scripted WebSocket and HTTP server on the loopback address, with one thread driving one
 * io_context. A socket passes from accept_loop through serve_socket (TLS if configured) to serve,
 * which answers plain HTTP requests in a loop and hands a stream upgrade to upgrade. There a
 * WsDriver takes over: its reader records each frame and asks the script's responder for actions,
 * and its writer performs the queued actions one by one. Records that tests read are guarded by
 * the mutex, while drivers and their queues belong to the peer thread, so other threads reach them
 * through asio::post.
 */
#include "peers/recognition_peer.h"

// <utility> must come before any Asio header (Boost 1.74 with GCC 12).
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "peers/ascii.h"
#include "peers/test_ca.h"

// Every use of the WebSocket library by the peers lives in this one translation unit.

namespace tq::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Returns the first match when a header is repeated.
std::optional<std::string> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

template <class Fields>
std::vector<std::pair<std::string, std::string>> header_list(const Fields& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fields)
    out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

// Makes a failed operation set `ec` instead of throwing out of the coroutine. `ec` must live until
// the co_await completes.
auto use_ec(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Maps a frame to the event a rule can wait for. Pong and close frames have none, nor does a text
// frame unless it is a JSON object whose "type" is a known string: {"type":"stop"} gives Stop,
// {"type":1} gives nothing.
std::optional<Trigger> trigger_of(const ClientFrame& frame) {
  switch (frame.kind) {
    case ClientFrame::Kind::Binary:
      return Trigger::Audio;
    case ClientFrame::Kind::Ping:
      return Trigger::Ping;
    case ClientFrame::Kind::Text:
      break;
    default:
      return std::nullopt;
  }
  auto j = nlohmann::json::parse(frame.data, nullptr, false);
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return std::nullopt;
  const auto type = j["type"].get<std::string>();
  if (type == "start") return Trigger::Start;
  if (type == "stop") return Trigger::Stop;
  if (type == "cancel") return Trigger::Cancel;
  if (type == "context_update") return Trigger::ContextUpdate;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

std::optional<std::string> StreamConnection::header(std::string_view name) const {
  return find_header(headers, name);
}

std::vector<ClientFrame> StreamConnection::of_kind(ClientFrame::Kind kind) const {
  std::vector<ClientFrame> out;
  for (const auto& f : frames) {
    if (f.kind == kind) out.push_back(f);
  }
  return out;
}

std::vector<std::string> StreamConnection::texts() const {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (f.kind == ClientFrame::Kind::Text) out.push_back(f.data);
  }
  return out;
}

std::vector<std::size_t> StreamConnection::binary_sizes() const {
  std::vector<std::size_t> out;
  for (const auto& f : frames) {
    if (f.kind == ClientFrame::Kind::Binary) out.push_back(f.data.size());
  }
  return out;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

namespace msg {

// The ordered JSON type keeps insertion order, so "type" comes first in the text sent.
std::string partial(std::string_view text) {
  return nlohmann::ordered_json{{"type", "asr_partial"}, {"text", text}}.dump();
}

// An absent optional leaves its key out, while an empty list is still sent as "terms":[].
std::string final_result(std::string_view cleaned, std::optional<std::string> lang,
                         std::optional<std::vector<std::string>> terms) {
  nlohmann::ordered_json j{{"type", "final"}, {"cleaned", cleaned}};
  if (lang) j["lang"] = *lang;
  if (terms) j["terms"] = *terms;
  return j.dump();
}

std::string error(std::optional<std::string> code, std::string_view message) {
  nlohmann::ordered_json j{{"type", "error"}};
  if (code) j["code"] = *code;
  j["message"] = message;
  return j.dump();
}

}  // namespace msg

// Keeps no counter of its own, so one script can serve several connections: the count is taken
// anew from the connection's record at each frame.
Responder respond_with(std::vector<Rule> rules) {
  return [rules = std::move(rules)](const StreamConnection& so_far, const ClientFrame& frame) {
    std::vector<Action> out;
    auto trigger = trigger_of(frame);
    if (!trigger) return out;
    int seen = 0;
    // The record already holds the current frame, so counting starts at 1: on the third binary
    // frame `seen` is 3, and a rule with trigger Audio and nth 3 fires.
    for (const auto& f : so_far.frames) {
      if (trigger_of(f) == trigger) ++seen;
    }
    // Several rules may match the same frame; their actions are joined in the order of the rules.
    for (const auto& rule : rules) {
      if (rule.trigger == *trigger && rule.nth == seen) {
        out.insert(out.end(), rule.actions.begin(), rule.actions.end());
      }
    }
    return out;
  };
}

// The message is built here, once, so each connection that runs this script gets the same text.
Script final_on_stop(std::string cleaned, std::string lang, std::vector<std::string> terms) {
  return Script{
      Upgrade::Accept,
      {},
      respond_with({{Trigger::Stop, {Action::text(msg::final_result(cleaned, lang, terms))}}})};
}

// ---------------------------------------------------------------------------------------------
// The server

class Driver {
 public:
  virtual ~Driver() = default;
  // Hides the stream type, so that plain and TLS connections fit in one list. Call it on the peer
  // thread, as the queue behind it has no lock.
  virtual void enqueue(std::vector<Action> actions) = 0;
};

struct RecognitionPeer::Impl {
  explicit Impl(PeerOptions opts) : options(std::move(opts)), acceptor(io) {}

  // Declared first so that it goes last: the coroutines it still holds own streams that refer
  // to the members below.
  asio::io_context io;
  PeerOptions options;
  // Empty for a plain peer, which is what serve_socket tests. Set before the thread starts and not
  // changed afterwards, so it is read without the lock.
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::deque<Script> scripts;
  Script default_script;
  // Grows only at the end, so an index given to a connection stays valid for the peer's whole
  // life.
  std::vector<StreamConnection> connections;
  // Counts TCP connections, including those that later fail the TLS handshake or never ask for an
  // upgrade.
  std::size_t accepts = 0;
  std::size_t tls_failures = 0;
  std::vector<HttpRequest> http_requests;
  std::vector<HttpHandler> handlers;
  std::vector<std::string> learned_terms;
  std::function<void()> on_change;

  // Peer thread only: the driver of each accepted connection, by index, and what a test asked
  // of connections that had not come yet.
  std::vector<std::shared_ptr<Driver>> drivers;
  std::map<std::size_t, std::vector<Action>> early_actions;

  // Changes the records under the lock, then tells the observer.
  template <class F>
  auto record(F&& change) {
    // The observer is copied under the lock and called after its release, so it may read the
    // records through the peer's public methods without locking the mutex twice. It runs on the
    // peer thread.
    std::function<void()> notify;
    // A void result cannot be held in a variable across the unlock, hence the two branches.
    if constexpr (std::is_void_v<decltype(change())>) {
      {
        std::lock_guard lock(mutex);
        change();
        notify = on_change;
      }
      if (notify) notify();
    } else {
      decltype(change()) result;
      {
        std::lock_guard lock(mutex);
        result = change();
        notify = on_change;
      }
      if (notify) notify();
      return result;
    }
  }

  // The port is bound and read back before the thread starts, so port() is right as soon as the
  // constructor returns. A client that connects at once waits in the listen backlog.
  void start() {
    if (options.tls != Tls::None) {
      const auto& ca = TestCa::shared();
      // SelfSigned wins over any certificate names in the options; the names count only for a
      // certificate issued by the test authority.
      TlsIdentity id = options.tls == Tls::SelfSigned      ? ca.self_signed()
                       : options.certificate_names.empty() ? ca.localhost()
                                                           : ca.issue(options.certificate_names);
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(id.certificate_pem));
      tls->use_private_key(asio::buffer(id.private_key_pem), ssl::context::pem);
    }
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(at.protocol());
    // Lets a fixed port be bound again while connections of an earlier server still linger in
    // TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    // With port 0 in the options the system picks a free port, which is known only after the bind.
    port = acceptor.local_endpoint().port();
    // Must come before io.run(), which returns at once when it has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket socket(io);
      co_await acceptor.async_accept(socket, use_ec(ec));
      // Closing the acceptor fails the pending accept and ends this loop; connections already
      // accepted go on.
      if (ec) co_return;
      record([&] { ++accepts; });
      // Spawned and not awaited, so a client that is slow in its handshake does not hold up the
      // next accept.
      asio::co_spawn(io, serve_socket(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve_socket(tcp::socket socket) {
    if (!tls) {
      co_await serve(beast::tcp_stream(std::move(socket)));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, use_ec(ec));
    if (ec) {
      record([&] { ++tls_failures; });
      co_return;
    }
    co_await serve(std::move(stream));
  }

  // Scripts are used up in the order pushed, one per upgrade request. The default script is copied
  // and so serves any number of connections.
  Script next_script() {
    std::lock_guard lock(mutex);
    if (scripts.empty()) return default_script;
    Script s = std::move(scripts.front());
    scripts.pop_front();
    return s;
  }

  // Handlers are copied and then called without the lock, so a handler may itself use the peer's
  // locking methods. The first one that returns a response wins; the built-in answers come last.
  HttpResponse answer(const HttpRequest& req) {
    std::vector<HttpHandler> copy;
    std::vector<std::string> terms;
    {
      std::lock_guard lock(mutex);
      copy = handlers;
      terms = learned_terms;
    }
    for (const auto& h : copy) {
      if (auto r = h(req)) return *r;
    }
    if (req.method == "POST" && req.path == "/v1/dictation/edits") {
      return HttpResponse{200, "application/json", nlohmann::json{{"terms", terms}}.dump()};
    }
    return HttpResponse{404, "application/json", R"({"detail":"Not Found"})"};
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    // Lives outside the loop because a read may take in bytes of the next request on the same
    // connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      error_code ec;
      co_await http::async_read(stream, buffer, req, use_ec(ec));
      if (ec) co_return;
      std::string target(req.target());
      std::string path = target.substr(0, target.find('?'));

      // An upgrade request for another path is treated as ordinary HTTP. The stream is moved away
      // here, so the loop must not go on.
      if (websocket::is_upgrade(req) && path == "/v1/stream") {
        co_await upgrade(std::move(stream), std::move(req));
        co_return;
      }

      HttpRequest seen{std::string(req.method_string()), target, path, header_list(req),
                       req.body()};
      // Recorded before the answer is written, so a client that has its response can count on the
      // record being there.
      record([&] { http_requests.push_back(seen); });
      HttpResponse out = answer(seen);
      http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
      res.set(http::field::content_type, out.content_type);
      res.keep_alive(req.keep_alive());
      res.body() = out.body;
      // Sets the content length from the body, so it must follow the assignment of the body.
      res.prepare_payload();
      co_await http::async_write(stream, res, use_ec(ec));
      if (ec || !req.keep_alive()) co_return;
    }
  }

  // Takes its script before anything else, so refused and unanswered upgrades use one up too.
  template <class Stream>
  asio::awaitable<void> upgrade(Stream stream, http::request<http::string_body> req) {
    Script script = next_script();
    StreamConnection conn;
    conn.target = std::string(req.target());
    conn.headers = header_list(req);
    conn.upgraded_at = PeerClock::now();
    std::size_t index = record([&] {
      connections.push_back(conn);
      return connections.size() - 1;
    });
    // Gives refused and unanswered connections an empty slot, by which act() tells them from
    // connections still to come. No suspension lies between the record and this resize, so a
    // posted act() cannot see one without the other.
    if (drivers.size() <= index) drivers.resize(index + 1);

    error_code ec;
    if (script.upgrade == Upgrade::NeverAnswer) {
      // Hold the connection until the client gives up.
      char sink[512];
      // The bytes read are thrown away; the read is there to notice the client closing the
      // connection.
      for (;;) {
        co_await stream.async_read_some(asio::buffer(sink), use_ec(ec));
        if (ec) break;
      }
      mark_ended(index, "client gave up");
      co_return;
    }
    if (script.upgrade == Upgrade::Refuse || script.upgrade == Upgrade::Fail) {
      const bool refuse = script.upgrade == Upgrade::Refuse;
      http::response<http::string_body> res{
          refuse ? http::status::forbidden : http::status::internal_server_error, req.version()};
      res.keep_alive(false);
      res.body() = refuse ? "refused" : "internal error";
      res.prepare_payload();
      co_await http::async_write(stream, res, use_ec(ec));
      mark_ended(index, refuse ? "refused" : "failed");
      co_return;
    }

    using Ws = websocket::stream<Stream>;
    auto driver =
        std::make_shared<WsDriver<Ws>>(this, index, std::move(script.respond), std::move(stream));
    // Stored before the handshake, so act() can already queue actions. None is sent early, since
    // the writer starts after the accept succeeds.
    drivers[index] = driver;
    // The script's own actions come before what a test asked of this connection ahead of time.
    driver->enqueue(std::move(script.on_upgrade));
    if (auto early = early_actions.find(index); early != early_actions.end()) {
      driver->enqueue(std::move(early->second));
      early_actions.erase(early);
    }
    // Must be set before the accept, which builds the response this changes.
    driver->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::server, "talvo-quorl-test-peer"); }));
    // The request was already read by serve, so it is passed in instead of being read from the
    // stream again.
    co_await driver->ws.async_accept(req, use_ec(ec));
    if (ec) {
      mark_ended(index, "accept failed: " + ec.message());
      co_return;
    }
    // The writer gets a coroutine of its own while the reader runs in this one. Both are on the
    // peer thread and switch only at a co_await, so they share the driver's fields without a lock.
    asio::co_spawn(io, driver->writer(driver), asio::detached);
    co_await driver->reader(driver);
  }

  // The first reason stays. After a Drop, the reader's pending read fails as well and comes here,
  // but "dropped by the peer" is kept.
  void mark_ended(std::size_t index, std::string why) {
    record([&] {
      auto& c = connections[index];
      if (c.ended) return;
      c.ended = true;
      c.end_reason = std::move(why);
    });
  }

  // The responder runs with the mutex held, so it must not call methods of the peer that lock it,
  // such as connections(). Its actions are queued after the lock is released.
  void add_frame(std::size_t index, ClientFrame frame, const Responder& respond, Driver& driver) {
    std::vector<Action> actions;
    record([&] {
      auto& c = connections[index];
      c.frames.push_back(std::move(frame));
      if (respond) actions = respond(c, c.frames.back());
    });
    if (!actions.empty()) driver.enqueue(std::move(actions));
  }

  template <class Ws>
  struct WsDriver final : Driver {
    template <class Stream>
    WsDriver(Impl* peer, std::size_t index, Responder respond, Stream&& stream)
        : peer(peer),
          index(index),
          respond(std::move(respond)),
          ws(std::move(stream)),
          wake(ws.get_executor()) {}

    // Adds to the end of the queue, so actions from the script, the responder and act() run in the
    // order they were queued.
    void enqueue(std::vector<Action> actions) override {
      for (auto& a : actions) {
        // Silence must hold before the reader asks for the next frame, or the read that
        // follows would still answer a ping.
        if (a.kind == Action::Kind::Silence) silent = true;
        outbox.push_back(std::move(a));
      }
      // Wakes a writer that is waiting. If it is busy with an action this does nothing, and the
      // writer finds the new entries when it checks the queue again.
      wake.cancel();
    }

    // `self` keeps the driver alive as long as the coroutine, whose callback and loop use `this`.
    asio::awaitable<void> reader(std::shared_ptr<WsDriver> self) {
      // The library calls this from inside a read for control frames and answers pings itself.
      // Close frames are left to record_close, which also has the close code.
      ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) return;
        ClientFrame f;
        f.kind =
            kind == websocket::frame_type::ping ? ClientFrame::Kind::Ping : ClientFrame::Kind::Pong;
        f.data = std::string(payload);
        f.at = PeerClock::now();
        peer->add_frame(index, std::move(f), respond, *this);
      });
      beast::flat_buffer buffer;
      // When silence ends the loop the connection stays open, because the drivers list still holds
      // the driver; with no read running, pings go unanswered.
      while (!silent && !finished) {
        error_code ec;
        buffer.clear();
        co_await ws.async_read(buffer, use_ec(ec));
        if (ec) {
          if (ec == websocket::error::closed) record_close();
          // While the peer closes, the close handshake reads the answer in place of this read.
          if (ec != asio::error::operation_aborted || !closing) {
            peer->mark_ended(index, ec.message());
          }
          break;
        }
        acknowledge_now();
        ClientFrame f;
        f.kind = ws.got_text() ? ClientFrame::Kind::Text : ClientFrame::Kind::Binary;
        f.data = beast::buffers_to_string(buffer.data());
        f.at = PeerClock::now();
        peer->add_frame(index, std::move(f), respond, *this);
      }
      (void)self;
    }

    // The client keeps Nagle's algorithm on, so a delayed acknowledgement would hold back its
    // next frame and the arrival times would not show its pacing: acknowledge each read at once.
    void acknowledge_now() {
      // Linux does not keep this option on for good, so it is set again after each message.
      int on = 1;
      ::setsockopt(beast::get_lowest_layer(ws).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK,
                   &on, sizeof on);
    }

    // The client's close frame, once: it may arrive through a read or through the close
    // handshake the peer started.
    void record_close() {
      if (close_recorded) return;
      close_recorded = true;
      ClientFrame f;
      f.kind = ClientFrame::Kind::Close;
      const auto& reason = ws.reason();
      // A close frame without a status code leaves close_code empty.
      if (reason.code != websocket::close_code::none) f.close_code = reason.code;
      f.data = std::string(reason.reason.data(), reason.reason.size());
      f.at = PeerClock::now();
      peer->add_frame(index, std::move(f), respond, *this);
    }

    // Awaits each action before it takes the next, which keeps to the library's rule of one write
    // at a time.
    asio::awaitable<void> writer(std::shared_ptr<WsDriver> self) {
      while (!finished) {
        while (!outbox.empty() && !finished) {
          Action a = std::move(outbox.front());
          outbox.pop_front();
          co_await perform(a);
        }
        if (finished) break;
        // The timer serves as a wake-up signal: it never expires by itself, and enqueue cancels
        // it. Nothing suspends between the check for an empty queue and the wait, so no wake-up is
        // lost.
        wake.expires_at(asio::steady_timer::time_point::max());
        error_code ignored;
        co_await wake.async_wait(use_ec(ignored));
      }
      (void)self;
    }

    asio::awaitable<void> perform(const Action& a) {
      error_code ec;
      auto& socket = beast::get_lowest_layer(ws).socket();
      switch (a.kind) {
        case Action::Kind::Text:
          // The text or binary mode stays set on the stream, so it is chosen anew before each
          // message.
          ws.text(true);
          co_await ws.async_write(asio::buffer(a.data), use_ec(ec));
          break;
        case Action::Kind::Binary:
          ws.binary(true);
          co_await ws.async_write(asio::buffer(a.data), use_ec(ec));
          break;
        case Action::Kind::Ping:
          // A control frame holds at most 125 bytes of payload, so the ping data must fit in that.
          co_await ws.async_ping(websocket::ping_data(a.data), use_ec(ec));
          break;
        case Action::Kind::Close: {
          websocket::close_reason reason;
          if (a.close_code) reason.code = *a.close_code;
          // Set before the close starts, so the reader does not take its aborted read for the end
          // of the connection; the reason is recorded below instead.
          closing = true;
          co_await ws.async_close(reason, use_ec(ec));
          // A successful close has read the client's close frame, so the stream's reason now holds
          // it.
          if (!ec) record_close();
          finished = true;
          peer->mark_ended(index, ec ? ec.message() : "closed by the peer");
          break;
        }
        case Action::Kind::End:
          // Half-close: the client reads the end, and what it still sends is recorded.
          socket.shutdown(tcp::socket::shutdown_send, ec);
          break;
        case Action::Kind::Drop:
          // Lingering with a zero time-out makes the close send a reset, so the client sees a
          // broken connection and not an orderly end.
          socket.set_option(asio::socket_base::linger(true, 0), ec);
          socket.close(ec);
          finished = true;
          peer->mark_ended(index, "dropped by the peer");
          break;
        case Action::Kind::Silence:
          silent = true;
          break;
      }
    }

    Impl* peer;
    std::size_t index;
    Responder respond;
    Ws ws;
    asio::steady_timer wake;
    std::deque<Action> outbox;
    // Stops reading only: the writer still performs queued actions, so a silent peer can go on
    // sending.
    bool silent = false;
    // Set by Close and Drop. The writer then ends, and whatever is left in the queue is not
    // performed.
    bool finished = false;
    bool closing = false;
    bool close_recorded = false;
  };
};

RecognitionPeer::RecognitionPeer(PeerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->start();
}

// Stops without close handshakes. The join must come before the members go, since the thread uses
// them, and it rules out destroying the peer from its own thread, as in an observer.
RecognitionPeer::~RecognitionPeer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t RecognitionPeer::port() const { return impl_->port; }

std::string RecognitionPeer::url() const {
  if (impl_->options.tls != Tls::None) {
    return "wss://localhost:" + std::to_string(impl_->port) + "/v1/stream";
  }
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/v1/stream";
}

std::string RecognitionPeer::http_origin() const {
  if (impl_->options.tls != Tls::None) return "https://localhost:" + std::to_string(impl_->port);
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The script is taken when an upgrade request arrives, so push it before the client connects.
void RecognitionPeer::push_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(script));
}

void RecognitionPeer::set_default_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_script = std::move(script);
}

// Returns before the actions run. An index past the known connections is kept for later: with one
// connection so far, index 1 waits for the second upgrade. A known connection with no driver, such
// as a refused one, drops the actions.
void RecognitionPeer::act(std::size_t index, std::vector<Action> actions) {
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl, index, actions = std::move(actions)]() mutable {
    if (index < impl->drivers.size() && impl->drivers[index]) {
      impl->drivers[index]->enqueue(std::move(actions));
    } else if (index >= impl->drivers.size()) {
      auto& early = impl->early_actions[index];
      // Repeated early calls for one index add up in the order they were made.
      early.insert(early.end(), std::make_move_iterator(actions.begin()),
                   std::make_move_iterator(actions.end()));
    }
  });
}

void RecognitionPeer::add_http_handler(HttpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers.push_back(std::move(handler));
}

void RecognitionPeer::set_learned_terms(std::vector<std::string> terms) {
  std::lock_guard lock(impl_->mutex);
  impl_->learned_terms = std::move(terms);
}

// Blocks until the peer thread has closed the acceptor, so later connection attempts find no
// listener. Do not call it from an observer or a handler: they run on the peer thread, which would
// wait for itself.
void RecognitionPeer::close_listener() {
  Impl* impl = impl_.get();
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  asio::post(impl->io, [&] {
    error_code ignored;
    impl->acceptor.close(ignored);
    // Notifying under the lock keeps the waiting function from returning, and so from destroying
    // the condition variable, while it is still in use here.
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(done_mutex);
  // The predicate covers the case where the posted work finishes before this wait begins.
  done_cv.wait(lock, [&] { return done; });
}

// A change already under way may have copied the earlier observer, so that one can still be called
// once after this returns.
void RecognitionPeer::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_change = std::move(on_change);
}

// Returns a copy, so the caller holds a snapshot that later frames do not alter.
std::vector<StreamConnection> RecognitionPeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t RecognitionPeer::tcp_accepts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepts;
}

std::size_t RecognitionPeer::tls_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tls_failures;
}

std::vector<HttpRequest> RecognitionPeer::http_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->http_requests;
}

}  // namespace tq::peers
