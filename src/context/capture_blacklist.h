#pragma once
// Which applications and web pages are never read for context: a fixed built-in list extended
// by a versioned list the server publishes, fetched at most once a day and kept in the cache
// file "capture_blacklist.json". The context capture tests its copy of the list in force; the
// edit tracker's field reading tests the list in force itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/http.h"
#include "base/result.h"

namespace tq::capture_blacklist {

// The list in force. The built-in entries are not stored here; is_blocked tests them first.
struct CaptureBlacklist {
  std::vector<std::string> apps;
  std::vector<std::string> url_prefixes;
  std::uint64_t version = 1;

  // Applications by whole bundle identifier ignoring ASCII case; pages by a byte-wise prefix of
  // their URL. Neither given: never blocked.
  bool is_blocked(std::optional<std::string_view> bundle_id,
                  std::optional<std::string_view> page_url) const;
  bool operator==(const CaptureBlacklist&) const = default;
};

// The server's answer, and the list kept in the cache.
struct RemoteBlacklist {
  std::uint64_t version = 0;
  std::vector<std::string> apps;
  std::vector<std::string> url_prefixes;
  bool operator==(const RemoteBlacklist&) const = default;
};

struct CachedBlacklist {
  // Seconds since the Unix epoch when the list was fetched.
  std::uint64_t fetched_at = 0;
  RemoteBlacklist blacklist;
  bool operator==(const CachedBlacklist&) const = default;
};

using WallClock = std::function<base::WallTime()>;

inline constexpr std::string_view kCacheFile = "capture_blacklist.json";

// The test against the list in force, under its lock.
bool is_blocked(std::optional<std::string_view> bundle_id,
                std::optional<std::string_view> page_url);
CaptureBlacklist active();
// True when `remote` became the list in force (its version is higher).
bool apply_remote(RemoteBlacklist remote);
// Start-up: installs the cached server list. True when it became the list in force.
bool apply_cached_remote();
// None when there is no data directory or the file is missing, unreadable or malformed.
std::optional<CachedBlacklist> load_cache();

// Blocking (background executor): fetches the server's list unless the cache is younger than a
// day on `clock` (the wall clock when none is given), rewrites the cache after every successful
// fetch and installs the list when it is newer. True when a newer list was installed.
bool refresh_from_server(const std::string& api_origin, WallClock clock = {},
                         const base::http::Transport& transport = {});

// The JSON forms: all three keys of the list are required, other keys are ignored.
base::Result<RemoteBlacklist, std::string> parse_remote(std::string_view json);
base::Result<CachedBlacklist, std::string> parse_cache(std::string_view json);
// Pretty-printed with two-space indentation, keys in the order fetched_at, blacklist (version,
// apps, url_prefixes).
std::string serialize_cache(const CachedBlacklist& cached);

}  // namespace tq::capture_blacklist
