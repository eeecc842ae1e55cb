#pragma once
// The controller's command table: from the few facts of its state that a command depends on, and
// the command, to what the controller must do. Pure, so that every command in every state is
// checked without a peer, a database or a microphone; `HudView::handle_event` carries it out.

#include <cstdint>

#include "core/app_command.h"
#include "hud/capsule_state.h"

namespace tq::hud {

struct DispatchInputs {
  BusyState busy = BusyState::Idle;
  bool retry_owns_foreground = false;  // the take slot holds a retry attempt
  bool preflight_pending = false;      // a take waits for its token before it starts
  bool card_shown = false;             // the result card is open
  bool copy_text = false;              // the card offers a text to copy
  bool edit_tracking = false;          // an edit tracker watches the last insertion
};

enum class Action : std::uint8_t {
  Ignore,
  StartDictation,
  StartCorrection,
  StartTranslation,
  StopTake,
  // The cancel cascade's four cases, the first that applies.
  DropRetryOwner,
  AbandonPreflight,
  CancelTake,
  DismissCard,
  CopyAndDismiss,
  OpenMain,
  RetryEntry,
  OpenHistory,
  OpenSettings,
  OpenOnboarding,
  OpenLogin,
  CheckUpdates,
  DeferUpdate,
  RestartUpdate,
  ShowTapCard,
  TrackKey,
  ShowPlaybackSilent,
};

Action dispatch(const DispatchInputs& in, AppCommand::Tag command);

}  // namespace tq::hud
