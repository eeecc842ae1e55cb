#pragma once
// The program's item in the system status bar: its button (an image or a title, with a tool
// tip) and the menu it opens, whose items call their target's action by selector name, as
// AppKit's target-action does.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::os {

struct StatusImage {
  // The file it was loaded from, or the system symbol's name.
  std::string source;
  bool symbol = false;
  std::string accessibility_description;
  // A template image is drawn in the menu bar's own colour.
  bool is_template = false;
  double width = 0;
  double height = 0;
};

// Receives the actions of menu items, on the main thread.
class MenuActionTarget {
 public:
  virtual ~MenuActionTarget() = default;
  virtual void perform(std::string_view selector) = 0;
};

struct MenuItem {
  bool separator = false;
  std::string title;
  // The selector sent to the target; an item without one is shown disabled.
  std::string action;
  std::string key_equivalent;
  std::weak_ptr<MenuActionTarget> target;

  bool enabled() const { return !separator && !action.empty(); }
};

using Menu = std::vector<MenuItem>;

inline MenuItem menu_separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

// Main thread only, like every AppKit object.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void set_image(std::optional<StatusImage> image) = 0;
  virtual void set_title(std::string title) = 0;
  virtual void set_tool_tip(std::string tool_tip) = 0;
  virtual void set_menu(Menu menu) = 0;
};

// The status item and its menu, where the desktop shows it (a tray).
struct StatusItemsPart {
  // A status item of variable length in the system status bar; dropping it removes it.
  std::unique_ptr<StatusItem> (*create)();
  // None when the file cannot be read as an image.
  std::optional<StatusImage> (*image_from_file)(const std::filesystem::path& path);
  // None when the system has no such symbol.
  std::optional<StatusImage> (*system_symbol_image)(std::string_view name,
                                                    std::string_view accessibility_description);
};

}  // namespace tq::os
