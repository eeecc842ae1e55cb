#pragma once
// ScrollArea: a vertically scrolling area whose content is a Box laid out at the area's width.
// A view keeps the area across rebuilds (View::keep) and refills its content box; the scroll
// position is kept (limited to the new content's height).

#include "kit/box.h"

class QScrollArea;

namespace tq::kit {

class ScrollArea : public Element {
 public:
  explicit ScrollArea(BoxStyle content_style = {}, QWidget* parent = nullptr);

  // The box whose children scroll; clear and fill it on a rebuild.
  Box* content() const { return content_; }
  int scroll_y() const;
  void set_scroll_y(int y);
  int max_scroll_y() const;
  QScrollArea* area() const { return area_; }

  float content_width() const override;
  float min_content_width() const override { return 0; }
  float height_for_width(float width) const override;
  std::optional<float> auto_min_height() const override { return 0.0f; }
  bool clips_children() const override { return true; }
  void layout_now() override;
  void theme_changed() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* area_;
  Box* content_;
  int wanted_y_ = 0;
  QSize laid_out_viewport_;
  bool laying_out_ = false;
};

}  // namespace tq::kit
