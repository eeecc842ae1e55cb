#pragma once
// The drawing helpers every window shares, so the brand mark, icons, key chips, section titles,
// statistic cards, note rows and the static capsule preview look the same everywhere. Each is
// a function of its arguments and the theme in force that returns a new element tree.

#include <optional>
#include <string>
#include <string_view>

#include "capsule/trace_drawing.h"
#include "core/app_command.h"
#include "core/config.h"
#include "kit/box.h"
#include "kit/icon.h"

namespace tq::ui {

// "talvo-quorl/icons/<name>.svg".
std::string icon_path(std::string_view name);

kit::Box* brand_mark(float size);
kit::Icon* icon(std::string_view name, kit::Color color, float size);
kit::Box* lock_note(std::string text);
kit::Box* section_title(std::string_view icon_name, std::string title);
kit::Box* stat_card(std::string value, std::optional<std::string> unit, std::string label);
kit::Box* key_chip(std::string label);
kit::Box* keycap(std::string_view label);

// The frame the previews show: a fixed voice trace frozen while listening.
capsule::CapsuleFrame capsule_preview_frame();
kit::Box* capsule_preview(std::string_view id, config::AppearanceMode appearance);
// The demonstration button ("capsule-cue-demo") sends ToggleDictation on `sender`.
kit::Box* capsule_cue_card(std::string_view id, config::AppearanceMode appearance,
                           std::optional<CommandSender> sender);

}  // namespace tq::ui
