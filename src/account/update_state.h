#pragma once
// The update phase that the interface shows, moved by the update framework's reports through a
// fixed table, and its mapping onto the three update states of the status-bar menu. A plain
// state machine: the updater entity owns it and notifies its observers after each change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/activation_record.h"
#include "base/executor.h"

namespace tq::updater {

// The program's own version, which the activation record compares with and stores.
std::string_view running_version();

// Tags in this order; the menu mapping is indexed by them.
enum class PhaseTag : std::uint8_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Extracting = 5,
  Ready = 6,
  FailedWithPrepared = 7,
  Failed = 8,
};

struct UpdatePhase {
  PhaseTag tag = PhaseTag::Idle;
  // Available: the update's display version. FailedWithPrepared and Failed: the error text.
  // Empty for every other tag.
  std::string text;

  static UpdatePhase idle() { return {}; }
  static UpdatePhase checking() { return {PhaseTag::Checking, {}}; }
  static UpdatePhase up_to_date() { return {PhaseTag::UpToDate, {}}; }
  static UpdatePhase available(std::string version) {
    return {PhaseTag::Available, std::move(version)};
  }
  static UpdatePhase downloading() { return {PhaseTag::Downloading, {}}; }
  static UpdatePhase extracting() { return {PhaseTag::Extracting, {}}; }
  static UpdatePhase ready() { return {PhaseTag::Ready, {}}; }
  static UpdatePhase failed_with_prepared(std::string error) {
    return {PhaseTag::FailedWithPrepared, std::move(error)};
  }
  static UpdatePhase failed(std::string error) { return {PhaseTag::Failed, std::move(error)}; }

  friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

enum class EventTag : std::uint8_t {
  Found = 0,
  WillDownload = 1,
  WillExtract = 2,
  ReadyToInstall = 3,
  NotFound = 4,
  Error = 5,
};

// What the framework's delegate reports.
struct UpdaterEvent {
  EventTag tag = EventTag::Found;
  // Found and ReadyToInstall: the version. Error: the message.
  std::string text;
  // NotFound and Error: whether the outcome is shown to the user.
  bool shown = false;

  static UpdaterEvent found(std::string version) { return {EventTag::Found, std::move(version)}; }
  static UpdaterEvent will_download() { return {EventTag::WillDownload, {}}; }
  static UpdaterEvent will_extract() { return {EventTag::WillExtract, {}}; }
  static UpdaterEvent ready_to_install(std::string version) {
    return {EventTag::ReadyToInstall, std::move(version)};
  }
  static UpdaterEvent not_found(bool shown) { return {EventTag::NotFound, {}, shown}; }
  static UpdaterEvent error(std::string message, bool shown) {
    return {EventTag::Error, std::move(message), shown};
  }

  friend bool operator==(const UpdaterEvent&, const UpdaterEvent&) = default;
};

// The status-bar menu's update state: 0 no update line, 1 updating, 2 restart to update.
using MenuUpdateState = std::uint8_t;

MenuUpdateState menu_update_state(PhaseTag tag);
inline MenuUpdateState menu_update_state(const UpdatePhase& phase) {
  return menu_update_state(phase.tag);
}

struct UpdateCoordinator {
  explicit UpdateCoordinator(UpdateActivationReceiptStore store,
                             std::optional<std::string> notice = std::nullopt)
      : receipts(std::move(store)), activation_notice(std::move(notice)) {}

  UpdatePhase phase;
  // The display version the framework has prepared; replaced by a later one, never cleared.
  std::optional<std::string> prepared_version;
  // Before this wall-clock time the dictation controller does not show its update prompt.
  std::optional<base::WallTime> deferred_until;
  UpdateActivationReceiptStore receipts;
  // The version the last update activated, handed out once.
  std::optional<std::string> activation_notice;

  // The transition table: it depends only on whether an update is prepared. ReadyToInstall also
  // writes the activation record (a failure is logged and the phase still becomes Ready). The
  // entity notifies its observers after every event.
  void apply_event(const UpdaterEvent& event);
  // Shown: FailedWithPrepared with the message when an update is prepared, else Failed. Not
  // shown: Idle when nothing is prepared, else no change, and the message is dropped.
  void fail(bool shown, std::string message);
};

}  // namespace tq::updater
