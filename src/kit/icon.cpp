/*
 * Paints a single-colour SVG in a fixed square; the colour is resolved at each paint, so set_color
 * only stores it and asks for a repaint.
 */
#include "kit/icon.h"

namespace tq::kit {

Icon::Icon(std::string path, float size, Color color, QWidget* parent)
    : Element(parent), path_(std::move(path)), size_(size), color_(std::move(color)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  FlexItem it = fixed_item(size, size);
  set_item(it);
}

void Icon::set_color(Color color) {
  color_ = std::move(color);
  update();
}

void Icon::paint(Painter& p) {
  p.icon({path_, {0, 0, size_, size_}, color_.resolve().alpha_mul(enabled_alpha())});
}

}  // namespace tq::kit
