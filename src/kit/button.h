#pragma once
// Button: an optional icon and a label in a rounded box, coloured by its style from the theme
// (primary, default, ghost, danger), with hover and pressed colours; icon-only buttons are
// square. The element id is set with set_id; on_click runs on a left click.

#include <string>

#include "kit/box.h"

namespace tq::kit {

class Icon;
class Text;

enum class ButtonStyle { Primary, Default, Ghost, Danger };
enum class ButtonSize { Normal, Small };

class Button : public Box {
 public:
  explicit Button(std::string label, ButtonStyle style = ButtonStyle::Default,
                  ButtonSize size = ButtonSize::Normal, QWidget* parent = nullptr);
  static Button* icon_only(std::string icon_path, ButtonStyle style = ButtonStyle::Ghost,
                           ButtonSize size = ButtonSize::Normal, QWidget* parent = nullptr);

  // The icon before the label; an empty path removes it.
  void set_icon(std::string path);
  void set_label(std::string label);
  const std::string& label_text() const { return label_; }
  ButtonStyle button_style() const { return style_; }
  ButtonSize button_size() const { return size_; }

 protected:
  Color current_background() const override;

 private:
  void rebuild();
  Color foreground() const;

  std::string label_;
  std::string icon_path_;
  ButtonStyle style_;
  ButtonSize size_;
};

}  // namespace tq::kit
