// The general pasteboard of a Wayland desktop through data-control, which reads and sets the
// seat's selection without the focus: every use of the clipboard on this desktop goes through
// it, never through Qt's X11 clipboard (which reaches native windows only while sway syncs it).
//
// Items are offered by MIME type, with the password-manager hint; a promised type is produced
// when a client asks for it. Clipboard managers read a new selection at once, before the target
// has had the chord: a request for the text that comes before the chord is held, and answered
// only once the target's own request (after the chord) had the provider give the text, so that
// only the target's read counts as served. The change count moves when the program clears the
// pasteboard and whenever another client sets the selection.
//
// What the person had copied comes back in every MIME type it was offered in, byte for byte: the
// paste reads it ahead, off the main thread, bounded as a whole (`ClipboardLimits`, as on X11),
// and the pasteboard keeps it when it first replaces the person's content. For a window that
// pastes only the primary selection (xterm and its kind) the text goes there too, and the
// person's primary selection comes back with the clipboard.
//
// The selection is the program's from the moment it sets a source until the compositor cancels
// that source (another client set the selection): what the compositor tells meanwhile is the
// program's own selection or word of one the program's replaced. So the program's sources offer
// exactly the content's types, nothing of its own.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "ext-data-control-v1-client.h"
#include "os/pasteboard_item.h"
#include "os/wayland/parts.h"
#include "os/wayland/selection_data.h"
#include "os/wayland/session.h"
#include "os/x11/clipboard_reader.h"
#include "os/x11/keeper.h"
#include "os/x11/parts.h"
#include "os/x11/terminals.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace tq::os::wayland {
namespace {

constexpr std::string_view kClipboardLog = "talvo_quorl_client::clipboard";

// A request for a promised type that waits for the target's own read.
struct Held {
  std::string type;
  int fd = -1;
};

// A source of the program's: the items of a paste, or the person's content given back.
struct Source {
  Items items;
  std::optional<Snapshot> snapshot;
  std::vector<Held> held;
  // The items were cleared: the source answers nothing more.
  bool cleared = false;
};

enum class Holder { Empty, Own, Foreign };

struct Selection {
  Holder holder = Holder::Empty;
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> mimes;
  // The program's source while it holds the selection; none once the compositor cancelled it.
  zwlr_data_control_source_v1* source = nullptr;
};

// Another client's content as the paste read it ahead: it stands for that content while the
// change count is the one it was read at.
struct ReadAhead {
  std::int64_t count = 0;
  Snapshot clipboard;
  std::optional<Snapshot> primary;
};

// Under the session's lock.
struct Board {
  zwlr_data_control_device_v1* device = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  bool primary_supported = false;
  // The manager is ext_data_control_v1's: what it makes is made under that name.
  bool ext = false;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  std::map<zwlr_data_control_source_v1*, std::shared_ptr<Source>> sources;
  Selection clipboard;
  Selection primary;
  std::int64_t count = 0;
  Items items;
  std::optional<Snapshot> person_clipboard;
  std::optional<Snapshot> person_primary;
  bool holding_person = false;
  std::optional<ReadAhead> ahead;
  bool chord_posted = false;
  base::Executor* main = nullptr;
};

Board& board() {
  static Board* b = new Board();
  return *b;
}

// Main thread only: made there once, kept for the life of the process.
base::Executor* main_loop() {
  static base::QtExecutor* const loop = new base::QtExecutor();
  return loop;
}

void close_held(Source& source) {
  for (auto& h : source.held) close(h.fd);
  source.held.clear();
}

// Under the lock: the held requests of `source` that its items can answer now.
void answer_held_locked(Source& source) {
  std::vector<Held> still;
  for (auto& h : source.held) {
    if (auto data = data_of(source.items, h.type)) {
      write_and_close(h.fd, std::move(*data));
    } else {
      still.push_back(h);
    }
  }
  source.held = std::move(still);
}

// On the main thread: the provider gives the promised `type`, which is served.
void provide(std::weak_ptr<Source> weak, std::string type, int fd) {
  auto source = weak.lock();
  if (!source) {
    close(fd);
    return;
  }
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
  auto lock = lock_session();
  if (source->cleared) {
    close(fd);
    close_held(*source);
    return;
  }
  if (auto data = data_of(source->items, type)) {
    write_and_close(fd, std::move(*data));
  } else {
    close(fd);
  }
  answer_held_locked(*source);
}

void source_send(void*, zwlr_data_control_source_v1* handle, const char* mime, std::int32_t fd) {
  auto& b = board();
  auto found = b.sources.find(handle);
  if (found == b.sources.end() || found->second->cleared) {
    close(fd);
    return;
  }
  Source& source = *found->second;
  if (source.snapshot) {
    for (const auto& f : *source.snapshot) {
      if (f.mime == mime) return write_and_close(fd, f.data);
    }
    close(fd);
    return;
  }
  const std::string type = type_for(mime);
  if (auto data = data_of(source.items, type)) return write_and_close(fd, std::move(*data));
  if (!promised(source.items, type)) {
    close(fd);
    return;
  }
  // Before the chord the reader is not the target (a clipboard manager reads every new
  // selection at once): it waits for the target's read.
  if (!b.chord_posted || !b.main) {
    source.held.push_back({type, fd});
    return;
  }
  b.main->post(
      [weak = std::weak_ptr<Source>(found->second), type, fd] { provide(weak, type, fd); });
}

void forget_source_locked(zwlr_data_control_source_v1* handle) {
  auto& b = board();
  auto found = b.sources.find(handle);
  if (found != b.sources.end()) {
    found->second->cleared = true;
    close_held(*found->second);
    b.sources.erase(found);
  }
  zwlr_data_control_source_v1_destroy(handle);
}

void source_cancelled(void*, zwlr_data_control_source_v1* handle) {
  auto& b = board();
  // Another client set the selection over the program's.
  if (b.clipboard.source == handle) b.clipboard.source = nullptr;
  if (b.primary.source == handle) b.primary.source = nullptr;
  forget_source_locked(handle);
}

const zwlr_data_control_source_v1_listener kSourceListener = {
    .send = source_send,
    .cancelled = source_cancelled,
};

void offer_mime(void*, zwlr_data_control_offer_v1* offer, const char* mime) {
  board().offers[offer].push_back(mime);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {.offer = offer_mime};

void device_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  board().offers[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, nullptr);
}

void drop_offer_locked(Selection& s) {
  if (s.offer) {
    board().offers.erase(s.offer);
    zwlr_data_control_offer_v1_destroy(s.offer);
  }
  s.offer = nullptr;
  s.mimes.clear();
}

void selection_event(Selection& s, zwlr_data_control_offer_v1* offer, bool counted) {
  auto& b = board();
  drop_offer_locked(s);
  std::vector<std::string> mimes;
  if (offer) mimes = std::move(b.offers[offer]);
  if (s.source) {
    // The program's source stands: this is its own selection, or word sent before the compositor
    // took it (the device's first, say, still on its way when the first paste set the text).
    if (offer) {
      b.offers.erase(offer);
      zwlr_data_control_offer_v1_destroy(offer);
    }
    s.holder = Holder::Own;
    return;
  }
  if (!offer) {
    if (s.holder != Holder::Empty && counted) ++b.count;
    s.holder = Holder::Empty;
    return;
  }
  s.holder = Holder::Foreign;
  s.offer = offer;
  s.mimes = std::move(mimes);
  if (counted) ++b.count;
  std::string listed;
  for (const auto& m : s.mimes) listed += (listed.empty() ? "" : ", ") + m;
  TQ_DEBUG(kClipboardLog, "another client's selection: " + listed);
}

void device_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  selection_event(board().clipboard, offer, true);
}
void device_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  selection_event(board().primary, offer, false);
}
void device_finished(void*, zwlr_data_control_device_v1* device) {
  auto& b = board();
  if (b.device == device) b.device = nullptr;
  zwlr_data_control_device_v1_destroy(device);
}
const zwlr_data_control_device_v1_listener kDeviceListener = {
    .data_offer = device_offer,
    .selection = device_selection,
    .finished = device_finished,
    .primary_selection = device_primary,
};

// ---- the pasteboard part --------------------------------------------------------------------

bool usable_locked() { return globals_locked() && board().device && board().manager; }

// On the main thread, where the executor the promised data is made on is made.
void note_main_locked() {
  if (base::is_main_thread()) board().main = main_loop();
}

bool reachable() {
  auto lock = lock_session();
  note_main_locked();
  return usable_locked();
}

// Under the lock: a new source of the program's for `selection`, offering `mimes`.
zwlr_data_control_source_v1* new_source_locked(Selection& selection, std::shared_ptr<Source> source,
                                               const std::vector<std::string>& mimes) {
  auto& b = board();
  zwlr_data_control_source_v1* handle =
      b.ext ? reinterpret_cast<zwlr_data_control_source_v1*>(
                  ext_data_control_manager_v1_create_data_source(
                      reinterpret_cast<ext_data_control_manager_v1*>(b.manager)))
            : zwlr_data_control_manager_v1_create_data_source(b.manager);
  zwlr_data_control_source_v1_add_listener(handle, &kSourceListener, nullptr);
  for (const auto& m : mimes) zwlr_data_control_source_v1_offer(handle, m.c_str());
  b.sources[handle] = std::move(source);
  if (&selection == &b.clipboard) {
    zwlr_data_control_device_v1_set_selection(b.device, handle);
  } else {
    zwlr_data_control_device_v1_set_primary_selection(b.device, handle);
  }
  // The one it replaces answers no more. Destroyed only after the new one is set: a selection
  // whose source went first would be empty for a moment, which reads as another client's change.
  if (selection.source) forget_source_locked(selection.source);
  selection.source = handle;
  selection.holder = Holder::Own;
  drop_offer_locked(selection);
  flush_locked();
  return handle;
}

ReadAhead* fresh_ahead_locked() {
  auto& ahead = board().ahead;
  return ahead && ahead->count == board().count ? &*ahead : nullptr;
}

bool selection_only_front() {
  const auto front = activated_toplevel();
  return x11::paste_chord_for(front ? std::optional<std::string_view>(front->app_id)
                                    : std::nullopt) == x11::PasteChord::ShiftInsert;
}

std::vector<Pending> ask_locked(Selection& s) {
  std::vector<Pending> out;
  if (s.holder != Holder::Foreign || !s.offer) return out;
  for (const auto& mime : s.mimes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) continue;
    zwlr_data_control_offer_v1_receive(s.offer, mime.c_str(), fds[1]);
    close(fds[1]);
    out.push_back({mime, fds[0]});
  }
  return out;
}

void read_ahead(std::function<void()> ready) {
  base::Executor* main = main_loop();
  const bool primary_wanted = selection_only_front();
  std::vector<Pending> clipboard_pipes, primary_pipes;
  bool clipboard_foreign = false, primary_foreign = false;
  std::int64_t count = 0;
  {
    auto lock = lock_session();
    auto& b = board();
    note_main_locked();
    b.ahead.reset();
    if (usable_locked()) {
      clipboard_foreign = b.clipboard.holder == Holder::Foreign;
      primary_foreign = primary_wanted && b.primary.holder == Holder::Foreign;
      clipboard_pipes = ask_locked(b.clipboard);
      if (primary_foreign) primary_pipes = ask_locked(b.primary);
      flush_locked();
    }
    count = b.count;
  }
  if (!clipboard_foreign && !primary_foreign) return ready();
  std::thread([ready = std::move(ready), main, count, clipboard_foreign, primary_foreign,
               clipboard_pipes = std::move(clipboard_pipes),
               primary_pipes = std::move(primary_pipes)]() mutable {
    const x11::ClipboardLimits limits;
    auto primary_read = std::make_shared<Read>();
    std::thread primary_thread;
    if (primary_foreign) {
      primary_thread = std::thread(
          [&, primary_read] { *primary_read = read_all(std::move(primary_pipes), limits); });
    }
    auto clipboard_read = std::make_shared<Read>(read_all(std::move(clipboard_pipes), limits));
    if (primary_thread.joinable()) primary_thread.join();
    main->post([ready, count, clipboard_foreign, primary_foreign, clipboard_read, primary_read] {
      ReadAhead ahead;
      ahead.count = count;
      if (clipboard_foreign) {
        log_left_out("CLIPBOARD", *clipboard_read);
        ahead.clipboard = std::move(clipboard_read->formats);
      }
      if (primary_foreign) {
        log_left_out("PRIMARY", *primary_read);
        ahead.primary = std::move(primary_read->formats);
      }
      {
        auto lock = lock_session();
        board().ahead = std::move(ahead);
      }
      ready();
    });
  }).detach();
}

std::int64_t change_count() {
  auto lock = lock_session();
  return board().count;
}

std::int64_t clear_contents() {
  auto lock = lock_session();
  auto& b = board();
  ReadAhead* ahead = fresh_ahead_locked();
  if (b.clipboard.holder != Holder::Own) {
    // Without a read ahead the person's content is not read: the main thread never waits for
    // another client.
    b.person_clipboard = ahead ? ahead->clipboard : Snapshot();
  }
  b.items.clear();
  b.holding_person = false;
  if (b.clipboard.source) {
    auto found = b.sources.find(b.clipboard.source);
    if (found != b.sources.end()) {
      found->second->cleared = true;
      close_held(*found->second);
    }
  }
  ++b.count;
  // The program's own clearing moves the count, yet the primary selection is still the other
  // client's as it was read: the write that follows keeps it from there.
  if (ahead) {
    ahead->count = b.count;
    ahead->clipboard.clear();
  }
  return b.count;
}

bool write_objects(const Items& items) {
  const bool selection_only = selection_only_front();
  auto lock = lock_session();
  auto& b = board();
  note_main_locked();
  if (!usable_locked()) return false;
  b.items = items;
  b.holding_person = false;
  b.chord_posted = false;
  auto source = std::make_shared<Source>();
  source->items = items;
  const auto mimes = mimes_of(items);
  // Only for a window that pastes the primary selection alone: taking it from an application
  // that holds it for its own selected text makes it drop that selection.
  if (selection_only && b.primary_supported) {
    if (b.primary.holder != Holder::Own) {
      const ReadAhead* ahead = fresh_ahead_locked();
      b.person_primary = ahead && ahead->primary ? *ahead->primary : Snapshot();
    }
    // A source of its own: the one a selection drops answers the other's requests no more.
    auto primary = std::make_shared<Source>();
    primary->items = items;
    new_source_locked(b.primary, std::move(primary), mimes);
  }
  b.ahead.reset();
  new_source_locked(b.clipboard, source, mimes);
  return true;
}

// Under the lock: the person's primary selection back, while it still holds the program's text.
void restore_primary_locked() {
  auto& b = board();
  if (!b.primary_supported || b.primary.holder != Holder::Own) return;
  const auto& kept = b.person_primary;
  if (!kept || kept->empty()) {
    // The person had none: the dictated text goes from it again.
    zwlr_data_control_device_v1_set_primary_selection(b.device, nullptr);
    if (b.primary.source) forget_source_locked(b.primary.source);
    b.primary.source = nullptr;
    b.primary.holder = Holder::Empty;
    flush_locked();
    return;
  }
  auto source = std::make_shared<Source>();
  source->snapshot = *kept;
  new_source_locked(b.primary, source, mimes_of(*kept));
}

void give_back_locked(const Snapshot& kept) {
  auto& b = board();
  b.items.clear();
  auto source = std::make_shared<Source>();
  source->snapshot = kept;
  new_source_locked(b.clipboard, source, mimes_of(kept));
  b.holding_person = true;
  restore_primary_locked();
}

bool holds_content_without_text() {
  auto lock = lock_session();
  auto& b = board();
  if (b.clipboard.holder == Holder::Own) {
    const auto& kept = b.person_clipboard;
    return b.holding_person && kept && !kept->empty() && !text_of(*kept);
  }
  const ReadAhead* ahead = fresh_ahead_locked();
  return ahead && !ahead->clipboard.empty() && !text_of(ahead->clipboard);
}

bool restore_kept_content() {
  auto lock = lock_session();
  auto& b = board();
  if (!usable_locked() || !b.person_clipboard || b.person_clipboard->empty()) return false;
  give_back_locked(*b.person_clipboard);
  ++b.count;
  return true;
}

bool set_string(std::string_view text, std::string_view type) {
  auto lock = lock_session();
  auto& b = board();
  if (!usable_locked()) return false;
  if (type == kPasteboardTypeString && b.person_clipboard) {
    const auto kept_text = text_of(*b.person_clipboard);
    if (kept_text && *kept_text == text) {
      // The person's text back: all of what they had.
      give_back_locked(*b.person_clipboard);
      return true;
    }
  }
  auto item = std::make_shared<PasteboardItem>();
  item->impl().data[std::string(type)] = std::string(text);
  b.items.push_back(item);
  b.holding_person = false;
  auto source = std::make_shared<Source>();
  source->items = b.items;
  new_source_locked(b.clipboard, source, mimes_of(b.items));
  return true;
}

std::optional<std::string> string_for_type(std::string_view type) {
  Items items;
  {
    auto lock = lock_session();
    auto& b = board();
    if (b.clipboard.holder != Holder::Own) {
      const ReadAhead* ahead = fresh_ahead_locked();
      if (!ahead) return std::nullopt;
      return snapshot_string(ahead->clipboard, type);
    }
    if (b.holding_person && b.person_clipboard) {
      return snapshot_string(*b.person_clipboard, type);
    }
    items = b.items;
  }
  return items_string(items, type);
}

// What a selection of the program's offers: the person's content given back, or the items.
struct Offered {
  std::optional<Snapshot> snapshot;
  Items items;
};

// Under the lock: what the program's source of `s` offers now; none when it holds none.
std::optional<Offered> offered_locked(const Selection& s) {
  if (s.holder != Holder::Own || !s.source) return std::nullopt;
  const auto found = board().sources.find(s.source);
  if (found == board().sources.end() || found->second->cleared) return std::nullopt;
  return Offered{found->second->snapshot, found->second->items};
}

// Each MIME type with its bytes (a promised text asked of its provider); the hint that keeps
// clipboard managers from saving a paste goes: what stays after the program is the person's.
std::vector<x11::KeptFormat> kept_formats(const std::optional<Offered>& offered) {
  std::vector<x11::KeptFormat> out;
  if (!offered) return out;
  if (offered->snapshot) {
    for (const auto& f : *offered->snapshot) {
      if (f.mime != kPasswordHintType) out.push_back({f.mime, f.data});
    }
    return out;
  }
  for (const auto& mime : mimes_of(offered->items)) {
    if (mime == kPasswordHintType) continue;
    if (auto data = items_string(offered->items, type_for(mime))) out.push_back({mime, *data});
  }
  return out;
}

// A clipboard manager reads every new selection as it comes and keeps it once its source goes
// with the program; where none runs (sway alone), the keeper holds what the program held.
void keep_after_quit() {
  std::optional<Offered> clipboard, primary;
  {
    auto lock = lock_session();
    if (!usable_locked()) return;
    clipboard = offered_locked(board().clipboard);
    primary = offered_locked(board().primary);
  }
  x11::KeptSelections kept{kept_formats(clipboard), kept_formats(primary)};
  if (kept.clipboard.empty() && kept.primary.empty()) return;
  (void)x11::hand_to_keeper(kept, x11::KeeperRoad::Wayland);
}

}  // namespace

void note_chord_posted() { board().chord_posted = true; }

void clipboard_connected_locked(const Globals& globals) {
  auto& b = board();
  if (!globals.data_control || !globals.seat) return;
  b.manager = globals.data_control;
  b.primary_supported = globals.data_control_version >= 2;
  b.ext = globals.data_control_ext;
  // The objects made get their own protocol's interface; the offers follow the device's.
  b.device = b.ext
                 ? reinterpret_cast<zwlr_data_control_device_v1*>(
                       ext_data_control_manager_v1_get_data_device(
                           reinterpret_cast<ext_data_control_manager_v1*>(b.manager), globals.seat))
                 : zwlr_data_control_manager_v1_get_data_device(b.manager, globals.seat);
  zwlr_data_control_device_v1_add_listener(b.device, &kDeviceListener, nullptr);
}

void clipboard_lost_locked() {
  auto& b = board();
  for (auto& [handle, source] : b.sources) {
    source->cleared = true;
    close_held(*source);
  }
  b.sources.clear();
  b.offers.clear();
  b.clipboard = {};
  b.primary = {};
  b.device = nullptr;
  b.manager = nullptr;
  // What another client held is another's now, or gone with the compositor.
  ++b.count;
}

PasteboardPart pasteboard_part() {
  PasteboardPart part;
  part.reachable = reachable;
  part.change_count = change_count;
  part.clear_contents = clear_contents;
  part.write_objects = write_objects;
  part.string_for_type = string_for_type;
  part.set_string_for_type = set_string;
  // An item is the same record on every desktop: X11's own calls fill it.
  const PasteboardPart x11_board = x11::pasteboard_part();
  part.item_set_data_provider = x11_board.item_set_data_provider;
  part.item_set_string = x11_board.item_set_string;
  part.holds_content_without_text = holds_content_without_text;
  part.restore_kept_content = restore_kept_content;
  part.read_ahead = read_ahead;
  part.keep_after_quit = keep_after_quit;
  return part;
}

}  // namespace tq::os::wayland
