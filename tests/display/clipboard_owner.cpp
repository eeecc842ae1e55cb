// Another application of the desktop that takes CLIPBOARD and then serves it badly, as the
// program may meet one on a person's desktop:
//   silent                 answers nothing, not even the list of its formats
//   many COUNT TEXT        offers TEXT and COUNT formats of its own it never answers
//   late MS TEXT           lists its formats at once, answers each MS milliseconds late
//   dies TEXT              begins an incremental transfer of TEXT and ends in the middle of it
//   large BYTES HTML [MS]  offers BYTES bytes of text (incrementally) and a small HTML; with MS,
//                          writes each piece MS milliseconds after it is asked for
// It says "ready" once it owns the clipboard and ends when another client takes it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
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

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  d = XOpenDisplay(nullptr);
  if (!d) return 3;
  w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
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
  } else if (mode == "large" && argc >= 4) {
    large = std::strtoull(argv[2], nullptr, 10);
    html_text = argv[3];
    if (argc >= 5) late_ms = std::strtol(argv[4], nullptr, 10);
  } else if (mode != "silent") {
    return 2;
  }

  std::vector<Atom> offered = {targets, utf8};
  for (std::size_t i = 0; i < count; ++i)
    offered.push_back(atom(("application/x-made-up-" + std::to_string(i)).c_str()));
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
    }
    // A format of its own is never answered.
  }
}
