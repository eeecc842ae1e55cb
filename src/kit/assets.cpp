#include "kit/assets.h"

#include <array>
#include <mutex>
#include <utility>

namespace tq::kit {
namespace {

struct Entry {
  std::string_view path;
  std::string_view svg;
};

// Outline glyphs on a 24 grid, stroked in currentColor so the drawer tints them.
constexpr std::array<Entry, 2> kEntries{{
    {kCheckIcon,
     "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
     "stroke=\"currentColor\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
     "stroke-linejoin=\"round\"><path d=\"M5 12.5l4.5 4.5L19 7.5\"/></svg>\n"},
    {kChevronDownIcon,
     "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
     "stroke=\"currentColor\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
     "stroke-linejoin=\"round\"><path d=\"M6 9l6 6 6-6\"/></svg>\n"},
}};

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const AssetSource>& installed() {
  static std::shared_ptr<const AssetSource> source;
  return source;
}

}  // namespace

AssetLoad KitAssets::load(std::string_view path) const {
  for (const Entry& e : kEntries)
    if (e.path == path) return std::optional<AssetBytes>(AssetBytes{e.svg, nullptr});
  return std::optional<AssetBytes>();
}

AssetList KitAssets::list(std::string_view path) const {
  std::vector<std::string> out;
  for (const Entry& e : kEntries)
    if (e.path.substr(0, path.size()) == path) out.emplace_back(e.path);
  return out;
}

std::shared_ptr<const KitAssets> kit_assets() {
  static const auto assets = std::make_shared<const KitAssets>();
  return assets;
}

const AssetSource& asset_source() {
  std::lock_guard lock(source_mutex());
  const auto& source = installed();
  if (source) return *source;
  return *kit_assets();
}

void set_asset_source(std::shared_ptr<const AssetSource> source) {
  std::lock_guard lock(source_mutex());
  // Sources are installed once at start-up and live as long as the program; keeping every one
  // that was installed means a reference handed out earlier never dangles.
  static std::vector<std::shared_ptr<const AssetSource>> kept;
  if (source) kept.push_back(source);
  installed() = std::move(source);
}

}  // namespace tq::kit
