/*
 * Answers icon paths from the documents built into the program and passes every other request to
 * the kit's source.
 */
#include "app/assets.h"

#include <optional>
#include <utility>

namespace tq::assets {
namespace {

// The document at `path`, when the whole path is one of ours.
const IconDocument* find_icon(std::string_view path) {
  if (!path.starts_with(kIconPrefix) || !path.ends_with(kIconSuffix)) return nullptr;
  // The prefix ends in "/" and the suffix starts with ".", so they cannot overlap and the length
  // never wraps: "talvo-quorl/icons/mic.svg" leaves 25 - 18 - 4 = 3 bytes, "mic".
  const std::string_view name =
      path.substr(kIconPrefix.size(), path.size() - kIconPrefix.size() - kIconSuffix.size());
  for (const IconDocument& icon : icon_documents())
    if (icon.name == name) return &icon;
  return nullptr;
}

}  // namespace

std::string icon_path(std::string_view name) {
  std::string path(kIconPrefix);
  path += name;
  path += kIconSuffix;
  return path;
}

Assets::Assets(std::shared_ptr<const kit::AssetSource> kit) : kit_(std::move(kit)) {}

kit::AssetLoad Assets::load(std::string_view path) const {
  // A path of the right shape with an unknown name also falls through to the kit.
  if (const IconDocument* icon = find_icon(path))
    return std::optional<kit::AssetBytes>(kit::AssetBytes{icon->svg, nullptr});
  return kit_->load(path);
}

kit::AssetList Assets::list(std::string_view path) const { return kit_->list(path); }

}  // namespace tq::assets
