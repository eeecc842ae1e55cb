#include "core/config.h"

#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"

namespace tq::config {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::config";
constexpr const char* kBuiltInApiUrl = "https://" TQ_API_HOST;
constexpr const char* kBuiltInServerUrl = "wss://" TQ_STREAM_HOST "/v1/stream";
}  // namespace

std::optional<std::filesystem::path> data_dir() {
  auto home = base::env_raw("HOME");
  if (!home) return std::nullopt;
  std::filesystem::path support = std::filesystem::path(*home) / "Library" / "Application Support";
  std::filesystem::path dir = support / "talvo-quorl";
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return dir;
  std::filesystem::path older = support / "talvo";
  if (std::filesystem::exists(older, ec)) {
    std::filesystem::rename(older, dir, ec);
    if (ec) {
      TQ_WARN(kTarget, std::string("migrate data dir talvo \u2192 talvo-quorl failed: ") +
                           base::errno_text(ec.value()));
    }
  }
  return dir;
}

std::string Config::effective_api_url() {
  std::string url = base::env_text("TALVO_API_URL").value_or(kBuiltInApiUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string Config::effective_server_url() {
  return base::env_text("TALVO_SERVER_URL").value_or(kBuiltInServerUrl);
}

std::string Config::effective_server_http_url() {
  return server_http_origin(effective_server_url());
}

std::string server_http_origin(const std::string& server_url) {
  std::string scheme = "wss";
  std::string rest = server_url;
  if (auto at = server_url.find("://"); at != std::string::npos) {
    scheme = server_url.substr(0, at);
    rest = server_url.substr(at + 3);
  }
  std::string http = (scheme == "wss" || scheme == "https") ? "https" : "http";
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  return http + "://" + authority;
}

}  // namespace tq::config
