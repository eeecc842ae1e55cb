/*
 * Decides what a command means in the controller's present state, without carrying it out. The
 * three take commands share one rule that starts or stops a take, cancel walks an ordered cascade,
 * and copy and typed keys look at a single flag. The remaining commands map to one action whatever
 * the state is.
 */
#include "hud/dispatch.h"

namespace tq::hud {

namespace {

// The start action matters only when idle: a translate command during a dictation stops that
// dictation and starts nothing.
Action trigger(const DispatchInputs& in, Action start) {
  switch (in.busy) {
    case BusyState::Idle:
      return start;
    case BusyState::Recording:
      // Whatever kind the running take is.
      return Action::StopTake;
    case BusyState::Processing:
    case BusyState::Inserting:
      return Action::Ignore;
  }
  return Action::Ignore;
}

// The cancel cascade (Escape, or the result card's close action): the first case that applies.
Action cancel_action(const DispatchInputs& in) {
  // The order decides what one press undoes: with a retry in the foreground and the card open, the
  // first cancel drops the retry and the card stays for the next. The conditions together match
  // the cancel flag of hotkey_rule, so on equal facts the key is wanted exactly when this cascade
  // has something to do.
  if (in.retry_owns_foreground && in.busy != BusyState::Inserting) return Action::DropRetryOwner;
  if (in.preflight_pending) return Action::AbandonPreflight;
  if (in.busy == BusyState::Recording || in.busy == BusyState::Processing) {
    return Action::CancelTake;
  }
  if (in.card_shown) return Action::DismissCard;
  // An insertion that has begun is never cancelled.
  return Action::Ignore;
}

}  // namespace

Action dispatch(const DispatchInputs& in, AppCommand::Tag command) {
  switch (command) {
    case AppCommand::ToggleDictation:
      return trigger(in, Action::StartDictation);
    case AppCommand::Correct:
      return trigger(in, Action::StartCorrection);
    case AppCommand::Translate:
      return trigger(in, Action::StartTranslation);
    case AppCommand::Cancel:
      return cancel_action(in);
    case AppCommand::Copy:
      // With no text to copy the command still closes the card.
      return in.copy_text ? Action::CopyAndDismiss : Action::DismissCard;
    case AppCommand::OpenMain:
      return Action::OpenMain;
    case AppCommand::RetryHistory:
      return Action::RetryEntry;
    case AppCommand::OpenHistory:
      return Action::OpenHistory;
    case AppCommand::OpenSettings:
      return Action::OpenSettings;
    case AppCommand::OpenOnboarding:
      return Action::OpenOnboarding;
    case AppCommand::OpenLogin:
      return Action::OpenLogin;
    case AppCommand::CheckUpdates:
      return Action::CheckUpdates;
    case AppCommand::DeferUpdate:
      return Action::DeferUpdate;
    case AppCommand::RestartUpdate:
      return Action::RestartUpdate;
    case AppCommand::TapSuspended:
      return Action::ShowTapCard;
    case AppCommand::KeyTyped:
      return in.edit_tracking ? Action::TrackKey : Action::Ignore;
    case AppCommand::PlaybackSilent:
      return Action::ShowPlaybackSilent;
  }
  return Action::Ignore;
}

}  // namespace tq::hud
