#include "real_desktop.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/patience.h"
#include "test_paths.h"
#include "transcripts.h"
#include "x_front.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTargetLimit = patient(20s);

}  // namespace

TargetApp::TargetApp(std::unique_ptr<ChildProcess> process, fs::path received)
    : process_(std::move(process)), received_(std::move(received)) {}

TargetApp::~TargetApp() {
  process_->send_signal(SIGTERM);
  (void)process_->wait_exit(5s);
}

std::string TargetApp::received() const {
  auto text = base::read_file(received_);
  return text ? text.value() : std::string();
}

std::unique_ptr<RealDesktop> RealDesktop::start(const fs::path& dir,
                                                const RealDesktopOptions& options,
                                                std::string* error) {
  std::unique_ptr<RealDesktop> desktop(new RealDesktop());
  desktop->dir_ = dir;
  fs::create_directories(dir);
  desktop->x_ = XSession::start(options.manager, error, options.server_options);
  if (!desktop->x_) return nullptr;
  try {
    desktop->bus_ = std::make_unique<PrivateSessionBus>(dir / "bus");
    if (options.secret_service)
      desktop->keyring_ = std::make_unique<PrivateKeyring>(*desktop->bus_, dir / "keyring");
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
  return desktop;
}

RealDesktop::~RealDesktop() {
  // The keyring and the bus before the display, in the reverse order of their start.
  keyring_.reset();
  bus_.reset();
  x_.reset();
}

std::map<std::string, std::string> RealDesktop::env() const {
  return {{"DISPLAY", x_->display_name()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
          {"QT_QPA_PLATFORM", "xcb"}};
}

std::unique_ptr<TargetApp> RealDesktop::start_target(std::map<std::string, std::string> base,
                                                     std::string* error) {
  for (const auto& [name, value] : env()) base[name] = value;
  const fs::path received = dir_ / ("target-" + std::to_string(++targets_) + ".txt");
  auto process = std::make_unique<ChildProcess>(TQ_TARGET_APP_PATH, base,
                                                std::vector<std::string>{received.string()});
  if (!process->wait_for_output("ready", kTargetLimit)) {
    *error = "the target application did not come up: " + process->output();
    return nullptr;
  }
  return std::make_unique<TargetApp>(std::move(process), received);
}

void RealDesktopTest::SetUp() {
  std::string error;
  desktop_ = RealDesktop::start(home_.root() / "desktop", options_, &error);
  ASSERT_TRUE(desktop_) << error;
  for (const auto& [name, value] : desktop_->env()) launch_env_[name] = value;
  // The program on the display keeps its files where a Linux desktop keeps them.
  home_.use_desktop_folders(true);
  // The stand-in browser hands a link of the program's scheme to the desktop, as a browser does.
  launch_env_["TQ_FAKE_BROWSER_SCHEME_OPENER"] = "/usr/bin/xdg-open";
  // An audio system of the test's own without a capture device, so that the speech fixture is
  // the microphone also on a machine that has one. The machine's ALSA configuration is read
  // file by file at the first take's start, which a sanitized program, busy with its start-up,
  // did not finish within the audio system's limit (the take then failed to record); this one
  // answers at once.
  const fs::path audio = home_.root() / "desktop" / "asound.conf";
  test::write_text(audio, "# No devices: the program's microphone is the speech fixture.\n");
  launch_env_["ALSA_CONFIG_PATH"] = audio.string();
}

std::map<std::string, std::string> RealDesktopTest::home_env() const {
  return program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
}

void RealDesktopTest::launch_and_onboard() {
  ASSERT_NO_FATAL_FAILURE(E2eTest::launch_and_onboard());
  ASSERT_TRUE(wait_for_log("screen term dictionaries ready", 60s)) << log_text();
  // The first question to the accessibility bus costs the most; the real desktop asks it as it
  // starts (the development desktop asks none).
  if (log_count("desktop chosen desktop=\"real\"") > 0) {
    ASSERT_TRUE(wait_for_log("AT-SPI: the desktop's applications read at start-up", 60s))
        << log_text();
  }
}

TargetApp* RealDesktopTest::start_target() {
  std::string error;
  auto target = desktop_->start_target(home_env(), &error);
  if (!target) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  targets_.push_back(std::move(target));
  return targets_.back().get();
}

void RealDesktopTest::answer_takes_with(std::vector<std::string> transcripts) {
  devserver::Transcripts answers;
  answers.texts = std::move(transcripts);
  devserver::answer_with(stream_, answers);
}

void RealDesktopTest::dictate(const std::vector<unsigned>& trigger) {
  const std::size_t before = stream_.connections().size();
  ASSERT_TRUE(type_chord(desktop_->x().display_name(), trigger)) << "the display took no keys";
  ASSERT_TRUE(wait_for_audio(before + 1)) << "the take did not stream the microphone\n"
                                          << log_text();
  ASSERT_TRUE(type_chord(desktop_->x().display_name(), trigger)) << "the display took no keys";
  ASSERT_TRUE(wait_for_stop(before)) << "the take was not stopped\n" << log_text();
}

}  // namespace tq::test
