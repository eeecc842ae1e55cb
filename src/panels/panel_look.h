#pragma once
// The one fixed look of the controller's panels (cards, toasts, the update prompt): a dark
// ground with warm-white texts at fixed alphas. They never follow the theme or the appearance;
// only the capsule and the hint pill do.

#include <cstdint>
#include <string>

#include "kit/box.h"
#include "kit/text.h"

namespace tq::panels {

inline constexpr std::uint32_t kGround = 0x101418FF;
inline constexpr std::uint32_t kEdge = 0xFFFFFF14;
inline constexpr std::uint32_t kWarmWhite = 0xFAF7F0FF;
inline constexpr std::uint32_t kMessage = 0xFAF7F0EB;
inline constexpr std::uint32_t kOutline = 0xFAF7F038;
inline constexpr float kFullyRounded = 9999;

// The rounded dark ground every panel's root draws on, with its 1-pixel edge.
kit::BoxStyle ground_style(kit::Direction direction, float radius);
kit::Text* panel_text(std::string text, float size, int weight, std::uint32_t rgba,
                      kit::TextMode mode = kit::TextMode::Line);
// A panel's window draws only its ground, rounded by `radius`: what lies outside the corners
// stays clear where the display composes windows; elsewhere the window's outline is cut to the
// rounded ground, so no square corner of its fill shows.
void prepare_panel_window(QWidget* view, float radius);

}  // namespace tq::panels
