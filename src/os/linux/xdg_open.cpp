#include "os/linux/xdg_open.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/markup.h"
#include "base/temp_folder.h"
#include "os/linux/host_process.h"

namespace tq::os::xdg {
namespace {

// The pages a browser may still be about to load: a person who opens the browser again soon
// after should not find the earlier page gone.
constexpr std::size_t kPagesKept = 4;
constexpr const char* kPageName = "sign-in.html";

struct KeptPages {
  std::mutex mutex;
  std::deque<base::PrivateTempFolder> folders;
};

KeptPages& kept_pages() {
  // Destroyed at exit, which removes the pages with their folders.
  static KeptPages pages;
  return pages;
}

}  // namespace

std::string forwarding_page(const std::string& url) {
  const std::string escaped = base::markup_escaped(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         escaped +
         "\">\n"
         "<title>Talvo Quorl</title></head>\n"
         "<body><p><a href=\"" +
         escaped + "\">Talvo Quorl</a></p></body></html>\n";
}

base::Result<std::filesystem::path, std::string> write_forwarding_page(const std::string& url) {
  auto folder = base::PrivateTempFolder::create("signin");
  if (!folder) return base::err(folder.error());
  const std::filesystem::path path = folder.value().path() / kPageName;
  auto fd = base::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return base::err("cannot create " + base::quoted(path) + ": " + fd.error());
  if (auto written = base::write_all(fd.value().get(), forwarding_page(url)); !written) {
    return base::err("cannot write " + base::quoted(path) + ": " + written.error());
  }
  KeptPages& pages = kept_pages();
  std::lock_guard lock(pages.mutex);
  pages.folders.push_back(std::move(folder).value());
  while (pages.folders.size() > kPagesKept) pages.folders.pop_front();
  return path;
}

std::optional<std::string> failure_of(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "xdg-open was ended by signal " + std::to_string(WTERMSIG(wait_status));
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) == 0) return std::nullopt;
  const int code = WEXITSTATUS(wait_status);
  // The exit statuses xdg-open documents.
  const char* what = code == 3   ? "found no way to open it"
                     : code == 4 ? "could not open it"
                     : code == 2 ? "was given a page that does not exist"
                                 : "failed";
  return "xdg-open " + std::string(what) + " (exit status " + std::to_string(code) + ")";
}

base::Result<void, std::string> open(const std::string& url,
                                     std::function<void(std::string reason)> failed) {
  auto page = write_forwarding_page(url);
  if (!page) return base::err(page.error());
  // The browser may be a terminal one; it must not read the program's input. What it writes
  // stays the program's, as a browser started from a terminal would show it.
  linux_desktop::StartOptions options;
  options.output = linux_desktop::Stream::Inherited;
  auto started = linux_desktop::start_child({"xdg-open", page.value().string()}, options);
  if (!started) return base::err(started.error());
  const pid_t pid = started.value();
  // Nobody waits for the browser: this thread only hears how the opener ended (and keeps its
  // exit from leaving a zombie behind).
  try {
    std::thread([pid, failed = std::move(failed)] {
      int status = 0;
      pid_t reaped;
      do {
        reaped = waitpid(pid, &status, 0);
      } while (reaped < 0 && errno == EINTR);
      if (reaped != pid) return;
      if (auto reason = failure_of(status); reason && failed) failed(*reason);
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace tq::os::xdg
