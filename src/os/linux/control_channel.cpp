#include "os/linux/control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "os/workspace.h"

namespace tq::os::linux_desktop {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

using json = nlohmann::json;

std::string reply(json j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string failure(std::string_view error) { return reply({{"ok", false}, {"error", error}}); }

std::string set_permission(const json& command, bool grant, ControlDesktop& desktop) {
  if (!command.contains("permission") || !command["permission"].is_string()) {
    return failure("\"permission\" must be a text");
  }
  const std::string permission = command["permission"];
  if (auto set = desktop.set_permission(permission, grant); !set) return failure(set.error());
  return reply({{"ok", true}});
}

std::string key(const json& command, bool down, ControlDesktop& desktop) {
  if (!command.contains("code") || !command["code"].is_number_integer()) {
    return failure("\"code\" must be a whole number");
  }
  const auto code = command["code"].get<std::int64_t>();
  if (code < 0 || code > 127) return failure("a Mac key code lies between 0 and 127");
  const auto delivered = desktop.key(static_cast<std::uint16_t>(code), down);
  if (!delivered) return failure(delivered.error());
  if (delivered.value().hot_key) {
    return reply({{"ok", true}, {"reached", true}, {"hot_key", true}});
  }
  return reply({{"ok", true}, {"reached", delivered.value().reached}});
}

// The visible, enabled widgets with this id among the program's top-level windows.
std::vector<QWidget*> clickable(const QString& id) {
  std::vector<QWidget*> found;
  auto consider = [&](QWidget* w) {
    if (w->isVisible() && w->isEnabled()) found.push_back(w);
  };
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->objectName() == id) consider(top);
    for (QWidget* child : top->findChildren<QWidget*>(id)) consider(child);
  }
  return found;
}

// A person's click: the window comes to the front, and with it the program (as a click in a
// window of another application activates it on a Mac), then a left press and release at the
// element's centre.
std::string click(const json& command, ControlDesktop& desktop) {
  if (!command.contains("id") || !command["id"].is_string())
    return failure("\"id\" must be a text");
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    return failure("the program has no windows");
  }
  const std::string id = command["id"];
  if (id.empty()) return failure("\"id\" must not be empty");
  const auto found = clickable(QString::fromStdString(id));
  if (found.empty()) return failure("no visible, enabled element \"" + id + "\"");
  if (found.size() > 1) return failure("more than one visible element \"" + id + "\"");
  QPointer<QWidget> target = found.front();
  // A panel that takes no focus (the capsule, a toast) is clicked without activating anything,
  // as a non-activating panel is on a Mac: the application in front stays in front.
  if (!target->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
    desktop.program_clicked();
    target->window()->activateWindow();
  }
  const QPointF local = QRectF(target->rect()).center();
  const QPointF global = target->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  // The press may already have closed the element's window.
  if (target) {
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }
  return reply({{"ok", true}});
}

// The person brings a window to the front.
std::string focus(const json& command, ControlDesktop& desktop) {
  const std::string app = command.contains("app") && command["app"].is_string()
                              ? command["app"].get<std::string>()
                              : std::string();
  if (auto focused = desktop.focus(app); !focused) return failure(focused.error());
  return reply({{"ok", true}});
}

// The person copies a text in some application: the pasteboard's text and its change count move
// on, as they do when anything is copied.
std::string copy(const json& command, ControlDesktop& desktop) {
  if (!command.contains("text") || !command["text"].is_string()) {
    return failure("\"text\" must be a text");
  }
  const auto change_count = desktop.copy(command["text"].get<std::string>());
  if (!change_count) return failure(change_count.error());
  return reply({{"ok", true}, {"change_count", change_count.value()}});
}

// How late the editor reads the pasteboard after a Command-V, as a slow application does.
std::string editor_reads(const json& command, ControlDesktop& desktop, base::Executor* main) {
  constexpr std::int64_t kLatest = 60'000;
  if (!command.contains("after_ms") || !command["after_ms"].is_number_integer() ||
      command["after_ms"].get<std::int64_t>() < 0 ||
      command["after_ms"].get<std::int64_t>() > kLatest) {
    return failure("\"after_ms\" must be a whole number of milliseconds from 0 to 60000");
  }
  const auto after = std::chrono::milliseconds(command["after_ms"].get<std::int64_t>());
  if (auto set = desktop.editor_reads(after, main); !set) return failure(set.error());
  return reply({{"ok", true}});
}

std::string frontmost(ControlDesktop& desktop) {
  auto app = desktop.frontmost();
  if (!app) return reply({{"ok", true}, {"frontmost", nullptr}});
  json j{{"pid", app->pid},
         {"own", app->pid == desktop.own_pid()},
         {"bundle_id", app->bundle_identifier ? json(*app->bundle_identifier) : json(nullptr)},
         {"name", app->localized_name ? json(*app->localized_name) : json(nullptr)}};
  return reply({{"ok", true}, {"frontmost", j}});
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Whether something still listens at `path` (another running instance).
bool answers(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

base::Result<void, std::string> check_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return base::err(folder.string() + ": " + base::errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return base::err(folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return base::err(folder.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    return base::err(folder.string() + " is open to other users (mode must be 0700)");
  }
  return {};
}

base::Result<std::filesystem::path, std::string> control_socket_path() {
  auto runtime = base::env_raw("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty() || (*runtime)[0] != '/') {
    return base::err(std::string("XDG_RUNTIME_DIR is not set to an absolute folder"));
  }
  const std::filesystem::path base_folder(*runtime);
  if (auto ok = check_private_folder(base_folder); !ok) return base::err(ok.error());
  const std::filesystem::path folder = base_folder / "talvo-quorl";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::err(folder.string() + ": " + base::errno_text(errno));
  }
  if (auto ok = check_private_folder(folder); !ok) return base::err(ok.error());
  return folder / "control.sock";
}

struct ControlChannel::Impl {
  using Clock = std::chrono::steady_clock;

  enum class Ready { Yes, TimedOut, Stopping };

  base::Executor* main = nullptr;
  ControlDesktop* desktop = nullptr;
  std::filesystem::path path;
  ControlLimits limits;
  base::UniqueFd listener;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;
  // The clients being served, each on a detached thread of its own that closes its connection
  // itself and says so here as its last act. Detached, so that a finished one is never left
  // waiting to be joined: the program ends at once when it loses its display (_exit), and a
  // thread left unjoined then is a leaked thread.
  std::mutex clients_mutex;
  std::condition_variable clients_done;
  std::size_t serving = 0;

  ~Impl() {
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  // Polls `fd` for `events` and the wake pipe, which stays readable once the channel stops, so
  // it wakes every thread at once.
  Ready wait_for(int fd, short events, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      int timeout_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return Ready::TimedOut;
        timeout_ms = static_cast<int>(left.count());
      }
      int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents || stopping.load()) return Ready::Stopping;
      if (n > 0) return Ready::Yes;
    }
  }

  // The whole of `data`, unless the client stops taking it in: every wait for room in the socket
  // has the line's time. A long answer goes out in many rounds of the socket's buffer, each of
  // which waits for the client to be scheduled; on a busy machine their sum outgrows any fixed
  // limit. The socket makes room only once the client has taken in most of what waits in it, so
  // a client that reads a byte now and then is let go all the same.
  bool write_all(int fd, std::string_view data) {
    auto deadline = Clock::now() + limits.line_time;
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        deadline = Clock::now() + limits.line_time;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (wait_for(fd, POLLOUT, deadline) != Ready::Yes) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  // Runs the command on the main thread and waits for its answer.
  std::string run_on_main(std::string line) {
    struct Pending {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<std::string> answer;
    };
    auto pending = std::make_shared<Pending>();
    main->post([pending, line = std::move(line), main = main, desktop = desktop] {
      std::string answer = answer_control_command(line, *desktop, main);
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // Short waits, so a channel that is being stopped does not wait for a main thread that is
    // busy stopping it.
    const auto deadline = Clock::now() + limits.main_thread_time;
    while (!pending->answer && !stopping.load() && Clock::now() < deadline) {
      pending->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (pending->answer) return *pending->answer;
    return failure("the main thread did not answer");
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[64 * 1024];
    // The time of a line is counted from the moment the channel waits for it, in total: bytes
    // that trickle in do not make it longer.
    auto deadline = Clock::now() + limits.line_time;
    for (;;) {
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        if (end > kMaxLine) break;
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!write_all(fd, run_on_main(std::move(line)) + "\n")) return;
        deadline = Clock::now() + limits.line_time;
      }
      // A line too long to be a command, whether its end has come or not.
      if (buffer.size() > kMaxLine) {
        (void)write_all(fd, failure("line too long") + "\n");
        return;
      }
      switch (wait_for(fd, POLLIN, deadline)) {
        case Ready::Yes:
          break;
        case Ready::TimedOut:
          (void)write_all(fd, failure("line not finished in time") + "\n");
          return;
        case Ready::Stopping:
          return;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void admit(base::UniqueFd fd) {
    std::unique_lock lock(clients_mutex);
    if (serving >= limits.max_clients) {
      lock.unlock();
      const std::string refusal = failure("too many clients") + "\n";
      (void)::send(fd.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
    try {
      std::thread([this, fd = std::move(fd)]() mutable {
        serve(fd.get());
        fd.reset();
        // Told under the lock, whose release is this thread's last touch of the channel: the
        // channel's end, which waits for it, cannot free the condition while it is notified.
        std::lock_guard done(clients_mutex);
        --serving;
        clients_done.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      TQ_WARN(kTarget, "control channel could not serve a client", {{"error", e.what()}});
      return;
    }
    ++serving;
  }

  void accept_loop() {
    while (wait_for(listener.get(), POLLIN, std::nullopt) == Ready::Yes) {
      base::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        // Out of descriptors, say: try again a little later rather than spin.
        if (errno != EINTR && errno != EAGAIN) std::this_thread::sleep_for(kAcceptRetry);
        continue;
      }
      if (!same_user(fd.get())) {
        TQ_WARN(kTarget, "control channel refused a client of another user");
        continue;
      }
      admit(std::move(fd));
    }
    std::unique_lock lock(clients_mutex);
    clients_done.wait(lock, [&] { return serving == 0; });
  }
};

ControlChannel::ControlChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<ControlChannel>, std::string> ControlChannel::start(
    base::Executor& main, const std::filesystem::path& socket_path, ControlDesktop& desktop,
    ControlLimits limits) {
  if (auto ok = check_private_folder(socket_path.parent_path()); !ok) return base::err(ok.error());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.native().size() >= sizeof addr.sun_path) {
    return base::err(socket_path.string() + ": path too long for a socket");
  }
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());

  auto impl = std::make_unique<Impl>();
  impl->main = &main;
  impl->desktop = &desktop;
  impl->path = socket_path;
  impl->limits = limits;
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return base::err(socket_path.string() + " is not a socket");
    if (answers(socket_path)) {
      return base::err(socket_path.string() + " is in use by another running instance");
    }
    ::unlink(socket_path.c_str());
  }
  impl->listener = base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return base::err("socket: " + base::errno_text(errno));
  // The folder is private already; the socket is closed to others on its own as well.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return base::err(socket_path.string() + ": " + base::errno_text(bind_error));
  if (::listen(impl->listener.get(), 32) != 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::unlink(socket_path.c_str());
    return base::err(socket_path.string() + ": " + base::errno_text(error));
  }
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->accept_loop(); });
  } catch (const std::system_error& e) {
    ::unlink(socket_path.c_str());
    return base::err(std::string("failed to spawn thread: ") + e.what());
  }
  TQ_INFO(kTarget, "control channel listening", {{"path", socket_path.string()}});
  return std::unique_ptr<ControlChannel>(new ControlChannel(std::move(impl)));
}

ControlChannel::~ControlChannel() {
  impl_->stopping.store(true);
  char byte = 1;
  (void)!::write(impl_->wake[1], &byte, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->path.c_str());
}

const std::filesystem::path& ControlChannel::path() const { return impl_->path; }

std::string answer_control_command(std::string_view line, ControlDesktop& desktop,
                                   base::Executor* main) {
  json command = json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object()) return failure("not a JSON object");
  if (!command.contains("cmd") || !command["cmd"].is_string()) return failure("\"cmd\" missing");
  const std::string cmd = command["cmd"];
  if (cmd == "grant" || cmd == "refuse") return set_permission(command, cmd == "grant", desktop);
  if (cmd == "press" || cmd == "release") return key(command, cmd == "press", desktop);
  if (cmd == "click") return click(command, desktop);
  if (cmd == "shown") {
    if (!command.contains("id") || !command["id"].is_string() || command["id"] == "")
      return failure("\"id\" must be a text");
    const auto found = clickable(QString::fromStdString(command["id"].get<std::string>()));
    return reply({{"ok", true}, {"shown", found.size()}});
  }
  if (cmd == "field") {
    auto text = desktop.field();
    if (!text) return failure(text.error());
    return reply({{"ok", true}, {"text", text.value()}});
  }
  if (cmd == "pasteboard") {
    auto text = desktop.pasteboard();
    if (!text) return failure(text.error());
    return reply({{"ok", true}, {"text", text.value() ? json(*text.value()) : json(nullptr)}});
  }
  if (cmd == "copy") return copy(command, desktop);
  if (cmd == "frontmost") return frontmost(desktop);
  if (cmd == "focus") return focus(command, desktop);
  if (cmd == "editor_reads") return editor_reads(command, desktop, main);
  return failure("unknown command \"" + cmd + "\"");
}

}  // namespace tq::os::linux_desktop
