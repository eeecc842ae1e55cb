#pragma once
// The Home page: greeting, how to start a dictation, the capsule cue card, the statistics, the
// privacy note and the last transcription; and the copy button's check mark, which the History
// page's rows share. The page reads the history on every render, and makes only its figures
// again when the history changes while it is shown. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>

#include "base/executor.h"
#include "base/shared.h"
#include "core/app_command.h"
#include "core/config.h"
#include "kit/box.h"
#include "session/history.h"

namespace tq::main_window {

class MainWindowView;

// What a copy's check mark belongs to: the Home page's last transcription, or a history entry.
struct CopyTarget {
  enum class Kind : std::uint8_t { Last = 0, Entry = 1 };
  Kind kind = Kind::Last;
  std::int64_t id = 0;  // Entry only

  static CopyTarget last() { return {Kind::Last, 0}; }
  static CopyTarget entry(std::int64_t id) { return {Kind::Entry, id}; }
  friend bool operator==(const CopyTarget&, const CopyTarget&) = default;
};

struct Copied {
  CopyTarget target;
  base::TimePoint at;
};

class HomePage {
 public:
  // `view` owns the page; `commands` reach the controller from the cue card's button.
  HomePage(MainWindowView& view, base::Executor& executor, base::Shared<config::Config> config,
           base::Shared<history::HistoryStore> history, std::optional<CommandSender> commands);
  HomePage(const HomePage&) = delete;
  HomePage& operator=(const HomePage&) = delete;

  kit::Box* render();
  // The widgets of the last render are about to go.
  void drop_rendered() { figures_ = nullptr; }
  // The figures made again where they stand, after the history changed; false when the page
  // shown is not of the last render (the view then renders whole).
  bool refresh_figures();

  // Copies the text and shows the check mark on `target` for 1.2 s; a failed copy shows none.
  void copy(std::string_view text, CopyTarget target);
  void clear_copied(CopyTarget target);
  const std::optional<Copied>& copied() const { return copied_; }

 private:
  void fill_figures(kit::Box* figures);

  MainWindowView& view_;
  base::Executor& executor_;
  base::Shared<config::Config> config_;
  base::Shared<history::HistoryStore> history_;
  std::optional<CommandSender> commands_;
  // Of the last render, while it showed the Home page.
  QPointer<kit::Box> figures_;
  std::optional<Copied> copied_;
};

}  // namespace tq::main_window
