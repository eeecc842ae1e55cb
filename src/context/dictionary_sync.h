#pragma once
// The Dictionary page's work with the server: list, add, rename and delete, each after the
// account's token step, as one blocking request on the background executor. The outcome comes
// back on the main thread while the account is still the one the call started with: a list
// replaces the local copy and its cache; every outcome goes to the page, which draws it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/auth.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/http.h"
#include "base/shared.h"
#include "context/dictionary.h"
#include "core/config.h"

namespace tq::dictionary {

class DictionarySync {
 public:
  enum class Op : std::uint8_t { List, Add, Rename, Delete };

  struct Outcome {
    Op op = Op::List;
    // The text to show, in the interface language; none when the call succeeded.
    std::optional<std::string> error;
    // The token step failed: no request was made.
    bool no_token = false;

    bool operator==(const Outcome&) const = default;
  };

  // `done` runs on `executor` with each call's outcome, never once the service is gone.
  // `transport` is how the requests travel; only tests change it.
  DictionarySync(base::Executor& executor, base::Background& background,
                 base::Shared<config::Config> config, base::Shared<auth::AuthState> auth,
                 base::Shared<DictionaryStore> store, std::function<void(const Outcome&)> done,
                 base::http::Transport transport = {kApiTimeout, {}});
  ~DictionarySync();
  DictionarySync(const DictionarySync&) = delete;
  DictionarySync& operator=(const DictionarySync&) = delete;

  void list();
  void add(std::string term);
  void rename(std::string term, std::string new_term);
  void remove(std::string term);

 private:
  void start(Op op, std::string term, std::string new_term);
  void request(Op op, std::uint64_t account_revision, std::string token, std::string term,
               std::string new_term);

  base::Executor& executor_;
  base::Background& background_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  base::Shared<DictionaryStore> store_;
  std::function<void(const Outcome&)> done_;
  base::http::Transport transport_;
  // Expires with the service: results that arrive later are dropped.
  std::shared_ptr<DictionarySync*> self_ = std::make_shared<DictionarySync*>(this);
};

}  // namespace tq::dictionary
