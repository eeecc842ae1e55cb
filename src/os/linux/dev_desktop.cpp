#include "os/linux/dev_desktop.h"

#include <QGuiApplication>
#include <map>
#include <mutex>

#include "base/log.h"
#include "os/linux/control_channel.h"
#include "os/linux/dev_window.h"
#include "os/linux/fixture_microphone.h"
#include "os/linux/xinput_keys.h"
#include "os/sim/desktop.h"
#include "os/sim/pasteboard.h"
#include "os/sim/world.h"
#include "os/workspace.h"

namespace tq::os::linux_desktop {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::os";

class Run final : public DevDesktopRun {
 public:
  // Keys stop first: none may arrive while the window closes.
  ~Run() override {
    keys.reset();
    window.reset();
    channel.reset();
  }
  std::unique_ptr<ControlChannel> channel;
  std::unique_ptr<DevWindow> window;
  std::unique_ptr<RawKeyListener> keys;
};

}  // namespace

const sim::TextApp& dev_text_app() {
  // Launched into each world the first time that world is asked: the program has one world for
  // its run, a test a fresh one of its own. Worlds are never freed, nor are their editors.
  static std::mutex mutex;
  static auto* editors = new std::map<const sim::World*, sim::TextApp>();
  std::lock_guard lock(mutex);
  auto [it, added] = editors->try_emplace(&sim::world());
  // Any process id but the program's own, so the workspace tells the two apart.
  if (added) {
    it->second = sim::launch_text_app(sim::own_pid() == 4242 ? 4243 : 4242, kDevEditorBundleId,
                                      kDevEditorName, "AXTextArea", "Notes");
  }
  return it->second;
}

std::unique_ptr<DevDesktopRun> start_dev_desktop(base::Executor& main, bool window, bool channel,
                                                 bool keys) {
  auto run = std::make_unique<Run>();
  (void)dev_text_app();
  sim::pasteboard().keep_reads(false);
  // Only installed: the machine's audio system is asked when a take first needs a microphone.
  sim::set_audio_input(dev_microphone());

  if (!channel) {
    TQ_INFO(kTarget, "no control channel: the real desktop opens it only for the test harness");
  } else if (auto path = control_socket_path(); !path) {
    TQ_WARN(kTarget, "control channel not started", {{"error", path.error()}});
  } else if (auto channel = ControlChannel::start(main, path.value()); !channel) {
    TQ_WARN(kTarget, "control channel not started", {{"error", channel.error()}});
  } else {
    run->channel = std::move(channel).value();
  }

  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") {
    TQ_INFO(kTarget, "no display: no development window and no system-wide keys");
    return run;
  }
  if (window) run->window = open_dev_window();
  if (!keys) {
    TQ_INFO(kTarget, "no system-wide keys: the compositor's bindings give the triggers");
  } else if (auto keys = feed_simulated_keyboard(); !keys) {
    TQ_WARN(kTarget, "system-wide keys unavailable; the trigger keys will not be seen",
            {{"error", keys.error()}});
  } else {
    run->keys = std::move(keys).value();
    TQ_INFO(kTarget, "system-wide keys from XInput2 feed the simulated keyboard");
  }
  return run;
}

}  // namespace tq::os::linux_desktop
