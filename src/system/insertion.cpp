#include "system/insertion.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "os/accessibility.h"
#include "os/ax_names.h"
#include "os/child_process.h"
#include "os/desktop.h"
#include "os/pasteboard.h"
#include "os/permissions.h"
#include "os/settings_panes.h"
#include "os/synthetic_events.h"
#include "system/input_source.h"
#include "system/platform.h"
#include "system/trigger.h"

namespace tq::insertion {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kTarget = "talvo_quorl_client::insertion";

// The paste's fixed waits.
constexpr milliseconds kAfterWrite{60};
constexpr milliseconds kAfterSourceSwitch{40};
constexpr milliseconds kCheckInterval{50};
constexpr milliseconds kServedAge{800};
constexpr milliseconds kBeforeRestore{150};
constexpr std::chrono::seconds kHorizonWholeSeconds{4};
// A target that has not turned its main loop since the keystroke (busy, or stopped) still holds
// the keystroke and reads the text once it gets to it: past the horizon the paste waits for that
// read, up to this long after the keystroke, so that a read that comes late is a paste served,
// not a copied card followed by the text arriving anyway. A target that turned its loop without
// reading gets this long more for its read to come, then it did not take the text.
// A GTK window of 20,000 labels was busy 8 s, and 40 s on a loaded machine, the first time a
// client of the accessibility bus met it.
constexpr std::chrono::seconds kBusyTargetLimit{60};
constexpr milliseconds kAfterTargetTurned{1000};
// An application that is not busy answers a question within this.
constexpr milliseconds kIdleTargetAnswers{250};
// Where the person's held modifiers travel with the program's keys (X11): how long the
// keystroke waits for them to be up, looking this often.
constexpr milliseconds kModifiersUpLimit{1000};
constexpr milliseconds kModifiersCheck{10};
// The replacement's waits.
constexpr milliseconds kBeforeCorrectionPaste{25};
constexpr milliseconds kBurstPause{8};
constexpr std::uint64_t kBurstKeys = 16;

constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kKeyLeft = 123;
constexpr std::uint16_t kKeyDelete = 51;

// The text of the last paste that nobody read, while the pasteboard still holds it as that
// paste left it (the change count after its write).
struct UnreadPaste {
  std::string text;
  std::int64_t change_count = 0;
};

class UnreadSlot {
 public:
  std::optional<UnreadPaste>& operator*() { return *slot_; }

 private:
  friend UnreadSlot unread_paste();
  UnreadSlot(std::mutex& mutex, std::optional<UnreadPaste>& slot) : lock_(mutex), slot_(&slot) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<UnreadPaste>* slot_;
};

UnreadSlot unread_paste() {
  static std::mutex mutex;
  static std::optional<UnreadPaste> slot;
  return UnreadSlot(mutex, slot);
}

bool current(const base::Shared<auth::AuthState>& auth, std::uint64_t revision) {
  return auth.borrow()->account_revision() == revision;
}

void deliver(base::Executor& executor, const PasteDone& done, PasteOutcome outcome) {
  if (!done) return;
  executor.post([done, outcome] { done(outcome); });
}

std::string show(std::optional<int> pid) {
  return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

base::Result<void, std::string> write_back(clipboard::TextClipboard& board, const Backup& backup) {
  if (!backup.without_text) return board.set_text(backup.text);
  if (!os::desktop().pasteboard.restore_kept_content()) {
    return base::err(std::string("the pasteboard no longer keeps the content"));
  }
  return {};
}

// Where the person's held modifiers travel with the program's keys (X11), a Ctrl held over the
// paste's V or the replacement's Shift-Left and BackSpace makes them another command (paste as
// something else, select or delete whole words: the wrong text goes). Each such keystroke waits
// for the modifiers to be up on the executor's timers, so the loop goes on meanwhile; past the
// limit it fails as a keystroke that could not be made.
enum class ModifiersWait { Up, Stale, StayedDown };
constexpr std::string_view kModifiersStayedDown = "the person's modifier keys stayed down";

class ModifiersUp : public std::enable_shared_from_this<ModifiersUp> {
 public:
  using Then = std::function<void(ModifiersWait)>;

  // `then` at once when none is down; `keys` names the keystroke in the log.
  static void wait(base::Executor& executor, std::string_view keys,
                   base::Shared<auth::AuthState> auth, std::uint64_t revision, Then then) {
    std::make_shared<ModifiersUp>(executor, keys, std::move(auth), revision, std::move(then))
        ->look();
  }

  ModifiersUp(base::Executor& executor, std::string_view keys, base::Shared<auth::AuthState> auth,
              std::uint64_t revision, Then then)
      : executor_(executor),
        keys_(keys),
        auth_(std::move(auth)),
        revision_(revision),
        then_(std::move(then)) {}

 private:
  void look() {
    if (!os::desktop().synthetic_events.person_modifiers_down()) return then_(ModifiersWait::Up);
    if (!current(auth_, revision_)) return then_(ModifiersWait::Stale);
    if (!since_) {
      TQ_DEBUG(kTarget, std::string(keys_) + ": waiting for the person's modifiers to be up");
      since_ = executor_.now();
    } else if (executor_.now() - *since_ >= kModifiersUpLimit) {
      return then_(ModifiersWait::StayedDown);
    }
    executor_.post_after(kModifiersCheck, [self = shared_from_this()] { self->look(); });
  }

  base::Executor& executor_;
  std::string_view keys_;
  base::Shared<auth::AuthState> auth_;
  std::uint64_t revision_;
  Then then_;
  std::optional<base::TimePoint> since_;
};

// Counts a paste among the waiters from before it queues until it holds the lock, also when it
// is dropped while waiting.
class WaiterTicket {
 public:
  WaiterTicket() { CLIPBOARD_DANCE_WAITERS().fetch_add(1); }
  WaiterTicket(const WaiterTicket&) = delete;
  ~WaiterTicket() { CLIPBOARD_DANCE_WAITERS().fetch_sub(1); }
};

// One paste, from the lock to the end. Whatever way it ends, and also when its executor drops
// it, what it holds is released in the reverse order of the members: the input source is
// selected again, the provider and its flag go, the clipboard closes, the lock is released.
class Dance : public std::enable_shared_from_this<Dance> {
 public:
  Dance(base::Executor& executor, std::string text, base::Shared<auth::AuthState> auth,
        std::uint64_t revision, PasteDone done)
      : executor_(executor),
        text_(std::move(text)),
        auth_(std::move(auth)),
        revision_(revision),
        done_(std::move(done)) {}
  ~Dance() { stop_listening(); }
  Dance(const Dance&) = delete;
  Dance& operator=(const Dance&) = delete;

  void start() {
    if (!current(auth_, revision_)) return finish(PasteOutcome::Stale);
    ticket_.emplace();
    CLIPBOARD_DANCE_LOCK().lock(executor_,
                                [self = shared_from_this()](base::AsyncMutex::Guard guard) {
                                  self->lock_.emplace(std::move(guard));
                                  self->ticket_.reset();
                                  self->locked();
                                });
  }

 private:
  using Step = void (Dance::*)();

  void locked() {
    if (!current(auth_, revision_)) return finish(PasteOutcome::Stale);
    auto board = clipboard::TextClipboard::open();
    if (!board) {
      TQ_WARN(kTarget, "clipboard open failed: " + board.error());
      return finish(PasteOutcome::Failed);
    }
    board_.emplace(std::move(board).value());
    // Another application's content may be slow to come, or never come: it is read off the
    // main thread first, within a budget of its own, and the backup takes it from there.
    os::desktop().pasteboard.read_ahead(
        [self = shared_from_this()] { self->executor_.post([self] { self->backed_up(); }); });
  }

  void backed_up() {
    if (!current(auth_, revision_)) return finish(PasteOutcome::Stale);
    backup_ = take_backup(*board_);
    lazy_ = clipboard::write_transient_lazy(text_);
    if (!lazy_) {
      write_back_after_refused_write();
      return finish(PasteOutcome::Failed);
    }
    after_ = clipboard::change_count();
    wait(kAfterWrite, &Dance::switch_source);
  }

  // The refused write may have cleared the pasteboard already.
  void write_back_after_refused_write() {
    if (!backup_) return;
    auto written = write_back(*board_, *backup_);
    if (written) return;
    TQ_WARN(kTarget, "clipboard restore failed: " + written.error() +
                         " → parking backup for the next session");
    *pending_restore_slot() =
        ClipboardBackup{backup_->text, clipboard::change_count(), backup_->without_text};
  }

  void switch_source() {
    if (!current(auth_, revision_)) return restore_and_finish(PasteOutcome::Stale);
    source_ = input_source::switch_to_ascii_for_paste();
    if (source_) return wait(kAfterSourceSwitch, &Dance::modifiers_up);
    modifiers_up();
  }

  // The trigger chord or a Ctrl may still be down as the take ends.
  void modifiers_up() {
    ModifiersUp::wait(
        executor_, "paste", auth_, revision_, [self = shared_from_this()](ModifiersWait up) {
          switch (up) {
            case ModifiersWait::Up:
              return self->press();
            case ModifiersWait::Stale:
              return self->restore_and_finish(PasteOutcome::Stale);
            case ModifiersWait::StayedDown:
              TQ_WARN(kTarget, "synthesize ⌘V failed: " + std::string(kModifiersStayedDown));
              return self->restore_and_finish(PasteOutcome::Failed);
          }
        });
  }

  void press() {
    if (!current(auth_, revision_)) return restore_and_finish(PasteOutcome::Stale);
    // A clipboard manager reads a new item at once, before any key goes out: only a read after
    // the chord tells that the target took the text. The caller hears of that read at once: a
    // take started the moment the text landed must not be refused as "still inserting".
    lazy_->served->store(false);
    lazy_->listener->set([&executor = executor_, weak = weak_from_this()] {
      executor.post([weak] {
        if (auto self = weak.lock()) self->heard_read();
      });
    });
    // The keystroke goes to the window in front, whose process then holds it.
    const auto front = platform::frontmost_external_app();
    target_pid_ = front ? front->second : 0;
    if (auto posted = post_paste(); !posted) {
      TQ_WARN(kTarget, "synthesize ⌘V failed: " + posted.error());
      return restore_and_finish(PasteOutcome::Failed);
    }
    posted_ = executor_.now();
    watch();
  }

  // Once the keystroke is out the account is not looked at again: the outcome is the target's
  // read of the text, or its absence at the horizon.
  void watch() {
    const std::size_t waiters = CLIPBOARD_DANCE_WAITERS().load();
    const bool served = lazy_->served->load();
    // The text is the application's now, so the caller hears so while this dance waits to
    // bring the user's pasteboard text back. The dance keeps the lock until its end, so a paste
    // started meanwhile queues behind it and takes the backup over.
    if (served) report(PasteOutcome::Ok);
    // A queued paste writes the pasteboard as soon as this one lets go, so it waits until this
    // target has read its text: a target that reads late would otherwise paste the next text
    // for this keystroke, and this text would be lost.
    if (waiters != 0 && served) return park(true);
    const auto elapsed = executor_.now() - posted_;
    if (served && elapsed >= kServedAge) {
      return wait(kBeforeRestore, &Dance::restore_after_read);
    }
    if (std::chrono::floor<std::chrono::seconds>(elapsed) <= kHorizonWholeSeconds) {
      return wait(kCheckInterval, &Dance::watch);
    }
    if (!served && target_may_still_read(elapsed)) return wait(kCheckInterval, &Dance::watch);
    park(false);
  }

  // Past the horizon, unread: whether the target may still read the text while it is the
  // program's to serve. The target is asked a question at the horizon: one that answers it has
  // turned its main loop since, so it has had the keystroke, which went out seconds before, and
  // did not read. One that does not answer at once is busy (or stopped) and still holds the
  // keystroke: it is waited for. Only a target that can be asked is.
  bool target_may_still_read(base::Duration elapsed) {
    if (target_pid_ <= 0 || !os::desktop().accessibility.answered_since) return false;
    if (elapsed >= kBusyTargetLimit || clipboard::change_count() != after_) return false;
    if (!asked_at_) {
      asked_at_ = executor_.now();
      asked_since_ = std::chrono::steady_clock::now();
    }
    const auto answered = os::desktop().accessibility.answered_since(target_pid_, *asked_since_);
    if (!answered) return false;
    if (!*answered) {
      if (!waiting_for_busy_target_ && executor_.now() - *asked_at_ >= kIdleTargetAnswers) {
        waiting_for_busy_target_ = true;
        TQ_INFO(kTarget, "paste: target pid=" + std::to_string(target_pid_) +
                             " has not turned its main loop since the keystroke → waiting for "
                             "its read");
      }
      return true;
    }
    // One that was busy reads, if at all, as it gets to the keystroke, which may come a moment
    // after its answer.
    if (!waiting_for_busy_target_) return false;
    if (!target_turned_) target_turned_ = executor_.now();
    return executor_.now() - *target_turned_ < kAfterTargetTurned;
  }

  void restore_after_read() { restore_and_finish(PasteOutcome::Ok); }

  void heard_read() {
    if (lazy_ && lazy_->served->load()) report(PasteOutcome::Ok);
  }

  // The pasteboard keeps the dictated text; the next paste brings the user's text back.
  void park(bool queued) {
    if (backup_) {
      TQ_INFO(kTarget, queued ? "parking clipboard backup: next dance queued"
                              : "paste not consumed within horizon → parking clipboard backup");
      *pending_restore_slot() =
          ClipboardBackup{std::move(backup_->text), after_, backup_->without_text};
      backup_.reset();
    }
    if (queued || clipboard::change_count() != after_) return finish(PasteOutcome::Ok);
    // Nothing read the text while it was the program's to serve, so it did not land. It stays
    // on the pasteboard for the person to paste, which the copy of the failure then leaves as
    // it is, so the parked backup still comes back with the next paste.
    TQ_WARN(kTarget, "paste not read by the target within horizon → failed");
    *unread_paste() = UnreadPaste{text_, after_};
    finish(PasteOutcome::Failed);
  }

  void restore_and_finish(PasteOutcome outcome) {
    restore_clipboard_backup(*board_, std::move(backup_), after_);
    backup_.reset();
    finish(outcome);
  }

  void finish(PasteOutcome outcome) {
    source_.reset();
    stop_listening();
    lazy_.reset();
    board_.reset();
    lock_.reset();
    report(outcome);
  }

  // The outcome goes out once: at the keystroke, or at the end of a dance that never got there.
  void report(PasteOutcome outcome) {
    if (!done_) return;
    deliver(executor_, done_, outcome);
    done_ = nullptr;
  }

  // The item stays on the pasteboard after this dance, and its executor may go before it.
  void stop_listening() {
    if (lazy_) lazy_->listener->set({});
  }

  void wait(base::Duration delay, Step step) {
    executor_.post_after(delay, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  base::Executor& executor_;
  std::string text_;
  base::Shared<auth::AuthState> auth_;
  std::uint64_t revision_;
  PasteDone done_;

  std::optional<WaiterTicket> ticket_;
  std::optional<base::AsyncMutex::Guard> lock_;
  std::optional<clipboard::TextClipboard> board_;
  std::optional<clipboard::LazyWrite> lazy_;
  std::optional<input_source::InputSourceGuard> source_;

  std::optional<Backup> backup_;
  std::int64_t after_ = 0;
  base::TimePoint posted_;
  // The process of the window the keystroke went to (0: unknown); when it was asked whether it
  // turns its main loop, on the executor's clock and on the real one.
  int target_pid_ = 0;
  std::optional<base::TimePoint> asked_at_;
  std::optional<std::chrono::steady_clock::time_point> asked_since_;
  bool waiting_for_busy_target_ = false;
  std::optional<base::TimePoint> target_turned_;
};

// The keys of a keyboard replacement, then the paste.
class KeyRun : public std::enable_shared_from_this<KeyRun> {
 public:
  KeyRun(base::Executor& executor, std::string text, std::uint64_t count, bool use_delete,
         base::Shared<auth::AuthState> auth, std::uint64_t revision, PasteDone done)
      : executor_(executor),
        text_(std::move(text)),
        count_(count),
        use_delete_(use_delete),
        auth_(std::move(auth)),
        revision_(revision),
        done_(std::move(done)) {}

  void next() {
    if (sent_ == count_) return keys_done();
    key_pace_delay(executor_, sent_, [self = shared_from_this()] { self->press(); });
  }

 private:
  // Each key waits for the person's modifiers, which may go down between any two keys.
  void press() {
    if (!current(auth_, revision_)) return deliver(executor_, done_, PasteOutcome::Stale);
    ModifiersUp::wait(executor_, "keyboard select/delete", auth_, revision_,
                      [self = shared_from_this()](ModifiersWait up) {
                        switch (up) {
                          case ModifiersWait::Up:
                            return self->post_key();
                          case ModifiersWait::Stale:
                            return deliver(self->executor_, self->done_, PasteOutcome::Stale);
                          case ModifiersWait::StayedDown:
                            return self->fail(kModifiersStayedDown);
                        }
                      });
  }

  void fail(std::string_view why) {
    TQ_WARN(kTarget, "keyboard select/delete before correction paste failed: " + std::string(why));
    deliver(executor_, done_, PasteOutcome::Failed);
  }

  void post_key() {
    const std::uint16_t code = use_delete_ ? kKeyDelete : kKeyLeft;
    const std::uint64_t flags = use_delete_ ? 0 : os::kFlagShift;
    for (bool down : {true, false}) {
      auto event = key_event(code, down, flags);
      if (!event) return fail(event.error());
      os::desktop().synthetic_events.post_hid(event.value());
    }
    ++sent_;
    next();
  }

  // Time for the application to apply the selection or deletion before the pasteboard is
  // written; not needed when no key went out.
  void keys_done() {
    if (count_ == 0) return paste();
    executor_.post_after(kBeforeCorrectionPaste, [self = shared_from_this()] {
      if (!current(self->auth_, self->revision_)) {
        return deliver(self->executor_, self->done_, PasteOutcome::Stale);
      }
      self->paste();
    });
  }

  void paste() {
    insert_via_paste_guarded(executor_, std::move(text_), auth_, revision_, std::move(done_));
  }

  base::Executor& executor_;
  std::string text_;
  std::uint64_t count_;
  bool use_delete_;
  base::Shared<auth::AuthState> auth_;
  std::uint64_t revision_;
  PasteDone done_;
  std::uint64_t sent_ = 0;
};

}  // namespace

bool accessibility_trusted() { return os::desktop().permissions.accessibility_trusted(); }

bool prompt_accessibility_trust() {
  return os::desktop().permissions.accessibility_trusted_with_prompt();
}

void open_microphone_settings() { os::desktop().settings_panes.open(os::SettingsPane::Microphone); }

void open_accessibility_settings() {
  os::desktop().settings_panes.open(os::SettingsPane::Accessibility);
}

void open_input_monitoring_settings() {
  os::desktop().settings_panes.open(os::SettingsPane::InputMonitoring);
}

base::AsyncMutex& CLIPBOARD_DANCE_LOCK() {
  static auto* mutex = new base::AsyncMutex();
  return *mutex;
}

std::atomic<std::size_t>& CLIPBOARD_DANCE_WAITERS() {
  static std::atomic<std::size_t> waiters{0};
  return waiters;
}

RestoreSlot pending_restore_slot() {
  static std::mutex mutex;
  static std::optional<ClipboardBackup> slot;
  return RestoreSlot(mutex, slot);
}

// ---- Paste ----------------------------------------------------------------------------------

std::optional<Backup> take_backup(clipboard::TextClipboard& board) {
  std::optional<ClipboardBackup> parked;
  {
    auto slot = pending_restore_slot();
    parked = std::exchange(*slot, std::nullopt);
  }
  if (parked && clipboard::change_count() == parked->change_count) {
    TQ_INFO(kTarget, "carrying parked clipboard backup forward");
    return Backup{std::move(parked->text), parked->without_text};
  }
  auto text = board.get_text();
  if (text) return Backup{std::move(text).value()};
  // An image alone, a list of files: lost at every dictation unless the desktop keeps it.
  if (os::desktop().pasteboard.holds_content_without_text()) return Backup{{}, true};
  return std::nullopt;
}

void restore_clipboard_backup(clipboard::TextClipboard& board, std::optional<Backup> backup,
                              std::int64_t expected) {
  if (!backup) return;
  const std::int64_t now = clipboard::change_count();
  if (now != expected) {
    TQ_INFO(kTarget, "skip clipboard restore: changeCount moved " + std::to_string(expected) +
                         " → " + std::to_string(now));
    return;
  }
  auto written = write_back(board, *backup);
  if (written) return;
  TQ_WARN(kTarget, "clipboard restore failed: " + written.error() +
                       " → parking backup for the next session");
  // Recorded with the count after the failed write, which may have cleared the pasteboard:
  // with the count from before, the next paste would take the backup for outdated and drop it.
  *pending_restore_slot() =
      ClipboardBackup{std::move(backup->text), clipboard::change_count(), backup->without_text};
}

void insert_via_paste_guarded(base::Executor& executor, std::string text,
                              base::Shared<auth::AuthState> auth, std::uint64_t revision,
                              PasteDone done) {
  std::make_shared<Dance>(executor, std::move(text), std::move(auth), revision, std::move(done))
      ->start();
}

bool copy_to_clipboard(std::string_view text) {
  auto board = clipboard::TextClipboard::open();
  if (!board) {
    TQ_WARN(kTarget, "clipboard open failed: " + board.error());
    return false;
  }
  {
    // A paste nobody read left this very text on the pasteboard: writing it again would move
    // the change count, and the backup that paste parked would no longer come back.
    auto unread = unread_paste();
    if (*unread && (*unread)->text == text &&
        (*unread)->change_count == clipboard::change_count()) {
      return true;
    }
    *unread = std::nullopt;
  }
  if (auto written = board.value().set_text(text); !written) {
    TQ_WARN(kTarget, "clipboard write failed: " + written.error());
    return false;
  }
  return true;
}

base::Result<os::KeyEvent, std::string> key_event(std::uint16_t keycode, bool key_down,
                                                  std::uint64_t flags) {
  auto source = os::desktop().synthetic_events.source_create_hid_system_state();
  if (!source) return base::err(std::string("create CGEventSource"));
  auto event = os::desktop().synthetic_events.keyboard_event_create(*source, keycode, key_down);
  if (!event) return base::err(std::string("create keyboard event"));
  event->flags = flags;
  event->user_data = platform::kOwnEventMarker;
  if (auto why = os::desktop().synthetic_events.cannot_post(*event))
    return base::err(std::move(*why));
  return *event;
}

base::Result<void, std::string> post_paste() {
  for (bool down : {true, false}) {
    auto event = key_event(kKeyV, down, os::kFlagCommand);
    if (!event) return base::err(event.error());
    os::desktop().synthetic_events.post_hid(event.value());
  }
  return {};
}

// ---- Replacement ----------------------------------------------------------------------------

RangeVerdict check_recorded_text_range(int pid, std::int64_t location, std::int64_t length,
                                       std::string_view expected) {
  ensure_messaging_timeout();
  RangeVerdict verdict;
  if (!os::desktop().permissions.accessibility_trusted()) {
    verdict.reason = "accessibility-not-trusted";
    return verdict;
  }
  auto focused = system_focused_element();
  if (!focused) {
    verdict.reason = "focus-missing";
    return verdict;
  }
  verdict.pid = focused->pid;
  verdict.role = focused->role;
  if (!focused->pid || *focused->pid != pid) {
    verdict.reason = "pid-mismatch";
    return verdict;
  }
  verdict.selected_range = selected_text_range(focused->element);
  std::int64_t end = 0;
  const bool end_known = !__builtin_add_overflow(location, length, &end);
  verdict.cursor_at_end = end_known && verdict.selected_range &&
                          verdict.selected_range->length == 0 &&
                          verdict.selected_range->location == end;
  if (!verdict.cursor_at_end) {
    verdict.reason = "cursor-moved";
    return verdict;
  }
  verdict.reason = "range-text-mismatch";
  auto range = os::desktop().accessibility.value_create_range({location, length});
  if (!range) return verdict;
  auto read = os::desktop().accessibility.copy_parameterized_attribute_value(
      focused->element, os::kAxStringForRangeParameterizedAttribute, *range);
  const std::string* text = read ? read.value().get<std::string>() : nullptr;
  if (!text) return verdict;
  verdict.range_text_matches = range_text_equals(expected, base::utf8::to_valid(*text));
  if (*verdict.range_text_matches) {
    verdict.ready = true;
    verdict.reason = "ready";
  }
  return verdict;
}

bool range_text_equals(std::string_view expected, std::string_view read) {
  return expected == read;
}

base::Result<void, std::string> select_recorded_range(int pid, std::int64_t location,
                                                      std::int64_t length) {
  ensure_messaging_timeout();
  auto focused = system_focused_element();
  if (!focused) return base::err(std::string("focused element missing"));
  if (!focused->pid || *focused->pid != pid) {
    return base::err("pid mismatch: focused=" + show(focused->pid) +
                     " expected=" + std::to_string(pid));
  }
  auto range = os::desktop().accessibility.value_create_range({location, length});
  if (!range) return base::err(std::string("create AX range value"));
  const os::AxError error = os::desktop().accessibility.set_attribute_value(
      focused->element, os::kAxSelectedTextRangeAttribute, *range);
  if (error != os::kAxSuccess) {
    return base::err("AXUIElementSetAttributeValue returned " + std::to_string(error));
  }
  return {};
}

void replace_range_via_paste_guarded(base::Executor& executor, std::string text, int pid,
                                     std::int64_t location, std::int64_t length,
                                     base::Shared<auth::AuthState> auth, std::uint64_t revision,
                                     PasteDone done) {
  if (!current(auth, revision)) return deliver(executor, done, PasteOutcome::Stale);
  if (auto selected = select_recorded_range(pid, location, length); !selected) {
    TQ_WARN(kTarget, "select AX range before correction paste failed: " + selected.error());
    return deliver(executor, done, PasteOutcome::Failed);
  }
  // Time for the application to apply the selection before the pasteboard is written.
  executor.post_after(kBeforeCorrectionPaste, [&executor, text = std::move(text),
                                               auth = std::move(auth), revision,
                                               done = std::move(done)]() mutable {
    if (!current(auth, revision)) return deliver(executor, done, PasteOutcome::Stale);
    insert_via_paste_guarded(executor, std::move(text), std::move(auth), revision, std::move(done));
  });
}

void replace_last_via_keyboard_guarded(base::Executor& executor, std::string text,
                                       std::uint64_t count, bool use_delete,
                                       base::Shared<auth::AuthState> auth, std::uint64_t revision,
                                       PasteDone done) {
  if (!current(auth, revision)) return deliver(executor, done, PasteOutcome::Stale);
  std::make_shared<KeyRun>(executor, std::move(text), count, use_delete, std::move(auth), revision,
                           std::move(done))
      ->next();
}

void key_pace_delay(base::Executor& executor, std::uint64_t key_index, std::function<void()> then) {
  if (key_index > 0 && key_index % kBurstKeys == 0) {
    executor.post_after(kBurstPause, std::move(then));
    return;
  }
  then();
}

std::size_t utf16_len(std::string_view text) {
  if (base::utf8::is_valid(text)) return base::utf8::utf16_len(text);
  return base::utf8::utf16_len(base::utf8::to_valid(text));
}

}  // namespace tq::insertion
