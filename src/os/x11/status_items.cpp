// The status item of the X11 desktop: an icon in the system tray with the item's menu, shown
// once the item has something to show and removed with it.

#include <QImageReader>
#include <QString>
#include <atomic>

#include "os/linux/tray_icon.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

class TrayItem final : public StatusItem {
 public:
  TrayItem() : id_(next_id_++) {}
  ~TrayItem() override { linux_desktop::remove_from_tray(id_); }

  void set_image(std::optional<StatusImage> image) override {
    view_.image = std::move(image);
    show();
  }
  void set_title(std::string title) override {
    view_.title = std::move(title);
    show();
  }
  void set_tool_tip(std::string tool_tip) override {
    view_.tool_tip = std::move(tool_tip);
    show();
  }
  void set_menu(Menu menu) override {
    view_.menu = std::move(menu);
    show();
  }

 private:
  void show() { linux_desktop::show_in_tray(id_, view_); }

  static inline std::atomic<std::uint64_t> next_id_{1};
  const std::uint64_t id_;
  linux_desktop::TrayView view_;
};

std::unique_ptr<StatusItem> create() { return std::make_unique<TrayItem>(); }

std::optional<StatusImage> image_from_file(const std::filesystem::path& path) {
  QImageReader reader(QString::fromStdString(path.string()));
  if (!reader.canRead()) return std::nullopt;
  StatusImage image;
  image.source = path.string();
  const QSize size = reader.size();
  if (size.isValid()) {
    image.width = size.width();
    image.height = size.height();
  }
  return image;
}

// The tray draws the program's waveform (its symbolic icon, else bars of its own) for the one
// symbol the program asks for; it has no others.
std::optional<StatusImage> system_symbol_image(std::string_view name,
                                               std::string_view accessibility_description) {
  if (name != "waveform") return std::nullopt;
  StatusImage image;
  image.source = std::string(name);
  image.symbol = true;
  image.accessibility_description = std::string(accessibility_description);
  return image;
}

}  // namespace

StatusItemsPart status_items_part() { return {create, image_from_file, system_symbol_image}; }

}  // namespace tq::os::x11
