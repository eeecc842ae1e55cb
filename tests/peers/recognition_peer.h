#pragma once
// A recognition server on 127.0.0.1 for tests and the development server: one HTTP server that
// upgrades "/v1/stream" to a WebSocket (plain, or TLS with a certificate of the test authority
// or a self-signed one) and answers HTTP paths on the same host and port, as the streaming
// server's HTTP origin does. It records everything a client sends, with arrival times, and does
// what the connection's script says: answer, misbehave, or stay silent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::peers {

using PeerClock = std::chrono::steady_clock;

// One frame of a client, as it arrived.
struct ClientFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string data;  // text, binary bytes, ping or pong payload, or the close reason
  std::optional<std::uint16_t> close_code;  // a close frame's code; none when it carried none
  PeerClock::time_point at;
};

// One WebSocket connection of a client, from its upgrade request on.
struct StreamConnection {
  std::string target;  // path and query of the upgrade request
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  PeerClock::time_point upgraded_at;
  std::vector<ClientFrame> frames;
  bool ended = false;  // the client closed, dropped or failed the connection
  std::string end_reason;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  std::vector<ClientFrame> of_kind(ClientFrame::Kind kind) const;  // copies, in order
  std::vector<std::string> texts() const;
  std::vector<std::size_t> binary_sizes() const;
};

// What the peer does on a connection.
struct Action {
  enum class Kind {
    Text,     // a text message
    Binary,   // a binary message
    Ping,     // a ping with `data` as payload
    Close,    // a close frame (code 1000 unless `close_code`), then the close handshake
    End,      // the TCP connection ends without a close frame (FIN)
    Drop,     // the TCP connection is reset (RST)
    Silence,  // stop reading: nothing more is recorded, and pings go unanswered
  };
  Kind kind = Kind::Text;
  std::string data;
  std::optional<std::uint16_t> close_code;

  static Action text(std::string t) { return {Kind::Text, std::move(t), {}}; }
  static Action binary(std::string bytes) { return {Kind::Binary, std::move(bytes), {}}; }
  static Action ping(std::string payload = {}) { return {Kind::Ping, std::move(payload), {}}; }
  static Action close(std::optional<std::uint16_t> code = 1000) { return {Kind::Close, {}, code}; }
  static Action end() { return {Kind::End, {}, {}}; }
  static Action drop() { return {Kind::Drop, {}, {}}; }
  static Action silence() { return {Kind::Silence, {}, {}}; }
};

// Server messages of the streaming protocol, as JSON text.
namespace msg {
std::string partial(std::string_view text);
std::string final_result(std::string_view cleaned, std::optional<std::string> lang = {},
                         std::optional<std::vector<std::string>> terms = {});
std::string error(std::optional<std::string> code, std::string_view message);
}  // namespace msg

// Decides what the peer does after each frame a client sends (text, binary, ping or pong);
// `so_far` holds every frame of the connection, `frame` included. Runs on the peer's thread.
using Responder =
    std::function<std::vector<Action>(const StreamConnection& so_far, const ClientFrame& frame)>;

// Which client messages a rule answers.
enum class Trigger { Start, Audio, Stop, Cancel, ContextUpdate, Ping };
struct Rule {
  Trigger trigger;
  std::vector<Action> actions;
  int nth = 1;  // fires on the nth frame of its kind (1: the first)
};
// A responder made of rules; each fires once.
Responder respond_with(std::vector<Rule> rules);

enum class Upgrade {
  Accept,       // upgrade and follow the script
  NeverAnswer,  // read the request, answer nothing, keep the TCP connection open
  Refuse,       // answer 403 and close
  Fail,         // answer 500 and close, as a server that breaks on the upgrade
};

// The script of one WebSocket connection.
struct Script {
  Upgrade upgrade = Upgrade::Accept;
  std::vector<Action> on_upgrade;  // right after the upgrade
  Responder respond;               // none: record only
};

// The default script of the streaming protocol: a final result with `cleaned` once the client
// sends stop.
Script final_on_stop(std::string cleaned, std::string lang = "en",
                     std::vector<std::string> terms = {});

struct HttpRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Answers an HTTP request, or declines (nothing) so that the next handler is asked.
using HttpHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

enum class Tls { None, TrustedCa, SelfSigned };

struct PeerOptions {
  Tls tls = Tls::None;
  // For Tls::TrustedCa: names of the certificate; empty for localhost and 127.0.0.1.
  std::vector<std::string> certificate_names;
  // Port to listen on; 0 lets the system choose.
  std::uint16_t port = 0;
};

class RecognitionPeer {
 public:
  explicit RecognitionPeer(PeerOptions options = {});
  ~RecognitionPeer();
  RecognitionPeer(const RecognitionPeer&) = delete;
  RecognitionPeer& operator=(const RecognitionPeer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>/v1/stream", or "wss://localhost:<port>/v1/stream" with TLS.
  std::string url() const;
  // The HTTP origin on the same host and port.
  std::string http_origin() const;

  // Scripts for the next WebSocket connections, one each, in order; once they are used up,
  // every further connection follows the default script.
  void push_script(Script script);
  void set_default_script(Script script);

  // Acts on connection `index` (0: the first) now; actions run in order, after any that are
  // still running. Silence takes effect once the frame being read has arrived. Actions for a
  // connection that has not come yet run right after its upgrade, after its script's own.
  void act(std::size_t index, std::vector<Action> actions);

  // HTTP paths besides the upgrade. Handlers are asked in the order they were added; the peer
  // itself answers the learning endpoint (POST /v1/dictation/edits) with `learned_terms` and
  // anything else with 404.
  void add_http_handler(HttpHandler handler);
  void set_learned_terms(std::vector<std::string> terms);

  // Stops accepting: later connections are refused by the system.
  void close_listener();

  // Called on the peer's thread after every change of what the peer recorded.
  void set_on_change(std::function<void()> on_change);

  std::vector<StreamConnection> connections() const;
  std::size_t tcp_accepts() const;
  std::size_t tls_failures() const;
  std::vector<HttpRequest> http_requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::peers
