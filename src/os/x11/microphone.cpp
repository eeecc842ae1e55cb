// The microphone of the X11 desktop: the machine's own through ALSA, unless another input was
// chosen for it (a development run's, which plays the speech fixture where the machine has no
// device).

#include <mutex>
#include <thread>

#include "os/linux/alsa_input.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

struct Chosen {
  std::mutex mutex;
  std::shared_ptr<AudioInput> input;
};

Chosen& chosen() {
  static auto* c = new Chosen();
  return *c;
}

std::shared_ptr<AudioInput> system_input() {
  static const std::shared_ptr<AudioInput> input = alsa::open_alsa_input();
  return input;
}

std::shared_ptr<AudioInput> input() {
  {
    std::lock_guard lock(chosen().mutex);
    if (chosen().input) return chosen().input;
  }
  return system_input();
}

void set_input(std::shared_ptr<AudioInput> input) {
  std::lock_guard lock(chosen().mutex);
  chosen().input = std::move(input);
}

AudioAuthorization granted() { return AudioAuthorization::Authorized; }

// As the system would, on another thread.
void grant(std::function<void(bool granted)> completion) {
  std::thread([completion = std::move(completion)] { completion(true); }).join();
}

}  // namespace

MicrophonePart microphone_part() { return {system_input, input, set_input, granted, grant}; }

}  // namespace tq::os::x11
