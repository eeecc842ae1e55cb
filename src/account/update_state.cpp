/*
 * Moves the update phase as the framework's reports arrive and maps each phase to a menu state.
 * Whether a version is already prepared decides which reports may change the phase.
 */
#include "account/update_state.h"

#include <array>

#include "base/log.h"

namespace tq::updater {
namespace {
constexpr const char* kTarget = "talvo_quorl_client::updater";
// Indexed by PhaseTag, so order matters: Available (3) to Extracting (5) give 1, Ready (6) and
// FailedWithPrepared (7) give 2, the rest 0. A new tag needs its entry here, or at() throws.
constexpr std::array<MenuUpdateState, 9> kMenuStates = {0, 0, 0, 1, 1, 1, 2, 2, 0};
}  // namespace

std::string_view running_version() { return TQ_RUNNING_VERSION; }

MenuUpdateState menu_update_state(PhaseTag tag) {
  return kMenuStates.at(static_cast<std::size_t>(tag));
}

void UpdateCoordinator::apply_event(const UpdaterEvent& event) {
  // Once a version is prepared, later progress reports must not hide that it is ready to install.
  const bool prepared = prepared_version.has_value();
  switch (event.tag) {
    case EventTag::Found:
      if (!prepared) phase = UpdatePhase::available(event.text);
      break;
    case EventTag::WillDownload:
      if (!prepared) phase = UpdatePhase::downloading();
      break;
    case EventTag::WillExtract:
      if (!prepared) phase = UpdatePhase::extracting();
      break;
    case EventTag::ReadyToInstall:
      if (auto recorded = receipts.record(running_version(), event.text); !recorded) {
        TQ_WARN(kTarget, "record prepared update activation receipt: " + recorded.error());
      }
      prepared_version = event.text;
      // A newly prepared version may prompt at once, even if the previous prompt was put off.
      deferred_until.reset();
      phase = UpdatePhase::ready();
      break;
    case EventTag::NotFound:
      if (event.shown) {
        phase = UpdatePhase::up_to_date();
      } else if (!prepared) {
        phase = UpdatePhase::idle();
      }
      break;
    case EventTag::Error:
      fail(event.shown, event.text);
      break;
  }
}

void UpdateCoordinator::fail(bool shown, std::string message) {
  if (shown) {
    phase = prepared_version ? UpdatePhase::failed_with_prepared(std::move(message))
                             : UpdatePhase::failed(std::move(message));
  } else if (!prepared_version) {
    phase = UpdatePhase::idle();
  }
}

}  // namespace tq::updater
