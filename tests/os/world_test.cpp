#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/app.h"
#include "os/appearance.h"
#include "os/audio_input.h"
#include "os/desktop.h"
#include "os/event_tap.h"
#include "os/permissions.h"
#include "os/preferred_languages.h"
#include "os/sim/audio_input.h"
#include "os/sim/world.h"
#include "support/temp_home.h"

namespace tq {
namespace {

class WorldTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so counters start at zero and no handler
  // or setting carries over.
  os::sim::FreshWorld world_;
};

TEST_F(WorldTest, OpenUrlBatchesWaitForAHandlerAndArriveInOrder) {
  auto& w = os::sim::world();
  w.deliver_open_urls({"talvoquorl://auth?code=1"});
  w.deliver_open_urls({"talvoquorl://auth?code=2", "talvoquorl://auth?code=3"});
  std::vector<std::string> got;
  // Two batches, holding one and two URLs, are already waiting here. The handler appends to one
  // flat list, so the test pins the order of the URLs but not how they were batched.
  os::desktop().application.set_open_urls_handler(
      [&](std::vector<std::string> urls) { got.insert(got.end(), urls.begin(), urls.end()); });
  w.deliver_open_urls({"talvoquorl://auth?code=4"});
  EXPECT_EQ(got,
            (std::vector<std::string>{"talvoquorl://auth?code=1", "talvoquorl://auth?code=2",
                                      "talvoquorl://auth?code=3", "talvoquorl://auth?code=4"}));
}

TEST_F(WorldTest, PermissionsAnswerAsScriptedAndOnlyThePromptVariantPrompts) {
  auto& w = os::sim::world();
  w.set_accessibility_trusted(false);
  w.set_input_monitoring_granted(false);
  EXPECT_FALSE(os::desktop().permissions.accessibility_trusted());
  EXPECT_FALSE(os::desktop().permissions.input_monitoring_granted());
  EXPECT_EQ(w.accessibility_prompts(), 0);
  EXPECT_FALSE(os::desktop().permissions.accessibility_trusted_with_prompt());
  EXPECT_EQ(w.accessibility_prompts(), 1);
  w.set_accessibility_trusted(true);
  EXPECT_TRUE(os::desktop().permissions.accessibility_trusted_with_prompt());
}

TEST_F(WorldTest, ActivationAndTapPortsAreObservable) {
  auto& w = os::sim::world();
  os::desktop().activation.set_activation_policy(os::ActivationPolicy::Accessory);
  EXPECT_EQ(w.activation_policy(), os::ActivationPolicy::Accessory);
  os::desktop().application.activate();
  EXPECT_EQ(w.activations(), 1);
  os::EventTapPort* port = w.new_tap_port();
  // Disabling must leave the port valid; only the later invalidation clears that flag.
  os::desktop().key_stream.disable_tap(port);
  EXPECT_FALSE(port->enabled.load());
  EXPECT_TRUE(port->valid.load());
  os::desktop().key_stream.invalidate_tap(port);
  EXPECT_FALSE(port->valid.load());
}

TEST_F(WorldTest, TheLookTheLanguagesAndTheChosenMicrophoneAreEachWorldsOwn) {
  using Languages = std::vector<std::string>;
  test::EnvGuard env;
  // These variables take precedence over LANG, so one inherited from the machine running the test
  // could hide the de_DE set below.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.unset(name);
  env.set("LANG", "de_DE.UTF-8");
  const auto microphone = os::sim::ScriptedAudioInput::create({});

  // Appearance, override and languages differ from what the fresh world must report: Dark against
  // Light, Light against none, ja-JP against de-DE.
  os::sim::set_system_appearance(os::Appearance::Dark);
  os::desktop().application.set_appearance(os::Appearance::Light);
  os::sim::set_preferred_languages(Languages{"ja-JP"});
  os::desktop().microphone.set_input(microphone);
  {
    os::sim::FreshWorld fresh;
    EXPECT_EQ(os::desktop().appearance.system_appearance(), os::Appearance::Light);
    EXPECT_EQ(os::desktop().application.appearance(), std::nullopt);
    EXPECT_EQ(os::desktop().languages.preferred(), Languages{"de-DE"}) << "the session's own";
    EXPECT_NE(os::desktop().microphone.input(), microphone);

    // What the fresh world is told stays in it.
    os::sim::set_system_appearance(os::Appearance::Light);
    os::desktop().application.set_appearance(os::Appearance::Dark);
    os::sim::set_preferred_languages(Languages{"fr-FR"});
    os::desktop().microphone.set_input(nullptr);
  }
  // The inner world ended with the block, so the outer one answers again with its own values,
  // untouched by the changes made inside.
  EXPECT_EQ(os::desktop().appearance.system_appearance(), os::Appearance::Dark);
  EXPECT_EQ(os::desktop().application.appearance(), os::Appearance::Light);
  EXPECT_EQ(os::desktop().languages.preferred(), Languages{"ja-JP"});
  EXPECT_EQ(os::desktop().microphone.input(), microphone);
}

}  // namespace
}  // namespace tq
