#pragma once
// What crosses the recognition server's WebSocket connection: the upgrade request, the client's
// text messages (start, stop, cancel, context update), the cutting of audio into frames, and the
// parsing of the server's messages. Pure values and functions; the session and replay use them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace tq::net {

// One earlier dictation offered to the server as context.
struct RecentContextItem {
  std::int64_t ts = 0;  // Unix seconds
  std::string text;
  bool operator==(const RecentContextItem&) const = default;
};

// The first message of every connection. It carries the access token: never log it.
struct StartMsg {
  StartMsg(std::string auth, std::string lang);
  static StartMsg correction(std::string auth, std::string lang, std::string original_text);
  static StartMsg translation(std::string auth, std::string lang, std::string target_lang);

  std::string auth;
  std::uint32_t sample_rate = 16000;
  std::string format = "pcm_s16le";
  std::string lang;
  std::string asr_provider;
  std::string llm_provider;
  std::string mode;  // "correct", "translate", or empty for a plain dictation
  std::string original_text;
  std::string target_lang;
  std::vector<RecentContextItem> recent_context;
  std::vector<std::string> terms;
  std::string cleanup;  // "llm" or "asr"
  std::optional<context_capture::DictationContext> context;
};

struct ServerMsg {
  struct AsrPartial {
    std::string text;
    bool operator==(const AsrPartial&) const = default;
  };
  struct Final {
    std::string cleaned;
    std::string lang;
    std::vector<std::string> terms;
    bool operator==(const Final&) const = default;
  };
  struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<AsrPartial, Final, Error> value;
  bool operator==(const ServerMsg&) const = default;
};

inline constexpr std::string_view kStopMessage = R"({"type":"stop"})";
inline constexpr std::string_view kCancelMessage = R"({"type":"cancel"})";

// 100 ms of 16 kHz mono signed 16-bit audio: the size of every live frame.
inline constexpr std::size_t kFrameBytes = 3200;

// The start message as compact JSON with its keys in the wire order. Invalid UTF-8 in any text
// is replaced, so only a failure of the JSON writer itself is an error.
base::Result<std::string, std::string> encode_start(const StartMsg& start);
base::Result<std::string, std::string> encode_context_update(
    const context_capture::DictationContext& context);

// One server text message; an error carries the parser's message.
base::Result<ServerMsg, std::string> parse_server_msg(std::string_view text);

// Stored or buffered audio cut into frames of kFrameBytes from its start; the last frame holds
// the rest. No audio gives no frame.
std::vector<std::vector<std::uint8_t>> cut_frames(const std::vector<std::uint8_t>& audio);

// The opening handshake for a WebSocket URL: where to connect, the request target and Host, and
// the one header the client adds to the standard upgrade headers.
struct WsRequest {
  bool tls = false;
  std::string host;         // IPv6 literals without brackets
  std::string port;         // the URL's port or the scheme's default
  std::string target;       // path and query; "/" when the URL has no path
  std::string host_header;  // the URL's authority as written
  std::vector<std::pair<std::string, std::string>> extra_headers;
};
base::Result<WsRequest, std::string> websocket_request(std::string_view url);

}  // namespace tq::net
