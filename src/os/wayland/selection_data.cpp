/*
 * Translates between the program's pasteboard types and the MIME types of a Wayland selection, and
 * moves the bytes through pipes. Items are what the program offers and Snapshot is what was read
 * from a selection; the lookups on both treat the text types in kTextTypes as one pasteboard
 * string type. read_all() drains several pipes together under limits of time and size, while
 * write_and_close() serves one reader from a thread of its own.
 */
#include "os/wayland/selection_data.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/log.h"

namespace tq::os::wayland {

bool is_text_type(std::string_view mime) {
  return std::find(std::begin(kTextTypes), std::end(kTextTypes), mime) != std::end(kTextTypes);
}

// The order of kTextTypes decides, not that of the snapshot: if the second text type was stored
// before the first, the first is still returned.
std::optional<std::string> text_of(const Snapshot& snapshot) {
  for (std::string_view wanted : kTextTypes) {
    for (const auto& f : snapshot) {
      if (f.mime == wanted) return f.data;
    }
  }
  return std::nullopt;
}

// Several text types become the one string type, so the exact MIME type cannot be recovered from
// the result.
std::string type_for(std::string_view mime) {
  if (is_text_type(mime)) return std::string(kPasteboardTypeString);
  if (mime == kPasswordHintType) return std::string(kPasteboardTypeTransient);
  return std::string(mime);
}

// The transient type is a marker: its reader gets the fixed hint value, whatever data the item
// holds.
std::optional<std::string> bytes_for(const std::string& type, const std::string& data) {
  if (type == kPasteboardTypeTransient) return std::string(kPasswordHintValue);
  return data;
}

// The first item that has the type wins, even when its data is empty.
std::optional<std::string> data_of(const Items& items, const std::string& type) {
  for (const auto& item : items) {
    auto found = item->impl().data.find(type);
    if (found != item->impl().data.end()) return bytes_for(type, found->second);
  }
  return std::nullopt;
}

// Lists promised types beside the stored ones without asking a provider for data.
std::vector<std::string> mimes_of(const Items& items) {
  std::vector<std::string> out;
  auto add = [&](const std::string& type) {
    std::vector<std::string> mimes;
    if (type == kPasteboardTypeString) {
      mimes.assign(std::begin(kTextTypes), std::end(kTextTypes));
    } else if (type == kPasteboardTypeTransient) {
      mimes.push_back(kPasswordHintType);
    } else {
      mimes.push_back(type);
    }
    for (auto& m : mimes) {
      // Each type is offered once, at its first place: two items that both hold a string add the
      // text types a single time.
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  };
  for (const auto& item : items) {
    for (const auto& [type, data] : item->impl().data) add(type);
    for (const auto& type : item->impl().promised) add(type);
  }
  return out;
}

std::vector<std::string> mimes_of(const Snapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& f : snapshot) out.push_back(f.mime);
  return out;
}

std::optional<std::string> snapshot_string(const Snapshot& snapshot, std::string_view type) {
  if (type == kPasteboardTypeString) return text_of(snapshot);
  for (const auto& f : snapshot) {
    if (f.mime == type) return f.data;
  }
  return std::nullopt;
}

// Stored data comes first. Only when no item has it is a provider that promised the type asked to
// fill its item, and the items are then searched again; a provider that delivers nothing leaves
// the turn to the next item.
std::optional<std::string> items_string(const Items& items, std::string_view type) {
  const std::string wanted(type);
  if (auto data = data_of(items, wanted)) return data;
  for (const auto& item : items) {
    auto& impl = item->impl();
    if (!impl.provider ||
        std::find(impl.promised.begin(), impl.promised.end(), wanted) == impl.promised.end())
      continue;
    // A copy: the provider may replace the item's provider while it answers.
    auto provider = impl.provider;
    provider->provide_data(*item, wanted);
    if (auto data = data_of(items, wanted)) return data;
  }
  return std::nullopt;
}

bool promised(const Items& items, const std::string& type) {
  return std::any_of(items.begin(), items.end(), [&](const auto& i) {
    const auto& p = i->impl().promised;
    return i->impl().provider && std::find(p.begin(), p.end(), type) != p.end();
  });
}

// Takes over the descriptors and closes each one before returning, whatever the outcome. A format
// is returned only if its pipe ended in time and within the bounds; the others are named in
// left_out.
Read read_all(std::vector<Pending> pending, const x11::ClipboardLimits& limits) {
  Read read;
  std::vector<std::string> data(pending.size());
  std::vector<bool> open(pending.size(), true), over(pending.size(), false);
  std::size_t total = 0;
  // One deadline for all the pipes together, so a slow one uses up the time of the others.
  const auto until = std::chrono::steady_clock::now() + limits.budget;
  for (;;) {
    std::vector<pollfd> polls;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!open[i]) continue;
      polls.push_back({pending[i].fd, POLLIN, 0});
      which.push_back(i);
    }
    if (polls.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // On a timeout or an interrupted wait the loop starts again, and the deadline check above ends
    // it.
    if (poll(polls.data(), polls.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t k = 0; k < polls.size(); ++k) {
      // Not tested for POLLIN alone: a writer that closed may show only as a hang-up, and the read
      // then returns 0 and ends that pipe.
      if (!polls[k].revents) continue;
      const std::size_t i = which[k];
      char buffer[65536];
      const ssize_t n = ::read(pending[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open[i] = false;
        continue;
      }
      data[i].append(buffer, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      // The pipe whose read crosses the total is the one dropped. With a total of 100, if one pipe
      // holds 60 and another reaches 50, the second goes and its 50 are taken off again, which
      // leaves 40 for the rest.
      if (data[i].size() > limits.format_bytes || total > limits.total_bytes) {
        over[i] = true;
        open[i] = false;
        total -= data[i].size();
        data[i].clear();
      }
    }
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    close(pending[i].fd);
    // Tested before `open`, because an oversized pipe was also marked as no longer open.
    if (over[i]) {
      read.left_out.push_back(pending[i].mime + ": larger than the bound");
    } else if (open[i]) {
      read.left_out.push_back(pending[i].mime + ": not delivered within the budget");
    } else {
      read.formats.push_back({pending[i].mime, std::move(data[i])});
    }
  }
  return read;
}

void log_left_out(std::string_view selection, const Read& read) {
  for (const auto& why : read.left_out) {
    TQ_INFO("talvo_quorl_client::clipboard",
            "clipboard backup: " + std::string(selection) + " " + why + " → left out");
  }
}

// A reader that went away must not end the program with SIGPIPE: the writer's thread blocks it
// and takes a pending one back.
void write_and_close(int fd, std::string data, std::function<void(bool)> done) {
  // The data and the callback move into the detached thread, so the caller can return at once;
  // `done` then runs on that thread.
  std::thread([fd, data = std::move(data), done = std::move(done)] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t written = 0;
    bool broken = false;
    while (written < data.size() && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLOUT, 0};
      // Waits in steps of 100 ms, so a reader that takes nothing is given up soon after the 5 s
      // deadline.
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = write(fd, data.data() + written, data.size() - written);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        broken = errno == EPIPE;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    // Closed before `done` is told, so the reader can already see the end of the data.
    close(fd);
    if (broken) {
      const timespec zero{0, 0};
      // The zero timeout takes the pending SIGPIPE without waiting for one.
      sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    // True only when every byte was written; empty data skips the loop and counts as success.
    if (done) done(written == data.size());
  }).detach();
}

}  // namespace tq::os::wayland
