/*
 * Converts between the client's typed messages and the JSON text of the wire, cuts audio into
 * frames, and splits a WebSocket URL into its connection parts. Outgoing messages are built as
 * ordered JSON and all leave through one compact writer; incoming text is parsed, checked for its
 * type, then read field by field into the matching variant. The functions share no state and can
 * be called in any order. Failures of JSON or URL handling come back as error results with a text,
 * and the first problem found ends the call.
 */
#include "session/protocol.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tq::net {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// Text from other applications may hold invalid UTF-8: the writer replaces it instead of failing.
base::Result<std::string, std::string> dump_compact(const OrderedJson& j) {
  try {
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::err(std::string(e.what()));
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

using ParseError = std::string;

// A key that is present with a null value counts as the wrong type, not as missing.
base::Result<std::string, ParseError> required_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return base::err("missing field `" + std::string(key) + "`");
  if (!it->is_string())
    return base::err("invalid type for `" + std::string(key) + "`: expected a string");
  return it->get<std::string>();
}

// Only an absent key gives the empty default; a present key of the wrong type, null included, is
// still an error.
base::Result<std::string, ParseError> optional_text(const Json& obj, const char* key) {
  if (!obj.contains(key)) return std::string();
  return required_text(obj, key);
}

// One element that is not a string rejects the whole list, so a caller never gets a partial one.
base::Result<std::vector<std::string>, ParseError> optional_texts(const Json& obj,
                                                                  const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::vector<std::string>{};
  const std::string wrong =
      "invalid type for `" + std::string(key) + "`: expected a list of strings";
  if (!it->is_array()) return base::err(wrong);
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) return base::err(wrong);
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

StartMsg::StartMsg(std::string auth_token, std::string language)
    : auth(std::move(auth_token)), lang(std::move(language)) {}

// The mode and its text belong together: encode_start writes each only when it is not empty, so an
// empty original text would send the mode alone.
StartMsg StartMsg::correction(std::string auth, std::string lang, std::string original_text) {
  StartMsg msg(std::move(auth), std::move(lang));
  msg.mode = "correct";
  msg.original_text = std::move(original_text);
  return msg;
}

StartMsg StartMsg::translation(std::string auth, std::string lang, std::string target_lang) {
  StartMsg msg(std::move(auth), std::move(lang));
  msg.mode = "translate";
  msg.target_lang = std::move(target_lang);
  return msg;
}

base::Result<std::string, std::string> encode_start(const StartMsg& start) {
  // Keys are written in the order they are first assigned, so moving an assignment below changes
  // the message on the wire.
  OrderedJson j = OrderedJson::object();
  try {
    j["type"] = "start";
    j["auth"] = start.auth;
    j["sample_rate"] = start.sample_rate;
    j["format"] = start.format;
    j["lang"] = start.lang;
    j["asr_provider"] = start.asr_provider;
    j["llm_provider"] = start.llm_provider;
    // From here on, an empty value means the key is left out altogether, while the keys above are
    // sent even when empty.
    if (!start.mode.empty()) j["mode"] = start.mode;
    if (!start.original_text.empty()) j["original_text"] = start.original_text;
    if (!start.target_lang.empty()) j["target_lang"] = start.target_lang;
    if (!start.recent_context.empty()) {
      OrderedJson items = OrderedJson::array();
      for (const auto& item : start.recent_context) {
        items.push_back(OrderedJson{{"ts", item.ts}, {"text", item.text}});
      }
      j["recent_context"] = std::move(items);
    }
    if (!start.terms.empty()) j["terms"] = start.terms;
    if (!start.cleanup.empty()) j["cleanup"] = start.cleanup;
    // Indexing creates the "context" key, and serialize then fills that member in place; without a
    // context the key does not appear.
    if (start.context) start.context->serialize(j["context"]);
  } catch (const std::exception& e) {
    return base::err(std::string(e.what()));
  }
  return dump_compact(j);
}

base::Result<std::string, std::string> encode_context_update(
    const context_capture::DictationContext& context) {
  OrderedJson j = OrderedJson::object();
  try {
    j["type"] = "context_update";
    context.serialize(j["context"]);
  } catch (const std::exception& e) {
    return base::err(std::string(e.what()));
  }
  return dump_compact(j);
}

base::Result<ServerMsg, std::string> parse_server_msg(std::string_view text) {
  Json obj;
  try {
    // Throws on malformed input, including extra text after the first JSON value; the catch turns
    // that into the error result.
    obj = Json::parse(text);
  } catch (const std::exception& e) {
    return base::err(std::string(e.what()));
  }
  // A bare number, string or array is valid JSON too, and would otherwise be reported misleadingly
  // as a missing "type" field.
  if (!obj.is_object()) return base::err(std::string("expected a JSON object"));
  auto type = required_text(obj, "type");
  if (!type) return base::err(type.error());

  if (type.value() == "asr_partial") {
    auto t = required_text(obj, "text");
    if (!t) return base::err(t.error());
    return ServerMsg{ServerMsg::AsrPartial{base::utf8::plain_text(t.value())}};
  }
  if (type.value() == "final") {
    auto cleaned = required_text(obj, "cleaned");
    if (!cleaned) return base::err(cleaned.error());
    auto lang = optional_text(obj, "lang");
    if (!lang) return base::err(lang.error());
    auto terms = optional_texts(obj, "terms");
    if (!terms) return base::err(terms.error());
    // What the screen shows, a paste delivers and the history keeps is the plain text; the
    // server's controls never reach a terminal, a field or a row.
    return ServerMsg{ServerMsg::Final{base::utf8::plain_text(cleaned.value()),
                                      std::move(lang.value()), std::move(terms.value())}};
  }
  // The code may be absent and is then empty, but an error without a message fails to parse.
  if (type.value() == "error") {
    auto code = optional_text(obj, "code");
    if (!code) return base::err(code.error());
    auto message = required_text(obj, "message");
    if (!message) return base::err(message.error());
    return ServerMsg{ServerMsg::Error{std::move(code.value()), std::move(message.value())}};
  }
  return base::err("unknown variant `" + type.value() +
                   "`, expected one of `asr_partial`, `final`, `error`");
}

std::vector<std::vector<std::uint8_t>> cut_frames(const std::vector<std::uint8_t>& audio) {
  std::vector<std::vector<std::uint8_t>> frames;
  // For 7000 bytes the offsets are 0, 3200 and 6400, giving frames of 3200, 3200 and 600 bytes. An
  // exact multiple of the frame size leaves no empty frame at the end.
  for (std::size_t at = 0; at < audio.size(); at += kFrameBytes) {
    std::size_t n = std::min(kFrameBytes, audio.size() - at);
    frames.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                        audio.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return frames;
}

base::Result<WsRequest, std::string> websocket_request(std::string_view url) {
  auto fail = [](const char* why) { return base::err("URL error: " + std::string(why)); };

  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("relative URL without a base");
  const std::string scheme = base::ascii_lowered(url.substr(0, scheme_end));
  WsRequest req;
  if (scheme == "ws") {
    req.tls = false;
  } else if (scheme == "wss") {
    req.tls = true;
  } else {
    return fail("URL scheme not supported");
  }

  std::string_view rest = url.substr(scheme_end + 3);
  if (rest.find('#') != std::string_view::npos) return fail("fragment not allowed");
  // The authority ends at the first slash or question mark. When neither occurs the position is
  // npos, and substr then takes the whole rest.
  auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Only the authority is searched, so an @ in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return fail("credentials not allowed");
  if (authority.empty()) return fail("no host name in the URL");

  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" gives host "::1" and port "8080".
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port");
      port = after.substr(1);
      if (!all_digits(port)) return fail("invalid port");
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!all_digits(port)) return fail("invalid port");
  }
  if (host.empty()) return fail("no host name in the URL");
  if (!port.empty()) {
    // The length test comes first and keeps stoul within range, since five digits reach at most
    // 99999. 65535 passes and 65536 fails.
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return fail("invalid port");
  }

  req.host = std::string(host);
  req.port = port.empty() ? (req.tls ? "443" : "80") : std::string(port);
  req.target = target.empty() ? "/" : std::string(target);
  if (req.target.front() == '?') req.target.insert(req.target.begin(), '/');
  // Taken from the authority rather than the host, so IPv6 brackets and an explicit port stay, and
  // a default port filled in above is not added.
  req.host_header = std::string(authority);
  req.extra_headers = {{"X-Talvo-Product", "talvo"}};
  return req;
}

}  // namespace tq::net
