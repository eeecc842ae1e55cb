#pragma once
// KWin's road of the Wayland desktop: KWin offers neither the wlroots virtual keyboard nor its
// toplevels to an ordinary client, but its own fake input and window management to a client its
// desktop entry trusts (X-KDE-Wayland-Interfaces). The clipboard is data-control, as on wlroots.
// No Wayland header comes with this one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/desktop.h"
#include "os/wayland/session.h"

struct wl_registry;

namespace tq::os::wayland {

// The protocols the desktop uses on KWin beside data-control, by their interface names.
inline constexpr const char* kKwinFakeInput = "org_kde_kwin_fake_input";
inline constexpr const char* kKwinWindowManagement = "org_kde_plasma_window_management";

// The keys through KWin's fake input, on a connection of their own.
SyntheticEventsPart kwin_synthetic_events_part();

// Under the session's lock, on its registry's announcements: notes what only KWin offers and
// binds its window management; true when it took the global.
bool kwin_global_locked(wl_registry* registry, std::uint32_t name, std::string_view interface,
                        std::uint32_t version);
// Under the lock: whether the compositor is KWin, by the globals only it offers; and what it
// offers of the protocols above (the fake input by its announcement alone).
bool kwin_seen_locked();
// Whether a global of that name is one only KWin offers, by which the compositor is known.
bool kwin_only_global(std::string_view interface);
bool kwin_offers_locked(std::string_view interface);
// Under the lock: the window KWin shows active; none when none is or it does not say.
std::optional<Toplevel> kwin_active_window_locked();
// Under the lock: the connection went, its objects with it.
void kwin_lost_locked();

}  // namespace tq::os::wayland
