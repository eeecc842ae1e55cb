/*
 * Copies log events into one process-wide list while at least one LogCapture lives, and answers
 * queries from that list. The first capture installs the dispatcher; each constructor empties the
 * list and raises the active count, and each destructor lowers it. Logging threads and the test
 * share the list under the dispatcher's mutex, and queries work on copies.
 */
#include "support/log_capture.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tq::test {
namespace {

class CaptureDispatcher final : public log::Dispatcher {
 public:
  bool enabled(log::Level, std::string_view) const override { return active.load() > 0; }
  void dispatch(const log::Event& e) override {
    CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) {
      using K = log::Value::Kind;
      std::string v;
      switch (f.value.kind()) {
        case K::Text:
        case K::Display:
          v = f.value.text();
          break;
        case K::Int:
          v = std::to_string(f.value.as_int());
          break;
        case K::UInt:
          v = std::to_string(f.value.as_uint());
          break;
        case K::Bool:
          v = f.value.as_uint() ? "true" : "false";
          break;
        case K::Float:
          // std::to_string writes six decimals, so 0.5 is captured as "0.500000".
          v = std::to_string(f.value.as_float());
          break;
      }
      c.fields.emplace_back(std::string(f.name), v);
    }
    // The event is built before the lock is taken, so threads that log at once wait only for the
    // push.
    std::lock_guard lock(mutex);
    events.push_back(std::move(c));
  }
  std::atomic<int> active{0};
  mutable std::mutex mutex;
  std::vector<CapturedEvent> events;
};

// Kept alive for the whole test program, installed or not: a test program that installed another
// dispatcher first simply captures nothing, instead of writing through a dropped one.
CaptureDispatcher& dispatcher() {
  static std::shared_ptr<CaptureDispatcher> d = [] {
    auto shared = std::make_shared<CaptureDispatcher>();
    log::install(shared);
    return shared;
  }();
  return *d;
}

}  // namespace

// The first field of that name wins; a missing field and an empty one both give an empty string.
std::string CapturedEvent::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

LogCapture::LogCapture() {
  auto& d = dispatcher();
  std::lock_guard lock(d.mutex);
  // The list is shared, so a capture made while another lives drops what the outer one has
  // gathered.
  d.events.clear();
  ++d.active;
}

LogCapture::~LogCapture() { --dispatcher().active; }

std::vector<CapturedEvent> LogCapture::events() const {
  auto& d = dispatcher();
  std::lock_guard lock(d.mutex);
  return d.events;
}

std::vector<std::string> LogCapture::messages_starting_with(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (std::string_view(e.message).substr(0, prefix.size()) == prefix) out.push_back(e.message);
  }
  return out;
}

std::vector<CapturedEvent> LogCapture::at_level(log::Level level) const {
  std::vector<CapturedEvent> out;
  for (const auto& e : events()) {
    if (e.level == level) out.push_back(e);
  }
  return out;
}

}  // namespace tq::test
