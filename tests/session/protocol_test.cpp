/*
 * Fixes the JSON and the bytes exchanged with the server, without opening a connection. Client
 * messages are compared as whole strings, so key order and omitted keys count as much as values.
 * In the other direction, text is parsed into a ServerMsg variant or refused with an error text.
 * The last tests cut stored audio into binary frames and turn a URL into the fields of a WebSocket
 * upgrade request.
 */
#include "session/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tq {
namespace {

using net::ServerMsg;
using net::StartMsg;

// An untouched context record as the start message carries it.
const std::string kEmptyContext =
    R"({"device_environment":{"operating_system":"macOS","os_version":"","architecture":"aarch64","locale":""},)"
    R"("active_application":{"app_name":"","app_identifier":"","window_title":"","app_type":""},)"
    R"("text_insertion_point":{"input_area_type":"","accessibility_role":"",)"
    R"("input_capabilities":{"is_editable":false,"supports_markdown":false,"dom_id":"","dom_classes":[]},)"
    R"("cursor_state":{"cursor_position":-1,"has_text_selected":false,"selected_text":"","text_before_cursor":"","text_after_cursor":"","full_field_content":""},)"
    R"("surrounding_context":{"text_before_input_area":"","text_after_input_area":""}},)"
    R"("context_metadata":{"context_capture_version":2,"capture_timestamp":"","is_text_capture_blocked_by_blacklist":false,"context_quality":{}},)"
    R"("terms":[]})";

// Left without its closing brace so that a row can append its own keys. The empty provider strings
// are written out, not omitted.
const std::string kHead =
    R"({"type":"start","auth":"tok-123","sample_rate":16000,"format":"pcm_s16le","lang":"auto","asr_provider":"","llm_provider":"")";

// Optional keys left unset are absent from the JSON: bare has no cleanup, terms or context key.
// Correction and translation add a mode key, which plain dictation does not carry.
TEST(StartMessage, IsWrittenByteForByteForEachMode) {
  StartMsg plain("tok-123", "auto");
  plain.cleanup = "llm";

  StartMsg bare("tok-123", "auto");

  StartMsg full("tok-123", "auto");
  full.asr_provider = "asr-a";
  full.llm_provider = "llm-b";
  full.recent_context = {{-5, "earlier"}, {1765000000, "later \"quoted\""}};
  full.terms = {"Quorl", "Talvo"};
  full.cleanup = "asr";
  full.context = context_capture::DictationContext{};

  StartMsg correction = StartMsg::correction("tok-123", "auto", "teh text");
  StartMsg translation = StartMsg::translation("tok-123", "auto", "ja");
  translation.terms = {"x"};

  struct Case {
    const char* name;
    const StartMsg& msg;
    std::string expected;
  };
  const Case cases[] = {
      {"dictation", plain, kHead + R"(,"cleanup":"llm"})"},
      {"dictation without settings", bare, kHead + "}"},
      {"dictation with everything", full,
       R"({"type":"start","auth":"tok-123","sample_rate":16000,"format":"pcm_s16le","lang":"auto",)"
       R"("asr_provider":"asr-a","llm_provider":"llm-b",)"
       R"("recent_context":[{"ts":-5,"text":"earlier"},{"ts":1765000000,"text":"later \"quoted\""}],)"
       R"("terms":["Quorl","Talvo"],"cleanup":"asr","context":)" +
           kEmptyContext + "}"},
      {"correction", correction, kHead + R"(,"mode":"correct","original_text":"teh text"})"},
      {"translation", translation,
       kHead + R"(,"mode":"translate","target_lang":"ja","terms":["x"]})"},
  };
  for (const auto& c : cases) {
    auto encoded = net::encode_start(c.msg);
    ASSERT_TRUE(encoded.ok()) << c.name;
    EXPECT_EQ(encoded.value(), c.expected) << c.name;
  }
}

// Each field breaks UTF-8 differently: \xC3 opens a two-byte sequence that is cut off, \xFF can
// begin no sequence, and \xE2\x82 is two bytes of a three-byte character. One U+FFFD, bytes EF BF
// BD, is expected for each, so the window title's two leftover bytes become a single replacement.
TEST(StartMessage, InvalidUtf8FromOtherApplicationsIsReplacedNotFatal) {
  StartMsg msg = StartMsg::correction("t", "auto", "caf\xC3");
  msg.terms = {"\xFFterm"};
  context_capture::DictationContext ctx;
  ctx.active_application.window_title = "Inbox \xE2\x82";
  msg.context = ctx;
  auto encoded = net::encode_start(msg);
  ASSERT_TRUE(encoded.ok()) << encoded.error();
  EXPECT_NE(encoded.value().find("\"original_text\":\"caf\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_NE(encoded.value().find("\"terms\":[\"\xEF\xBF\xBDterm\"]"), std::string::npos);
  EXPECT_NE(encoded.value().find("\"window_title\":\"Inbox \xEF\xBF\xBD\""), std::string::npos);
}

TEST(ClientMessages, StopCancelAndContextUpdateAreExact) {
  EXPECT_EQ(net::kStopMessage, R"({"type":"stop"})");
  // Two braces, a colon and two quoted words of six characters make 2 + 1 + 12 = 15; cancel is two
  // letters longer.
  EXPECT_EQ(net::kStopMessage.size(), 15u);
  EXPECT_EQ(net::kCancelMessage, R"({"type":"cancel"})");
  EXPECT_EQ(net::kCancelMessage.size(), 17u);
  auto update = net::encode_context_update(context_capture::DictationContext{});
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(update.value(), R"({"type":"context_update","context":)" + kEmptyContext + "}");
}

// Key order, unknown keys and surrounding whitespace do not matter. Missing optional fields come
// out empty: lang and terms of a final, code of an error. An empty partial text is a valid value,
// unlike a missing one.
TEST(ServerMessage, ParsesTheAcceptedForms) {
  struct Case {
    const char* text;
    ServerMsg expected;
  };
  const Case cases[] = {
      {R"({"type":"asr_partial","text":"hel"})", {ServerMsg::AsrPartial{"hel"}}},
      {R"({"text":"hel","extra":{"a":[1]},"type":"asr_partial"})", {ServerMsg::AsrPartial{"hel"}}},
      {" \n{\"type\":\"asr_partial\",\"text\":\"\"}\t ", {ServerMsg::AsrPartial{""}}},
      {R"({"type":"final","cleaned":"Hello."})", {ServerMsg::Final{"Hello.", "", {}}}},
      {R"({"terms":["A","B"],"type":"final","cleaned":"Hi","lang":"en"})",
       {ServerMsg::Final{"Hi", "en", {"A", "B"}}}},
      {R"({"type":"error","message":"boom"})", {ServerMsg::Error{"", "boom"}}},
      {R"({"type":"error","code":"unauthorized","message":"expired"})",
       {ServerMsg::Error{"unauthorized", "expired"}}},
  };
  for (const auto& c : cases) {
    auto parsed = net::parse_server_msg(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

// The server's results reach the screen, a paste and the history as plain text: a terminal
// pasted into would take an escape sequence or a carriage return as a command.
TEST(ServerMessage, TheResultsComeAsPlainTextWithoutTheServersControls) {
  // In this raw string the escapes are still JSON source, so the controls appear once the parser
  // has decoded them. Newline and tab survive; carriage return, NUL, BEL, ESC, U+009B and the
  // direction controls U+202E, U+2066 and U+2069 are dropped. The printable rest of a sequence,
  // such as [31m, stays.
  const std::string hostile =
      R"(Line one\r\nrm -rf\u0000\u0007 \u001b[31mred\u001b[0m\u009b2J\u202eevil\u2066x\u2069\tend\n)";
  const std::string plain = "Line one\nrm -rf [31mred[0m2Jevilx\tend\n";
  auto final_msg =
      net::parse_server_msg(R"({"type":"final","cleaned":")" + hostile + R"(","lang":"en"})");
  ASSERT_TRUE(final_msg.ok()) << final_msg.error();
  const auto& result = std::get<ServerMsg::Final>(final_msg.value().value);
  EXPECT_EQ(result.cleaned, plain);
  auto partial = net::parse_server_msg(R"({"type":"asr_partial","text":")" + hostile + R"("})");
  ASSERT_TRUE(partial.ok()) << partial.error();
  EXPECT_EQ(std::get<ServerMsg::AsrPartial>(partial.value().value).text, plain);
}

// Null is not the same as absent: lang may be missing from a final but may not be null. One wrong
// element spoils a list, as the 1 does in ["a",1], and anything but whitespace after the closing
// brace refuses the whole message. Invalid UTF-8 is refused here, while outgoing text has it
// replaced.
TEST(ServerMessage, RejectsEverythingElseWithAMessage) {
  const char* cases[] = {
      R"({"type":"asr_partial"})",
      R"({"type":"asr_partial","text":null})",
      R"({"type":"hello","text":"x"})",
      R"({"text":"x"})",
      R"({"type":7,"text":"x"})",
      R"(["type","asr_partial"])",
      R"("final")",
      R"({"type":"final"})",
      R"({"type":"final","cleaned":1})",
      R"({"type":"final","cleaned":"x","lang":null})",
      R"({"type":"final","cleaned":"x","terms":null})",
      R"({"type":"final","cleaned":"x","terms":"a"})",
      R"({"type":"final","cleaned":"x","terms":["a",1]})",
      R"({"type":"error","code":null,"message":"m"})",
      R"({"type":"error","code":"c"})",
      R"({"type":"asr_partial","text":"x"} x)",
      R"({"type":"asr_partial","text":"x"}{})",
      "{\"type\":\"asr_partial\",\"text\":\"\xFF\"}",
      "",
      "garbage",
  };
  for (const char* text : cases) {
    auto parsed = net::parse_server_msg(text);
    EXPECT_FALSE(parsed.ok()) << text;
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().empty()) << text;
    }
  }
}

// No bytes give no frames, not one empty frame, and a whole multiple of 3200 leaves no empty rest.
TEST(AudioFrames, StoredAudioIsCutIntoFullFramesAndTheRest) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {3200, {3200}}, {3201, {3200, 1}}, {9600, {3200, 3200, 3200}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> audio(c.bytes);
    // The pattern repeats every 256 bytes. As 3200 is 12.5 times 256, neighbouring frames start
    // with 0 and 128, so swapping them would show in the joined bytes.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7);
    auto frames = net::cut_frames(audio);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    for (const auto& f : frames) {
      sizes.push_back(f.size());
      joined.insert(joined.end(), f.begin(), f.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.bytes;
    EXPECT_EQ(joined, audio) << c.bytes;
  }
}

// Without a port, ws gives 80 and wss 443, and the Host header then omits it. An IPv6 address
// loses its brackets in host but keeps them in the header. A URL without a path gets the target /,
// also in front of a query: ?x=1 becomes /?x=1. The scheme is matched without regard to case.
TEST(UpgradeRequest, TargetsTheUrlAndAddsOnlyTheProductHeader) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:8080/v1/stream", false, "127.0.0.1", "8080", "/v1/stream", "127.0.0.1:8080"},
      {"wss://stream.example.test/v1/stream", true, "stream.example.test", "443", "/v1/stream",
       "stream.example.test"},
      {"ws://h.test/v1/stream?take=3", false, "h.test", "80", "/v1/stream?take=3", "h.test"},
      {"WSS://h.test", true, "h.test", "443", "/", "h.test"},
      {"ws://h.test?x=1", false, "h.test", "80", "/?x=1", "h.test"},
      {"ws://[::1]:9000/s", false, "::1", "9000", "/s", "[::1]:9000"},
  };
  for (const auto& c : cases) {
    auto req = net::websocket_request(c.url);
    ASSERT_TRUE(req.ok()) << c.url << ": " << req.error();
    EXPECT_EQ(req.value().tls, c.tls) << c.url;
    EXPECT_EQ(req.value().host, c.host) << c.url;
    EXPECT_EQ(req.value().port, c.port) << c.url;
    EXPECT_EQ(req.value().target, c.target) << c.url;
    EXPECT_EQ(req.value().host_header, c.host_header) << c.url;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Compares the whole list, so one extra header fails the test just as a missing one does.
    EXPECT_EQ(req.value().extra_headers, (Headers{{"X-Talvo-Product", "talvo"}})) << c.url;
  }
}

// The rows fail on different parts of the URL: a missing or wrong scheme, an empty host, a port
// that is not a number or exceeds 65535, user information, a fragment, an unclosed bracket.
TEST(UpgradeRequest, RefusesWhatIsNotAWebSocketUrl) {
  const char* cases[] = {
      "",
      "127.0.0.1:8080/v1/stream",
      "http://h.test/v1/stream",
      "ws://",
      "ws:///v1/stream",
      "ws://h.test:port/",
      "ws://h.test:70000/",
      "ws://user:secret@h.test/",
      "ws://h.test/v1/stream#frag",
      "ws://[::1/",
  };
  for (const char* url : cases) {
    auto req = net::websocket_request(url);
    EXPECT_FALSE(req.ok()) << url;
  }
}

}  // namespace
}  // namespace tq
