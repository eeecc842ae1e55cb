#pragma once
// The update activation record: a small JSON file that carries from which version to which
// version the program is updating across the restart into the new version, so that the first
// start of that version can announce it. Only the updater uses it, on the main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::updater {

inline constexpr std::string_view kActivationRecordName = "update-activation.json";

struct UpdateActivationReceipt {
  std::string from_version;
  std::string target_version;
};

// {"from_version":"…","target_version":"…"}: compact, no trailing newline.
std::string serialize_receipt(const UpdateActivationReceipt& receipt);
// The object form (members in any order, others ignored) or the array form of two strings.
base::Result<UpdateActivationReceipt, std::string> parse_receipt(std::string_view text);

class UpdateActivationReceiptStore {
 public:
  // `no_follow`: the record is never opened through a symbolic link, for a folder that other
  // users can write to.
  explicit UpdateActivationReceiptStore(std::filesystem::path path, bool no_follow = false);

  // "update-activation.json" in the data directory, else in the per-user temporary directory
  // (opened without following links there).
  static UpdateActivationReceiptStore at_default_location();

  const std::filesystem::path& path() const { return path_; }
  // The record path with its extension "json" replaced by "json.tmp".
  std::filesystem::path temp_sibling() const;

  // The version an update has just activated: the record's target when it is `running` and
  // differs from its source, and then the record is removed so this holds once. No file is no
  // version; versions are compared byte for byte.
  base::Result<std::optional<std::string>, std::string> take_activated(
      std::string_view running) const;

  // Writes the record through the temporary sibling and a rename, creating the folder first.
  base::Result<void, std::string> record(std::string_view from, std::string_view target) const;

 private:
  std::filesystem::path path_;
  bool no_follow_ = false;
};

}  // namespace tq::updater
