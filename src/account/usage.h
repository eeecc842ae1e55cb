#pragma once
// The signed-in account's plan and this week's figures, for the main window's sidebar: one
// blocking GET of "/api/v1/usage" with the access token, run on a background thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/result.h"

namespace tq::usage {

struct UsageSummary {
  std::optional<std::uint64_t> quota_limit;  // words per week; none when no limit is given
  std::uint64_t words_this_week = 0;
  std::uint64_t dictations_this_week = 0;
  bool is_pro = false;  // the plan is exactly "pro"

  bool operator==(const UsageSummary&) const = default;
};

// The summary, or a failure text: the client's description, "HTTP <status>", or the reader's
// description after "解析用量失败：" (the same in every interface language).
base::Result<UsageSummary, std::string> fetch(const std::string& api_origin,
                                              const std::string& access_token,
                                              const base::http::Transport& transport = {});

}  // namespace tq::usage
