#pragma once
// Where the widget kit reads the files it draws by path (SVG icons): an asset source the program
// can replace with its own, which serves its icons and passes the rest on to the kit's source.
// Qt-free.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tq::kit {

// An asset's bytes: a view, and whatever keeps the bytes alive when they are not constant data
// (empty for constant data, so answering costs no allocation).
struct AssetBytes {
  std::string_view data;
  std::shared_ptr<const void> owner;
};

// No value: there is no asset at that path. An error: the source could not answer.
using AssetLoad = base::Result<std::optional<AssetBytes>, std::string>;
using AssetList = base::Result<std::vector<std::string>, std::string>;

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual AssetLoad load(std::string_view path) const = 0;
  // The paths of the assets under `path` (a prefix such as "icons/").
  virtual AssetList list(std::string_view path) const = 0;
};

// The kit's own assets: the icons of its controls, under "icons/".
class KitAssets final : public AssetSource {
 public:
  AssetLoad load(std::string_view path) const override;
  AssetList list(std::string_view path) const override;
};

inline constexpr std::string_view kChevronDownIcon = "icons/chevron-down.svg";
inline constexpr std::string_view kCheckIcon = "icons/check.svg";

// The source every icon is read through: the kit's own until the program installs one.
const AssetSource& asset_source();
std::shared_ptr<const KitAssets> kit_assets();
void set_asset_source(std::shared_ptr<const AssetSource> source);

}  // namespace tq::kit
