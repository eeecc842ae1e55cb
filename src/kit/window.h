#pragma once
// What lies behind the kit's drawing in a top-level window. A window is transparent where the kit
// draws nothing (the corners of the capsule, a hint, a toast, a card, a select's list) only while
// the display composes windows over what lies under them; a display that cannot would show those
// pixels as black boxes, so there the window is opaque in a theme colour instead. Framed windows
// are always filled with the theme's background, behind their rounded views. The kit knows
// nothing of the system: start-up tells it whether the display composes.

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tq::kit {

// Start-up hands in the system's answer; asked each time a window is prepared, since a
// compositing manager may come or go while the program runs. Without one the kit assumes that
// the display composes (offscreen rendering and grabs do).
void set_composition_check(std::function<bool()> composes);
bool display_composes();

// Start-up says whether the window manager gives the focus to every window it manages, one that
// asks for none too (sway, for XWayland's windows): there a window that takes no focus is left
// out of its management, so that showing it never takes the focus from the window typed into.
void set_unfocused_windows_unmanaged(bool unmanaged);
// Before the window is first shown, for one that takes no focus.
void keep_unfocused(QWidget* window);

// A frameless window with a rounded outline, before it is first shown: translucent when the
// display composes, else filled with the theme colour `background_key`. Returns whether it is
// translucent.
bool prepare_frameless_window(QWidget* window, std::string_view background_key = "background");
// Where the display does not compose, cuts the outline of a frameless window prepared above to a
// rounded rectangle of its size (`radius` at most half its shorter side), so that what lies
// outside the rounded shape shows the display's own pixels rather than square corners of the
// fill. Follows the window's size; where the display composes, the translucent corners need no
// cut and none is made.
void round_window_outline(QWidget* window, float radius);
// A framed window: filled with the theme's background (its view's rounded corners show that).
void prepare_framed_window(QWidget* window);

// Fills every window prepared above that is opaque with its theme colour again (a theme or
// appearance change); redraw_all_windows calls it.
void refresh_window_backgrounds();

// A popup menu's look in the current theme, as a Qt style sheet: its list, items, selected and
// disabled items and separators; `rounded` where the display composes the list's corners.
std::string menu_style_sheet(bool rounded);
// Menus the kit does not make (the system tray's) follow the theme: `apply` is given the square
// menus' sheet now and at every later change of the theme.
void follow_menu_look(std::function<void(const std::string& style_sheet)> apply);

}  // namespace tq::kit
