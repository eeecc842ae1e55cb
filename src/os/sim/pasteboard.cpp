/*
 * Keeps a pasteboard in memory and serves both the program's calls and the tests that play other
 * applications. All of it works on one mutex-guarded state held by the world's pasteboard. Copies
 * and writes put items in, then release the mutex and let a configured clipboard manager read.
 * Reads take stored data or ask the item's provider, with the mutex released meanwhile. Scripted
 * faults are used up by the program's calls, not by the tests' own copies and reads.
 */
#include "os/sim/pasteboard.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "os/pasteboard_item.h"

namespace tq::os::sim {
namespace {}  // namespace

struct Pasteboard::State {
  mutable std::mutex mutex;
  std::int64_t change_count = 0;
  std::vector<std::shared_ptr<PasteboardItem>> items;
  std::vector<PasteboardRead> reads;
  bool keep_reads = true;
  int provider_requests = 0;
  // Calls still to let pass before each scripted failure; a fault without an entry does not fail.
  std::map<PasteboardFault, int> faults;
  bool unreachable = false;
  std::optional<ClipboardManager> manager;
};

namespace {

using PasteboardState = Pasteboard::State;

PasteboardState& pasteboard_state() { return world().pasteboard().state(); }

// Whether this call of `fault` is the one scripted to fail.
bool failing(PasteboardState& s, PasteboardFault fault) {
  auto it = s.faults.find(fault);
  if (it == s.faults.end()) return false;
  // With a skip of 2, the first two calls lower the count to 1 and 0 and succeed, the third finds
  // 0, removes the entry and fails, and the fourth succeeds again.
  if (it->second > 0) {
    --it->second;
    return false;
  }
  s.faults.erase(it);
  return true;
}

bool has_type(const PasteboardItem::Impl& item, std::string_view type) {
  return item.data.count(type) > 0 ||
         std::find(item.promised.begin(), item.promised.end(), type) != item.promised.end();
}

// Reads `type` the way AppKit serves a reader: stored data first, else the item's provider is
// asked and what it set is read. The lock is released while the provider runs.
std::optional<std::string> read_type(std::unique_lock<std::mutex>& lock, std::string_view type) {
  PasteboardState& s = pasteboard_state();
  // Copying the list keeps the items alive and the loop valid if the pasteboard is cleared or
  // written while the lock is released.
  const auto items = s.items;
  for (const auto& item : items) {
    auto& impl = item->impl();
    if (auto it = impl.data.find(type); it != impl.data.end()) return it->second;
    // Items are tried in order, so a type promised by the first item is requested even if the
    // second has it stored.
    if (!has_type(impl, type) || !impl.provider) continue;
    auto provider = impl.provider;
    ++s.provider_requests;
    // A provider answers by setting data on the item, and pasteboard_item_set_string takes this
    // same mutex; holding it here would deadlock. The local shared pointer keeps the provider
    // alive even if it is replaced meanwhile.
    lock.unlock();
    provider->provide_data(*item, type);
    lock.lock();
    if (auto it = impl.data.find(type); it != impl.data.end()) return it->second;
    // Only the first item that can provide the type is asked; if it sets nothing, later items are
    // not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

bool carries_transient(const PasteboardState& s) {
  for (const auto& item : s.items) {
    if (has_type(item->impl(), kPasteboardTypeTransient)) return true;
  }
  return false;
}

// A clipboard manager notices the change.
void changed() {
  PasteboardState& s = pasteboard_state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.manager || s.items.empty()) return;
    if (s.manager->honours_transient && carries_transient(s)) return;
  }
  (void)pasteboard().read_text("clipboard manager");
}

// Needs the mutex held. The change count moves only here, so writing items after a clear does not
// raise it again.
std::int64_t clear_locked(PasteboardState& s) {
  s.items.clear();
  return ++s.change_count;
}

std::shared_ptr<PasteboardItem> item_with(std::string type, std::string data) {
  auto item = std::make_shared<PasteboardItem>();
  item->impl().data.emplace(std::move(type), std::move(data));
  return item;
}

}  // namespace

std::int64_t Pasteboard::copy_text(std::string text) {
  std::int64_t count;
  {
    PasteboardState& s = pasteboard_state();
    std::lock_guard lock(s.mutex);
    count = clear_locked(s);
    s.items.push_back(item_with(std::string(kPasteboardTypeString), std::move(text)));
  }
  changed();
  return count;
}

std::int64_t Pasteboard::copy_image() {
  std::int64_t count;
  {
    PasteboardState& s = pasteboard_state();
    std::lock_guard lock(s.mutex);
    count = clear_locked(s);
    s.items.push_back(item_with("public.png", std::string("\x89PNG\r\n", 6)));
  }
  changed();
  return count;
}

std::optional<std::string> Pasteboard::read_text(std::string reader) {
  PasteboardState& s = pasteboard_state();
  std::unique_lock lock(s.mutex);
  auto text = read_type(lock, kPasteboardTypeString);
  if (s.keep_reads) s.reads.push_back({std::move(reader), text});
  return text;
}

// An item that merely promises text is passed over, so nullopt does not mean that read_text would
// find none.
std::optional<std::string> Pasteboard::peek_text() const {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  for (const auto& item : s.items) {
    auto& data = item->impl().data;
    if (auto it = data.find(kPasteboardTypeString); it != data.end()) return it->second;
  }
  return std::nullopt;
}

// Each type is listed once, in item order, with an item's promised types ahead of its stored ones.
std::vector<std::string> Pasteboard::types() const {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  auto add = [&](const std::string& type) {
    if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
  };
  for (const auto& item : s.items) {
    for (const auto& type : item->impl().promised) add(type);
    for (const auto& [type, data] : item->impl().data) add(type);
  }
  return out;
}

std::int64_t Pasteboard::change_count() const {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  return s.change_count;
}

std::vector<PasteboardRead> Pasteboard::reads() const {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  return s.reads;
}

void Pasteboard::clear_reads() {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  s.reads.clear();
}

void Pasteboard::keep_reads(bool keep) {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  s.keep_reads = keep;
  if (!keep) s.reads.clear();
}

int Pasteboard::provider_requests() const {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  return s.provider_requests;
}

// Replaces a failure already pending for the same fault; they do not add up.
void Pasteboard::fail_next(PasteboardFault fault, int skip) {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  s.faults[fault] = skip;
}

void Pasteboard::set_unreachable(bool unreachable) {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  s.unreachable = unreachable;
}

void Pasteboard::set_clipboard_manager(std::optional<ClipboardManager> manager) {
  PasteboardState& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  s.manager = manager;
}

Pasteboard::Pasteboard() : state_(std::make_unique<PasteboardState>()) {}
// Defined here because destroying the unique pointer needs the complete State.
Pasteboard::~Pasteboard() = default;

Pasteboard& pasteboard() { return world().pasteboard(); }

}  // namespace tq::os::sim

namespace tq::os {

using sim::pasteboard_state;
using sim::PasteboardFault;

// The item's record is made here, beside the simulated pasteboard that makes items of its own
// (another application's copy), so the simulation needs nothing of the dispatching calls.
PasteboardItem::PasteboardItem() : impl_(std::make_unique<Impl>()) {}
PasteboardItem::~PasteboardItem() = default;

bool sim::pasteboard_item_set_data_provider(PasteboardItem& item,
                                            std::shared_ptr<PasteboardDataProvider> provider,
                                            std::vector<std::string> types) {
  auto& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  // The fault is tested first, so a call with a null provider still uses up its turn. On failure
  // the item keeps its earlier provider and promises.
  if (sim::failing(s, PasteboardFault::ItemSetDataProvider) || !provider) return false;
  item.impl().provider = std::move(provider);
  item.impl().promised = std::move(types);
  return true;
}

bool sim::pasteboard_item_set_string(PasteboardItem& item, std::string_view type,
                                     std::string text) {
  auto& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  if (sim::failing(s, PasteboardFault::ItemSetString)) return false;
  item.impl().data[std::string(type)] = std::move(text);
  return true;
}

bool sim::pasteboard_reachable() {
  auto& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  // A scripted fault fails one call; the unreachable flag lasts until it is reset.
  if (sim::failing(s, PasteboardFault::Reach)) return false;
  return !s.unreachable;
}

std::int64_t sim::pasteboard_change_count() {
  auto& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  return s.change_count;
}

std::int64_t sim::pasteboard_clear_contents() {
  auto& s = pasteboard_state();
  std::lock_guard lock(s.mutex);
  return sim::clear_locked(s);
}

bool sim::pasteboard_write_objects(const std::vector<std::shared_ptr<PasteboardItem>>& items) {
  {
    auto& s = pasteboard_state();
    std::lock_guard lock(s.mutex);
    if (sim::failing(s, PasteboardFault::WriteObjects)) return false;
    // Appends to what is there; replacing the content takes a clear beforehand.
    s.items.insert(s.items.end(), items.begin(), items.end());
  }
  sim::changed();
  return true;
}

// Unlike read_text, can be made to fail and leaves no entry in the recorded reads.
std::optional<std::string> sim::pasteboard_string_for_type(std::string_view type) {
  auto& s = pasteboard_state();
  std::unique_lock lock(s.mutex);
  if (sim::failing(s, PasteboardFault::ReadString)) return std::nullopt;
  return sim::read_type(lock, type);
}

bool sim::pasteboard_set_string_for_type(std::string_view text, std::string_view type) {
  {
    auto& s = pasteboard_state();
    std::lock_guard lock(s.mutex);
    if (sim::failing(s, PasteboardFault::SetString)) return false;
    s.items.push_back(sim::item_with(std::string(type), std::string(text)));
  }
  // Outside the block above, so the mutex is free when the manager reads.
  sim::changed();
  return true;
}

}  // namespace tq::os
