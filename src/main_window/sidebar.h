#pragma once
// The main window's left column: the brand with the plan badge, the navigation between the
// pages, the weekly quota of a limited plan, the first-run guide and the account box. It is drawn
// again on every render of the view; what it keeps across renders is the account's usage, fetched
// once per window. Main thread.

#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "account/usage.h"
#include "account/usage_fetch.h"
#include "base/background.h"
#include "base/executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "kit/box.h"
#include "main_window/model.h"

namespace tq::main_window {

class MainWindowView;

class Sidebar {
 public:
  // `view` owns the sidebar: its handlers navigate it and open its panels.
  Sidebar(MainWindowView& view, base::Executor& executor, base::Background& background,
          base::Shared<config::Config> config, base::Shared<auth::AuthState> auth);
  Sidebar(const Sidebar&) = delete;
  Sidebar& operator=(const Sidebar&) = delete;

  kit::Box* render();
  // The first call starts the usage fetch; later ones do nothing.
  void request_usage();
  // Draws the plan badge and the quota of a fetched summary.
  void apply_usage(const usage::UsageSummary& summary);

  const std::optional<UsageRecord>& usage() const { return usage_; }
  bool usage_requested() const { return usage_requested_; }

 private:
  kit::Box* nav_item(std::string_view id, std::string_view icon, std::string label, Page row_page,
                     std::optional<std::string_view> keycap);

  MainWindowView& view_;
  base::Shared<config::Config> config_;
  base::Shared<auth::AuthState> auth_;
  usage::UsageFetch usage_fetch_;
  std::optional<UsageRecord> usage_;
  bool usage_requested_ = false;
};

}  // namespace tq::main_window
