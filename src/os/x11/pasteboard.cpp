// The general pasteboard of an X11 desktop: the CLIPBOARD selection through Qt's clipboard, on
// the main thread. Items are offered by MIME type; a promised type is produced when another
// client asks for it (only a request for the data itself: the list of targets is answered from
// the types alone), so the paste sees whether the target read the text. The change count moves
// when the program clears the pasteboard and whenever another client takes the selection.
//
// For a window that pastes only the selection (xterm and its kind) the dictated text is offered
// as PRIMARY too, and the person's PRIMARY comes back with their CLIPBOARD. What the person had
// copied comes back in every format it was offered in (text, rich text, images, file lists), byte
// for byte: the pasteboard keeps it when it first clears the person's content, and writes it all
// back when the plain text the program restores is that content's text, or, for content without
// text (an image alone, a list of files), when the paste asks for the kept content back.
//
// Another client's content is never read through Qt's clipboard, which waits on the main thread
// for each format: the paste reads it ahead, off the main thread on a connection of its own,
// bounded as a whole (`ClipboardLimits`), and what the paste reads of it until it clears the
// clipboard comes from that read.

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "os/pasteboard_item.h"
#include "os/x11/clipboard_reader.h"
#include "os/x11/keeper.h"
#include "os/x11/parts.h"
#include "os/x11/terminals.h"

namespace tq::os::x11 {
namespace {

using Items = std::vector<std::shared_ptr<PasteboardItem>>;

constexpr std::string_view kTarget = "talvo_quorl_client::clipboard";

// What Linux clipboard managers honour as "keep no history of this".
constexpr char kPasswordHintType[] = "x-kde-passwordManagerHint";
constexpr char kPasswordHintValue[] = "secret";
constexpr char kPlainTextType[] = "text/plain";

QString mime_for(std::string_view type) {
  if (type == kPasteboardTypeString) return kPlainTextType;
  if (type == kPasteboardTypeTransient) return kPasswordHintType;
  return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
}

QByteArray bytes_for(std::string_view type, const std::string& data) {
  if (type == kPasteboardTypeTransient) return kPasswordHintValue;
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// One format of a clipboard as another client offered it.
struct Format {
  QString mime;
  QByteArray data;
};
using Snapshot = std::vector<Format>;

// A paste the program offered and the application in front is yet to read.
struct AwaitedRead {
  int pid = 0;
  std::chrono::steady_clock::time_point until;
};

// As long as the paste itself waits for the target's read, at the most.
constexpr std::chrono::seconds kReadAwaitedFor{5};

// The awaited read has come: the application in front has what it asked for.
void read_served();

// The program's items as one selection's content. Qt asks `retrieveData` only when a client
// requests a type's data.
class ItemsMime final : public QMimeData {
 public:
  explicit ItemsMime(Items items) : items_(std::move(items)) {}

  QStringList formats() const override {
    QStringList out;
    for (const auto& item : items_) {
      for (const auto& [type, data] : item->impl().data) out << mime_for(type);
      for (const auto& type : item->impl().promised) out << mime_for(type);
    }
    out.removeDuplicates();
    return out;
  }

  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

 protected:
  QVariant retrieveData(const QString& mime, QMetaType) const override {
    for (const auto& item : items_) {
      auto& impl = item->impl();
      // A promised type is asked of its provider at every read, also once its data is here: the
      // provider hears each read, and a read after the paste's keys is what tells that the target
      // took the text (a clipboard manager, or the compositor's bridge to XWayland, may have read
      // it before).
      for (const auto& type : impl.promised) {
        if (mime_for(type) != mime || !impl.provider) continue;
        // A copy: the provider may replace the item's provider while it answers.
        auto provider = impl.provider;
        provider->provide_data(*item, type);
        read_served();
        auto found = impl.data.find(type);
        if (found != impl.data.end()) return bytes_for(type, found->second);
      }
      for (const auto& [type, data] : impl.data) {
        if (mime_for(type) == mime) return bytes_for(type, data);
      }
    }
    return {};
  }

 private:
  Items items_;
};

QMimeData* mime_of(const Snapshot& snapshot) {
  auto* mime = new QMimeData();
  for (const auto& f : snapshot) mime->setData(f.mime, f.data);
  return mime;
}

// Types a selection owner lists that are about the selection itself or Qt's own, not content.
bool content_format(const QString& mime) {
  static const QStringList kNotContent = {"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                          "SAVE_TARGETS", "DELETE",   "INCR"};
  return !mime.isEmpty() && !kNotContent.contains(mime) && !mime.startsWith("application/x-qt");
}

Snapshot snapshot_of(const std::vector<ClipboardFormat>& formats) {
  Snapshot out;
  out.reserve(formats.size());
  for (const auto& f : formats) {
    if (!content_format(QString::fromStdString(f.mime))) continue;
    out.push_back({QString::fromStdString(f.mime),
                   QByteArray(f.data.data(), static_cast<qsizetype>(f.data.size()))});
  }
  return out;
}

// Another client's content as the paste read it ahead: it stands for that content while the
// change count is the one it was read at (no other client took the selection since).
struct ReadAhead {
  std::int64_t count = 0;
  Snapshot clipboard;
  std::optional<Snapshot> primary;
};

std::optional<QByteArray> text_of(const Snapshot& snapshot) {
  for (const auto& f : snapshot) {
    if (f.mime == kPlainTextType) return f.data;
  }
  return std::nullopt;
}

// Main thread only, like Qt's clipboard.
struct Board {
  bool watching = false;
  // The program's own writes also move Qt's signal; they count by their own rule.
  int writing = 0;
  std::int64_t count = 0;
  Items items;
  // The person's content, kept when the program first replaced it.
  std::optional<Snapshot> person_clipboard;
  // The program holds the clipboard with the person's content given back, which the next paste
  // keeps as theirs again.
  bool holding_person = false;
  std::optional<Snapshot> person_primary;
  std::optional<AwaitedRead> awaited;
  std::optional<ReadAhead> ahead;
  // The window Qt holds the clipboard with, as the X server named it after the program's last
  // write of content.
  std::optional<xcb_window_t> own_window;
};

Board& board() {
  static Board b;
  return b;
}

void read_served() { board().awaited.reset(); }

// The window that holds CLIPBOARD now, as the X server says (it answers at once: no other client
// is asked); none without an X connection.
std::optional<xcb_window_t> clipboard_owner() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  static const xcb_atom_t atom = [c] {
    constexpr std::string_view name = "CLIPBOARD";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }();
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
  if (!reply) return std::nullopt;
  const xcb_window_t owner = reply->owner;
  std::free(reply);
  return owner;
}

QClipboard* clipboard() {
  if (!base::is_main_thread() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return nullptr;
  QClipboard* c = QGuiApplication::clipboard();
  if (c && !board().watching) {
    board().watching = true;
    QObject::connect(c, &QClipboard::changed, c, [](QClipboard::Mode mode) {
      if (mode != QClipboard::Clipboard || board().writing != 0) return;
      // Qt also tells of what it heard late, such as the end of an owner that was gone before
      // the program's last write (one that died as the program took over): while the program's
      // window still holds the clipboard, nothing has replaced what it wrote.
      const auto& own = board().own_window;
      if (own && clipboard_owner() == own) return;
      ++board().count;
    });
  }
  return c;
}

void set(QClipboard* c, QMimeData* mime, QClipboard::Mode mode) {
  // What was offered before is gone with the new content.
  if (mode == QClipboard::Clipboard) board().awaited.reset();
  ++board().writing;
  if (mime) {
    c->setMimeData(mime, mode);
  } else {
    c->clear(mode);
  }
  --board().writing;
  if (mode != QClipboard::Clipboard) return;
  board().own_window.reset();
  if (mime && c->ownsClipboard()) {
    const auto owner = clipboard_owner();
    if (owner && *owner != XCB_WINDOW_NONE) board().own_window = owner;
  }
}

bool reachable() { return clipboard() != nullptr; }

// The read ahead, while it still stands for the content another client holds.
ReadAhead* fresh_ahead() {
  auto& ahead = board().ahead;
  return ahead && ahead->count == board().count ? &*ahead : nullptr;
}

bool selection_only_front() {
  const auto front = active_window();
  return paste_chord_for(front ? front->window_class : std::nullopt) == PasteChord::ShiftInsert;
}

void log_left_out(std::string_view selection, const ClipboardRead& read) {
  for (const auto& why : read.left_out) {
    TQ_INFO(kTarget, "clipboard backup: " + std::string(selection) + " " + why + " → left out");
  }
}

void read_ahead(std::function<void()> ready) {
  QClipboard* c = clipboard();
  board().ahead.reset();
  if (!c) return ready();
  const bool clipboard_foreign = !c->ownsClipboard();
  // PRIMARY is taken only for a window that pastes the selection alone (`write_objects`).
  const bool primary_foreign =
      c->supportsSelection() && !c->ownsSelection() && selection_only_front();
  if (!clipboard_foreign && !primary_foreign) return ready();
  const std::int64_t count = board().count;
  // The read comes back through an executor of the main thread's, never through a functor handed
  // to Qt's queue: Qt hands that over under a lock of its own that ThreadSanitizer cannot see, so
  // the functor built on the reading thread and run on the main one looked to it like a race.
  // Made here, on the main thread, once, and kept for the life of the process as the clipboard is.
  static base::QtExecutor* const main_loop = new base::QtExecutor();
  std::thread([ready = std::move(ready), count, clipboard_foreign, primary_foreign] {
    const ClipboardLimits limits;
    auto clipboard_read = std::make_shared<ClipboardRead>();
    auto primary_read = std::make_shared<ClipboardRead>();
    // Side by side: the two owners' budgets run at the same time.
    std::thread primary_thread;
    if (primary_foreign) {
      primary_thread = std::thread(
          [primary_read, &limits] { *primary_read = read_other_clipboard("PRIMARY", limits); });
    }
    if (clipboard_foreign) *clipboard_read = read_other_clipboard("CLIPBOARD", limits);
    if (primary_thread.joinable()) primary_thread.join();
    if (!QCoreApplication::instance()) return;
    main_loop->post(
        [ready, count, clipboard_foreign, primary_foreign, clipboard_read, primary_read] {
          ReadAhead ahead;
          ahead.count = count;
          if (clipboard_foreign) {
            log_left_out("CLIPBOARD", *clipboard_read);
            ahead.clipboard = snapshot_of(clipboard_read->formats);
          }
          if (primary_foreign) {
            log_left_out("PRIMARY", *primary_read);
            ahead.primary = snapshot_of(primary_read->formats);
          }
          // What the read kept goes with the snapshot.
          *clipboard_read = ClipboardRead();
          *primary_read = ClipboardRead();
          board().ahead = std::move(ahead);
          ready();
        });
  }).detach();
}

std::int64_t change_count() {
  (void)clipboard();
  return board().count;
}

std::int64_t clear_contents() {
  QClipboard* c = clipboard();
  if (!c) return board().count;
  ReadAhead* ahead = fresh_ahead();
  if (!c->ownsClipboard()) {
    // Without a read ahead the person's content is not read: the main thread never waits for
    // another client.
    board().person_clipboard = ahead ? ahead->clipboard : Snapshot();
  }
  board().items.clear();
  board().holding_person = false;
  set(c, nullptr, QClipboard::Clipboard);
  ++board().count;
  // The program's own clearing moves the count, yet PRIMARY is still the other client's as it
  // was read: the write that follows keeps it from there. The clipboard itself is empty now.
  if (ahead) {
    ahead->count = board().count;
    ahead->clipboard.clear();
  }
  return board().count;
}

bool write_objects(const Items& items) {
  QClipboard* c = clipboard();
  if (!c) return false;
  board().items = items;
  board().holding_person = false;
  // Only for a window that pastes the selection alone: taking PRIMARY from an application that
  // holds it for its own selected text (GTK's fields) makes it drop that selection, which the
  // replacement of a previous insertion has just made.
  const auto front = active_window();
  const bool selection_only =
      paste_chord_for(front ? front->window_class : std::nullopt) == PasteChord::ShiftInsert;
  if (selection_only && c->supportsSelection()) {
    if (!c->ownsSelection()) {
      const ReadAhead* ahead = fresh_ahead();
      board().person_primary = ahead && ahead->primary ? *ahead->primary : Snapshot();
    }
    set(c, new ItemsMime(items), QClipboard::Selection);
  }
  // Read for this paste only.
  board().ahead.reset();
  set(c, new ItemsMime(items), QClipboard::Clipboard);
  const bool promised = std::any_of(items.begin(), items.end(), [](const auto& item) {
    return item->impl().provider && !item->impl().promised.empty();
  });
  if (promised && front && front->pid > 0)
    board().awaited = AwaitedRead{front->pid, std::chrono::steady_clock::now() + kReadAwaitedFor};
  return true;
}

// The person's PRIMARY back, while it still holds the program's text. It stays kept: the next
// paste into such a window finds the program owning PRIMARY and keeps no other copy.
void restore_primary(QClipboard* c) {
  if (!c->supportsSelection() || !c->ownsSelection()) return;
  const auto& kept = board().person_primary;
  set(c, kept && !kept->empty() ? mime_of(*kept) : nullptr, QClipboard::Selection);
}

// The person's content given back, as each paste does.
void give_back(QClipboard* c, const Snapshot& kept) {
  board().items.clear();
  set(c, mime_of(kept), QClipboard::Clipboard);
  board().holding_person = true;
  restore_primary(c);
}

// Another client's content, or the person's that the program gave back, with formats but no
// plain text.
bool holds_content_without_text() {
  QClipboard* c = clipboard();
  if (!c) return false;
  if (c->ownsClipboard()) {
    const auto& kept = board().person_clipboard;
    return board().holding_person && kept && !kept->empty() && !text_of(*kept);
  }
  const ReadAhead* ahead = fresh_ahead();
  return ahead && !ahead->clipboard.empty() && !text_of(ahead->clipboard);
}

bool restore_kept_content() {
  QClipboard* c = clipboard();
  if (!c || !board().person_clipboard || board().person_clipboard->empty()) return false;
  give_back(c, *board().person_clipboard);
  ++board().count;
  return true;
}

bool set_string(std::string_view text, std::string_view type) {
  QClipboard* c = clipboard();
  if (!c) return false;
  if (type == kPasteboardTypeString && board().person_clipboard) {
    const auto kept_text = text_of(*board().person_clipboard);
    if (kept_text && *kept_text == QByteArray(text.data(), static_cast<qsizetype>(text.size()))) {
      // The program gives the person's text back: give all of what they had. It stays kept,
      // so the next paste, which finds it on the clipboard, gives it back whole again.
      give_back(c, *board().person_clipboard);
      return true;
    }
  }
  auto item = std::make_shared<PasteboardItem>();
  item->impl().data[std::string(type)] = std::string(text);
  board().items.push_back(item);
  board().holding_person = false;
  set(c, new ItemsMime(board().items), QClipboard::Clipboard);
  return true;
}

std::optional<std::string> string_for_type(std::string_view type) {
  QClipboard* c = clipboard();
  if (!c) return std::nullopt;
  if (!c->ownsClipboard()) {
    const ReadAhead* ahead = fresh_ahead();
    if (!ahead) return std::nullopt;
    const QString wanted = mime_for(type);
    for (const auto& f : ahead->clipboard) {
      if (f.mime == wanted) return f.data.toStdString();
    }
    return std::nullopt;
  }
  // The program's own content: Qt answers it without asking the display.
  const QMimeData* mime = c->mimeData(QClipboard::Clipboard);
  const QString wanted = mime_for(type);
  if (!mime || !mime->hasFormat(wanted)) return std::nullopt;
  if (type == kPasteboardTypeString) return mime->text().toStdString();
  const QByteArray data = mime->data(wanted);
  return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

bool item_set_data_provider(PasteboardItem& item, std::shared_ptr<PasteboardDataProvider> provider,
                            std::vector<std::string> types) {
  if (!provider) return false;
  item.impl().provider = std::move(provider);
  item.impl().promised = std::move(types);
  return true;
}

bool item_set_string(PasteboardItem& item, std::string_view type, std::string text) {
  item.impl().data[std::string(type)] = std::move(text);
  return true;
}

// ---- after the program ----------------------------------------------------------------------

// What `mode` offers now, each format under the targets X11 clients ask for it by; the hint that
// keeps clipboard managers from saving a paste goes: what stays after the program is the person's
// to keep.
std::vector<KeptFormat> kept_content(QClipboard* c, QClipboard::Mode mode) {
  std::vector<KeptFormat> out;
  const QMimeData* mime = c->mimeData(mode);
  if (!mime) return out;
  for (const QString& format : mime->formats()) {
    if (!content_format(format) || format == kPasswordHintType) continue;
    const QByteArray bytes = mime->data(format);
    std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (format == kPlainTextType) {
      for (const char* target : {"UTF8_STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"})
        out.push_back({target, data});
    } else {
      out.push_back({format.toStdString(), std::move(data)});
    }
  }
  return out;
}

void keep_after_quit() {
  QClipboard* c = clipboard();
  if (!c) return;
  KeptSelections kept;
  if (c->ownsClipboard()) kept.clipboard = kept_content(c, QClipboard::Clipboard);
  if (c->supportsSelection() && c->ownsSelection())
    kept.primary = kept_content(c, QClipboard::Selection);
  if ((kept.clipboard.empty() && kept.primary.empty()) || !hand_to_keeper(kept, KeeperRoad::X11)) {
    return;
  }
  // Qt hears that the keeper holds it now: at its end it then asks no clipboard manager to save
  // what the keeper already serves.
  const auto heard_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while ((c->ownsClipboard() || (c->supportsSelection() && c->ownsSelection())) &&
         std::chrono::steady_clock::now() < heard_until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

}  // namespace

bool clipboard_read_awaited(int pid) {
  if (!base::is_main_thread()) return false;
  auto& awaited = board().awaited;
  if (!awaited) return false;
  QClipboard* c = clipboard();
  if (!c || !c->ownsClipboard() || std::chrono::steady_clock::now() >= awaited->until) {
    awaited.reset();
    return false;
  }
  return pid <= 0 || pid == awaited->pid;
}

PasteboardPart pasteboard_part() {
  PasteboardPart part;
  part.reachable = reachable;
  part.change_count = change_count;
  part.clear_contents = clear_contents;
  part.write_objects = write_objects;
  part.string_for_type = string_for_type;
  part.set_string_for_type = set_string;
  part.item_set_data_provider = item_set_data_provider;
  part.item_set_string = item_set_string;
  part.holds_content_without_text = holds_content_without_text;
  part.restore_kept_content = restore_kept_content;
  part.read_ahead = read_ahead;
  part.keep_after_quit = keep_after_quit;
  return part;
}

}  // namespace tq::os::x11
