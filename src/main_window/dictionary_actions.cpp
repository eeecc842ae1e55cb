// The Dictionary page's server actions: list, add, rename and delete, each a token step, one
// blocking request on the background executor and its result applied on the main thread while
// the view lives and the account is still the one the flow started with.

#include "base/log.h"
#include "core/logging.h"
#include "i18n/i18n.h"
#include "kit/text_input.h"
#include "main_window/main_window.h"

namespace tq::main_window {
namespace {

using logging::debug_quoted;

// Every request's outcome in one shape: the error, or the listed terms / the returned term.
struct DictOutcome {
  std::optional<dictionary::DictError> error;
  std::vector<dictionary::DictTerm> terms;
  std::string term;
};

}  // namespace

void MainWindowView::blocked_not_signed_in() {
  TQ_WARN(kTarget, "dictionary: action blocked — not signed in");
  syncing_ = false;
  dict_error_ = i18n::text("dict.need_login");
  request_rebuild();
}

void MainWindowView::reload_dictionary() {
  if (!signed_in()) return;
  syncing_ = true;
  dict_error_.reset();
  request_rebuild();
  start_dict_flow(DictOp::List, {}, {});
}

void MainWindowView::delete_term(const std::string& term) {
  dict_error_.reset();
  request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    return;
  }
  start_dict_flow(DictOp::Delete, term, {});
}

void MainWindowView::submit_term() {
  const std::string text = trim_unicode(add_input_->text());
  TQ_INFO(kTarget, "dictionary: submit term " + debug_quoted(text) + " (editing=" +
                       (editing_term_ ? "Some(" + debug_quoted(*editing_term_) + ")" : "None") +
                       ")");
  if (text.empty()) return;
  clear_add_input_ = true;
  modal_open_ = false;
  const std::optional<std::string> old = std::move(editing_term_);
  editing_term_.reset();
  if (old && *old == text) {
    request_rebuild();
    return;
  }
  dict_error_.reset();
  request_rebuild();
  if (!signed_in()) {
    blocked_not_signed_in();
    return;
  }
  if (old) {
    start_dict_flow(DictOp::Rename, *old, text);
  } else {
    start_dict_flow(DictOp::Add, text, {});
  }
}

void MainWindowView::start_dict_flow(DictOp op, std::string term, std::string new_term) {
  FlowContext ctx = capture_flow();
  const FlowContext captured = ctx;
  token_step(
      std::move(ctx),
      [op, captured, term = std::move(term), new_term = std::move(new_term)](MainWindowView& view,
                                                                             std::string token) {
        view.dict_request(op, captured, std::move(token), term, new_term);
      },
      [](MainWindowView& view, const auth::RefreshOutcome& outcome) {
        view.dict_token_failure(outcome);
      });
}

void MainWindowView::dict_token_failure(const auth::RefreshOutcome& outcome) {
  syncing_ = false;
  if (const auto* failed = std::get_if<auth::RefreshFailed>(&outcome)) {
    dict_error_ = i18n::text("hud.login_refresh_failed", {{"msg", failed->message}});
  } else {
    dict_error_ = i18n::text("dict.session_expired");
  }
  request_rebuild();
}

void MainWindowView::dict_request(DictOp op, FlowContext ctx, std::string token, std::string term,
                                  std::string new_term) {
  if (auth_.borrow()->account_revision() != ctx.ticket.account_revision) return;
  const std::string origin = config_.borrow()->effective_api_url();
  if (op == DictOp::Add) TQ_INFO(kTarget, "dictionary: POST add term " + debug_quoted(term));
  if (op == DictOp::Rename)
    TQ_INFO(kTarget,
            "dictionary: PATCH rename " + debug_quoted(term) + " -> " + debug_quoted(new_term));

  base::Executor& executor = executor_;
  background_.run([&executor, weak = weak(), op, ctx, origin, token = std::move(token),
                   term = std::move(term), new_term = std::move(new_term)] {
    DictOutcome out;
    switch (op) {
      case DictOp::List: {
        auto r = dictionary::list(origin, token);
        if (r) {
          out.terms = std::move(r.value());
        } else {
          out.error = r.error();
        }
        break;
      }
      case DictOp::Add: {
        auto r = dictionary::add(origin, token, term);
        if (r) {
          out.term = r.value().term;
        } else {
          out.error = r.error();
        }
        break;
      }
      case DictOp::Rename: {
        auto r = dictionary::rename(origin, token, term, new_term);
        if (r) {
          out.term = r.value().term;
        } else {
          out.error = r.error();
        }
        break;
      }
      case DictOp::Delete: {
        auto r = dictionary::remove(origin, token, term);
        if (!r) out.error = r.error();
        break;
      }
    }
    executor.post([weak, op, ctx, out = std::move(out)]() mutable {
      auto handle = weak.lock();
      if (!handle) return;
      MainWindowView& view = handle->view();
      if (view.auth_.borrow()->account_revision() != ctx.ticket.account_revision) return;
      const std::optional<std::string> error =
          out.error ? std::optional<std::string>(out.error->display()) : std::nullopt;
      switch (op) {
        case DictOp::List:
          view.syncing_ = false;
          if (error) {
            view.dict_error_ = error;
          } else {
            {
              auto store = view.dictionary_.borrow_mut();
              store->entries = std::move(out.terms);
              store->save();
            }
            view.dict_error_.reset();
          }
          break;
        case DictOp::Add:
        case DictOp::Rename: {
          const bool add = op == DictOp::Add;
          if (error) {
            TQ_WARN(kTarget,
                    std::string(add ? "dictionary: add failed: " : "dictionary: rename failed: ") +
                        *error);
            view.dict_error_ = error;
          } else {
            TQ_INFO(kTarget, std::string(add ? "dictionary: added " : "dictionary: renamed to ") +
                                 debug_quoted(out.term));
            view.reload_dictionary();
          }
          break;
        }
        case DictOp::Delete:
          if (error) {
            view.dict_error_ = error;
          } else {
            view.reload_dictionary();
          }
          break;
      }
      view.request_rebuild();
    });
  });
}

}  // namespace tq::main_window
