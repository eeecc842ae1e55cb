#pragma once
// Icon: a monochrome SVG read through the asset source, at a fixed square size, painted in a
// colour (usually a theme key), whatever colour the document was drawn in.

#include <string>

#include "kit/element.h"

namespace tq::kit {

class Icon : public Element {
 public:
  Icon(std::string path, float size, Color color, QWidget* parent = nullptr);

  const std::string& path() const { return path_; }
  void set_color(Color color);

  void paint(Painter& painter) override;
  float content_width() const override { return size_; }
  float min_content_width() const override { return size_; }
  float height_for_width(float) const override { return size_; }

 private:
  std::string path_;
  float size_;
  Color color_;
};

}  // namespace tq::kit
