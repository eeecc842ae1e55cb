#include "fuzz/fuzz_targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "account/login.h"
#include "base/channel.h"
#include "base/files.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "context/capture_blacklist.h"
#include "context/dictionary.h"
#include "core/config.h"
#include "session/protocol.h"

namespace tq::fuzz {
namespace {

namespace sj = base::strict_json;

std::string_view as_text(Input input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// A broken invariant the parser must keep; a crash, so the fuzzer keeps the input.
void check(bool holds) {
  if (!holds) std::abort();
}

// ---- The server's messages -------------------------------------------------------------------

// The texts a message gives go on into JSON and the history; they are always valid UTF-8.
void server_message(Input input) {
  auto msg = net::parse_server_msg(as_text(input));
  if (!msg) return;
  if (const auto* partial = std::get_if<net::ServerMsg::AsrPartial>(&msg.value().value)) {
    check(base::utf8::is_valid(partial->text));
  } else if (const auto* final = std::get_if<net::ServerMsg::Final>(&msg.value().value)) {
    check(base::utf8::is_valid(final->cleaned) && base::utf8::is_valid(final->lang));
    for (const auto& term : final->terms) check(base::utf8::is_valid(term));
  } else if (const auto* error = std::get_if<net::ServerMsg::Error>(&msg.value().value)) {
    check(base::utf8::is_valid(error->code) && base::utf8::is_valid(error->message));
  }
}

bool server_message_accepts(Input input) { return net::parse_server_msg(as_text(input)).ok(); }

// ---- The strict reader and the settings file ---------------------------------------------------

// Every field reader over every node, and a record of a few fields over each container, so the
// readers see every shape the parser can give.
void read_all(const sj::Node& node) {
  if (node.kind == sj::Node::Kind::String) check(base::utf8::is_valid(node.text));
  (void)sj::read_bool(node);
  (void)sj::read_u16(node);
  (void)sj::read_u32(node);
  (void)sj::read_u64(node);
  (void)sj::read_string(node);
  (void)sj::read_unit_variant(node, {"auto", "dark", "light"}, "enum AppearanceMode");
  (void)sj::nullable(sj::read_u32)(node);
  (void)sj::error_at(node, "fuzz").describe();
  if (node.kind == sj::Node::Kind::Object || node.kind == sj::Node::Kind::Array) {
    bool flag = false;
    std::string text;
    std::optional<std::uint32_t> number;
    sj::RecordReader r(node, "struct Fuzz");
    r.field("a", flag, sj::read_bool)
        .field("b", text, sj::read_string)
        .field("c", number, sj::nullable(sj::read_u32));
    if (auto done = r.finish(); !done) (void)done.error().describe();
  }
  for (const sj::Node& item : node.items) read_all(item);
  for (const sj::Member& member : node.members) read_all(member.value);
}

void strict_json(Input input) {
  std::string_view text = as_text(input);
  // The reader's callers check UTF-8 first; so does this one.
  if (!base::utf8::is_valid(text)) return;
  auto node = sj::parse(text);
  if (!node) {
    (void)node.error().describe();
    return;
  }
  read_all(node.value());
}

bool strict_json_accepts(Input input) {
  std::string_view text = as_text(input);
  return base::utf8::is_valid(text) && sj::parse(text).ok();
}

std::filesystem::path& settings_file() {
  static std::filesystem::path path;
  return path;
}

// The settings file is read the way start-up reads it: from the data directory of HOME.
config::Config load_settings(Input input) {
  {
    std::ofstream out(settings_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
  }
  return config::Config::load();
}

void settings(Input input) { (void)load_settings(input); }

// A file that is not one valid record reads as the defaults; a seed differs from them.
bool settings_accepts(Input input) { return load_settings(input) != config::Config::defaults(); }

// ---- The sign-in callbacks ---------------------------------------------------------------------

void callback_url(Input input) {
  auto code = login::parse_auth_callback(as_text(input));
  check(!code || !code->empty());
}

bool callback_url_accepts(Input input) {
  return login::parse_auth_callback(as_text(input)).has_value();
}

// The loopback responder's time, which moves only when the responder waits, so its lifetime
// passes at once once the one connection has been answered.
class SteppingClock final : public login::ResponderClock {
 public:
  base::TimePoint now() override { return now_; }
  void wait_readable(std::span<const int>, base::TimePoint until) override {
    now_ = std::max(now_, until);
  }

 private:
  base::TimePoint now_{};
};

// One client connection to the responder: the input is all the client sends before it stops
// sending; the responder then runs on this thread until its lifetime ends. How many callbacks it
// forwarded.
std::size_t serve_one_request(Input input) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client || ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return 0;
  }
  for (std::size_t sent = 0; sent < input.size();) {
    ssize_t n = ::send(client.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(client.get(), SHUT_WR);

  auto [sender, receiver] = base::make_channel<std::string>();
  login::LoopbackOptions options;
  options.lifetime = std::chrono::seconds(1);
  options.clock = std::make_shared<SteppingClock>();
  options.forwarder = std::make_shared<login::DeepLinkForwarder>();
  options.forwarder->install(std::move(sender));
  login::serve_loopback_callback(std::move(listener), options);
  // What it forwards is a callback that the URL parser accepts.
  std::size_t forwarded = 0;
  while (auto url = receiver.try_recv()) {
    check(login::parse_auth_callback(*url).has_value());
    ++forwarded;
  }
  return forwarded;
}

void loopback_request(Input input) { (void)serve_one_request(input); }

bool loopback_request_accepts(Input input) { return serve_one_request(input) == 1; }

// ---- The blacklist and dictionary answers -------------------------------------------------------

void blacklist(Input input) {
  std::string_view text = as_text(input);
  if (auto remote = capture_blacklist::parse_remote(text)) {
    capture_blacklist::CaptureBlacklist list{remote.value().apps, remote.value().url_prefixes,
                                             remote.value().version};
    (void)list.is_blocked(text, text);
  }
  if (auto cached = capture_blacklist::parse_cache(text)) {
    // What the cache keeps reads back as the same list.
    auto again = capture_blacklist::parse_cache(capture_blacklist::serialize_cache(cached.value()));
    check(again && again.value() == cached.value());
  }
}

bool blacklist_accepts(Input input) {
  std::string_view text = as_text(input);
  return capture_blacklist::parse_remote(text).ok() || capture_blacklist::parse_cache(text).ok();
}

void dictionary(Input input) {
  std::string_view text = as_text(input);
  (void)dictionary::parse_cache(text);
  (void)dictionary::parse_list_response(text);
  (void)dictionary::parse_term(text);
  (void)dictionary::parse_learn_response(text);
}

bool dictionary_accepts(Input input) {
  std::string_view text = as_text(input);
  return dictionary::parse_cache(text).ok() || dictionary::parse_list_response(text).ok() ||
         dictionary::parse_term(text).ok() || dictionary::parse_learn_response(text).ok();
}

constexpr Target kTargets[] = {
    {"server_message", server_message, server_message_accepts},
    {"strict_json", strict_json, strict_json_accepts},
    {"settings", settings, settings_accepts},
    {"callback_url", callback_url, callback_url_accepts},
    {"loopback_request", loopback_request, loopback_request_accepts},
    {"blacklist", blacklist, blacklist_accepts},
    {"dictionary", dictionary, dictionary_accepts},
};

}  // namespace

std::span<const Target> targets() { return kTargets; }

const Target* find_target(std::string_view name) {
  for (const Target& t : kTargets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

void prepare_process() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // A private home, so the settings target never reads or writes a person's own file.
  static std::string home = (base::temp_dir() / "tq-fuzz-home-XXXXXX").string();
  if (!::mkdtemp(home.data())) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  ::setenv("HOME", home.c_str(), 1);
  auto dir = config::data_dir();
  if (!dir) std::abort();
  std::filesystem::create_directories(*dir);
  settings_file() = *dir / "config.json";
}

}  // namespace tq::fuzz
