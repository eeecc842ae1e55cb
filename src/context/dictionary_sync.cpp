/*
 * Runs dictionary actions without blocking the main thread. An action notes the account revision,
 * goes through the token step, makes one blocking call in the background and posts the reply back
 * to the executor, where the store and the page's callback are used. The background task works on
 * copies and reaches the service only through a weak pointer. The revision is compared before the
 * call and again when the reply arrives, so an answer for an earlier account is dropped without a
 * callback.
 */
#include "context/dictionary_sync.h"

#include <utility>
#include <variant>
#include <vector>

#include "account/token_step.h"
#include "base/log.h"
#include "core/logging.h"
#include "i18n/i18n.h"

namespace tq::dictionary {
namespace {

// The lines keep the target of the window the actions started in, as the logs always showed.
constexpr std::string_view kTarget = "talvo_quorl_client::main_window";

using logging::debug_quoted;

// Every request's result in one shape: the error, or the listed terms / the returned term.
struct Reply {
  // Empty means success. That is the sole sign for Delete, which leaves the other two fields empty
  // as well.
  std::optional<DictError> error;
  std::vector<DictTerm> terms;
  std::string term;
};

// Runs on the background executor and uses nothing but its arguments. Being outside the class, it
// reaches the free functions list, add, rename and remove, which the members of the same names
// would hide inside DictionarySync.
Reply call(DictionarySync::Op op, const std::string& origin, const std::string& token,
           const std::string& term, const std::string& new_term,
           const base::http::Transport& transport) {
  Reply out;
  switch (op) {
    case DictionarySync::Op::List: {
      auto r = list(origin, token, transport);
      if (r) {
        out.terms = std::move(r.value());
      } else {
        out.error = r.error();
      }
      break;
    }
    case DictionarySync::Op::Add: {
      auto r = add(origin, token, term, transport);
      if (r) {
        out.term = r.value().term;
      } else {
        out.error = r.error();
      }
      break;
    }
    case DictionarySync::Op::Rename: {
      auto r = rename(origin, token, term, new_term, transport);
      if (r) {
        out.term = r.value().term;
      } else {
        out.error = r.error();
      }
      break;
    }
    case DictionarySync::Op::Delete: {
      auto r = remove(origin, token, term, transport);
      if (!r) out.error = r.error();
      break;
    }
  }
  return out;
}

}  // namespace

DictionarySync::DictionarySync(base::Executor& executor, base::Background& background,
                               base::Shared<config::Config> config,
                               base::Shared<auth::AuthState> auth,
                               base::Shared<DictionaryStore> store,
                               std::function<void(const Outcome&)> done,
                               base::http::Transport transport)
    : executor_(executor),
      background_(background),
      config_(std::move(config)),
      auth_(std::move(auth)),
      store_(std::move(store)),
      done_(std::move(done)),
      transport_(std::move(transport)) {}

// Callbacks made here hold weak copies, so after this reset their lock() fails and they return
// without using the service.
DictionarySync::~DictionarySync() { self_.reset(); }

void DictionarySync::list() { start(Op::List, {}, {}); }

void DictionarySync::add(std::string term) { start(Op::Add, std::move(term), {}); }

void DictionarySync::rename(std::string term, std::string new_term) {
  start(Op::Rename, std::move(term), std::move(new_term));
}

void DictionarySync::remove(std::string term) { start(Op::Delete, std::move(term), {}); }

void DictionarySync::start(Op op, std::string term, std::string new_term) {
  const std::string origin = config_.borrow()->effective_api_url();
  // Captured before the token step, so the revision stands for the account the user acted under,
  // even if that changes while a token is being fetched.
  const auth::TokenTicket ticket = auth::TokenTicket::capture(*auth_.borrow());
  std::weak_ptr<DictionarySync*> weak = self_;
  auth::with_token(
      executor_, background_, auth_, origin, ticket, self_,
      [weak, op, revision = ticket.account_revision, term = std::move(term),
       new_term = std::move(new_term)](std::string token) {
        // The lambda is not mutable, so the captured terms are const and get copied into
        // request(); the token is its own parameter and can be moved.
        if (auto self = weak.lock())
          (*self)->request(op, revision, std::move(token), term, new_term);
      },
      [weak, op](const auth::RefreshOutcome& outcome) {
        auto self = weak.lock();
        if (!self) return;
        // The last value sets no_token. Any outcome other than RefreshFailed is shown as an
        // expired session.
        Outcome out{op, {}, true};
        if (const auto* failed = std::get_if<auth::RefreshFailed>(&outcome)) {
          out.error = i18n::text("hud.login_refresh_failed", {{"msg", failed->message}});
        } else {
          out.error = i18n::text("dict.session_expired");
        }
        (*self)->done_(out);
      },
      transport_);
}

void DictionarySync::request(Op op, std::uint64_t account_revision, std::string token,
                             std::string term, std::string new_term) {
  // The account may have changed during the token step. The action then ends silently, and `done_`
  // is not called.
  if (auth_.borrow()->account_revision() != account_revision) return;
  // Read again, since the setting may have changed since start(), and copied so that the
  // background task need not borrow the shared config.
  const std::string origin = config_.borrow()->effective_api_url();
  if (op == Op::Add) TQ_INFO(kTarget, "dictionary: POST add term " + debug_quoted(term));
  if (op == Op::Rename) {
    TQ_INFO(kTarget,
            "dictionary: PATCH rename " + debug_quoted(term) + " -> " + debug_quoted(new_term));
  }
  // Captured by itself so the task can post its reply without touching the service, which may be
  // gone by then. The executor must outlive the task.
  base::Executor& executor = executor_;
  std::weak_ptr<DictionarySync*> weak = self_;
  background_.run([&executor, weak, op, account_revision, origin, token = std::move(token),
                   term = std::move(term), new_term = std::move(new_term), transport = transport_] {
    Reply reply = call(op, origin, token, term, new_term, transport);
    // Mutable so that the reply's terms can be moved into the store.
    executor.post([weak, op, account_revision, reply = std::move(reply)]() mutable {
      // The lock keeps the small pointer holder alive, not the service itself, so the service must
      // not be destroyed on another thread while this runs.
      auto self = weak.lock();
      if (!self) return;
      DictionarySync& sync = **self;
      // If the call began at revision 4 and the account is now at 5, the reply is dropped;
      // otherwise the old account's list would overwrite the store and its cache.
      if (sync.auth_.borrow()->account_revision() != account_revision) return;
      Outcome out{op, {}, false};
      if (reply.error) out.error = reply.error->display();
      const bool add = op == Op::Add;
      switch (op) {
        case Op::List:
          // A failed list leaves the entries and the cache as they were.
          if (!out.error) {
            // The borrow ends with this block, before `done_` runs, so the page can borrow the
            // store in its callback.
            auto store = sync.store_.borrow_mut();
            store->entries = std::move(reply.terms);
            store->save();
          }
          break;
        case Op::Add:
        case Op::Rename:
          // Add and Rename are logged but do not change the local store; here its entries change
          // only through a List reply.
          if (out.error) {
            TQ_WARN(kTarget,
                    std::string(add ? "dictionary: add failed: " : "dictionary: rename failed: ") +
                        *out.error);
          } else {
            TQ_INFO(kTarget, std::string(add ? "dictionary: added " : "dictionary: renamed to ") +
                                 debug_quoted(reply.term));
          }
          break;
        case Op::Delete:
          break;
      }
      sync.done_(out);
    });
  });
}

}  // namespace tq::dictionary
