/*
 * Gets the account's usage in one blocking request and turns the JSON reply into a summary,
 * handing back the first failure on the way as plain text.
 */
#include "account/usage.h"

#include "base/strict_json.h"

namespace tq::usage {
namespace {

namespace json = base::strict_json;

base::Result<UsageSummary, json::Error> read_usage(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return base::err(node.error());
  std::string plan;
  UsageSummary summary;
  json::RecordReader r(node.value(), "struct UsageResponse");
  r.required("plan", plan, json::read_string)
      .field("quota_limit", summary.quota_limit, json::nullable(json::read_u64))
      .field("words_this_week", summary.words_this_week, json::read_u64)
      .field("dictations_this_week", summary.dictations_this_week, json::read_u64);
  // The chained calls above are not checked one by one; finish gives the verdict on the whole
  // record, so nothing is derived from `plan` before it.
  if (auto done = r.finish(); !done) return base::err(done.error());
  // Compared byte for byte: "Pro" or "pro_plus" leaves is_pro false.
  summary.is_pro = plan == "pro";
  return summary;
}

}  // namespace

base::Result<UsageSummary, std::string> fetch(const std::string& api_origin,
                                              const std::string& access_token,
                                              const base::http::Transport& transport) {
  base::http::Request request;
  request.method = base::http::Method::Get;
  request.url = api_origin + "/api/v1/usage";
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  request.transport = transport;
  auto response = base::http::send(request);
  if (!response) return base::err(response.error());
  // A status of 401 gives "HTTP 401" without its body being read; anything below 400 goes on to
  // the JSON reader.
  if (response.value().status >= 400) {
    return base::err("HTTP " + std::to_string(response.value().status));
  }
  auto text = response.value().text();
  if (!text) return base::err(text.error());
  auto summary = read_usage(text.value());
  if (!summary) return base::err("解析用量失败：" + summary.error().describe());
  return summary.value();
}

}  // namespace tq::usage
