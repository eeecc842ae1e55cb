#pragma once
// The sidebar's plan badge and weekly quota come from one fetch of the account's usage: after
// the account's token step, one blocking request on the background executor; the summary comes
// back on the main thread while the account is still the one the fetch started with. A failure
// is only logged: the sidebar then shows neither.

#include <functional>
#include <memory>

#include "account/auth.h"
#include "account/usage.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/http.h"
#include "base/shared.h"

namespace tq::usage {

class UsageFetch {
 public:
  // `done` runs on `executor` with each fetch's summary, never once the fetch is gone.
  // `transport` is how the requests travel; only tests change it.
  UsageFetch(base::Executor& executor, base::Background& background,
             base::Shared<auth::AuthState> auth, std::function<void(const UsageSummary&)> done,
             base::http::Transport transport = {});
  ~UsageFetch();
  UsageFetch(const UsageFetch&) = delete;
  UsageFetch& operator=(const UsageFetch&) = delete;

  // Fetches the usage of the account signed in now from the configured server; signed out, or
  // without a usable token nor a refresh token, nothing is requested.
  void start();

 private:
  base::Executor& executor_;
  base::Background& background_;
  base::Shared<auth::AuthState> auth_;
  std::function<void(const UsageSummary&)> done_;
  base::http::Transport transport_;
  // Expires with the fetch: results that arrive later are dropped.
  std::shared_ptr<UsageFetch*> self_ = std::make_shared<UsageFetch*>(this);
};

}  // namespace tq::usage
