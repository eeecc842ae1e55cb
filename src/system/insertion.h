#pragma once
// Text insertion into other applications: the paste (the text goes onto the general pasteboard
// behind a synthetic Command-V, and the user's own pasteboard text comes back afterwards), the
// replacement of the previous insertion, plain copying, and the synthetic key events they post.
// Also the Accessibility trust start-up reads and the privacy panes of System Settings that the
// settings window, the onboarding and the error cards open. The focus snapshot is in focus.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/auth.h"
#include "base/async_mutex.h"
#include "base/executor.h"
#include "base/result.h"
#include "base/shared.h"
#include "os/keyboard_events.h"
#include "system/clipboard.h"
#include "system/focus.h"

namespace tq::insertion {

bool accessibility_trusted();
// Shows the system's trust prompt when trust is missing; returns the trust state.
bool prompt_accessibility_trust();

// Open the Microphone, Accessibility and Input Monitoring panes of System Settings. When the
// "open" tool cannot be started nothing happens and nothing is reported.
void open_microphone_settings();
void open_accessibility_settings();
void open_input_monitoring_settings();

// ---- Paste ----------------------------------------------------------------------------------

// The result of every insertion task.
enum class PasteOutcome : std::uint8_t {
  // The Command-V keystroke was posted and an application read the text after it (or, when
  // another program wrote to the pasteboard meanwhile, the horizon passed without a read).
  Ok = 0,
  // The text did not reach the pasteboard, the keystroke was not made, nothing read the text
  // by the horizon while the pasteboard still held it, or the previous insertion was not
  // selected or deleted.
  Failed = 1,
  // The account changed (a sign-out or a sign-in) while the task ran, so it stopped.
  Stale = 2,
};

// Called once on the executor the task ran on, never from within the call that started it.
using PasteDone = std::function<void(PasteOutcome)>;

// What a paste puts back: the pasteboard's plain text before it, or, where the desktop keeps
// another application's content whole (X11), the sign that the content had no text (an image
// alone, a list of files), which the desktop then brings back itself.
struct Backup {
  std::string text;
  bool without_text = false;
  bool operator==(const Backup&) const = default;
};

// A parked backup; valid only while the pasteboard still shows `change_count` (the count right
// after the paste wrote its own item).
struct ClipboardBackup {
  std::string text;
  std::int64_t change_count = 0;
  bool without_text = false;
  bool operator==(const ClipboardBackup&) const = default;
};

// Held by a paste from its start to its end, so pastes never overlap.
base::AsyncMutex& CLIPBOARD_DANCE_LOCK();
// Pastes that queued for the lock and have not obtained it yet; a paste that sees one hands
// its backup over instead of restoring it.
std::atomic<std::size_t>& CLIPBOARD_DANCE_WAITERS();

// The parked backup, waiting for the next paste, locked while the guard lives.
class RestoreSlot {
 public:
  std::optional<ClipboardBackup>& operator*() { return *slot_; }
  std::optional<ClipboardBackup>* operator->() { return slot_; }

 private:
  friend RestoreSlot pending_restore_slot();
  RestoreSlot(std::mutex& mutex, std::optional<ClipboardBackup>& slot)
      : lock_(mutex), slot_(&slot) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<ClipboardBackup>* slot_;
};

RestoreSlot pending_restore_slot();

// What to restore after this paste: a parked backup that is still valid, else the
// pasteboard's plain text, else content without text that the desktop keeps; none when it holds
// none of these. Empties the slot either way.
std::optional<Backup> take_backup(clipboard::TextClipboard& board);
// Writes the backup back unless someone wrote to the pasteboard since `expected`; a failed
// write parks it for the next paste.
void restore_clipboard_backup(clipboard::TextClipboard& board, std::optional<Backup> backup,
                              std::int64_t expected);

// Puts `text` onto the pasteboard, presses Command-V in the frontmost application and puts the
// user's previous pasteboard text back once the application read it. Where the person's held
// modifiers would travel with the keystroke (X11), it waits up to a second for them to be up,
// and past that fails as a keystroke that could not be made. `revision` is the account
// revision of `auth` when the task was started; the task is stale once it changes. `done` hears
// Ok as soon as a read of the text after the keystroke is seen; the paste still holds the lock
// while it waits to put the user's text back, so the next paste queues behind it and takes that
// text over. A text nobody read within the five seconds a paste waits did not land: `done`
// hears Failed, the text stays on the pasteboard (a copy of the same text then leaves it there)
// and the user's text is parked for the next paste.
void insert_via_paste_guarded(base::Executor& executor, std::string text,
                              base::Shared<auth::AuthState> auth, std::uint64_t revision,
                              PasteDone done);

// Plain copying (the result card, the Copy command): no backup, no marker, no lock. False when
// the text could not be written; the failure is logged. The text of a paste nobody read, still
// on the pasteboard as that paste left it, is not written again.
bool copy_to_clipboard(std::string_view text);

// A keyboard event carrying the program's own marker, so the key tap lets it pass.
base::Result<os::KeyEvent, std::string> key_event(std::uint16_t keycode, bool key_down,
                                                  std::uint64_t flags);
// Command-V, down then up; the first error.
base::Result<void, std::string> post_paste();

// ---- Replacement of the previous insertion --------------------------------------------------

// Whether the focused field still looks as the last insertion left it; `reason` is the first
// check that failed, or "ready".
struct RangeVerdict {
  bool ready = false;
  std::string reason;
  std::optional<int> pid;
  std::optional<std::string> role;
  std::optional<TextRange> selected_range;
  // The selection is a caret exactly at the end of the recorded range.
  bool cursor_at_end = false;
  // Absent when the text in the range was not read.
  std::optional<bool> range_text_matches;
  bool operator==(const RangeVerdict&) const = default;
};

// Reads only. `location` and `length` are the recorded range of the previous insertion in the
// field of process `pid`, in UTF-16 code units.
RangeVerdict check_recorded_text_range(int pid, std::int64_t location, std::int64_t length,
                                       std::string_view expected);
bool range_text_equals(std::string_view expected, std::string_view read);
// Selects the range in the focused element of process `pid`.
base::Result<void, std::string> select_recorded_range(int pid, std::int64_t location,
                                                      std::int64_t length);

// Selects the recorded range through Accessibility, then pastes over it.
void replace_range_via_paste_guarded(base::Executor& executor, std::string text, int pid,
                                     std::int64_t location, std::int64_t length,
                                     base::Shared<auth::AuthState> auth, std::uint64_t revision,
                                     PasteDone done);
// Selects the previous insertion with `count` Shift-Left keys (or erases it with Delete keys),
// then pastes. Keys go out in bursts of 16 with 8 ms between bursts.
void replace_last_via_keyboard_guarded(base::Executor& executor, std::string text,
                                       std::uint64_t count, bool use_delete,
                                       base::Shared<auth::AuthState> auth, std::uint64_t revision,
                                       PasteDone done);
// Runs `then` at once, or 8 ms later before every 16th key after the first burst.
void key_pace_delay(base::Executor& executor, std::uint64_t key_index, std::function<void()> then);

// UTF-16 code units of the text: what recorded ranges count in.
std::size_t utf16_len(std::string_view text);

}  // namespace tq::insertion
