/*
 * Decides whether an application or web page is barred from capture, by matching it against
 * built-in entries and a replaceable list held once per process behind a mutex. That list changes
 * only through apply_remote, which accepts nothing but a higher version, whether it comes from the
 * cache file or the server. A refresh asks the server when the cached copy is missing, unreadable
 * or a day old, then stores the reply before applying it. When the cached copy is fresh, the
 * refresh does not load it into force, so apply_cached_remote has to be called for that.
 */
#include "context/capture_blacklist.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "core/config.h"

namespace tq::capture_blacklist {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::capture_blacklist";
// One day. A cached copy aged 86,399 seconds is still fresh; at 86,400 it is fetched again.
constexpr std::uint64_t kFreshSeconds = 86'400;
// An upper limit: a shorter timeout in the caller's transport settings is kept.
constexpr std::chrono::seconds kRequestTimeout{20};

// In the lower-case form they are compared in.
constexpr std::string_view kBuiltInApps[] = {"com.sublimetext.4", "com.tencent.xinwechat",
                                             "com.microsoft.excel", "com.kingsoft.wpsoffice.mac",
                                             "dev.zed.zed",
                                             // The same applications' X11 window classes; Zed's
                                             // is its identifier above, and Excel has none.
                                             "sublime_text", "wechat", "wps", "et", "wpp"};
// Compared as plain, case-sensitive prefixes of the whole URL, so scheme and host must match too.
// The first entry has no closing slash and therefore covers anything that continues after the "d".
constexpr std::string_view kBuiltInPrefixes[] = {
    "https://docs.google.com/document/d", "https://docs.qq.com/doc/", "https://docs.qq.com/sheet/"};

// Every access to the list has to hold the mutex, because lookups may run while a background
// refresh replaces it.
struct InForce {
  std::mutex mutex;
  CaptureBlacklist list;
};

InForce& in_force() {
  static auto* value = new InForce();  // never destroyed: background refreshes may outlive exit
  return *value;
}

using base::strict_json::Error;
using base::strict_json::Node;

// All or nothing: a value that is not an array, or a single item that is not a string, fails the
// whole read, so a shortened list is never returned.
base::Result<std::vector<std::string>, Error> read_strings(const Node& node) {
  if (node.kind != Node::Kind::Array)
    return base::err(base::strict_json::invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  for (const Node& item : node.items) {
    auto text = base::strict_json::read_string(item);
    if (!text) return base::err(text.error());
    out.push_back(std::move(text).value());
  }
  return out;
}

// The three reads are chained without checks between them; finish reports whether the record as a
// whole was acceptable, so remote must not be used before it.
base::Result<RemoteBlacklist, Error> read_remote(const Node& node) {
  RemoteBlacklist remote;
  base::strict_json::RecordReader reader(node, "struct RemoteBlacklist");
  reader.required("version", remote.version, base::strict_json::read_u64)
      .required("apps", remote.apps, read_strings)
      .required("url_prefixes", remote.url_prefixes, read_strings);
  if (auto done = reader.finish(); !done) return base::err(done.error());
  return remote;
}

// Shared by both parsers. It checks the encoding, then the JSON syntax, then the record's shape,
// and turns a failure at any stage into plain text.
template <class T, class Read>
base::Result<T, std::string> parse_with(std::string_view json, Read read) {
  if (!base::utf8::is_valid(json)) return base::err(std::string("the text is not valid UTF-8"));
  auto node = base::strict_json::parse(json);
  if (!node) return base::err(node.error().describe());
  auto value = read(node.value());
  if (!value) return base::err(value.error().describe());
  return std::move(value).value();
}

std::optional<std::filesystem::path> cache_path() {
  auto dir = config::data_dir();
  if (!dir) return std::nullopt;
  return *dir / kCacheFile;
}

// Whole seconds since the epoch; 0 for a clock before it.
std::uint64_t epoch_seconds(base::WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Failures are logged and not returned, so a disk problem does not stop a fetched list from taking
// effect in this process.
void write_cache(const CachedBlacklist& cached) {
  auto dir = config::data_dir();
  if (!dir) return;
  if (auto made = base::create_private_dir(*dir); !made) {
    TQ_WARN(kTarget, "create capture blacklist cache dir: " + made.error());
    return;
  }
  if (auto written = base::write_file_atomic(*dir / kCacheFile, serialize_cache(cached));
      !written) {
    TQ_WARN(kTarget, "write capture blacklist cache: " + written.error());
  }
}

}  // namespace

// One match on either argument is enough, and an absent argument is simply not checked.
// Identifiers must match in full but ignore ASCII case: "COM.Microsoft.Excel" is blocked,
// "com.microsoft.excel.beta" is not by that entry. The built-in entries are tested whatever the
// replaceable list holds, so a server list can add to them but not remove them.
bool CaptureBlacklist::is_blocked(std::optional<std::string_view> bundle_id,
                                  std::optional<std::string_view> page_url) const {
  if (bundle_id) {
    for (std::string_view app : kBuiltInApps) {
      if (base::ascii_iequals(*bundle_id, app)) return true;
    }
    for (const std::string& app : apps) {
      if (base::ascii_iequals(*bundle_id, app)) return true;
    }
  }
  if (page_url) {
    for (std::string_view prefix : kBuiltInPrefixes) {
      if (page_url->starts_with(prefix)) return true;
    }
    for (const std::string& prefix : url_prefixes) {
      if (page_url->starts_with(prefix)) return true;
    }
  }
  return false;
}

bool is_blocked(std::optional<std::string_view> bundle_id,
                std::optional<std::string_view> page_url) {
  InForce& f = in_force();
  std::lock_guard lock(f.mutex);
  return f.list.is_blocked(bundle_id, page_url);
}

// Returns a copy made under the lock, so the caller can read it freely while a refresh replaces
// the original.
CaptureBlacklist active() {
  InForce& f = in_force();
  std::lock_guard lock(f.mutex);
  return f.list;
}

// Replaces the list rather than merging it, and returns whether it did so. With version 7 in
// force, versions 5 and 7 are refused and 8 is taken. Comparison and replacement share one lock,
// so two callers cannot let an older list overwrite a newer one.
bool apply_remote(RemoteBlacklist remote) {
  InForce& f = in_force();
  {
    std::lock_guard lock(f.mutex);
    if (f.list.version >= remote.version) return false;
    f.list.apps = std::move(remote.apps);
    f.list.url_prefixes = std::move(remote.url_prefixes);
    f.list.version = remote.version;
  }
  TQ_INFO(kTarget,
          "capture blacklist: replaced by server version " + std::to_string(remote.version));
  return true;
}

// False means either that no readable cache exists or that its version is not above the one in
// force.
bool apply_cached_remote() {
  auto cached = load_cache();
  if (!cached) return false;
  return apply_remote(std::move(cached->blacklist));
}

// A missing data directory, an unreadable file and malformed content all give the same empty
// result, which makes refresh_from_server fetch a new copy.
std::optional<CachedBlacklist> load_cache() {
  auto path = cache_path();
  if (!path) return std::nullopt;
  auto text = base::read_small_file(*path);
  if (!text) return std::nullopt;
  auto cached = parse_cache(*text);
  if (!cached) return std::nullopt;
  return std::move(cached).value();
}

// Returns true only when a new list came into force. False covers a fresh cache, a failed fetch,
// an unreadable reply and a version that is not newer. The optional clock replaces the system
// clock.
bool refresh_from_server(const std::string& api_origin, WallClock clock,
                         const base::http::Transport& transport) {
  const base::WallTime now = clock ? clock() : std::chrono::system_clock::now();
  if (auto cached = load_cache()) {
    const auto since_epoch = now.time_since_epoch();
    const bool before_epoch = since_epoch < base::WallTime::duration::zero();
    const std::uint64_t now_s = epoch_seconds(now);
    // The subtraction is unsigned, so a fetch time ahead of the clock would wrap to a huge age; it
    // is given age 0 and counts as fresh.
    const std::uint64_t age = now_s > cached->fetched_at ? now_s - cached->fetched_at : 0;
    if (before_epoch || age < kFreshSeconds) {
      TQ_DEBUG(kTarget, "capture blacklist: cached list is still fresh; skipping fetch");
      return false;
    }
  }
  // Trailing slashes are removed so that the path, which begins with its own, does not follow a
  // double slash.
  std::string origin = api_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  base::http::Request request;
  request.method = base::http::Method::Get;
  request.url = origin + "/api/v1/capture_blacklist";
  request.transport = transport;
  request.transport.timeout =
      std::min<std::chrono::milliseconds>(transport.timeout, kRequestTimeout);
  auto response = base::http::send(request);
  if (!response) {
    TQ_DEBUG(kTarget, "capture blacklist fetch failed: " + response.error());
    return false;
  }
  if (response.value().status >= 400) {
    TQ_DEBUG(kTarget, "capture blacklist fetch failed: HTTP status " +
                          std::to_string(response.value().status));
    return false;
  }
  auto body = response.value().text();
  if (!body) {
    TQ_DEBUG(kTarget, "capture blacklist fetch failed: " + body.error());
    return false;
  }
  // Parsing comes before any write, so an unreadable reply leaves both the cache file and the list
  // in force as they were.
  auto remote = parse_remote(body.value());
  if (!remote) {
    TQ_WARN(kTarget, "capture blacklist: unreadable payload; keeping the list in force");
    return false;
  }
  // Written even when the version turns out not to be newer, because the new fetch time is what
  // holds off the next request for a day. The value is copied here since the following line moves
  // it away.
  write_cache(CachedBlacklist{epoch_seconds(now), remote.value()});
  return apply_remote(std::move(remote).value());
}

base::Result<RemoteBlacklist, std::string> parse_remote(std::string_view json) {
  return parse_with<RemoteBlacklist>(json, read_remote);
}

// The inner record goes through the same read_remote as a server reply, so both follow the same
// rules.
base::Result<CachedBlacklist, std::string> parse_cache(std::string_view json) {
  return parse_with<CachedBlacklist>(
      json, [](const Node& node) -> base::Result<CachedBlacklist, Error> {
        CachedBlacklist cached;
        base::strict_json::RecordReader reader(node, "struct CachedBlacklist");
        reader.required("fetched_at", cached.fetched_at, base::strict_json::read_u64)
            .required("blacklist", cached.blacklist, read_remote);
        if (auto done = reader.finish(); !done) return base::err(done.error());
        return cached;
      });
}

// The key names must stay in step with parse_cache and read_remote, which require them. The
// replace handler writes a substitute character for invalid UTF-8, where the library's default
// would throw.
std::string serialize_cache(const CachedBlacklist& cached) {
  nlohmann::ordered_json list;
  list["version"] = cached.blacklist.version;
  list["apps"] = cached.blacklist.apps;
  list["url_prefixes"] = cached.blacklist.url_prefixes;
  nlohmann::ordered_json out;
  out["fetched_at"] = cached.fetched_at;
  out["blacklist"] = std::move(list);
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tq::capture_blacklist
