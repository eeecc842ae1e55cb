/*
 * Reads what the owner of an X selection offers, over a connection opened for this one read, and
 * returns the formats with a reason for those left out. The owner's target list has to come first,
 * since the transfers are built from it; they are then asked for all at once, and incoming events
 * move each one from asked to done or dropped. One deadline bounds the waits for events, and one
 * count of kept bytes is shared by all formats.
 */
#include "os/x11/clipboard_reader.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace tq::os::x11 {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The listing and bookkeeping targets of a selection, and those that name no bytes of content.
bool content_target(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNotContent = {
      "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INCR", "PIXMAP", "BITMAP"};
  if (name.empty() || name.starts_with("application/x-qt")) return false;
  return std::find(kNotContent.begin(), kNotContent.end(), name) == kNotContent.end();
}

// The names a text goes by on X; the owner is asked for one of them, the best it offers.
constexpr std::array<std::string_view, 4> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                          "text/plain", "STRING"};

// Wider than kTextTargets: TEXT and COMPOUND_TEXT count as text, so they never pass as formats of
// their own, but they are not asked for either.
bool text_alias(std::string_view name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
         name.starts_with("text/plain");
}

// Latin-1 bytes are the code points themselves, so those from 0x80 up become two UTF-8 bytes: 0xE9
// gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The result can be twice as long as the input.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, &screen_number_)) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* get() const { return c_; }

  xcb_window_t root() const {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number_ && it.rem; ++i) xcb_screen_next(&it);
    return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
  }

  // The 0 for only_if_exists makes the server create an atom it does not know yet, which the
  // reader's own property names need. XCB_ATOM_NONE stands for a failed request.
  xcb_atom_t atom(std::string_view name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Several names asked in one round trip.
  std::vector<std::string> names(const std::vector<xcb_atom_t>& atoms) const {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(c_, a));
    std::vector<std::string> out;
    out.reserve(atoms.size());
    // Replies are taken in the order of the requests, and a failed one still adds an empty string,
    // so that index i here stays index i in `atoms`; ask_for relies on it.
    for (auto cookie : cookies) {
      Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, cookie, nullptr));
      out.emplace_back(
          reply ? std::string(xcb_get_atom_name_name(reply.get()),
                              static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                : std::string());
    }
    return out;
  }

  // The next event before `deadline`; none once it has passed or the connection broke.
  Reply<xcb_generic_event_t> next_event(Clock::time_point deadline) const {
    for (;;) {
      // Looked at before waiting: xcb may already have read events into its own queue while
      // fetching a reply, and poll on the socket would not wake for those.
      if (xcb_generic_event_t* event = xcb_poll_for_event(c_))
        return Reply<xcb_generic_event_t>(event);
      if (!ok()) return nullptr;
      // Rounded up, so that 0.3 ms left waits 1 ms; rounded down it would be 0 and end the read
      // early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      (void)poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  // Has to stay declared before c_: members are initialised in this order, and xcb_connect writes
  // the screen number while c_ is being made. The other way round, the 0 would overwrite it.
  int screen_number_ = 0;
  xcb_connection_t* c_;
};

// One format on its way from the owner, into a property of its own, so that the formats travel
// side by side and a slow one holds up none of the others.
struct Transfer {
  std::string target_name;
  std::string mime;
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  // Asked until the owner's notice comes, Incremental while pieces arrive; Done and Dropped are
  // final, and pending() waits for neither.
  enum class State { Asked, Incremental, Done, Dropped } state = State::Asked;
  std::string data;
};

// Serves one read, as its state is not reset. It refers to the connection, the limits and the
// selection's name without owning them, so they must outlive it.
class Reader {
 public:
  Reader(Connection& c, std::string_view selection, const ClipboardLimits& limits)
      : c_(c), selection_(selection), limits_(limits), deadline_(Clock::now() + limits.budget) {}

  ClipboardRead run() {
    ClipboardRead out;
    clipboard_ = c_.atom(selection_);
    incr_ = c_.atom("INCR");
    const xcb_atom_t targets = c_.atom("TARGETS");
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c_.get(), xcb_get_selection_owner(c_.get(), clipboard_), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return out;
    // Set before the later steps can fail, so that an owner with nothing usable still differs from
    // no owner at all.
    out.owned = true;
    if (!make_window()) return out;

    const xcb_atom_t listing = c_.atom("TQ_CLIPBOARD_TARGETS");
    xcb_convert_selection(c_.get(), window_, clipboard_, targets, listing, XCB_CURRENT_TIME);
    xcb_flush(c_.get());
    std::optional<std::vector<xcb_atom_t>> offered;
    while (!offered) {
      auto event = c_.next_event(deadline_);
      if (!event) break;
      // The top bit marks an event sent by another client, as the owner's answers are: 0x9f masked
      // is 0x1f, XCB_SELECTION_NOTIFY.
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
      if (notify->target != targets) continue;
      // A refused listing becomes an empty list rather than none: the read then ends at once with
      // no formats, and not with the message about time below.
      offered = notify->property == XCB_ATOM_NONE ? std::vector<xcb_atom_t>{} : atoms_in(listing);
    }
    if (!offered) {
      out.left_out.push_back("every format: the owner did not list them within " +
                             std::to_string(limits_.budget.count()) + " ms");
      return out;
    }
    ask_for(*offered);
    collect();
    for (Transfer& t : transfers_) {
      switch (t.state) {
        case Transfer::State::Done:
          out.formats.push_back({t.mime, std::move(t.data)});
          break;
        case Transfer::State::Asked:
        case Transfer::State::Incremental:
          out.left_out.push_back(t.target_name + ": did not come within " +
                                 std::to_string(limits_.budget.count()) + " ms");
          break;
        case Transfer::State::Dropped:
          out.left_out.push_back(t.target_name + ": " + why_dropped(t));
          break;
      }
    }
    return out;
  }

 private:
  // The window is never mapped and only receives the properties. Property changes are selected at
  // its creation, because the later pieces of an incremental transfer are announced by nothing
  // else.
  bool make_window() {
    window_ = xcb_generate_id(c_.get());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_void_cookie_t made = xcb_create_window_checked(
        c_.get(), XCB_COPY_FROM_PARENT, window_, c_.root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    Reply<xcb_generic_error_t> error(xcb_request_check(c_.get(), made));
    return !error;
  }

  // Takes at most 4096 atoms, one 32-bit word each: a 40-byte value gives 10. Another format, or a
  // missing property, gives an empty list.
  std::vector<xcb_atom_t> atoms_in(xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_.get(),
        xcb_get_property(c_.get(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    std::vector<xcb_atom_t> out;
    if (!reply || reply->format != 32) return out;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    out.assign(atoms, atoms + count);
    return out;
  }

  // Picks the best text first, then walks in the owner's order. For TARGETS, STRING, UTF8_STRING,
  // text/html the text index is 2: STRING is passed over, UTF8_STRING goes into TQ_CLIPBOARD_0 as
  // text/plain and text/html into TQ_CLIPBOARD_1.
  void ask_for(const std::vector<xcb_atom_t>& offered) {
    const std::vector<std::string> names = c_.names(offered);
    std::optional<std::size_t> text;
    for (std::string_view wanted : kTextTargets) {
      auto found = std::find(names.begin(), names.end(), wanted);
      if (found != names.end()) {
        text = static_cast<std::size_t>(found - names.begin());
        break;
      }
    }
    bool text_asked = false;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      const std::string& name = names[i];
      if (!content_target(name)) continue;
      Transfer t;
      t.target = offered[i];
      t.target_name = name;
      if (text_alias(name)) {
        if (text_asked || !text || *text != i) continue;
        text_asked = true;
        t.mime = "text/plain";
      } else {
        // An owner may list a target twice. One transfer per target also lets on_notify find a
        // refused one by its target alone, since a refusal names no property.
        if (std::any_of(transfers_.begin(), transfers_.end(),
                        [&](const Transfer& seen) { return seen.target == offered[i]; }))
          continue;
        t.mime = name;
      }
      // Numbered by the transfer's index, so no two share a property and by_property finds the
      // right one.
      t.property = c_.atom("TQ_CLIPBOARD_" + std::to_string(transfers_.size()));
      transfers_.push_back(std::move(t));
    }
    for (const Transfer& t : transfers_) {
      xcb_convert_selection(c_.get(), window_, clipboard_, t.target, t.property, XCB_CURRENT_TIME);
    }
    xcb_flush(c_.get());
  }

  bool pending() const {
    return std::any_of(transfers_.begin(), transfers_.end(), [](const Transfer& t) {
      return t.state == Transfer::State::Asked || t.state == Transfer::State::Incremental;
    });
  }

  void collect() {
    while (pending()) {
      auto event = c_.next_event(deadline_);
      if (!event) return;
      const std::uint8_t kind = event->response_type & 0x7f;
      if (kind == XCB_SELECTION_NOTIFY) {
        on_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(event.get()));
      } else if (kind == XCB_PROPERTY_NOTIFY) {
        on_property(*reinterpret_cast<xcb_property_notify_event_t*>(event.get()));
      }
    }
  }

  Transfer* by_property(xcb_atom_t property) {
    for (Transfer& t : transfers_) {
      if (t.property == property) return &t;
    }
    return nullptr;
  }

  void on_notify(const xcb_selection_notify_event_t& notify) {
    Transfer* t = nullptr;
    if (notify.property == XCB_ATOM_NONE) {
      for (Transfer& candidate : transfers_) {
        if (candidate.target == notify.target && candidate.state == Transfer::State::Asked) {
          t = &candidate;
          break;
        }
      }
      if (t) drop(*t, Dropped::Refused);
      return;
    }
    t = by_property(notify.property);
    if (!t || t->state != Transfer::State::Asked) return;
    // The type and size first: a value too large for the bound is never read.
    Reply<xcb_get_property_reply_t> head(xcb_get_property_reply(
        c_.get(),
        xcb_get_property(c_.get(), 0, window_, t->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr));
    if (!head) return drop(*t, Dropped::Refused);
    if (head->type == incr_) {
      std::uint32_t announced = 0;
      if (xcb_get_property_value_length(head.get()) >= 4)
        std::memcpy(&announced, xcb_get_property_value(head.get()), 4);
      // Deleting the announcement would ask the owner for the first piece: left, the owner sends
      // none. Asked for one, an owner that writes it to this window once the read is over and
      // the window gone gets an error, which ends an owner on Xlib's default handler, and the
      // person's clipboard with it.
      if (!fits(announced)) return drop(*t, Dropped::TooLarge, Property::Left);
      // Deleting the announcement asks the owner for the first piece.
      t->state = Transfer::State::Incremental;
      xcb_delete_property(c_.get(), window_, t->property);
      xcb_flush(c_.get());
      return;
    }
    // The one-word read above returned at most 4 bytes: for a 10-byte value, 4 plus the 6 still to
    // read makes 10.
    const std::size_t size =
        static_cast<std::size_t>(xcb_get_property_value_length(head.get())) + head->bytes_after;
    if (!fits(size)) return drop(*t, Dropped::TooLarge);
    auto value = take_property(t->property, size);
    if (!value) return drop(*t, Dropped::Refused);
    t->data = std::move(*value);
    finish(*t);
  }

  void on_property(const xcb_property_notify_event_t& changed) {
    // The reader's own deletes are reported here too, and only a new value can be a piece. The
    // write of the INCR announcement also arrives here, but its transfer is still Asked then and
    // is passed over below.
    if (changed.state != XCB_PROPERTY_NEW_VALUE || changed.window != window_) return;
    Transfer* t = by_property(changed.atom);
    if (!t || t->state != Transfer::State::Incremental) return;
    // At most what the bounds still allow: the server deletes the property, the owner's cue for
    // the next piece, only when the read took all of it, so a piece past the bounds asks for none.
    const std::size_t room =
        std::min(limits_.format_bytes - std::min(limits_.format_bytes, t->data.size()),
                 limits_.total_bytes - std::min(limits_.total_bytes, kept_ + t->data.size()));
    // With limits of 16 and 32 MiB, 20 MiB kept and 5 MiB gathered, the room is the smaller of 11
    // and 7, so 7 MiB. The inner min keeps the unsigned subtractions from wrapping.
    bool whole = true;
    auto piece = take_property(t->property, room, &whole);
    if (!piece) return drop(*t, Dropped::Refused);
    if (!whole) {
      t->data = std::string();
      return drop(*t, Dropped::TooLarge, Property::Left);
    }
    // A piece of no bytes is how the owner marks the end of an incremental transfer.
    if (piece->empty()) return finish(*t);
    t->data += *piece;
  }

  // The value of the property, up to `most` bytes, which the read deletes (the owner's cue for
  // an incremental transfer's next piece) when it took it whole; `whole` says whether it did.
  std::optional<std::string> take_property(xcb_atom_t property, std::size_t most,
                                           bool* whole = nullptr) {
    // The length counts 4-byte words; the extra one covers a remainder, so 10 bytes ask for 3
    // words, and lets a room of 0 still read the empty closing piece.
    const std::uint32_t words = static_cast<std::uint32_t>(most / 4 + 1);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_.get(),
        xcb_get_property(c_.get(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
        nullptr));
    xcb_flush(c_.get());
    if (!reply) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (whole) *whole = reply->bytes_after == 0 && length <= most;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, length);
  }

  bool fits(std::size_t bytes) const {
    return bytes <= limits_.format_bytes && kept_ + bytes <= limits_.total_bytes;
  }

  void finish(Transfer& t) {
    if (t.target_name == "STRING") t.data = latin1_to_utf8(t.data);
    // Checked again, as the conversion may have doubled the text and other formats may have
    // finished since this one was last measured.
    if (!fits(t.data.size())) {
      t.data = std::string();
      return drop(t, Dropped::TooLarge);
    }
    kept_ += t.data.size();
    t.state = Transfer::State::Done;
  }

  enum class Dropped { Refused, TooLarge };
  enum class Property { Deleted, Left };
  // Left is for incremental transfers, where a delete would ask the owner for more data; otherwise
  // the delete frees the value on the server.
  void drop(Transfer& t, Dropped why, Property property = Property::Deleted) {
    t.state = Transfer::State::Dropped;
    if (why == Dropped::TooLarge) too_large_.push_back(t.property);
    if (property == Property::Left) return;
    xcb_delete_property(c_.get(), window_, t.property);
    xcb_flush(c_.get());
  }

  std::string why_dropped(const Transfer& t) const {
    const bool large =
        std::find(too_large_.begin(), too_large_.end(), t.property) != too_large_.end();
    if (!large) return "the owner refused it";
    return "larger than " + std::to_string(limits_.format_bytes >> 20) + " MiB (" +
           std::to_string(limits_.total_bytes >> 20) + " MiB for all formats)";
  }

  Connection& c_;
  std::string_view selection_;
  const ClipboardLimits& limits_;
  Clock::time_point deadline_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::vector<Transfer> transfers_;
  std::vector<xcb_atom_t> too_large_;
  std::size_t kept_ = 0;
};

}  // namespace

// A failed connection gives the same empty result as no owner, with `owned` false.
ClipboardRead read_other_clipboard(std::string_view selection, const ClipboardLimits& limits) {
  Connection c;
  if (!c.ok()) return {};
  return Reader(c, selection, limits).run();
}

}  // namespace tq::os::x11
