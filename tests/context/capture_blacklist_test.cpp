/*
 * Checks which applications and pages are barred from text capture, how a server list replaces the
 * one in force, and how that list is fetched, cached and read back at start-up. The matching tests
 * build their own list, while the later ones work on the process-wide list, which outlives each
 * test and whose version only rises. The refresh tests therefore offer a version one above the
 * current one. A refresh brings together a test peer, a cache file under a temporary home and the
 * version check, with the time supplied by the test.
 */
#include "context/capture_blacklist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "peers/api_peer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::capture_blacklist {
namespace {

using peers::ApiAnswer;
using peers::ApiPeer;
using std::chrono::hours;
using std::chrono::seconds;

constexpr std::string_view kPath = "/api/v1/capture_blacklist";

// A bundle matches as a whole and in any case, a URL by a case-sensitive prefix. One match is
// enough: Chrome is not listed, yet it is blocked on an intranet page. With neither value given,
// nothing is blocked.
TEST(CaptureBlacklist, BlocksBuiltInAndServerEntriesByBundleOrUrlPrefix) {
  CaptureBlacklist list;
  // The entry is in mixed case and the query below in capitals, so a match needs both sides
  // folded, not just the query.
  list.apps = {"com.Example.Secret"};
  list.url_prefixes = {"https://intranet.example.com/"};
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    std::optional<std::string> url;
    bool blocked;
  };
  // Scheme and path belong to a prefix, so the same document over http, or a spreadsheet on the
  // same host, passes. The helper identifier shows that a listed bundle followed by more text is a
  // different bundle.
  const Case cases[] = {
      {"WeChat as the system reports it", "com.tencent.xinWeChat", std::nullopt, true},
      {"Zed", "dev.zed.Zed", std::nullopt, true},
      {"a longer identifier", "com.tencent.xinwechat.helper", std::nullopt, false},
      {"a server app in another case", "COM.EXAMPLE.SECRET", std::nullopt, true},
      {"a Google Docs document", std::nullopt, "https://docs.google.com/document/d/1/edit", true},
      {"a Google Docs document over http", std::nullopt, "http://docs.google.com/document/d/1",
       false},
      {"a Google Docs spreadsheet", std::nullopt, "https://docs.google.com/spreadsheets/d/1",
       false},
      {"a Tencent Docs sheet", std::nullopt, "https://docs.qq.com/sheet/abc", true},
      {"a prefix is case-sensitive", std::nullopt, "https://DOCS.qq.com/doc/abc", false},
      {"a server prefix in a browser off the list", "com.google.Chrome",
       "https://intranet.example.com/wiki", true},
      {"neither", std::nullopt, std::nullopt, false},
      {"an ordinary app and page", "com.example.notes", "https://example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.is_blocked(c.bundle, c.url), c.blocked);
  }
}

// On an X11 desktop the identifier is the window's class, as each application spells it.
TEST(CaptureBlacklist, BlocksTheSameApplicationsByTheirX11WindowClass) {
  // Nothing is added to this list, so each match below comes from the built-in entries.
  const CaptureBlacklist list;
  struct Case {
    const char* window_class;
    bool blocked;
  };
  // Whole-name matching matters with entries as short as "et": a substring test would block
  // unrelated programs. "wechat-helper" starts with a listed name and must still pass.
  const Case cases[] = {
      {"Sublime_text", true},
      {"wechat", true},
      {"wps", true},
      {"et", true},
      {"wpp", true},
      {"dev.zed.Zed", true},
      {"sublime_merge", false},
      {"wechat-helper", false},
      {"gedit", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.is_blocked(std::string(c.window_class), std::nullopt), c.blocked)
        << c.window_class;
}

// The empty string is a prefix of every URL but equals only an empty bundle. An absent URL is not
// an empty one, so the empty prefix does not block the last query.
TEST(CaptureBlacklist, EmptyServerEntriesBlockEveryPageButOnlyAnEmptyBundle) {
  CaptureBlacklist list;
  list.apps = {""};
  list.url_prefixes = {""};
  EXPECT_TRUE(list.is_blocked(std::nullopt, "https://example.com/"));
  EXPECT_TRUE(list.is_blocked("", std::nullopt));
  EXPECT_FALSE(list.is_blocked("com.example.notes", std::nullopt));
}

// The list in force only ever moves to higher versions during a run, so these tests count from
// whatever version is in force when they start.
TEST(CaptureBlacklist, OnlyAHigherVersionReplacesTheListInForce) {
  // The version is at least 1, so v - 1 below cannot wrap around. From 0 it would become the
  // largest unsigned value and count as newer.
  const std::uint64_t v = active().version;
  test::LogCapture logs;
  EXPECT_FALSE(apply_remote({v, {"com.example.same"}, {}}));
  EXPECT_FALSE(apply_remote({v - 1, {"com.example.older"}, {}}));
  EXPECT_TRUE(apply_remote({v + 1, {"com.example.newer"}, {"https://newer.example.com/"}}));
  EXPECT_EQ(active(),
            (CaptureBlacklist{{"com.example.newer"}, {"https://newer.example.com/"}, v + 1}));
  EXPECT_TRUE(is_blocked("com.example.NEWER", std::nullopt));
  // An equal version is refused even when its lists are empty; otherwise a repeated answer could
  // wipe the entries in force.
  EXPECT_FALSE(apply_remote({v + 1, {}, {}}));
  EXPECT_EQ(active().apps, std::vector<std::string>{"com.example.newer"});
  // Exactly one line for four calls: the three refusals log nothing under this prefix.
  EXPECT_EQ(logs.messages_starting_with("capture blacklist:"),
            std::vector<std::string>{"capture blacklist: replaced by server version " +
                                     std::to_string(v + 1)});
}

// The initial list already has version 1 and a replacement must be strictly higher, so a server
// has to start at 2 for its list to take effect.
TEST(CaptureBlacklist, TheFirstServerListIsNeverInstalledOverTheInitialVersion) {
  CaptureBlacklist initial;
  EXPECT_EQ(initial.version, 1u);
  EXPECT_GE(active().version, 1u);
  EXPECT_FALSE(apply_remote({1, {"com.example.v1"}, {}}));
}

// Points HOME at a temporary directory, so the cache starts out absent, and picks a version one
// above the list in force. A fixed version would be refused once an earlier test had installed the
// same or a higher one.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    version_ = active().version + 1;
  }

  // The origin gets a trailing slash, yet the request must arrive at exactly kPath, without a
  // doubled slash. The clock reads now_ when called, so a test moves time by assigning to now_.
  bool refresh() {
    return refresh_from_server(peer_.origin() + "/", [this] { return now_; });
  }

  std::filesystem::path cache() const { return home_.data_dir() / "capture_blacklist.json"; }

  // The extra "note" key must be tolerated and dropped. The app is pasted in without escaping, so
  // it may hold no quotes or backslashes.
  std::string body(std::uint64_t version, const std::string& app) const {
    return R"({"version":)" + std::to_string(version) + R"(,"apps":[")" + app +
           R"("],"url_prefixes":["https://secret.example.com/"],"note":"ignored"})";
  }

  // Whole seconds, the unit of fetched_at in the cache file.
  std::uint64_t epoch(base::WallTime t) const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(t.time_since_epoch()).count());
  }

  test::TempHome home_;
  test::EnvGuard env_;
  ApiPeer peer_;
  base::WallTime now_ = std::chrono::system_clock::from_time_t(1'765'000'000);
  std::uint64_t version_ = 0;
};

TEST_F(RefreshTest, AFetchedNewerListIsCachedAndInstalled) {
  peer_.push_answer(std::string(kPath), ApiAnswer::json(200, body(version_, "com.example.secret")));
  EXPECT_TRUE(refresh());
  auto seen = peer_.requests_to(kPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, kPath);
  // The list is requested without credentials.
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_TRUE(is_blocked("com.example.secret", std::nullopt));
  EXPECT_TRUE(is_blocked(std::nullopt, "https://secret.example.com/page"));
  // The exact text fixes key order, two-space indentation and the lack of a final newline. The
  // server's "note" is absent, so the file is written from the parsed list and not from the raw
  // answer.
  EXPECT_EQ(test::read_text(cache()),
            "{\n"
            "  \"fetched_at\": 1765000000,\n"
            "  \"blacklist\": {\n"
            "    \"version\": " +
                std::to_string(version_) +
                ",\n"
                "    \"apps\": [\n"
                "      \"com.example.secret\"\n"
                "    ],\n"
                "    \"url_prefixes\": [\n"
                "      \"https://secret.example.com/\"\n"
                "    ]\n"
                "  }\n"
                "}");
  EXPECT_FALSE(std::filesystem::exists(cache().string() + ".tmp"));
  EXPECT_EQ(load_cache(),
            (CachedBlacklist{1'765'000'000,
                             {version_, {"com.example.secret"}, {"https://secret.example.com/"}}}));
}

TEST_F(RefreshTest, TheServerIsAskedAtMostOnceADayAndEachFetchRefreshesTheCacheTime) {
  // A route answers each request, so a second fetch within the day would succeed and show up in
  // the request count.
  peer_.route(std::string(kPath), [this](const peers::ApiRequest&) {
    return ApiAnswer::json(200, body(version_, "a.b"));
  });
  EXPECT_TRUE(refresh());
  test::LogCapture logs;
  now_ += hours(23);
  EXPECT_FALSE(refresh());
  EXPECT_EQ(peer_.requests_to(kPath).size(), 1u);
  EXPECT_EQ(
      logs.messages_starting_with("capture blacklist: cached"),
      std::vector<std::string>{"capture blacklist: cached list is still fresh; skipping fetch"});

  // A day after the fetch: the same version again is fetched and cached, not installed.
  now_ += hours(1);
  // An age of exactly 24 hours counts as stale. The result is false although a fetch took place,
  // because it reports an installation and version_ is already in force.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(peer_.requests_to(kPath).size(), 2u);
  EXPECT_EQ(load_cache()->fetched_at, epoch(now_));
  EXPECT_EQ(active().version, version_);
}

TEST_F(RefreshTest, ACacheTimeInTheFutureHoldsOffFetchingUntilADayAfterIt) {
  const base::WallTime future = now_ + hours(48);
  // With a fetch time 48 hours ahead the age is negative at first. That counts as fresh, so the
  // next request comes 72 hours from now, a day after the stored time.
  test::write_text(cache(), serialize_cache({epoch(future), {1, {}, {}}}));
  peer_.route(std::string(kPath), [this](const peers::ApiRequest&) {
    return ApiAnswer::json(200, body(version_, "a.b"));
  });
  struct Step {
    base::WallTime at;
    bool asks;
  };
  // These times are computed before the loop, which overwrites now_.
  const Step steps[] = {
      {now_, false}, {future, false}, {future + hours(23), false}, {future + hours(24), true}};
  std::size_t expected_requests = 0;
  for (const auto& step : steps) {
    now_ = step.at;
    (void)refresh();
    if (step.asks) ++expected_requests;
    EXPECT_EQ(peer_.requests_to(kPath).size(), expected_requests);
  }
}

TEST_F(RefreshTest, AFailedOrUnreadableAnswerKeepsTheListAndTheCache) {
  struct Case {
    const char* name;
    ApiAnswer answer;
    log::Level level;
    std::string message;
  };
  const std::string unreadable = "capture blacklist: unreadable payload; keeping the list in force";
  // A 200 answer that cannot be parsed is a warning, a failed request only a debug line. Types are
  // strict: "99" as text is not accepted as a version.
  const Case cases[] = {
      {"no url_prefixes", ApiAnswer::json(200, R"({"version":99,"apps":[]})"), log::Level::Warn,
       unreadable},
      {"a number as text", ApiAnswer::json(200, R"({"version":"99","apps":[],"url_prefixes":[]})"),
       log::Level::Warn, unreadable},
      {"an app that is not a string",
       ApiAnswer::json(200, R"({"version":99,"apps":[1],"url_prefixes":[]})"), log::Level::Warn,
       unreadable},
      {"not JSON", ApiAnswer::text(200, "text/html", "<html>"), log::Level::Warn, unreadable},
      {"a server error", ApiAnswer::json(500, "{}"), log::Level::Debug,
       "capture blacklist fetch failed: HTTP status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureBlacklist before = active();
    peer_.push_answer(std::string(kPath), c.answer);
    test::LogCapture logs;
    EXPECT_FALSE(refresh());
    EXPECT_EQ(active(), before);
    // No cache is written on failure. This also lets the next case reach the peer, since a fresh
    // cache would hold the request back.
    EXPECT_FALSE(std::filesystem::exists(cache()));
    auto events = logs.at_level(c.level);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, c.message);
  }
}

TEST_F(RefreshTest, AnUnreachableServerIsOnlyADebugLine) {
  std::string origin;
  {
    // The peer is destroyed at the end of this block, which leaves a well-formed origin with no
    // peer behind it.
    ApiPeer gone;
    origin = gone.origin();
  }
  test::LogCapture logs;
  EXPECT_FALSE(refresh_from_server(origin, [this] { return now_; }));
  auto lines = logs.messages_starting_with("capture blacklist fetch failed: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(logs.at_level(log::Level::Warn).empty());
}

TEST_F(RefreshTest, AnUnwritableCacheStillInstallsTheFetchedList) {
  std::filesystem::create_directories(home_.home() / "Library");
  // A plain file stands where the cache path needs a directory, so creating the directory fails.
  // That costs one warning, while the fetched list still takes effect.
  test::write_text(home_.home() / "Library" / "Application Support", "a file, not a folder");
  peer_.push_answer(std::string(kPath), ApiAnswer::json(200, body(version_, "com.example.x")));
  test::LogCapture logs;
  EXPECT_TRUE(refresh());
  EXPECT_EQ(active().version, version_);
  auto warnings = logs.at_level(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.starts_with("create capture blacklist cache dir: "));
}

TEST_F(RefreshTest, StartUpInstallsTheCachedListWhenItIsReadable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no cache file
    bool installed;
  };
  // Order matters: the fourth case installs version_, so the fifth, with identical content, is
  // refused as not newer.
  const Case cases[] = {
      {"no cache", std::nullopt, false},
      {"malformed", "{\"fetched_at\": 1}", false},
      {"not UTF-8", std::string("{\"fetched_at\":1,\"blacklist\":\xff}"), false},
      {"a newer list", serialize_cache({1, {version_, {"com.example.cached"}, {}}}), true},
      {"the same list again", serialize_cache({1, {version_, {"com.example.cached"}, {}}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache());
    if (c.file) test::write_text(cache(), *c.file);
    EXPECT_EQ(apply_cached_remote(), c.installed);
  }
  EXPECT_TRUE(is_blocked("com.example.cached", std::nullopt));
  // Without HOME, loading yields no cache instead of failing.
  env_.unset("HOME");
  EXPECT_FALSE(load_cache());
}

}  // namespace
}  // namespace tq::capture_blacklist
