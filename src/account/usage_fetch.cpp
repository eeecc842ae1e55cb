/*
 * Runs one usage request without blocking the thread that starts it. Control goes from start
 * through the token step to the background executor, then back to the main executor, where done_
 * gets the summary. Each callback carries a weak pointer to the fetch, and the last also compares
 * the account revision, so late results are dropped.
 */
#include "account/usage_fetch.h"

#include <string>
#include <utility>

#include "account/token_step.h"
#include "base/log.h"
#include "core/config.h"

namespace tq::usage {
namespace {

// The line keeps the target of the window that shows the usage, as the logs always showed.
constexpr std::string_view kTarget = "talvo_quorl_client::main_window";

}  // namespace

UsageFetch::UsageFetch(base::Executor& executor, base::Background& background,
                       base::Shared<auth::AuthState> auth,
                       std::function<void(const UsageSummary&)> done,
                       base::http::Transport transport)
    : executor_(executor),
      background_(background),
      auth_(std::move(auth)),
      done_(std::move(done)),
      transport_(std::move(transport)) {}

// With the strong reference gone, a pending callback's lock gives null and it returns before
// touching a member.
UsageFetch::~UsageFetch() { self_.reset(); }

void UsageFetch::start() {
  if (!auth_.borrow()->email().has_value()) return;
  const std::string origin = config::Config::effective_api_url();
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*auth_.borrow());
  std::weak_ptr<UsageFetch*> weak = self_;
  auth::with_token(
      executor_, background_, auth_, origin, ticket, self_,
      [weak, origin, revision = ticket.account_revision](std::string token) {
        auto self = weak.lock();
        if (!self) return;
        // The job takes the executor by reference and copies of the rest, never the fetch itself,
        // which may be destroyed while the request blocks. The executor must outlive the job.
        base::Executor& executor = (*self)->executor_;
        (*self)->background_.run([&executor, weak, origin, revision, token = std::move(token),
                                  transport = (*self)->transport_] {
          auto result = fetch(origin, token, transport);
          executor.post([weak, revision, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            UsageFetch& fetch = **self;
            // A fetch begun at revision 4 is dropped if the state has since moved to 5.
            if (fetch.auth_.borrow()->account_revision() != revision) return;
            if (!result) {
              TQ_DEBUG(kTarget, "usage fetch failed: " + result.error());
              return;
            }
            fetch.done_(result.value());
          });
        });
      },
      {}, transport_);
}

}  // namespace tq::usage
