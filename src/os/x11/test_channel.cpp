/*
 * Answers control requests on the real desktop by handing start_test_channel's channel one
 * RealControl object. Requests about the front application and the program's own pid are passed on
 * to desktop().workspace, while those that need the simulated editor, pasteboard or keyboard come
 * back as error text. The object keeps no state of its own, so no call depends on an earlier one.
 */
#include "os/x11/test_channel.h"

#include "base/log.h"
#include "os/desktop.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kChannelTarget = "talvo_quorl_client::os";

base::Result<void, std::string> simulated_only(const char* what) {
  return base::err(std::string(what) +
                   " belongs to the simulated desktop; this run is on the real desktop");
}

class RealControl final : public linux_desktop::ControlDesktop {
 public:
  // The display grants what it grants (the permissions part reads it); a grant or refusal here
  // changes nothing, as the person's answer in a Mac's settings would not change a display.
  base::Result<void, std::string> set_permission(const std::string& permission, bool) override {
    // Only the name is checked and the bool is ignored: "microphone" succeeds for grant and
    // refusal alike, while "camera" gives the error unknown permission "camera".
    if (permission != "accessibility" && permission != "input_monitoring" &&
        permission != "microphone") {
      return base::err("unknown permission \"" + permission + "\"");
    }
    return {};
  }

  base::Result<linux_desktop::ControlKey, std::string> key(std::uint16_t, bool) override {
    return base::err(
        std::string("the simulated keyboard belongs to the simulated desktop; on the real "
                    "desktop keys are typed on the display (XTest)"));
  }

  // The window manager brings the program forward with its window.
  void program_clicked() override {}

  base::Result<void, std::string> focus(const std::string&) override {
    return simulated_only("the simulated editor");
  }

  base::Result<std::int64_t, std::string> copy(const std::string&) override {
    // simulated_only returns a Result<void>, which is not this method's type, so its error text is
    // taken out and wrapped again; focus can return it directly.
    return base::err(simulated_only("the simulated pasteboard").error());
  }

  base::Result<std::string, std::string> field() override {
    return base::err(simulated_only("the simulated editor").error());
  }

  base::Result<std::optional<std::string>, std::string> pasteboard() override {
    return base::err(simulated_only("the simulated pasteboard").error());
  }

  std::optional<RunningApplication> frontmost() override {
    return desktop().workspace.frontmost_application();
  }

  int own_pid() override { return desktop().workspace.own_pid(); }

  base::Result<void, std::string> editor_reads(std::chrono::milliseconds,
                                               base::Executor*) override {
    return simulated_only("the simulated editor");
  }
};

}  // namespace

std::unique_ptr<linux_desktop::ControlChannel> start_test_channel(base::Executor& main) {
  // Static, so the reference passed to start stays valid after this function returns; a local
  // would be gone while the channel lives on.
  static RealControl control;
  auto path = linux_desktop::control_socket_path();
  if (!path) {
    TQ_WARN(kChannelTarget, "control channel not started", {{"error", path.error()}});
    return nullptr;
  }
  auto channel = linux_desktop::ControlChannel::start(main, path.value(), control);
  if (!channel) {
    TQ_WARN(kChannelTarget, "control channel not started", {{"error", channel.error()}});
    return nullptr;
  }
  // A unique_ptr cannot be copied, so the result is moved from and the caller becomes the
  // channel's owner.
  return std::move(channel).value();
}

}  // namespace tq::os::x11
