/*
 * Runs the program as a child process against simulated stream and API peers, and drives it with
 * JSON commands over its control socket. Tests launch and onboard first, then speak takes and
 * compare the field, clipboard, log, config and history with what they expect. Results are polled
 * through wait_until, which also drains the program's output. State is read back from the files in
 * the test's home, so it can be inspected after the program has stopped. TearDown stops the
 * program before it searches the log and the collected output for secrets the peers saw.
 */
#include "e2e/e2e_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "base/files.h"
#include "base/sqlite.h"
#include "browser_login.h"
#include "support/patience.h"
#include "test_paths.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;

constexpr auto kPoll = 25ms;
// A take is stopped once the peer has heard this much of the fixture (100 ms a frame).
constexpr std::size_t kTakeFrames = 12;
constexpr auto kLaunchLimit = 30s;

// Sends one line and reads the one-line answer; empty when the channel is not there. The channel
// takes only its program's user: a program run as another user is reached as that user, the
// harness (root) taking on that user's identity for the connection alone.
std::string exchange(const fs::path& socket, const std::string& line,
                     const std::optional<std::pair<uid_t, gid_t>>& as) {
  // The group changes first, because without root's effective user id the process could no longer
  // switch it. The way back below restores the user first for the same reason.
  if (as && (::setegid(as->second) != 0 || ::seteuid(as->first) != 0)) return {};
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  const bool connected =
      fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // A harness stuck with another user's identity would make every later step fail in misleading
  // ways, so it ends here.
  if (as && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  if (!connected) return {};
  const std::string sent = line + "\n";
  // MSG_NOSIGNAL turns a connection closed by the program into a failed send; a SIGPIPE would end
  // the test process.
  if (::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
    return {};
  std::string answer;
  char c;
  // Reads byte by byte up to the newline. The 15 seconds apply to each byte and not to the whole
  // answer, and a timeout or a close before the newline discards what had arrived.
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 15'000) <= 0) return {};
    if (::recv(fd.get(), &c, 1, 0) != 1) return {};
    if (c == '\n') return answer;
    answer.push_back(c);
  }
}

std::size_t frames_of(const peers::StreamConnection& c) { return c.binary_sizes().size(); }

// Parses without exceptions, so a text that is not JSON does not end the search.
bool sent_stop(const peers::StreamConnection& c) {
  for (const auto& t : c.texts()) {
    json j = json::parse(t, nullptr, false);
    if (text_at(j, "type") == "stop") return true;
  }
  return false;
}

void add_unique(std::vector<std::string>& out, const std::string& value) {
  // Short values would match ordinary words; every secret the peers hand out is longer.
  if (value.size() < 8) return;
  if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
}

}  // namespace

E2eTest::E2eTest() : program_path_(TQ_EXE_PATH) {
  stream_.set_default_script(peers::final_on_stop(kSpoken));
  devserver::add_browser_login_routes(api_);
  browser_bin_ = home_.root() / "browser-bin";
  fs::create_directories(browser_bin_);
  // The program finds this link under the name xdg-open because start_program puts the directory
  // at the front of PATH.
  fs::create_symlink(fs::path(TQ_SOURCE_DIR) / "scripts" / "fake-browser",
                     browser_bin_ / "xdg-open");
  browser_log_ = home_.root() / "fake-browser.log";
  test::write_text(browser_log_, "");
}

E2eTest::~E2eTest() = default;

void E2eTest::TearDown() {
  // Stopping moves the last run's output into earlier_output_, which is scanned below together
  // with that of runs the test stopped itself.
  if (program_) stop();
  const std::string log = log_text();
  expect_no_secret_in("the log", log);
  expect_no_secret_in("the program's output", earlier_output_);
}

void E2eTest::launch() {
  ASSERT_NO_FATAL_FAILURE(start_program());
  // The process exists before its socket does. Until then ask returns null, whose "ok" is not
  // true, so the wait simply asks again.
  ASSERT_TRUE(wait_until(
      [&] {
        return ask({{"cmd", "frontmost"}})["ok"] == true;
      },
      kLaunchLimit))
      << "the control channel did not come up\n"
      << program_->output();
}

void E2eTest::start_program() {
  auto env =
      test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
  env["PATH"] = browser_bin_.string() + ":" + env["PATH"];
  env["TQ_FAKE_BROWSER_LOG"] = browser_log_.string();
  env["TALVO_SERVER_URL"] = stream_.url();
  env["TALVO_API_URL"] = api_.origin();
  // Every level, so the scan for secrets sees every line the program can write.
  env["TALVO_QUORL_LOG"] = "trace";
  // The harness stands in for the person and the system through the control channel, which
  // the real desktop opens only when asked.
  env["TALVO_QUORL_TEST_CHANNEL"] = "1";
  // Applied after the defaults so that a test's own settings win, and before the desktop check so
  // that it sees the final values.
  for (const auto& [name, value] : launch_env_) env[name] = value;
  // The development desktop is the simulation, with the Mac's places, on a display too.
  if (const auto asked = env.find("TALVO_QUORL_DEVELOPMENT_DESKTOP");
      asked != env.end() && asked->second != "" && asked->second != "0") {
    home_.use_desktop_folders(false);
  }
  program_ = std::make_unique<test::ChildProcess>(program_path_, env);
}

void E2eTest::stop() {
  // Needs a running program. Its output is copied before the reset, since it is read through the
  // child object.
  program_->send_signal(SIGTERM);
  auto status = program_->wait_exit(20s);
  EXPECT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  earlier_output_ += program_->output();
  program_.reset();
}

json E2eTest::ask(const json& command) {
  const std::string answer =
      exchange(home_.runtime() / "talvo-quorl" / "control.sock", command.dump(), program_user_);
  if (answer.empty()) return json();
  return json::parse(answer, nullptr, false);
}

// Records a failure but does not stop the test, so callers still have to cope with an answer that
// lacks the fields they want.
json E2eTest::must(const json& command) {
  json answer = ask(command);
  EXPECT_EQ(answer["ok"], true) << command.dump() << " → " << answer.dump();
  return answer;
}

// Holds the keys together as a chord: {54, 61} presses 54, then 61, and releases 61, then 54.
void E2eTest::tap(const std::vector<std::uint16_t>& keys) {
  for (auto k : keys) must({{"cmd", "press"}, {"code", k}});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) must({{"cmd", "release"}, {"code", *it}});
}

// An answer without text reads as an empty field, whereas pasteboard below keeps the two cases
// apart with nullopt.
std::string E2eTest::field() {
  json answer = must({{"cmd", "field"}});
  return answer["text"].is_string() ? answer["text"].get<std::string>() : std::string();
}

std::optional<std::string> E2eTest::pasteboard() {
  json answer = must({{"cmd", "pasteboard"}});
  if (!answer["text"].is_string()) return std::nullopt;
  return answer["text"].get<std::string>();
}

// Every wait of the fixture comes here, its limit as long as this build needs it.
bool E2eTest::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The condition is asked before the deadline is checked, so it is tried at least once even with
  // a limit of zero, and once more after the last sleep. A condition that stays false makes this a
  // plain pause that keeps reading output.
  const auto deadline = std::chrono::steady_clock::now() + test::patient(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Reading the program's output is the wait: a full pipe would stop the program.
    if (program_) {
      (void)program_->wait_for_output("\x01\x02", kPoll);
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
}

bool E2eTest::wait_for_log(const std::string& needle, std::chrono::milliseconds limit) {
  return wait_until([&] { return log_text().find(needle) != std::string::npos; }, limit);
}

std::string E2eTest::log_text() const {
  // A log that cannot be read counts as empty, so waits may begin before the program has created
  // it.
  auto text = base::read_file(home_.log_file());
  return text ? text.value() : std::string();
}

std::size_t E2eTest::log_count(const std::string& needle) const {
  const std::string log = log_text();
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// A missing, unreadable or incomplete file gives an empty object. The readers below then return
// their defaults, and a polling caller just tries again.
json E2eTest::config() const {
  auto text = base::read_file(home_.data_dir() / "config.json");
  if (!text) return json::object();
  json j = json::parse(text.value(), nullptr, false);
  return j.is_object() ? j : json::object();
}

std::string E2eTest::config_text(const std::string& key) const {
  json c = config();
  return c.contains(key) && c[key].is_string() ? c[key].get<std::string>() : std::string();
}

bool E2eTest::config_flag(const std::string& key) const {
  json c = config();
  return c.contains(key) && c[key].is_boolean() && c[key].get<bool>();
}

int E2eTest::onboarding_step() const {
  json c = config();
  const char* key = "onboarding_step";
  // A missing step reads as 0, the same as the first step.
  return c.contains(key) && c[key].is_number_integer() ? c[key].get<int>() : 0;
}

std::vector<HistoryRow> E2eTest::history() const {
  std::vector<HistoryRow> rows;
  const fs::path file = home_.data_dir() / "history.db";
  if (!fs::exists(file)) return rows;
  // Opened read-only, so that looking at the history cannot create or change the program's
  // database.
  auto db = base::sqlite::Database::open("file:" + file.string() + "?mode=ro");
  if (!db) return rows;
  auto st = db.value().prepare(
      "SELECT id, kind, status, cleaned_text, audio_path, original_text, target_lang "
      "FROM entries ORDER BY id");
  if (!st) return rows;
  for (;;) {
    auto more = st.value().step();
    // An error ends the loop like the last row does, so the rows read so far are returned.
    if (!more || !more.value()) break;
    auto& s = st.value();
    // A NULL in the first four columns becomes 0 or an empty string; the last three stay optional,
    // so a test can tell NULL from empty.
    rows.push_back({s.column_int64(0).value_or(0), s.column_text(1).value_or(""),
                    s.column_text(2).value_or(""), s.column_text(3).value_or(""), s.column_text(4),
                    s.column_text(5), s.column_text(6)});
  }
  return rows;
}

std::string E2eTest::browser_log() const {
  auto text = base::read_file(browser_log_);
  return text ? text.value() : std::string();
}

void E2eTest::grant_permissions() {
  for (const char* permission : {"accessibility", "input_monitoring", "microphone"}) {
    must({{"cmd", "grant"}, {"permission", permission}});
  }
}

void E2eTest::onboard(const std::function<void()>& on_try_step) {
  constexpr int kLastStep = 6;
  auto step = [&] { return onboarding_step(); };
  auto signed_in = [&] { return !config_text("account_email").empty(); };
  // Each pass reads the current step from the config, so this can also begin midway. From step 0
  // the steps 0 to 6 take seven passes; the guard allows eight before giving up.
  for (int guard = 0; guard <= kLastStep + 1; ++guard) {
    const int at = step();
    if (at == kLastStep && on_try_step) on_try_step();
    // A fatal assertion inside the callback only leaves the callback, so it has to be noticed
    // here.
    if (::testing::Test::HasFatalFailure()) return;
    // The button may not be there yet, so the click is retried; the first one that succeeds ends
    // the wait.
    ASSERT_TRUE(wait_until([&] { return click("ob-next"); })) << "no Next on step " << at;
    if (at == kLastStep) {
      ASSERT_TRUE(wait_until([&] { return config_flag("onboarded"); }));
      return;
    }
    // On the sign-in step Next opens the sign-in page; the onboarding moves on by itself once
    // the browser has signed in.
    const auto limit = at == 1 && !signed_in() ? 30s : 10s;
    // Waiting for the step to advance keeps the next pass from clicking Next again on the same
    // page.
    ASSERT_TRUE(wait_until([&] { return step() == at + 1; }, limit))
        << "the onboarding stayed on step " << at << "\nbrowser: " << browser_log() << "\nlog:\n"
        << log_text();
  }
  FAIL() << "the onboarding did not end";
}

void E2eTest::launch_and_onboard() {
  // ASSERT macros return only from the function they stand in, so each stage is wrapped to stop at
  // the first that failed.
  ASSERT_NO_FATAL_FAILURE(launch());
  grant_permissions();
  ASSERT_NO_FATAL_FAILURE(onboard());
  ASSERT_FALSE(config_text("account_email").empty());
}

bool E2eTest::wait_for_audio(std::size_t count, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        auto all = stream_.connections();
        // The count is one-based: 4 looks at connection index 3. Twelve frames of 100 ms mean 1.2
        // seconds of audio have arrived.
        return all.size() >= count && frames_of(all[count - 1]) >= kTakeFrames;
      },
      limit);
}

json E2eTest::start_message(std::size_t index) const {
  auto all = stream_.connections();
  if (index >= all.size() || all[index].texts().empty()) return json();
  return json::parse(all[index].texts().front(), nullptr, false);
}

bool E2eTest::wait_for_stop(std::size_t index, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        auto all = stream_.connections();
        // The index here is zero-based, unlike the count in wait_for_audio.
        return all.size() > index && sent_stop(all[index]);
      },
      limit);
}

void E2eTest::expect_pasted(const std::string& text, const std::string& clipboard) {
  // Compares the whole field, so text left from an earlier paste has to be part of the
  // expectation.
  EXPECT_TRUE(wait_until([&] { return field() == text; })) << field();
  EXPECT_TRUE(wait_until([&] { return pasteboard() == clipboard; }));
}

void E2eTest::expect_one_ok_row(const std::string& cleaned_text) {
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[0].cleaned_text, cleaned_text);
}

void E2eTest::push_error_at(peers::Trigger when, const std::string& code,
                            const std::string& message) {
  // The connection itself is accepted, so the error reaches the program as a message on an open
  // stream.
  stream_.push_script(peers::Script{
      peers::Upgrade::Accept,
      {},
      peers::respond_with({{when, {peers::Action::text(peers::msg::error(code, message))}}})});
}

std::size_t E2eTest::speak(const std::vector<std::uint16_t>& keys) {
  // The number of connections so far is also the index of the one this take will open: with 3
  // before, it waits for audio on the fourth and for the stop at index 3. The returned index fits
  // start_message too.
  const std::size_t before = stream_.connections().size();
  tap(keys);
  EXPECT_TRUE(wait_for_audio(before + 1)) << "the take did not stream the microphone";
  tap(keys);
  EXPECT_TRUE(wait_for_stop(before)) << "the take was not stopped";
  return before;
}

std::vector<std::string> E2eTest::secrets_seen() const {
  std::vector<std::string> out;
  auto add_authorization = [&](const std::optional<std::string>& header) {
    if (!header) return;
    add_unique(out, *header);
    // The bare token is kept besides the full header, since a log could show it without the seven
    // characters of "Bearer ".
    if (header->rfind("Bearer ", 0) == 0) add_unique(out, header->substr(7));
  };
  for (const auto& r : api_.requests()) {
    add_authorization(r.header("Authorization"));
    // The loopback code reached the token service in the exchange, with its verifier.
    for (const auto& [name, value] : r.form()) {
      if (name == "code" || name == "code_verifier" || name == "refresh_token") {
        add_unique(out, value);
      }
    }
  }
  for (const auto& c : stream_.connections()) {
    add_authorization(c.header("Authorization"));
    for (const auto& t : c.texts())
      add_unique(out, text_at(json::parse(t, nullptr, false), "auth"));
  }
  // Added even if no request carried it, so it is searched for in every scan.
  add_unique(out, std::string(peers::ApiPeer::kRefreshedAccessToken));
  return out;
}

void E2eTest::expect_no_secret_in(const std::string& what, const std::string& text) const {
  for (const auto& secret : secrets_seen()) {
    const auto at = text.find(secret);
    // The message shows only the first four characters, enough to tell which secret it was without
    // printing it whole.
    EXPECT_EQ(at, std::string::npos)
        << what << " holds a secret at byte " << at << ": " << secret.substr(0, 4) << "…";
  }
  // Whatever the development server's token service hands out, seen by the peers or not.
  for (const char* prefix : {"dev-access-", "dev-refresh-", "access-from-", "refresh-from-"}) {
    EXPECT_EQ(text.find(prefix), std::string::npos) << what << " holds a token (" << prefix << ")";
  }
  // Catches credentials by their shape, in any letter case. "authorization failed" passes because
  // no colon or equals sign follows, and "bearer token" because the word has five characters where
  // six are needed; "Bearer abc123" is reported.
  static const std::regex kAuthorization(
      "authorization\\s*[:=]|bearer\\s+[A-Za-z0-9._~+/-]{6,}|"
      "code_verifier|refresh_token\\s*[:=]",
      std::regex::icase);
  std::smatch m;
  EXPECT_FALSE(std::regex_search(text, m, kAuthorization))
      << what << " holds an Authorization header or a token field: " << m.str();
}

}  // namespace tq::e2e
