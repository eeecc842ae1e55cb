// Another application of the desktop that takes CLIPBOARD and then serves it badly, as the
// program may meet one on a person's desktop:
//   silent                 answers nothing, not even the list of its formats
//   many COUNT TEXT        offers TEXT and COUNT formats of its own it never answers
//   late MS TEXT           lists its formats at once, answers each MS milliseconds late
//   dies TEXT              begins an incremental transfer of TEXT and ends in the middle of it
//   large BYTES HTML [MS]  offers BYTES bytes of text (incrementally) and a small HTML; with MS,
//                          writes each piece MS milliseconds after it is asked for
//   formats COUNT TEXT     offers TEXT and COUNT formats of its own, "application/x-tq-format-I",
//                          each answered with format_bytes(I) (below): a person's copy of many
//                          types
// It says "ready" once it owns the clipboard and ends when another client takes it.
//
//   manager                a desktop's clipboard manager as freedesktop.org's protocol has it: it
//                          owns CLIPBOARD_MANAGER; asked to SAVE_TARGETS it reads every target of
//                          the clipboard's owner, says "saved N" (the count of targets kept) and
//                          answers; once that owner is gone it takes the clipboard, says
//                          "holding", and serves what it saved until another client takes it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Display* d = nullptr;
Window w = 0;

Atom atom(const char* name) { return XInternAtom(d, name, False); }

void answer(const XSelectionRequestEvent& req, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = d;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.property = property;
  reply.xselection.time = req.time;
  XSendEvent(d, req.requestor, False, 0, &reply);
  XFlush(d);
}

void set_bytes(const XSelectionRequestEvent& req, Atom type, const std::string& bytes) {
  XChangeProperty(d, req.requestor, req.property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

void set_atoms(const XSelectionRequestEvent& req, const std::vector<Atom>& atoms) {
  XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

// One incremental transfer under way: the requestor deletes the property for each next piece.
struct Incremental {
  Window requestor = 0;
  Atom property = 0;
  Atom type = 0;
  std::size_t total = 0;
  std::size_t sent = 0;
  std::size_t pieces = 0;
  bool finished = false;
};

constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

// The bytes of made-up format `i`: of a size of their own, every byte value in them.
std::string format_bytes(std::size_t i) {
  std::string out = "format " + std::to_string(i) + ":";
  for (std::size_t k = 0; k < 300 * (i + 1); ++k)
    out.push_back(static_cast<char>((k * 7 + i) & 0xff));
  return out;
}

// Until the display has something to read, or `ms` have gone by.
void wait_for_display(int ms) {
  XFlush(d);
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  (void)poll(&p, 1, ms);
}

// The reply to a conversion `w` asked for, within a few seconds; none when refused or late.
bool wait_notify(Atom selection, XSelectionEvent* out) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    XEvent event;
    while (XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
      if (event.xselection.selection == selection) {
        *out = event.xselection;
        return out->property != 0;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    wait_for_display(static_cast<int>(std::max<long long>(left.count(), 0)) + 1);
  }
  return false;
}

struct Saved {
  Atom target;
  Atom type;
  int format;
  std::string bytes;
};

// `target` of `selection`'s owner, read into `w`'s property; none when it gives none whole (an
// incremental transfer is not taken).
bool fetch(Atom selection, Atom target, Saved* out) {
  const Atom property = atom("TQ_MANAGER_FETCH");
  XDeleteProperty(d, w, property);
  XConvertSelection(d, selection, target, property, w, CurrentTime);
  XFlush(d);
  XSelectionEvent notify{};
  if (!wait_notify(selection, &notify)) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return false;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  out->target = target;
  out->type = type;
  out->format = format;
  out->bytes.assign(reinterpret_cast<const char*>(data), count * unit);
  if (data) XFree(data);
  return type != atom("INCR") && after == 0;
}

int manage() {
  const Atom clipboard = atom("CLIPBOARD");
  const Atom manager = atom("CLIPBOARD_MANAGER");
  const Atom save = atom("SAVE_TARGETS");
  const Atom targets = atom("TARGETS");
  XSetSelectionOwner(d, manager, w, CurrentTime);
  if (XGetSelectionOwner(d, manager) != w) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<Saved> saved;
  Window saved_from = 0;
  bool holding = false;
  for (;;) {
    // Without XFixes: the owner it saved from is looked at between events.
    if (!saved.empty() && !holding && XGetSelectionOwner(d, clipboard) != saved_from) {
      XSetSelectionOwner(d, clipboard, w, CurrentTime);
      holding = XGetSelectionOwner(d, clipboard) == w;
      if (holding) {
        std::printf("holding\n");
        std::fflush(stdout);
      }
    }
    if (!XPending(d)) {
      // Woken by the next event, or soon enough to look at the owner again.
      wait_for_display(20);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) return 0;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent req = event.xselectionrequest;
    const Atom property = req.property ? req.property : req.target;
    if (req.selection == manager) {
      if (req.target != save) {
        answer(req, 0);
        continue;
      }
      saved.clear();
      saved_from = XGetSelectionOwner(d, clipboard);
      holding = false;
      Saved list{};
      if (fetch(clipboard, targets, &list)) {
        const auto* atoms = reinterpret_cast<const long*>(list.bytes.data());
        for (std::size_t i = 0; i < list.bytes.size() / sizeof(long); ++i) {
          const Atom target = static_cast<Atom>(atoms[i]);
          char* name = XGetAtomName(d, target);
          const std::string named = name ? name : "";
          if (name) XFree(name);
          if (named == "TARGETS" || named == "TIMESTAMP" || named == "MULTIPLE" ||
              named == "SAVE_TARGETS" || named == "DELETE")
            continue;
          Saved one{};
          if (fetch(clipboard, target, &one)) saved.push_back(one);
        }
      }
      std::printf("saved %zu\n", saved.size());
      std::fflush(stdout);
      answer(req, saved.empty() ? 0 : property);
      continue;
    }
    if (req.selection != clipboard || !holding) {
      answer(req, 0);
      continue;
    }
    if (req.target == targets) {
      std::vector<Atom> list = {targets};
      for (const Saved& one : saved) list.push_back(one.target);
      set_atoms(req, list);
      answer(req, property);
      continue;
    }
    bool found = false;
    for (const Saved& one : saved) {
      if (one.target != req.target) continue;
      const int unit = one.format == 32 ? static_cast<int>(sizeof(long)) : one.format / 8;
      XChangeProperty(d, req.requestor, property, one.type, one.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(one.bytes.data()),
                      static_cast<int>(one.bytes.size()) / unit);
      found = true;
    }
    answer(req, found ? property : 0);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  d = XOpenDisplay(nullptr);
  if (!d) return 3;
  w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  if (mode == "manager") return manage();
  const Atom clipboard = atom("CLIPBOARD");
  const Atom targets = atom("TARGETS");
  const Atom utf8 = atom("UTF8_STRING");
  const Atom html = atom("text/html");
  const Atom incr = atom("INCR");

  std::string text;
  std::string html_text;
  std::size_t count = 0;
  long late_ms = 0;
  std::size_t large = 0;
  if (mode == "many" && argc >= 4) {
    count = std::strtoul(argv[2], nullptr, 10);
    text = argv[3];
  } else if (mode == "late" && argc >= 4) {
    late_ms = std::strtol(argv[2], nullptr, 10);
    text = argv[3];
  } else if (mode == "dies" && argc >= 3) {
    // Larger than one piece, so that the transfer has a middle to end in.
    text = argv[2];
    while (text.size() < 4 * kPiece) text += text;
  } else if (mode == "formats" && argc >= 4) {
    count = std::strtoul(argv[2], nullptr, 10);
    text = argv[3];
  } else if (mode == "large" && argc >= 4) {
    large = std::strtoull(argv[2], nullptr, 10);
    html_text = argv[3];
    if (argc >= 5) late_ms = std::strtol(argv[4], nullptr, 10);
  } else if (mode != "silent") {
    return 2;
  }

  std::vector<Atom> offered = {targets, utf8};
  const std::string made_up =
      mode == "formats" ? "application/x-tq-format-" : "application/x-made-up-";
  std::vector<Atom> own_formats;
  for (std::size_t i = 0; i < count; ++i) {
    own_formats.push_back(atom((made_up + std::to_string(i)).c_str()));
    offered.push_back(own_formats.back());
  }
  if (mode == "large") offered.push_back(html);

  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 4;
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<Incremental> transfers;
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionClear) return 0;
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (Incremental& t : transfers) {
        if (t.finished || t.requestor != event.xproperty.window ||
            t.property != event.xproperty.atom)
          continue;
        if (mode == "dies" && t.pieces == 1) _exit(0);
        if (mode == "large" && late_ms > 0) usleep(static_cast<useconds_t>(late_ms) * 1000);
        const std::size_t n = std::min(kPiece, t.total - t.sent);
        std::string piece = mode == "large" ? std::string(n, 'a') : text.substr(t.sent, n);
        XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()),
                        static_cast<int>(piece.size()));
        XFlush(d);
        t.sent += n;
        ++t.pieces;
        if (n == 0) t.finished = true;
      }
      continue;
    }
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent req = event.xselectionrequest;
    if (mode == "silent") continue;
    const Atom property = req.property ? req.property : req.target;
    if (req.target == targets) {
      set_atoms(req, offered);
      answer(req, property);
      continue;
    }
    if (mode == "late") usleep(static_cast<useconds_t>(late_ms * 1000));
    if (req.target == html && mode == "large") {
      set_bytes(req, html, html_text);
      answer(req, property);
    } else if (req.target == utf8 && (mode == "dies" || mode == "large")) {
      Incremental t;
      t.requestor = req.requestor;
      t.property = property;
      t.type = utf8;
      t.total = mode == "large" ? large : text.size();
      XSelectInput(d, req.requestor, PropertyChangeMask);
      const long announced = static_cast<long>(t.total);
      XChangeProperty(d, req.requestor, property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&announced), 1);
      transfers.push_back(t);
      answer(req, property);
    } else if (req.target == utf8) {
      set_bytes(req, utf8, text);
      answer(req, property);
    } else if (mode == "formats") {
      const auto found = std::find(own_formats.begin(), own_formats.end(), req.target);
      if (found == own_formats.end()) {
        answer(req, 0);
        continue;
      }
      set_bytes(req, req.target,
                format_bytes(static_cast<std::size_t>(found - own_formats.begin())));
      answer(req, property);
    }
    // A format of its own is never answered.
  }
}
