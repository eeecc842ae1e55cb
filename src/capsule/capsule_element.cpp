/*
 * Holds a face and an appearance setting and asks for a repaint when either is replaced. The
 * palette is chosen inside paint, so a changed window appearance shows at the next paint without a
 * new setting.
 */
#include "capsule/capsule_element.h"

#include "os/appearance.h"
#include "os/desktop.h"

namespace tq::capsule_window {

bool window_appearance_dark() {
  return os::desktop().application.appearance().value_or(
             os::desktop().appearance.system_appearance()) == os::Appearance::Dark;
}

CapsuleElement::CapsuleElement(CapsuleFace face, config::AppearanceMode appearance, QWidget* parent)
    : kit::Element(parent), face_(std::move(face)), appearance_(appearance) {
  kit::FlexItem full;
  full.width = kit::Length::full();
  full.height = kit::Length::full();
  set_item(full);
  // Clicks must reach the separate areas the view lays over the capsule, not this element.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CapsuleElement::set_face(CapsuleFace face) {
  face_ = std::move(face);
  update();
}

void CapsuleElement::set_appearance(config::AppearanceMode appearance) {
  appearance_ = appearance;
  update();
}

void CapsuleElement::paint(kit::Painter& painter) {
  paint_face(painter, face_, palette_for(appearance_, window_appearance_dark()));
}

}  // namespace tq::capsule_window
