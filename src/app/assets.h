#pragma once
// The program's asset source: its 27 interface icons, built into the program as SVG documents
// and named "talvo-quorl/icons/<name>.svg"; every other path goes to the widget kit's own source.
// Start-up installs it before any view draws an image.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kit/assets.h"

namespace tq::assets {

// An icon document in the program's constant data: its short name and its SVG bytes.
struct IconDocument {
  std::string_view name;
  std::string_view svg;
};

inline constexpr std::string_view kIconPrefix = "talvo-quorl/icons/";
inline constexpr std::string_view kIconSuffix = ".svg";

// The 27 icons, in name order.
std::span<const IconDocument> icon_documents();

// The path under which an icon of that short name is asked for.
std::string icon_path(std::string_view name);

class Assets final : public kit::AssetSource {
 public:
  // `kit` answers every path that is not one of the program's icons.
  explicit Assets(std::shared_ptr<const kit::AssetSource> kit = kit::kit_assets());

  // An icon path (the whole path, byte for byte) gives a view of the stored document, with no
  // allocation and no file read; any other path gives exactly what the kit's source gives.
  kit::AssetLoad load(std::string_view path) const override;
  // The kit's list: the program's icons are served, not listed.
  kit::AssetList list(std::string_view path) const override;

 private:
  std::shared_ptr<const kit::AssetSource> kit_;
};

}  // namespace tq::assets
