/*
 * Keeps a model of the program's status items that tests read and click, and mirrors each change
 * to the host. A SimStatusItem adds an entry when made, edits it through change and erases it when
 * destroyed; StatusBar reads the same entries and performs menu actions on the last one. The
 * state's mutex guards the entries but is released before calls to the host or to a menu target,
 * so that such a call may come back here.
 */
#include "os/sim/status_bar.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/files.h"
#include "os/sim/desktop.h"
#include "os/sim/host.h"
#include "os/sim/world.h"

namespace tq::os::sim {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

struct Entry {
  std::uint64_t id;
  StatusItemView view;
};

}  // namespace

struct StatusBar::State {
  std::mutex mutex;
  std::vector<Entry> items;
  // Only rises, so an id is not used again within a world and find cannot take a new item for an
  // old one.
  std::uint64_t next_id = 1;
  bool fail_symbols = false;
  int terminations = 0;

  Entry* find(std::uint64_t id) {
    for (auto& e : items) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
};

namespace {

using StatusBarState = StatusBar::State;

StatusBarState& status_bar_state() { return world().status_bar().state(); }

class SimStatusItem final : public StatusItem {
 public:
  // The item stays in the world it was made in, however many fresh worlds stand after it.
  SimStatusItem() : world_(&world()) {
    StatusBarState& s = world_->status_bar().state();
    std::lock_guard lock(s.mutex);
    id_ = s.next_id++;
    s.items.push_back({id_, {}});
  }
  ~SimStatusItem() override {
    {
      StatusBarState& s = world_->status_bar().state();
      std::lock_guard lock(s.mutex);
      std::erase_if(s.items, [&](const Entry& e) { return e.id == id_; });
    }
    world_->host()->remove_status_item(id_);
  }

  void set_image(std::optional<StatusImage> image) override {
    change([&](StatusItemView& v) { v.image = std::move(image); });
  }
  void set_title(std::string title) override {
    change([&](StatusItemView& v) { v.title = std::move(title); });
  }
  void set_tool_tip(std::string tool_tip) override {
    change([&](StatusItemView& v) { v.tool_tip = std::move(tool_tip); });
  }
  void set_menu(Menu menu) override {
    change([&](StatusItemView& v) {
      v.menu = std::move(menu);
      ++v.menus_set;
    });
  }

 private:
  template <class F>
  void change(F&& apply) {
    StatusItemView shown;
    {
      StatusBarState& s = world_->status_bar().state();
      std::lock_guard lock(s.mutex);
      Entry* e = s.find(id_);
      if (!e) return;
      apply(e->view);
      // A copy taken under the lock lets the host show this very state after the lock is gone,
      // without reading an entry another thread may change.
      shown = e->view;
    }
    world_->host()->show_status_item(id_, shown);
  }

  World* world_;
  std::uint64_t id_ = 0;
};

}  // namespace

std::vector<StatusItemView> StatusBar::items() const {
  StatusBarState& s = status_bar_state();
  std::lock_guard lock(s.mutex);
  std::vector<StatusItemView> out;
  for (const auto& e : s.items) out.push_back(e.view);
  return out;
}

bool StatusBar::choose(std::size_t index) {
  MenuItem item;
  {
    StatusBarState& s = status_bar_state();
    std::lock_guard lock(s.mutex);
    // The newest item is the last, as entries are only appended and erased; the index counts
    // separators too.
    if (s.items.empty() || index >= s.items.back().view.menu.size()) return false;
    // Copied, since the action may replace the menu it came from while it runs.
    item = s.items.back().view.menu[index];
  }
  if (!item.enabled()) return false;
  // The item does not keep its target alive; if the target is gone nothing runs, yet the choice
  // still counts as made.
  if (auto target = item.target.lock()) target->perform(item.action);
  return true;
}

bool StatusBar::choose_title(std::string_view title) {
  std::optional<std::size_t> index;
  {
    StatusBarState& s = status_bar_state();
    std::lock_guard lock(s.mutex);
    if (s.items.empty()) return false;
    const Menu& menu = s.items.back().view.menu;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      // The first match wins when titles repeat, even if it is disabled and a later one is not.
      if (!menu[i].separator && menu[i].title == title) {
        index = i;
        break;
      }
    }
  }
  // The search ends its lock first because choose takes the same non-recursive mutex.
  return index && choose(*index);
}

void StatusBar::fail_symbol_images(bool fail) {
  StatusBarState& s = status_bar_state();
  std::lock_guard lock(s.mutex);
  s.fail_symbols = fail;
}

int StatusBar::terminations() const {
  StatusBarState& s = status_bar_state();
  std::lock_guard lock(s.mutex);
  return s.terminations;
}

StatusBar::StatusBar() : state_(std::make_unique<StatusBarState>()) {}
StatusBar::~StatusBar() = default;

StatusBar& status_bar() { return world().status_bar(); }

}  // namespace tq::os::sim

namespace tq::os {

std::optional<StatusImage> sim::image_from_file(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  // Checks only the eight leading bytes; the picture is not decoded, and the path stands for it in
  // the model.
  if (!bytes || !bytes.value().starts_with(sim::kPngSignature)) return std::nullopt;
  StatusImage image;
  image.source = path.string();
  return image;
}

std::optional<StatusImage> sim::system_symbol_image(std::string_view name,
                                                    std::string_view accessibility_description) {
  {
    auto& s = sim::status_bar_state();
    std::lock_guard lock(s.mutex);
    // Otherwise any name yields an image; no list of known symbols is consulted.
    if (s.fail_symbols) return std::nullopt;
  }
  StatusImage image;
  image.source = std::string(name);
  image.symbol = true;
  image.accessibility_description = std::string(accessibility_description);
  return image;
}

std::unique_ptr<StatusItem> sim::create_status_item() {
  return std::make_unique<sim::SimStatusItem>();
}

void sim::terminate_application() {
  {
    auto& s = sim::status_bar_state();
    std::lock_guard lock(s.mutex);
    ++s.terminations;
  }
  sim::world().host()->quit();
}

}  // namespace tq::os
