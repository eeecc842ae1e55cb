#pragma once
// The capsule as a kit element: a leaf that fills its parent and paints one capsule face at its
// origin, in the palette the appearance setting and the window's appearance choose. The view
// builds a new one with a new face on every render; the static previews build it from fixed data.

#include "capsule/capsule_paint.h"
#include "kit/element.h"

namespace tq::capsule_window {

// Whether the windows are dark: the appearance the application forces, else the system's.
bool window_appearance_dark();

class CapsuleElement final : public kit::Element {
 public:
  CapsuleElement(CapsuleFace face, config::AppearanceMode appearance, QWidget* parent = nullptr);

  const CapsuleFace& face() const { return face_; }
  void set_face(CapsuleFace face);
  config::AppearanceMode appearance() const { return appearance_; }
  void set_appearance(config::AppearanceMode appearance);

  void paint(kit::Painter& painter) override;
  float content_width() const override { return kCapsuleWidth; }
  float min_content_width() const override { return 0; }
  float height_for_width(float) const override { return kCapsuleHeight; }

 private:
  CapsuleFace face_;
  config::AppearanceMode appearance_;
};

}  // namespace tq::capsule_window
