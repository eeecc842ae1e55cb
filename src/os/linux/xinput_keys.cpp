#include "os/linux/xinput_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "os/global_hotkeys.h"

namespace tq::os::linux_desktop {
namespace {

struct KeyPair {
  unsigned x;
  std::uint16_t mac;
};

// X key code (evdev key number + 8) to the Mac virtual key code of the key in the same place.
constexpr std::array kKeys = {
    KeyPair{134, 54},  // right Super: right Command
    KeyPair{133, 55},  // left Super: Command
    KeyPair{50, 56},   // left Shift
    KeyPair{62, 60},   // right Shift
    KeyPair{64, 58},   // left Alt: Option
    KeyPair{108, 61},  // right Alt: right Option
    KeyPair{37, 59},   // left Ctrl: Control
    KeyPair{105, 62},  // right Ctrl: right Control
    KeyPair{135, 63},  // Menu: Fn
    KeyPair{9, 53},    // Escape
    KeyPair{36, 36},   // Return
    // The keys a person edits a field with, so that the edit tracker hears them as on a Mac.
    KeyPair{65, 49},    // space
    KeyPair{22, 51},    // BackSpace: Delete
    KeyPair{119, 117},  // Delete: Forward Delete
    KeyPair{104, 76},   // keypad Enter, which sends a message as Return does
    KeyPair{113, 123},  // Left
    KeyPair{114, 124},  // Right
    KeyPair{116, 125},  // Down
    KeyPair{111, 126},  // Up
    // The punctuation at its ANSI places, and the ISO keyboard's key beside left Shift.
    KeyPair{20, 27},  // minus
    KeyPair{21, 24},  // equal
    KeyPair{34, 33},  // left bracket
    KeyPair{35, 30},  // right bracket
    KeyPair{51, 42},  // backslash
    KeyPair{47, 41},  // semicolon
    KeyPair{48, 39},  // apostrophe
    KeyPair{49, 50},  // grave
    KeyPair{59, 43},  // comma
    KeyPair{60, 47},  // period
    KeyPair{61, 44},  // slash
    KeyPair{94, 10},  // less and greater (ISO section)
    // The letter rows.
    KeyPair{24, 12},
    KeyPair{25, 13},
    KeyPair{26, 14},
    KeyPair{27, 15},
    KeyPair{28, 17},
    KeyPair{29, 16},
    KeyPair{30, 32},
    KeyPair{31, 34},
    KeyPair{32, 31},
    KeyPair{33, 35},
    KeyPair{38, 0},
    KeyPair{39, 1},
    KeyPair{40, 2},
    KeyPair{41, 3},
    KeyPair{42, 5},
    KeyPair{43, 4},
    KeyPair{44, 38},
    KeyPair{45, 40},
    KeyPair{46, 37},
    KeyPair{52, 6},
    KeyPair{53, 7},
    KeyPair{54, 8},
    KeyPair{55, 9},
    KeyPair{56, 11},
    KeyPair{57, 45},
    KeyPair{58, 46},
    // The digit row, 1 to 0.
    KeyPair{10, 18},
    KeyPair{11, 19},
    KeyPair{12, 20},
    KeyPair{13, 21},
    KeyPair{14, 23},
    KeyPair{15, 22},
    KeyPair{16, 26},
    KeyPair{17, 28},
    KeyPair{18, 25},
    KeyPair{19, 29},
};

// How long a noted key waits for its event to come back from the server: long enough for a
// loaded machine, short enough that a note whose event never came does not take the person's
// same key much later.
constexpr auto kOwnKeyLimit = std::chrono::seconds(2);

struct OwnKey {
  unsigned keycode;
  bool down;
  std::chrono::steady_clock::time_point noted;
};

struct OwnKeys {
  std::mutex mutex;
  std::deque<OwnKey> noted;
};

OwnKeys& own_keys() {
  static OwnKeys keys;
  return keys;
}

// The slave devices XTest types through ("Virtual core XTEST keyboard").
std::set<int> xtest_devices(Display* display) {
  std::set<int> ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].name && std::strstr(devices[i].name, "XTEST")) ids.insert(devices[i].deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return ids;
}

// How long a registration waits for the listener's thread to grab or let go of the keys. It
// answers after one round trip to the server; the limit only keeps a listener held up in a
// delivery from holding the registering thread (the main thread) for longer.
constexpr auto kGrabSyncLimit = std::chrono::milliseconds(250);

// What the wake pipe says to the listener's thread.
constexpr char kWakeStop = 1;
constexpr char kWakeSync = 2;

// A grab another client holds already is refused with BadAccess; the key then still reaches
// the applications, and Xlib's default handler would end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::optional<unsigned> x_key_code(std::uint16_t mac);

class XInputListener final : public HotKeyGrabbingListener {
 public:
  XInputListener(Display* display, int opcode, KeyDelivery deliver, int wake_read, int wake_write,
                 HeldHotKeys held_hot_keys = {})
      : held_hot_keys_(std::move(held_hot_keys)),
        xtest_(xtest_devices(display)),
        display_(display),
        opcode_(opcode),
        deliver_(std::move(deliver)),
        wake_read_(wake_read),
        wake_write_(wake_write) {}

  // Detached, and waited for by the end: the reader stops of its own when the display goes,
  // and the program then ends at once (_exit), which would leave a joinable thread unjoined.
  void start() {
    std::thread([this] {
      run();
      // Told under the lock, whose release is the thread's last touch of the listener.
      std::lock_guard lock(sync_mutex_);
      ended_ = true;
      synced_.notify_all();
    }).detach();
    started_ = true;
  }

  ~XInputListener() override {
    char byte = kWakeStop;
    (void)!::write(wake_write_, &byte, 1);
    if (started_) {
      std::unique_lock lock(sync_mutex_);
      synced_.wait(lock, [&] { return ended_; });
    }
    XCloseDisplay(display_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  void take_held_keys_now() override {
    std::unique_lock lock(sync_mutex_);
    const std::uint64_t asked = ++sync_asked_;
    char byte = kWakeSync;
    (void)!::write(wake_write_, &byte, 1);
    synced_.wait_for(lock, kGrabSyncLimit, [&] { return sync_done_ >= asked; });
  }

 private:
  void run() {
    const int fd = ConnectionNumber(display_);
    for (;;) {
      if (held_hot_keys_) {
        std::uint64_t asked = 0;
        {
          std::lock_guard lock(sync_mutex_);
          asked = sync_asked_;
        }
        sync_grabs();
        {
          std::lock_guard lock(sync_mutex_);
          sync_done_ = asked;
        }
        synced_.notify_all();
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (fds[1].revents) {
        char bytes[64];
        const ssize_t got = ::read(wake_read_, bytes, sizeof bytes);
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) {
          if (bytes[i] == kWakeStop) return;
        }
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

  // Grabs each key the program holds as a hot key with exactly its modifiers (whatever Caps
  // Lock and Num Lock are), and lets go of the ones it no longer holds.
  void sync_grabs() {
    std::set<std::pair<unsigned, unsigned>> wanted;
    for (const HotKey& hot : held_hot_keys_()) {
      auto code = x_key_code(hot.keycode);
      if (!code) continue;
      unsigned mods = 0;
      if (hot.modifiers & kHotKeyCommand) mods |= Mod4Mask;
      if (hot.modifiers & kHotKeyShift) mods |= ShiftMask;
      if (hot.modifiers & kHotKeyOption) mods |= Mod1Mask;
      if (hot.modifiers & kHotKeyControl) mods |= ControlMask;
      wanted.insert({*code, mods});
    }
    if (wanted == grabbed_) return;
    const Window root = DefaultRootWindow(display_);
    constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (const auto& [code, mods] : grabbed_) {
      if (wanted.contains({code, mods})) continue;
      for (unsigned lock : kLocks) XUngrabKey(display_, static_cast<int>(code), mods | lock, root);
    }
    for (const auto& [code, mods] : wanted) {
      if (grabbed_.contains({code, mods})) continue;
      for (unsigned lock : kLocks) {
        XGrabKey(display_, static_cast<int>(code), mods | lock, root, False, GrabModeAsync,
                 GrabModeAsync);
      }
    }
    grabbed_ = std::move(wanted);
    XSync(display_, False);
  }

  void handle(XEvent& event) {
    // While a key this listener grabbed is down, the server hands the keyboard's events to the
    // grab as core events and keeps their raw events from this client, which it takes for the
    // grab's owner: the release of Escape, the Super let go before the C of the copy key. Missed,
    // the key would stay held here, and its next press be taken for a repeat and dropped. The
    // grab's first press comes both ways; the keys held count it once.
    if (event.type == KeyPress || event.type == KeyRelease) {
      const bool down = event.type == KeyPress;
      key(event.xkey.keycode, down, take_own_key(event.xkey.keycode, down));
      return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_) return;
    if (!XGetEventData(display_, cookie)) return;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const bool down = cookie->evtype == XI_RawKeyPress;
      const auto code = static_cast<unsigned>(raw->detail);
      key(code, down, xtest_.contains(raw->sourceid) && take_own_key(code, down));
    }
    XFreeEventData(display_, cookie);
  }

  void key(unsigned x_keycode, bool down, bool own) {
    // The program's own key: neither the trigger nor the keys held see it.
    if (own) return;
    if (auto code = mac_key_code(x_keycode)) {
      const bool changed = down ? held_.insert(*code).second : held_.erase(*code) > 0;
      if (changed) deliver_(*code, down);
    }
  }

  HeldHotKeys held_hot_keys_;
  std::set<std::pair<unsigned, unsigned>> grabbed_;
  std::set<int> xtest_;
  Display* display_;
  int opcode_;
  KeyDelivery deliver_;
  int wake_read_;
  int wake_write_;
  std::set<std::uint16_t> held_;
  std::mutex sync_mutex_;
  std::condition_variable synced_;
  std::uint64_t sync_asked_ = 0;
  std::uint64_t sync_done_ = 0;
  bool ended_ = false;
  bool started_ = false;
};

std::optional<unsigned> x_key_code(std::uint16_t mac) {
  for (const KeyPair& k : kKeys) {
    if (k.mac == mac) return k.x;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> mac_key_code(unsigned x_keycode) {
  for (const KeyPair& k : kKeys) {
    if (k.x == x_keycode) return k.mac;
  }
  return std::nullopt;
}

void note_own_key(unsigned x_keycode, bool down) {
  auto& keys = own_keys();
  std::lock_guard lock(keys.mutex);
  keys.noted.push_back({x_keycode, down, std::chrono::steady_clock::now()});
}

bool take_own_key(unsigned x_keycode, bool down) {
  auto& keys = own_keys();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(keys.mutex);
  while (!keys.noted.empty() && now - keys.noted.front().noted > kOwnKeyLimit) {
    keys.noted.pop_front();
  }
  if (keys.noted.empty()) return false;
  const OwnKey& oldest = keys.noted.front();
  if (oldest.keycode != x_keycode || oldest.down != down) return false;
  keys.noted.pop_front();
  return true;
}

namespace {

base::Result<std::unique_ptr<XInputListener>, std::string> listen(
    KeyDelivery deliver, std::optional<std::string> display_name, HeldHotKeys held_hot_keys) {
  Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (!display) return base::err(std::string("cannot open the X display"));
  int opcode = 0, first_event = 0, first_error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    XCloseDisplay(display);
    return base::err(std::string("the X display has no XInput 2"));
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    XCloseDisplay(display);
    return base::err(std::string("pipe: ") + std::strerror(errno));
  }
  if (held_hot_keys) XSetErrorHandler(ignore_x_error);
  auto listener = std::make_unique<XInputListener>(display, opcode, std::move(deliver), wake[0],
                                                   wake[1], std::move(held_hot_keys));
  try {
    listener->start();
  } catch (const std::system_error& e) {
    return base::err(std::string("failed to spawn thread: ") + e.what());
  }
  return listener;
}

}  // namespace

base::Result<std::unique_ptr<RawKeyListener>, std::string> listen_raw_keys(
    KeyDelivery deliver, std::optional<std::string> display_name) {
  auto listener = listen(std::move(deliver), std::move(display_name), {});
  if (!listener) return base::err(listener.error());
  return std::unique_ptr<RawKeyListener>(std::move(listener).value());
}

base::Result<std::unique_ptr<HotKeyGrabbingListener>, std::string> listen_keys_grabbing(
    KeyDelivery deliver, HeldHotKeys held, std::optional<std::string> display_name) {
  if (!held) held = [] { return std::vector<HotKey>(); };
  auto listener = listen(std::move(deliver), std::move(display_name), std::move(held));
  if (!listener) return base::err(listener.error());
  return std::unique_ptr<HotKeyGrabbingListener>(std::move(listener).value());
}

}  // namespace tq::os::linux_desktop
