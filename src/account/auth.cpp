/*
 * Holds the sign-in state of one account and makes the token requests that feed it. A browser
 * login starts with generate_pkce and set_pending_login, is taken out once by take_pending_login,
 * and ends with exchange_app_code and sign_in; later access tokens come from refresh. The requests
 * never touch AuthState: they return results which the caller stores. Two counters tie the halves
 * together: a revision that moves with every token change, and an account revision that moves only
 * on sign_in and clear, so that work begun under an older state can be recognised.
 */
#include "account/auth.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "account/keychain.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/form.h"
#include "base/strict_json.h"
#include "i18n/i18n.h"

namespace tq::auth {
namespace {

namespace json = base::strict_json;

std::string base64url(const unsigned char* bytes, std::size_t size) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes plus a
  // terminating NUL, hence the extra byte. For 32 bytes that is 44 characters and the NUL; n
  // counts only the 44, and dropping the single "=" leaves 43.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Exactly `size` bytes, or the description of why not.
base::Result<void, std::string> read_random(unsigned char* out, std::size_t size) {
  base::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return base::err(base::errno_text(errno));
  std::size_t got = 0;
  while (got < size) {
    // A read may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from `got` until the buffer is full. End of file is an error, because a partly
    // filled buffer must not pass as random.
    ssize_t n = ::read(fd.get(), out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(base::errno_text(errno));
    if (n == 0) return base::err(std::string("failed to fill whole buffer"));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<TokenResponse, json::Error> read_token_response(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return base::err(node.error());
  TokenResponse t;
  json::RecordReader r(node.value(), "struct TokenResponse");
  r.required("access_token", t.access_token, json::read_string)
      .field("refresh_token", t.refresh_token, json::nullable(json::read_string))
      .required("expires_in", t.expires_in, json::read_u64)
      .field("email", t.email, json::nullable(json::read_string));
  if (auto done = r.finish(); !done) return base::err(done.error());
  return t;
}

// The member "error" of a failure body; none when the body is not a JSON object that has it.
std::optional<json::Node> error_member(const std::string& body) {
  // A body that is not JSON, such as a proxy's HTML page, is no failure of its own: the caller
  // then falls back to the status code.
  auto node = json::parse(body);
  if (!node || node.value().kind != json::Node::Kind::Object) return std::nullopt;
  std::optional<json::Node> found;
  for (const json::Member& m : node.value().members) {
    if (m.key == "error") found = m.value;  // like a map, the last one written counts
  }
  return found;
}

// Maps a status of 400 or more to an error kind. A 401 is decided without looking at the body. A
// 422 collects the strings of an "error" array and skips other items, so ["a", 5, "b"] gives "a"
// and "b", and a body without such an array gives an empty list. Any other status shows the
// server's "error" string if there is one, else for example "HTTP 503".
AuthError failure_for_status(long status, const base::http::Response& response) {
  if (status == 401) return AuthError::invalid_credentials();
  std::string body = response.text().value_or(std::string());
  std::optional<json::Node> error = error_member(body);
  if (status == 422) {
    std::vector<std::string> messages;
    if (error && error->kind == json::Node::Kind::Array) {
      for (const json::Node& item : error->items) {
        if (item.kind == json::Node::Kind::String) messages.push_back(item.text);
      }
    }
    return AuthError::validation_failed(std::move(messages));
  }
  if (error && error->kind == json::Node::Kind::String) return AuthError::network(error->text);
  return AuthError::network("HTTP " + std::to_string(status));
}

base::Result<TokenResponse, AuthError> post_form(const std::string& url, std::string body,
                                                 const base::http::Transport& transport) {
  base::http::Request request;
  request.method = base::http::Method::Post;
  request.url = url;
  request.body = std::move(body);
  request.content_type = "application/x-www-form-urlencoded";
  request.transport = transport;
  return post_token_form(base::http::send(request));
}

}  // namespace

std::string AuthError::display() const {
  switch (kind) {
    case Kind::InvalidCredentials:
      return i18n::text("error.invalid_credentials");
    case Kind::ValidationFailed: {
      // An empty list would join to an empty text, so a general message takes its place.
      if (messages.empty()) return i18n::text("error.validation_failed");
      std::string joined;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) joined += "；";
        joined += messages[i];
      }
      return joined;
    }
    case Kind::Network:
      return i18n::text("error.network", {{"msg", message}});
  }
  return message;
}

base::TimePoint expiry_after(base::TimePoint now, std::uint64_t seconds) {
  // Bounded while still unsigned: a huge number from the server would otherwise turn negative as
  // signed seconds or overflow in the clock's finer ticks.
  auto bounded = std::min<std::uint64_t>(seconds, kMaxTokenLifetime.count());
  auto lifetime = std::chrono::duration_cast<base::TimePoint::duration>(
      std::chrono::seconds(static_cast<std::chrono::seconds::rep>(bounded)));
  // Compares by subtraction, since computing now + lifetime first could itself overflow.
  if (base::TimePoint::max() - now < lifetime) return base::TimePoint::max();
  return now + lifetime;
}

AuthState AuthState::from_config(const config::Config& config, Clock clock) {
  AuthState state;
  // A caller may pass its own clock to control time; an empty one means the steady clock, which
  // changes to the system's date do not move.
  state.clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  state.email_ = config.account_email;
  return state;
}

std::optional<std::string> AuthState::valid_access() const {
  if (!expires_at_) return std::nullopt;
  base::TimePoint now = clock_();
  base::TimePoint limit = expiry_after(now, static_cast<std::uint64_t>(kValidityMargin.count()));
  // The comparison is strict: a token that expires exactly at now plus the margin already counts
  // as unusable, so the caller gets none and has to refresh.
  if (!(*expires_at_ > limit)) return std::nullopt;
  return access_token_;
}

std::uint64_t AuthState::set_pending_login(std::string verifier, ReplyHandle reply,
                                           base::UniqueFd responder) {
  pending_verifier_ = std::move(verifier);
  // Assigning drops the earlier handle, which closes the earlier attempt's channel, and ends
  // its responder.
  pending_reply_ = std::move(reply);
  pending_responder_ = std::move(responder);
  // Numbers come from a counter that clear does not reset, so a late answer to an old attempt
  // cannot match a new one. Zero stands for no attempt.
  pending_attempt_ = ++attempts_;
  // Starting a new login ends the right of an earlier, already taken one to be put back.
  taken_attempt_ = 0;
  return pending_attempt_;
}

// Moves the pending login out, so a second call finds no verifier and returns none. The responder
// is moved out before the checks, so it does not stay behind in the state when they fail. The
// attempt's number is kept in taken_attempt_, which is what lets restore_pending_login accept this
// login again.
std::optional<PendingLogin> AuthState::take_pending_login() {
  std::optional<std::string> verifier = std::exchange(pending_verifier_, std::nullopt);
  base::UniqueFd responder = std::move(pending_responder_);
  if (!verifier) return std::nullopt;
  std::optional<ReplyHandle> reply = std::exchange(pending_reply_, std::nullopt);
  if (!reply) return std::nullopt;
  taken_attempt_ = pending_attempt_;
  return PendingLogin{std::move(*verifier), std::move(*reply), std::move(responder),
                      pending_attempt_};
}

// Puts back a login that was taken, and returns none on success or the login itself when refused,
// so the caller still owns its reply. Only the attempt taken last is accepted, and only while no
// other is pending and someone still waits for the reply. If attempt 3 is taken and attempt 4 then
// starts, restoring 3 is refused.
std::optional<PendingLogin> AuthState::restore_pending_login(PendingLogin pending) {
  if (pending.attempt == 0 || pending.attempt != taken_attempt_ || login_pending() ||
      !pending.reply.receiver_alive()) {
    return pending;
  }
  taken_attempt_ = 0;
  pending_verifier_ = std::move(pending.verifier);
  pending_reply_ = std::move(pending.reply);
  pending_responder_ = std::move(pending.responder);
  pending_attempt_ = pending.attempt;
  return std::nullopt;
}

std::optional<PendingLogin> AuthState::take_pending_login_of(std::uint64_t attempt) {
  // pending_attempt_ keeps its number after a take, so a match alone does not prove a login is
  // waiting; take_pending_login still checks that.
  if (attempt == 0 || attempt != pending_attempt_) return std::nullopt;
  return take_pending_login();
}

void AuthState::store_token(std::string access_token, std::uint64_t expires_in) {
  expires_at_ = expiry_after(clock_(), expires_in);
  access_token_ = std::move(access_token);
}

// Stores a refreshed token only if nothing changed while the request ran. Of two refreshes both
// begun at revision 7, the first stores its token and moves to 8, and the second is refused; a
// sign_in or clear in between has the same effect.
bool AuthState::set_tokens_if_revision(std::uint64_t revision, std::string access_token,
                                       std::uint64_t expires_in) {
  if (revision != revision_) return false;
  store_token(std::move(access_token), expires_in);
  revision_ = revision + 1;
  return true;
}

// Drops the token but keeps the email and any pending login. The account revision stays, since the
// account is still the same one.
void AuthState::invalidate_access() {
  access_token_.reset();
  expires_at_.reset();
  ++revision_;
}

void AuthState::sign_in(std::string access_token, std::uint64_t expires_in, std::string email) {
  store_token(std::move(access_token), expires_in);
  ++revision_;
  email_ = std::move(email);
  ++revision_;
  ++account_revision_;
}

void AuthState::clear() {
  access_token_.reset();
  expires_at_.reset();
  email_.reset();
  pending_verifier_.reset();
  pending_reply_.reset();
  pending_responder_.reset();
  pending_attempt_ = 0;
  taken_attempt_ = 0;
  // Moving both counters makes a refresh still under way fail its revision check, so it cannot
  // bring a token back after sign-out.
  ++revision_;
  ++account_revision_;
}

Pkce generate_pkce() {
  unsigned char random[32];
  if (auto read = read_random(random, sizeof random); !read) {
    // There is no fallback: a login must not go ahead with a predictable verifier.
    base::fatal("read /dev/urandom", read.error());
  }
  Pkce pair;
  pair.verifier = base64url(random, sizeof random);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Hashes the verifier's base64url text, not the 32 random bytes behind it, because the text is
  // what exchange_app_code sends for the server to compare.
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return base64url(digest, size);
}

// Checks in order: no response at all, an error status, an unreadable body, then a body that does
// not parse. Apart from what failure_for_status decides, each becomes a network error with its own
// text.
base::Result<TokenResponse, AuthError> post_token_form(
    const base::Result<base::http::Response, std::string>& outcome) {
  if (!outcome) return base::err(AuthError::network(outcome.error()));
  const base::http::Response& response = outcome.value();
  if (response.status >= 400) return base::err(failure_for_status(response.status, response));
  auto text = response.text();
  if (!text) return base::err(AuthError::network(text.error()));
  auto token = read_token_response(text.value());
  if (!token) {
    return base::err(AuthError::network(
        i18n::text("error.parse_response", {{"msg", token.error().describe()}})));
  }
  return std::move(token).value();
}

base::Result<TokenResponse, AuthError> exchange_app_code(const std::string& api_origin,
                                                         const std::string& code,
                                                         const std::string& verifier,
                                                         const base::http::Transport& transport) {
  return post_form(api_origin + "/api/v1/app/token",
                   base::form::urlencode({{"code", code}, {"code_verifier", verifier}}), transport);
}

base::Result<TokenResponse, AuthError> refresh(const std::string& api_origin,
                                               const std::string& refresh_token,
                                               const base::http::Transport& transport) {
  return post_form(api_origin + "/api/v1/token",
                   base::form::urlencode({{"refresh_token", refresh_token}}), transport);
}

RefreshOutcome refresh_with_keychain(const std::string& api_origin,
                                     const base::http::Transport& transport) {
  std::optional<std::string> stored = load_refresh();
  if (!stored) return SignInNeeded{};
  auto response = refresh(api_origin, *stored, transport);
  if (response) return FreshToken{response.value().access_token, response.value().expires_in};
  // Only a 401 asks the person to sign in again. Other failures, such as a lost connection, are
  // reported as a failed refresh, and the stored token is left alone for another try.
  if (response.error().kind == AuthError::Kind::InvalidCredentials) return SignInNeeded{};
  return RefreshFailed{response.error().display()};
}

}  // namespace tq::auth
