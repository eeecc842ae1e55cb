#pragma once
// The applications the focus classification knows by their identifier, one table each: the
// browsers (an identifier that starts with one of the prefixes) and the terminal emulators (an
// identifier equal to one). On a Mac an identifier is a bundle identifier; a desktop that names
// its applications otherwise (an X11 window class) adds its browsers' names to the browsers'
// table. Its terminals it knows itself, with the keys that paste there, and the classification
// asks it.

#include <string_view>

namespace tq::insertion {

// Prefixes of browsers' identifiers.
// clang-format off
inline constexpr std::string_view kBrowserIdentifierPrefixes[] = {
    "com.apple.Safari",        "com.google.Chrome",
    "org.chromium.Chromium",   "com.microsoft.edgemac",
    "com.brave.Browser",       "com.vivaldi.Vivaldi",
    "com.operasoftware.Opera", "org.mozilla.firefox",
    "org.mozilla.nightly",     "com.duckduckgo.macos.browser",
    "com.kagi.kagimacOS",      "com.openai.atlas",
    // An X11 desktop's browsers by their window class (WM_CLASS res_class), as each spells it.
    "firefox", "Firefox", "librewolf", "LibreWolf", "Chromium", "chromium", "Google-chrome",
    "Brave-browser", "Vivaldi", "Microsoft-edge", "Opera", "Epiphany", "org.gnome.Epiphany",
    "falkon", "qutebrowser", "Tor Browser"};
// clang-format on

// Terminal emulators' identifiers, compared exactly. A desktop that names its applications
// otherwise (an X11 window class) knows its own terminals, and which keys paste there: the
// classification asks it (os::is_desktop_terminal).
inline constexpr std::string_view kTerminalIdentifiers[] = {
    "org.alacritty",        "co.zeit.hyper",         "com.googlecode.iterm2",
    "com.apple.Terminal",   "dev.warp.Warp-Stable",  "org.tabby",
    "net.kovidgoyal.kitty", "com.mitchellh.ghostty", "com.github.wez.wezterm",
};

}  // namespace tq::insertion
