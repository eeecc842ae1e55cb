// The development desktop's answers to the control channel: the simulated world's permissions,
// keyboard and hot keys, editor, pasteboard and front application.

#include "os/linux/control_channel.h"
#include "os/linux/dev_desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/pasteboard.h"
#include "os/sim/person_keys.h"
#include "os/sim/privacy.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"

namespace tq::os::linux_desktop {
namespace {

class SimulatedControl final : public ControlDesktop {
 public:
  base::Result<void, std::string> set_permission(const std::string& permission,
                                                 bool grant) override {
    if (permission == "accessibility") {
      sim::world().set_accessibility_trusted(grant);
    } else if (permission == "input_monitoring") {
      sim::world().set_input_monitoring_granted(grant);
    } else if (permission == "microphone") {
      // A prompt that waits is answered as the person would; otherwise the standing answer
      // changes, as in the system's privacy settings.
      if (!sim::privacy().answer_microphone_prompt(grant)) {
        sim::privacy().set_microphone_status(grant ? 3 : 2);
      }
    } else {
      return base::err("unknown permission \"" + permission + "\"");
    }
    return {};
  }

  // A key the program holds as a system-wide hot key (Escape while a take runs) goes to the
  // hot-key stream instead of the frontmost application, as on a Mac.
  base::Result<ControlKey, std::string> key(std::uint16_t mac_code, bool down) override {
    const sim::PersonKey delivered = sim::person_key(mac_code, down);
    return ControlKey{delivered.reached, delivered.hot_key};
  }

  // As a click in a window of another application activates it on a Mac.
  void program_clicked() override { sim::workspace().set_frontmost(sim::own_pid()); }

  base::Result<void, std::string> focus(const std::string& app) override {
    if (app == "editor") {
      sim::workspace().set_frontmost(dev_text_app().pid);
    } else if (app == "program") {
      sim::workspace().set_frontmost(sim::own_pid());
    } else {
      return base::err(std::string("\"app\" must be \"editor\" or \"program\""));
    }
    return {};
  }

  base::Result<std::int64_t, std::string> copy(const std::string& text) override {
    return static_cast<std::int64_t>(sim::pasteboard().copy_text(text));
  }

  base::Result<std::string, std::string> field() override { return dev_text_app().field->text(); }

  base::Result<std::optional<std::string>, std::string> pasteboard() override {
    return sim::pasteboard().peek_text();
  }

  std::optional<RunningApplication> frontmost() override { return sim::frontmost_application(); }

  int own_pid() override { return sim::own_pid(); }

  base::Result<void, std::string> editor_reads(std::chrono::milliseconds after,
                                               base::Executor* main) override {
    if (after.count() == 0) {
      dev_text_app().field->read_pasteboard_at_once();
    } else if (main == nullptr) {
      return base::err(std::string("no main loop to read later on"));
    } else {
      dev_text_app().field->read_pasteboard_after(*main, after);
    }
    return {};
  }
};

SimulatedControl& simulated_control() {
  static SimulatedControl control;
  return control;
}

}  // namespace

base::Result<std::unique_ptr<ControlChannel>, std::string> ControlChannel::start(
    base::Executor& main, const std::filesystem::path& socket_path, ControlLimits limits) {
  auto channel = start(main, socket_path, simulated_control(), limits);
  if (channel) (void)dev_text_app();
  return channel;
}

std::string answer_control_command(std::string_view line, base::Executor* main) {
  return answer_control_command(line, simulated_control(), main);
}

}  // namespace tq::os::linux_desktop
