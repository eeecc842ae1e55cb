#include "os/x11/url_scheme.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "os/app.h"
#include "os/linux/host_process.h"
#include "os/x11/autostart.h"
#include "os/x11/folders.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kSchemeTarget = "talvo_quorl_client::os";
constexpr std::size_t kMostLinkBytes = 64 * 1024;
// A trigger message is one short line; anything longer is no trigger of ours.
constexpr std::size_t kMostTriggerBytes = 128;

// A desktop tool's standard output and exit status; none when it did not start, did not end
// within its limit (it is then ended) or was ended by a signal.
std::optional<ProcessOutput> run_tool(const Argv& argv) {
  auto out = linux_desktop::run_host(argv);
  if (!out || out.value().exit_status < 0) return std::nullopt;
  return std::move(out).value();
}

std::optional<std::filesystem::path> applications_folder() {
  auto data = xdg_base_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / "applications";
}

std::optional<std::string> default_handler(const std::string& mime) {
  auto out = run_tool({"xdg-mime", "query", "default", mime});
  if (!out) return std::nullopt;
  return std::string(base::utf8::trim_white_space(out->standard_output));
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool socket_address(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string text = path.string();
  if (text.size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::optional<std::string> url_handler_entry(const std::filesystem::path& executable,
                                             std::string_view scheme) {
  if (!executable.is_absolute()) return std::nullopt;
  auto exec = exec_argument(executable.string());
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Talvo Quorl\n"
         "Icon=" TQ_BUNDLE_IDENTIFIER
         "\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" +
         std::string(scheme) + ";\n";
}

const std::string_view kInstalledEntry = TQ_BUNDLE_IDENTIFIER ".desktop";

std::optional<std::filesystem::path> installed_entry_of(const std::filesystem::path& executable) {
  auto exec = exec_argument(executable.string());
  if (!executable.is_absolute() || !exec) return std::nullopt;
  const std::filesystem::path entry = executable.parent_path().parent_path() / "share" /
                                      "applications" / std::string(kInstalledEntry);
  auto text = base::read_file(entry);
  if (!text) return std::nullopt;
  // The package's entry for another copy of the program does not make this one installed.
  const std::string line = "\nExec=" + *exec + " %u\n";
  if (text.value().find(line) == std::string::npos) return std::nullopt;
  return entry;
}

std::optional<std::filesystem::path> entry_program(std::string_view text) {
  const std::size_t at = text.find("\nExec=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + 6);
  value = value.substr(0, value.find('\n'));
  if (!value.ends_with(" %u")) return std::nullopt;
  value.remove_suffix(3);
  std::string word;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((value[i] == '\\' || value[i] == '%') && i + 1 < value.size() && value[i + 1] == value[i])
      ++i;
    word += value[i];
  }
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
      if (word[i] == '\\' && i + 2 < word.size()) ++i;
      unquoted += word[i];
    }
    word = std::move(unquoted);
  }
  if (word.empty() || word.front() != '/') return std::nullopt;
  return std::filesystem::path(word);
}

namespace {

// Makes `entry` the scheme's default for this user unless another program's entry is: true
// when the desktop now hands the scheme's links to it.
bool make_default_handler(const std::string& entry, const std::string& mime) {
  auto current = default_handler(mime);
  if (!current) {
    TQ_INFO(kSchemeTarget,
            "sign-in link: xdg-mime did not answer; the sign-in comes back "
            "through the loopback port");
    return false;
  }
  // Ours may only be found among the entries; made the default, it stays ours when another
  // program's entry comes later.
  if (!current->empty() && *current != kUrlHandlerEntry && *current != kInstalledEntry) {
    TQ_INFO(kSchemeTarget,
            "sign-in link: " + *current + " handles " + mime +
                "; it is left so, and the sign-in comes back through the loopback port");
    return false;
  }
  auto made = run_tool({"xdg-mime", "default", entry, mime});
  if (!made || made->exit_status != 0) {
    TQ_INFO(kSchemeTarget, "sign-in link: xdg-mime did not make the entry the default for " + mime);
    return false;
  }
  return default_handler(mime) == entry;
}

// The entry an earlier run from a build folder wrote is of no use to the installed copy, and
// would hand the links to a program that may be gone.
void remove_build_entry(const std::filesystem::path& folder) {
  const std::filesystem::path entry = folder / std::string(kUrlHandlerEntry);
  auto text = base::read_file(entry);
  if (!text) return;
  auto program = entry_program(text.value());
  if (!program) return;
  std::error_code ec;
  if (!build_folder_of(*program) && std::filesystem::exists(*program, ec)) return;
  if (!std::filesystem::remove(entry, ec)) return;
  TQ_INFO(kSchemeTarget, "sign-in link: removed the entry " + entry.string() +
                             " of the program at " + program->string());
  (void)run_tool({"update-desktop-database", folder.string()});
}

}  // namespace

bool register_url_handler(std::string_view scheme, const std::filesystem::path& executable) {
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  auto home = base::env_raw("HOME");
  if (home && build_folder_of(std::filesystem::path(*home) / "x")) {
    TQ_INFO(kSchemeTarget,
            "sign-in link: the home " + *home + " lies in a build folder, so " + mime +
                " is not registered; the sign-in comes back through the loopback port");
    return false;
  }
  auto folder = applications_folder();
  // An installed copy's links come through the entry it was installed with.
  if (installed_entry_of(executable)) {
    if (folder) remove_build_entry(*folder);
    return make_default_handler(std::string(kInstalledEntry), mime);
  }
  auto text = url_handler_entry(executable, scheme);
  if (!folder || !text) return false;
  const std::filesystem::path entry = *folder / std::string(kUrlHandlerEntry);
  auto existing = base::read_file(entry);
  if (!existing || existing.value() != *text) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    auto written = base::write_file_atomic(entry, *text);
    if (!written) {
      TQ_WARN(kSchemeTarget, "sign-in link: the desktop entry was not written: " + written.error());
      return false;
    }
    (void)run_tool({"update-desktop-database", folder->string()});
  }
  return make_default_handler(std::string(kUrlHandlerEntry), mime);
}

std::filesystem::path link_channel_path(const std::filesystem::path& folder) {
  return folder / "talvo-quorl-links.sock";
}

std::optional<BoundTriggerEvent> parse_bound_trigger(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  if (words.size() != 4 || words[0] != "trigger") return std::nullopt;
  BoundTriggerEvent event;
  if (words[1] == "dictation") {
    event.trigger = BoundTrigger::Dictation;
  } else if (words[1] == "correction") {
    event.trigger = BoundTrigger::Correction;
  } else if (words[1] == "translation") {
    event.trigger = BoundTrigger::Translation;
  } else {
    return std::nullopt;
  }
  if (words[2] != "press" && words[2] != "release") return std::nullopt;
  event.press = words[2] == "press";
  const std::string_view digits = words[3];
  const char* end = digits.data() + digits.size();
  const auto [at, failure] = std::from_chars(digits.data(), end, event.monotonic_ns);
  if (failure != std::errc() || at != end) return std::nullopt;
  return event;
}

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this many connections at once the oldest is let go for the newest: a flood of idle
// ones costs them their wait, never a new client its answer.
constexpr std::size_t kMostConnections = 256;

// One client's connection while its message comes in.
struct Connection {
  base::UniqueFd fd;
  std::string text;
  Clock::time_point deadline;
};

// A message of ours (a trigger's, a later start's) is whole at its line feed; links end with
// the connection.
bool message_whole(const std::string& text) {
  if (text.size() > kMostLinkBytes) return true;
  return !text.empty() && text.front() == '\0' && text.find('\n') != std::string::npos;
}

// Reads what has come; true once the message is whole, the client has closed its end or the
// connection failed.
bool take_in(Connection& c) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(c.fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return message_whole(c.text);
    if (n <= 0) return true;
    c.text.append(buffer, static_cast<std::size_t>(n));
    if (message_whole(c.text)) return true;
  }
}

int poll_timeout(const std::vector<Connection>& open, std::optional<Clock::time_point> listen_at) {
  std::optional<Clock::time_point> next = listen_at;
  for (const Connection& c : open) {
    if (!next || c.deadline < *next) next = c.deadline;
  }
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60'000));
}

}  // namespace

// One thread serves every client at once, each with its own limit: a connection that says
// nothing holds only itself.
struct LinkChannel::State {
  base::UniqueFd listener;
  base::UniqueFd wake;
  std::filesystem::path path;
  Handlers handlers;
  std::thread thread;

  void serve() {
    base::set_thread_name("talvo-quorl-links");
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    // Set while no descriptor is left for a new connection and none of ours can be let go.
    std::optional<Clock::time_point> listen_at;
    for (;;) {
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      const bool listening = !listen_at || Clock::now() >= *listen_at;
      if (listening) listen_at.reset();
      fds.push_back({listening ? listener.get() : -1, POLLIN, 0});
      for (const Connection& c : open) fds.push_back({c.fd.get(), POLLIN, 0});
      const int n = ::poll(fds.data(), fds.size(), poll_timeout(open, listen_at));
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && fds[0].revents != 0) return;
      const Clock::time_point now = Clock::now();
      std::vector<Connection> kept;
      kept.reserve(open.size());
      for (std::size_t i = 0; i < open.size(); ++i) {
        Connection& c = open[i];
        const bool ready = n > 0 && fds[i + 2].revents != 0;
        if (ready && take_in(c)) {
          finish(c, true);
        } else if (now >= c.deadline) {
          finish(c, false);
        } else {
          kept.push_back(std::move(c));
        }
      }
      open = std::move(kept);
      if (n > 0 && listening && fds[1].revents != 0 && !accept_waiting(open)) {
        listen_at = Clock::now() + std::chrono::milliseconds(100);
      }
    }
  }

  // Takes every connection waiting; false when the process has no descriptor left for one.
  bool accept_waiting(std::vector<Connection>& open) {
    for (;;) {
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE) return true;
        if (open.empty()) return false;
        let_oldest_go(open);
        continue;
      }
      base::UniqueFd connection(fd);
      if (!same_user(fd)) continue;
      if (open.size() >= kMostConnections) let_oldest_go(open);
      open.push_back({std::move(connection), {}, Clock::now() + handlers.limit});
    }
  }

  static void let_oldest_go(std::vector<Connection>& open) {
    auto oldest = std::min_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
      return a.deadline < b.deadline;
    });
    open.erase(oldest);
  }

  // What a connection said, once whole or at its limit: links cut off there are no links (a
  // sign-in's code would arrive cut), a message of ours is refused.
  void finish(Connection& c, bool whole) {
    const std::string& text = c.text;
    if (text.empty()) return;
    if (text.front() == '\0') {
      answer(c.fd.get(), text);
      return;
    }
    if (!whole || text.size() > kMostLinkBytes) return;
    std::vector<std::string> urls;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) urls.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    if (!urls.empty() && handlers.links) handlers.links(std::move(urls));
  }

  // The sender waits for one byte: whether the instance took the message.
  void answer(int fd, std::string_view text) {
    bool taken = false;
    if (text.size() <= kMostTriggerBytes) {
      const std::string_view message = text.substr(1);
      if (message == kReopenMessage) {
        taken = handlers.reopen && handlers.reopen();
      } else if (auto event = parse_bound_trigger(message)) {
        taken = handlers.trigger && handlers.trigger(*event);
      }
    }
    const char byte = taken ? 'y' : 'n';
    ssize_t n;
    do {
      n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
  }
};

std::unique_ptr<LinkChannel> LinkChannel::listen(const std::filesystem::path& path, Deliver deliver,
                                                 std::string* error) {
  return listen(path, Handlers{std::move(deliver), nullptr, nullptr}, error);
}

std::unique_ptr<LinkChannel> LinkChannel::listen(const std::filesystem::path& path, Deliver deliver,
                                                 DeliverTrigger trigger, std::string* error) {
  return listen(path, Handlers{std::move(deliver), std::move(trigger), nullptr}, error);
}

std::unique_ptr<LinkChannel> LinkChannel::listen(const std::filesystem::path& path,
                                                 Handlers handlers, std::string* error) {
  sockaddr_un address;
  if (!socket_address(path, &address)) {
    *error = "the path " + path.string() + " is too long for a socket";
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->listener =
      base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  state->wake = base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->listener || !state->wake) {
    *error = base::errno_text(errno);
    return nullptr;
  }
  // The instance lock is held: a socket left at the name is a killed run's.
  ::unlink(address.sun_path);
  const mode_t mask = ::umask(077);
  const int bound =
      ::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(mask);
  if (bound != 0 || ::listen(state->listener.get(), SOMAXCONN) != 0) {
    *error = base::errno_text(errno);
    return nullptr;
  }
  state->path = path;
  state->handlers = std::move(handlers);
  state->thread = std::thread([s = state.get()] { s->serve(); });
  return std::unique_ptr<LinkChannel>(new LinkChannel(std::move(state)));
}

LinkChannel::~LinkChannel() {
  const std::uint64_t one = 1;
  // Only a full counter refuses the write, and then the thread is woken already. (A void cast
  // does not quiet the fortified library's unused-result warning; the test does.)
  if (::write(state_->wake.get(), &one, sizeof one) < 0) {
  }
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->path.c_str());
}

namespace {

// A connection to the instance listening at `path`; none when none of this user's listens there.
base::UniqueFd connect_to_instance(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!socket_address(path, &address)) return {};
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  if (!same_user(fd.get())) return {};
  return fd;
}

}  // namespace

bool send_links(const std::filesystem::path& path, const std::vector<std::string>& urls) {
  base::UniqueFd fd = connect_to_instance(path);
  if (!fd) return false;
  std::string text;
  for (const auto& url : urls) {
    // A NUL would make the message a trigger's.
    if (url.find('\n') != std::string::npos || url.find('\0') != std::string::npos) continue;
    text += url + "\n";
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

struct ProgramScheme {
  std::mutex mutex;
  std::string scheme;
  std::atomic<bool> routes_here{false};
  std::unique_ptr<LinkChannel> channel;
  std::mutex handlers_mutex;
  BoundTriggerHandler triggers;
  ReopenHandler reopen;
};

ProgramScheme& program_scheme() {
  static auto* s = new ProgramScheme();
  return *s;
}

// The channel lives in this user's own folder, as the instance's locks do: in a temporary
// folder shared with others (TMPDIR=/tmp) another user could hold any name there first.
base::Result<std::filesystem::path, std::string> channel_path() {
  auto folder = base::own_temp_dir();
  if (!folder) return base::err(folder.error());
  return link_channel_path(folder.value());
}

// Sends one message of ours and waits for the instance's one-byte answer.
bool send_message(std::string_view message) {
  auto path = channel_path();
  if (!path) return false;
  base::UniqueFd fd = connect_to_instance(path.value());
  if (!fd) return false;
  timeval limit{2, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string text = std::string(1, '\0') + std::string(message);
  if (::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(text.size())) {
    return false;
  }
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && answer == 'y';
}

}  // namespace

void register_program_url_scheme(std::string_view scheme) {
  ProgramScheme& s = program_scheme();
  {
    std::lock_guard lock(s.mutex);
    if (!s.scheme.empty()) return;
    s.scheme = std::string(scheme);
    auto path = channel_path();
    std::string error = path ? std::string() : path.error();
    if (path) {
      LinkChannel::Handlers handlers;
      // A link handed over arrives as the system's open-URL event would.
      handlers.links = [](std::vector<std::string> urls) { deliver_open_urls(std::move(urls)); };
      handlers.trigger = [](const BoundTriggerEvent& event) {
        BoundTriggerHandler handler;
        {
          std::lock_guard lock(program_scheme().handlers_mutex);
          handler = program_scheme().triggers;
        }
        return handler && handler(event);
      };
      handlers.reopen = [] {
        ReopenHandler handler;
        {
          std::lock_guard lock(program_scheme().handlers_mutex);
          handler = program_scheme().reopen;
        }
        return handler && handler();
      };
      s.channel = LinkChannel::listen(path.value(), std::move(handlers), &error);
    }
    if (!s.channel) {
      // Without the channel a link the browser hands a later start would reach nobody.
      TQ_WARN(kSchemeTarget,
              "no channel for later starts: " + error +
                  "; the desktop's trigger bindings reach nothing, a later start cannot show "
                  "this one, and the sign-in comes back through the loopback port");
      return;
    }
  }
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::thread([scheme = std::string(scheme), executable] {
    base::set_thread_name("talvo-quorl-scheme");
    const bool ours = register_url_handler(scheme, executable);
    // Stored first: a sign-in started once the line is written takes the scheme.
    program_scheme().routes_here.store(ours);
    if (ours) TQ_INFO(kSchemeTarget, "sign-in link: " + scheme + ":// links come to this program");
  }).detach();
}

bool program_url_scheme_routes_here(std::string_view scheme) {
  ProgramScheme& s = program_scheme();
  std::lock_guard lock(s.mutex);
  return s.scheme == scheme && s.routes_here.load();
}

bool hand_links_to_running_instance(const std::vector<std::string>& urls) {
  auto path = channel_path();
  return path && send_links(path.value(), urls);
}

bool reopen_running_instance() { return send_message(kReopenMessage); }

void set_program_bound_trigger_handler(BoundTriggerHandler handler) {
  ProgramScheme& s = program_scheme();
  std::lock_guard lock(s.handlers_mutex);
  s.triggers = std::move(handler);
}

void set_program_reopen_handler(ReopenHandler handler) {
  ProgramScheme& s = program_scheme();
  std::lock_guard lock(s.handlers_mutex);
  s.reopen = std::move(handler);
}

}  // namespace tq::os::x11
