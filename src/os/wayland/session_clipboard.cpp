// The general pasteboard through a desktop session that carries the clipboard: the session reads
// the selection in each MIME type (SelectionRead), offers the program's (SetSelection) and answers
// the desktop's requests for it (SelectionTransfer, then SelectionWrite's pipe). The rules are
// those of data-control's road: what the person had copied comes back in every MIME type, byte for
// byte; the dictated text carries the password-manager hint; a request for a promised text before
// the chord is a clipboard manager's, held until the target's own read after the chord had the
// provider give the text, so only the target's read counts as served.
//
// The session offers no primary selection: for a window on XWayland that pastes the primary
// selection alone (xterm and its kind) the whole paste goes through the X11 pasteboard, whose
// clipboard the compositor carries over to Wayland's. The desktop may ask for a new selection
// before SetSelection returns: the items are in place before the call.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "os/wayland/selection_data.h"
#include "os/wayland/session_clipboard.h"
#include "os/x11/parts.h"
#include "os/x11/terminals.h"

namespace tq::os::wayland {
namespace {

// A request for a promised type that waits for the target's own read.
struct Held {
  std::string type;
  std::uint32_t serial = 0;
};

// What the session offers: the items of a paste, or the person's content given back.
struct Source {
  Items items;
  std::optional<Snapshot> snapshot;
  std::vector<Held> held;
  bool cleared = false;
};

enum class Holder { Empty, Own, Foreign };

struct ReadAhead {
  std::int64_t count = 0;
  Snapshot clipboard;
};

struct Board {
  std::mutex mutex;
  Holder holder = Holder::Empty;
  std::vector<std::string> foreign_mimes;
  std::shared_ptr<Source> source;
  std::int64_t count = 0;
  Items items;
  std::optional<Snapshot> person;
  bool holding_person = false;
  std::optional<ReadAhead> ahead;
  bool chord_posted = false;
  // The paste in progress goes through the X11 pasteboard (a selection-only XWayland window).
  bool x11_route = false;
  // A write while the session could not carry the clipboard went to XWayland's, and the reads
  // follow it there while the session is away.
  bool x11_fallback = false;
  // Counts the program's writes, main thread only: what the session took away is handed to
  // XWayland's clipboard only where nothing was written since.
  std::uint64_t writes = 0;
  // The count of writes when the session's selection was last offered.
  std::uint64_t offered_at = 0;
  // From an offer until every event the session had received when the desktop took it has been
  // heard: another client's selection told in that span was replaced by the program's.
  bool settling = false;
  std::uint64_t offers = 0;
  base::Executor* main = nullptr;
  // Set once, before the session's events come.
  SelectionSession session;
};

Board& board() {
  static Board* b = new Board();
  return *b;
}

const PasteboardPart& x11_board() {
  static const PasteboardPart part = x11::pasteboard_part();
  return part;
}

// Main thread only: made there once, kept for the life of the process.
base::Executor* main_loop() {
  static base::QtExecutor* const loop = new base::QtExecutor();
  return loop;
}

const SelectionSession& session() { return board().session; }

std::optional<std::string> unavailable() { return session().unavailable(); }

// The paste goes through the X11 pasteboard: its window pastes the primary selection alone, or
// the session could not carry the clipboard as it began, where XWayland's serves meanwhile. Kept
// for the whole paste, so that its change counts are all of one clipboard.
bool x11_route() {
  auto& b = board();
  bool fallback = false;
  {
    std::lock_guard lock(b.mutex);
    if (b.x11_route) return true;
    fallback = b.x11_fallback;
  }
  // Once the session is back, so are the reads: the session may have been opened again while
  // the write that went to XWayland's was under way.
  return fallback && unavailable();
}

// ---- answering the desktop's requests ------------------------------------------------------

void answer(std::uint32_t serial, std::optional<std::string> data) {
  std::thread([serial, data = std::move(data)]() mutable {
    const SelectionSession& s = session();
    if (!data) return s.selection_write_done(serial, false);
    const int fd = s.selection_write(serial);
    if (fd < 0) return s.selection_write_done(serial, false);
    write_and_close(fd, std::move(*data),
                    [serial, done = s.selection_write_done](bool ok) { done(serial, ok); });
  }).detach();
}

void refuse_held_locked(Source& source) {
  for (const auto& h : source.held) answer(h.serial, std::nullopt);
  source.held.clear();
}

void answer_held_locked(Source& source) {
  std::vector<Held> still;
  for (auto& h : source.held) {
    if (auto data = data_of(source.items, h.type)) {
      answer(h.serial, std::move(*data));
    } else {
      still.push_back(h);
    }
  }
  source.held = std::move(still);
}

// On the main thread: the provider gives the promised `type`, which is served.
void provide(std::weak_ptr<Source> weak, std::string type, std::uint32_t serial) {
  auto source = weak.lock();
  if (!source) return answer(serial, std::nullopt);
  for (const auto& item : source->items) {
    auto& impl = item->impl();
    if (!impl.provider) continue;
    if (std::find(impl.promised.begin(), impl.promised.end(), type) == impl.promised.end())
      continue;
    // A copy: the provider may replace the item's provider while it answers.
    auto provider = impl.provider;
    provider->provide_data(*item, type);
    break;
  }
  auto& b = board();
  std::lock_guard lock(b.mutex);
  if (source->cleared) {
    answer(serial, std::nullopt);
    refuse_held_locked(*source);
    return;
  }
  answer(serial, data_of(source->items, type));
  answer_held_locked(*source);
}

void on_transfer(std::string mime, std::uint32_t serial) {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  auto source = b.source;
  if (!source || source->cleared) return answer(serial, std::nullopt);
  if (source->snapshot) {
    for (const auto& f : *source->snapshot) {
      if (f.mime == mime) return answer(serial, f.data);
    }
    return answer(serial, std::nullopt);
  }
  const std::string type = type_for(mime);
  if (auto data = data_of(source->items, type)) return answer(serial, std::move(*data));
  if (!promised(source->items, type)) return answer(serial, std::nullopt);
  // Before the chord the reader is not the target (a clipboard manager reads every new
  // selection at once): it waits for the target's read.
  if (!b.chord_posted || !b.main) {
    source->held.push_back({type, serial});
    return;
  }
  b.main->post(
      [weak = std::weak_ptr<Source>(source), type, serial] { provide(weak, type, serial); });
}

void drop_source_locked(Board& b) {
  if (!b.source) return;
  b.source->cleared = true;
  refuse_held_locked(*b.source);
  b.source.reset();
}

void on_owner_changed(std::vector<std::string> mimes, bool own) {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  if (own) {
    b.holder = Holder::Own;
    return;
  }
  // Told before the desktop took the program's selection, only heard after it: the program's
  // stands, and what the person had copied was read ahead.
  if (b.settling) return;
  // Another client set the selection over the program's (or emptied it).
  drop_source_locked(b);
  b.holder = mimes.empty() ? Holder::Empty : Holder::Foreign;
  b.foreign_mimes = std::move(mimes);
  ++b.count;
}

void on_reset() {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  // The selection the program held went with the session; another's is told anew. The program's
  // own going is no other client's change: a paste whose text nobody read would pass for read,
  // and the person's copy would not be given back after it.
  drop_source_locked(b);
  b.x11_fallback = false;
  b.settling = false;
  if (b.holder == Holder::Foreign) ++b.count;
  // Where XWayland's clipboard serves while the session is away, it takes over what the program
  // offered: a paste's text nobody had read yet stays there for the person to paste, as the
  // take's failure tells them.
  // Only what is still the program's last write: one that went to XWayland's since (a restore
  // while the session was going) is newer than what the session took.
  if (b.holder == Holder::Own && !b.items.empty() && b.session.x11_while_unavailable && b.main &&
      b.writes == b.offered_at) {
    b.main->post([items = b.items, writes = b.writes] {
      {
        auto& b = board();
        std::lock_guard lock(b.mutex);
        if (b.writes != writes) return;
      }
      (void)x11_board().write_objects(items);
    });
  }
  b.holder = Holder::Empty;
  b.foreign_mimes.clear();
}

// Offers `source` as the session's selection. Not under the lock: the desktop may ask for it before
// the call returns.
bool offer(std::shared_ptr<Source> source, const std::vector<std::string>& mimes) {
  auto& b = board();
  std::uint64_t offer = 0;
  {
    std::lock_guard lock(b.mutex);
    drop_source_locked(b);
    b.source = std::move(source);
    b.holder = Holder::Own;
    b.settling = session().after_events != nullptr;
    offer = ++b.offers;
    b.offered_at = b.writes;
  }
  const bool set = session().set_selection(mimes);
  // The desktop's answer came after every event it had sent before: once the session's thread
  // has heard those, what it hears is newer than the program's selection.
  if (session().after_events) {
    session().after_events([offer] {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      if (b.offers == offer) b.settling = false;
    });
  }
  return set;
}

// On the main thread, before each write of the program's, whichever clipboard it goes to.
void note_write() {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  ++b.writes;
}

const ReadAhead* fresh_ahead_locked(Board& b) {
  return b.ahead && b.ahead->count == b.count ? &*b.ahead : nullptr;
}

bool selection_only_front() {
  auto front = x11::active_window();
  return x11::paste_chord_for(front ? front->window_class : std::nullopt) ==
         x11::PasteChord::ShiftInsert;
}

// ---- the pasteboard part --------------------------------------------------------------------

// On the main thread, where the executor the promised data is made on is made; the session's
// thread reads it under the board's lock.
void note_main() {
  if (!base::is_main_thread()) return;
  base::Executor* main = main_loop();
  auto& b = board();
  std::lock_guard lock(b.mutex);
  b.main = main;
}

bool reachable() {
  note_main();
  if (x11_route()) return x11_board().reachable();
  if (!unavailable()) return true;
  return session().x11_while_unavailable && x11_board().reachable();
}

// The desktop serves one read at a time and counts a read as done only a moment after its pipe
// ended (mutter refuses the next one meanwhile: "Tried to read in parallel"): a refused read is
// asked again, more slowly each time, until `until`, while the session stands and no other
// client has set the selection since the read began (the change count is still `count`).
int read_within(const std::string& mime, std::chrono::steady_clock::time_point until,
                std::int64_t count) {
  using namespace std::chrono_literals;
  auto pause = 2ms;
  for (;;) {
    const int fd = session().selection_read(mime);
    if (fd >= 0) return fd;
    if (std::chrono::steady_clock::now() + pause >= until || unavailable()) return -1;
    {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      if (b.count != count) return -1;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(40));
  }
}

void read_ahead(std::function<void()> ready) {
  auto& b = board();
  base::Executor* const main = main_loop();
  note_main();
  session().paste_began();
  const bool route = selection_only_front() || (session().x11_while_unavailable && unavailable());
  std::vector<std::string> mimes;
  std::int64_t count = 0;
  {
    std::lock_guard lock(b.mutex);
    b.x11_route = route;
    b.x11_fallback = false;
    b.ahead.reset();
    if (b.holder == Holder::Foreign) mimes = b.foreign_mimes;
    count = b.count;
  }
  if (route) return x11_board().read_ahead(std::move(ready));
  if (mimes.empty() || unavailable()) return ready();
  std::thread([ready = std::move(ready), main, count, mimes = std::move(mimes)] {
    // The desktop serves one read at a time (mutter does): each type in turn, within the one
    // budget, each asked again while the desktop still finishes the one before.
    const x11::ClipboardLimits limits;
    const auto until = std::chrono::steady_clock::now() + limits.budget;
    auto read = std::make_shared<Read>();
    std::size_t total = 0;
    for (const auto& mime : mimes) {
      x11::ClipboardLimits left = limits;
      left.budget = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      left.total_bytes = limits.total_bytes - std::min(total, limits.total_bytes);
      if (left.budget.count() <= 0) {
        read->left_out.push_back(mime + ": not delivered within the budget");
        continue;
      }
      // A type the desktop goes on refusing gets a share of the budget, not all of it: the types
      // after it are still asked.
      constexpr auto kOneTypesRetries = std::chrono::milliseconds(150);
      const int fd = read_within(
          mime, std::min(until, std::chrono::steady_clock::now() + kOneTypesRetries), count);
      if (fd < 0) {
        read->left_out.push_back(mime + ": refused by " + session().name);
        continue;
      }
      Read one = read_all({{mime, fd}}, left);
      for (auto& f : one.formats) {
        total += f.data.size();
        read->formats.push_back(std::move(f));
      }
      for (auto& why : one.left_out) read->left_out.push_back(std::move(why));
    }
    main->post([ready, count, read] {
      log_left_out("CLIPBOARD", *read);
      {
        auto& b = board();
        std::lock_guard lock(b.mutex);
        b.ahead = ReadAhead{count, std::move(read->formats)};
      }
      ready();
    });
  }).detach();
}

std::int64_t change_count() {
  if (x11_route()) return x11_board().change_count();
  auto& b = board();
  std::lock_guard lock(b.mutex);
  return b.count;
}

std::int64_t clear_contents() {
  note_write();
  if (x11_route()) return x11_board().clear_contents();
  auto& b = board();
  std::lock_guard lock(b.mutex);
  if (b.holder != Holder::Own) {
    // Without a read ahead the person's content is not read: the main thread never waits for
    // another client.
    const ReadAhead* ahead = fresh_ahead_locked(b);
    b.person = ahead ? ahead->clipboard : Snapshot();
  }
  b.items.clear();
  b.holding_person = false;
  if (b.source) {
    b.source->cleared = true;
    refuse_held_locked(*b.source);
  }
  return ++b.count;
}

bool write_objects(const Items& items) {
  note_main();
  note_write();
  if (x11_route()) return x11_board().write_objects(items);
  // A session that ended is not opened again under the paste: the take gives the copied card.
  if (unavailable()) return false;
  auto source = std::make_shared<Source>();
  source->items = items;
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    b.items = items;
    b.holding_person = false;
    b.chord_posted = false;
    b.ahead.reset();
  }
  return offer(std::move(source), mimes_of(items));
}

bool give_back(const Snapshot& kept) {
  note_write();
  auto source = std::make_shared<Source>();
  source->snapshot = kept;
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    b.items.clear();
    b.holding_person = true;
  }
  return offer(std::move(source), mimes_of(kept));
}

bool holds_content_without_text() {
  if (x11_route()) return x11_board().holds_content_without_text();
  auto& b = board();
  std::lock_guard lock(b.mutex);
  if (b.holder == Holder::Own)
    return b.holding_person && b.person && !b.person->empty() && !text_of(*b.person);
  const ReadAhead* ahead = fresh_ahead_locked(b);
  return ahead && !ahead->clipboard.empty() && !text_of(ahead->clipboard);
}

bool restore_kept_content() {
  note_write();
  session().paste_ended();
  if (x11_route()) return x11_board().restore_kept_content();
  std::optional<Snapshot> kept;
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    kept = b.person;
  }
  if (unavailable() || !kept || kept->empty()) return false;
  if (!give_back(*kept)) return false;
  auto& b = board();
  std::lock_guard lock(b.mutex);
  ++b.count;
  return true;
}

bool set_string(std::string_view text, std::string_view type) {
  note_write();
  session().paste_ended();
  if (x11_route()) return x11_board().set_string_for_type(text, type);
  // The next clipboard write after the session ended opens it again.
  if (unavailable()) session().reopen_for_write();
  if (unavailable()) {
    if (!session().x11_while_unavailable) return false;
    // XWayland's clipboard serves meanwhile, and the reads that follow go where this went. Its
    // content is replaced as the session's would have been (the clear went to the session): what
    // the session held and XWayland's took over goes first.
    {
      auto& b = board();
      std::lock_guard lock(b.mutex);
      b.x11_fallback = true;
    }
    (void)x11_board().clear_contents();
    return x11_board().set_string_for_type(text, type);
  }
  auto& b = board();
  std::unique_lock lock(b.mutex);
  if (type == kPasteboardTypeString && b.person) {
    const auto kept_text = text_of(*b.person);
    if (kept_text && *kept_text == text) {
      // The person's text back: all of what they had.
      const Snapshot kept = *b.person;
      lock.unlock();
      return give_back(kept);
    }
  }
  auto item = std::make_shared<PasteboardItem>();
  item->impl().data[std::string(type)] = std::string(text);
  b.items.push_back(item);
  b.holding_person = false;
  auto source = std::make_shared<Source>();
  source->items = b.items;
  const auto mimes = mimes_of(b.items);
  lock.unlock();
  return offer(std::move(source), mimes);
}

std::optional<std::string> string_for_type(std::string_view type) {
  if (x11_route()) return x11_board().string_for_type(type);
  Items items;
  {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    if (b.holder != Holder::Own) {
      const ReadAhead* ahead = fresh_ahead_locked(b);
      if (!ahead) return std::nullopt;
      return snapshot_string(ahead->clipboard, type);
    }
    if (b.holding_person && b.person) {
      return snapshot_string(*b.person, type);
    }
    items = b.items;
  }
  return items_string(items, type);
}

}  // namespace

void session_chord_posted() {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  b.chord_posted = true;
}

PasteboardPart session_pasteboard_part(const SelectionSession& session) {
  board().session = session;
  session.set_events({on_owner_changed, on_transfer, on_reset});
  PasteboardPart part;
  part.reachable = reachable;
  part.change_count = change_count;
  part.clear_contents = clear_contents;
  part.write_objects = write_objects;
  part.string_for_type = string_for_type;
  part.set_string_for_type = set_string;
  // An item is the same record on every desktop: X11's own calls fill it.
  part.item_set_data_provider = x11_board().item_set_data_provider;
  part.item_set_string = x11_board().item_set_string;
  part.holds_content_without_text = holds_content_without_text;
  part.restore_kept_content = restore_kept_content;
  part.read_ahead = read_ahead;
  // What the session offered stays with the desktop's own keeping (mutter keeps the text of a
  // selection whose owner went) or its clipboard manager; what went to XWayland's clipboard for a
  // window that pastes the primary selection alone is kept as on X11.
  part.keep_after_quit = x11_board().keep_after_quit;
  return part;
}

}  // namespace tq::os::wayland
