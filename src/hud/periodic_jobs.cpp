/*
 * Runs timed work as chains of callbacks on the context's scheduler. Starting sets off four
 * independent chains: two loops that arm their own next pass, and two checks that run once. The
 * dictionary and blacklist requests go through off_main, and a second callback continues with the
 * result. Deferring the update prompt starts a further chain that waits in slices until its
 * deadline. The callbacks hold a plain pointer to this object, so it must outlive them.
 */
#include "hud/periodic_jobs.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "account/token_step.h"
#include "base/log.h"
#include "context/capture_blacklist.h"
#include "i18n/i18n.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

constexpr auto kSyncPeriod = 600s;
constexpr auto kBlacklistPeriod = 86'400s;
constexpr auto kInputMonitoringCheck = 3s;
constexpr auto kUpdateAnnouncement = 300ms;
constexpr auto kDeferredSlice = 1800s;
constexpr auto kDeferPrompt = std::chrono::seconds(86'400);

}  // namespace

void PeriodicJobs::start(std::optional<std::string> notice) {
  check_input_monitoring();
  periodic_sync();
  blacklist_refresh_loop();
  announce_update(std::move(notice));
}

// ---------------------------------------------------------------------------------------------
// Account sync every ten minutes

void PeriodicJobs::periodic_sync() {
  ctx_.soon([this] {
    begin_sync();
    // The next pass is armed without waiting for this one's result, so a signed-out account or a
    // failed request doesn't end the loop.
    ctx_.after(kSyncPeriod, [this] { periodic_sync(); });
  });
}

void PeriodicJobs::begin_sync() {
  auth::TokenTicket ticket;
  {
    // The inner scope ends this borrow before the refresh path borrows the same state mutably.
    auto auth = ctx_.auth.borrow();
    if (!auth->email()) return;
    ticket = auth::TokenTicket::capture(*auth);
  }
  std::string api_origin = ctx_.config.borrow()->effective_api_url();
  if (ticket.access) {
    sync_dictionary(std::move(api_origin), std::move(*ticket.access), ticket.account_revision);
    return;
  }
  // Without a refresh token, or when the refresh failed, this run ends without a word.
  ctx_.refresh_token(
      [this, api_origin = std::move(api_origin), ticket](const auth::RefreshOutcome& outcome) {
        if (!std::holds_alternative<auth::FreshToken>(outcome)) return;
        // The ticket taken before the refresh goes in with the outcome, and the list is requested
        // only if the step is Ready.
        const auth::TokenStep step = auth::adopt_refresh(*ctx_.auth.borrow_mut(), ticket, outcome);
        if (step.kind == auth::TokenStep::Kind::Ready) {
          sync_dictionary(api_origin, *step.token, ticket.account_revision);
        }
      });
}

void PeriodicJobs::sync_dictionary(std::string api_origin, std::string token,
                                   std::uint64_t account_revision) {
  // The request works on its own strings; the revision bypasses it and goes to the callback that
  // applies the list.
  ctx_.off_main(
      [api_origin = std::move(api_origin), token = std::move(token)] {
        return dictionary::list(api_origin, token);
      },
      [this, account_revision](
          const base::Result<std::vector<dictionary::DictTerm>, dictionary::DictError>& listed) {
        apply_sync(listed, account_revision);
      });
}

void PeriodicJobs::apply_sync(
    const base::Result<std::vector<dictionary::DictTerm>, dictionary::DictError>& listed,
    std::uint64_t account_revision) {
  // The account may have changed during the request: a list asked for under revision 4 is dropped
  // once the revision is 5. A failed request also leaves the dictionary as it was.
  if (ctx_.auth.borrow()->account_revision() != account_revision) return;
  if (!listed.ok()) {
    TQ_DEBUG(kTarget, "dictionary sync failed: " + listed.error().display());
    return;
  }
  ctx_.dictionary->replace_all(listed.value());
}

// ---------------------------------------------------------------------------------------------
// The capture blacklist once a day

void PeriodicJobs::blacklist_refresh_loop() {
  ctx_.soon([this] {
    base::Executor& main = ctx_.app.main;
    ctx_.off_main(
        [&main, api_origin = ctx_.config.borrow()->effective_api_url()] {
          // The refresh decides on its own whether the cache is fresh enough, and logs its
          // failures.
          capture_blacklist::refresh_from_server(api_origin, [&main] { return main.wall_now(); });
          return true;
        },
        [this](bool) { ctx_.after(kBlacklistPeriod, [this] { blacklist_refresh_loop(); }); });
  });
}

// ---------------------------------------------------------------------------------------------
// Start-up checks and the deferred update prompt

void PeriodicJobs::check_input_monitoring() {
  ctx_.after(kInputMonitoringCheck, [this] {
    if (links_.onboarding_open()) return;
    if (ctx_.tap->status() == platform::TapStatus::InputMonitoringMissing) {
      links_.input_monitoring_missing();
    }
  });
}

void PeriodicJobs::announce_update(std::optional<std::string> notice) {
  ctx_.after(kUpdateAnnouncement, [this, notice = std::move(notice)] {
    if (notice) links_.show_toast(i18n::text("hud.updated_to", {{"version", *notice}}));
    links_.show_update_ready();
  });
}

void PeriodicJobs::defer_update() {
  base::WallTime now = ctx_.app.main.wall_now();
  base::WallTime deadline = now;
  auto delta = std::chrono::duration_cast<base::WallTime::duration>(kDeferPrompt);
  // Comparing against the maximum less the delta avoids overflow in the sum; if the day doesn't
  // fit, the deadline stays at now and the prompt returns on the first check.
  if (now <= base::WallTime::max() - delta) deadline = now + delta;
  ctx_.updater->defer_prompt();
  wait_for_deferred_update(deadline);
}

void PeriodicJobs::wait_for_deferred_update(base::WallTime deadline) {
  ctx_.soon([this, deadline] {
    const base::WallTime now = ctx_.app.main.wall_now();
    if (now >= deadline) {
      links_.show_update_ready();
      return;
    }
    const auto slice = std::chrono::duration_cast<base::WallTime::duration>(kDeferredSlice);
    // Waits at most one slice, then reads the wall clock again, so a changed clock is noticed
    // between slices. With 40 minutes left it waits 30, then 10.
    const base::WallTime::duration remaining =
        now <= base::WallTime::max() - slice && now + slice < deadline ? slice : deadline - now;
    ctx_.after(std::chrono::duration_cast<base::Duration>(remaining),
               [this, deadline] { wait_for_deferred_update(deadline); });
  });
}

}  // namespace tq::hud
