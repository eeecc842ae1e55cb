/*
 * Passes the display's key presses and releases to the simulated keyboard, and tells the key
 * listener to take its held keys whenever the simulated hot keys change.
 */
#include "os/linux/dev_keys.h"

#include "os/sim/hotkeys.h"
#include "os/sim/person_keys.h"

namespace tq::os::linux_desktop {
namespace {

// Told of each change of the simulated hot keys for as long as it listens.
class SimulatedKeysListener final : public RawKeyListener {
 public:
  explicit SimulatedKeysListener(std::unique_ptr<HotKeyGrabbingListener> listener)
      : listener_(std::move(listener)) {
    // Captures the member's pointer: the parameter of the same name is already moved from and
    // null.
    sim::hotkeys().on_registered_changed(
        [listener = listener_.get()] { listener->take_held_keys_now(); });
  }
  // This body runs before listener_ is destroyed, so the callback is cleared while its raw pointer
  // is still valid.
  ~SimulatedKeysListener() override { sim::hotkeys().on_registered_changed({}); }

 private:
  std::unique_ptr<HotKeyGrabbingListener> listener_;
};

}  // namespace

base::Result<std::unique_ptr<RawKeyListener>, std::string> feed_simulated_keyboard(
    std::optional<std::string> display_name) {
  // The second function reads the registered hot keys afresh on each call.
  auto listener =
      listen_keys_grabbing([](std::uint16_t code, bool down) { (void)sim::person_key(code, down); },
                           [] { return sim::hotkeys().registered(); }, std::move(display_name));
  if (!listener) return base::err(listener.error());
  return std::unique_ptr<RawKeyListener>(
      std::make_unique<SimulatedKeysListener>(std::move(listener).value()));
}

}  // namespace tq::os::linux_desktop
