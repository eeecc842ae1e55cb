#pragma once
// The widget kit's theme registry: named colour sets loaded from theme-set documents (JSON), and
// the theme in force, with its light and dark slots and its mode. Every set is complete: a key a
// document leaves out comes from the kit's "Default Light" or "Default Dark". Qt-free; the kit
// knows nothing of the system, so whoever starts it reports the system's appearance.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "kit/geometry.h"

namespace tq::kit {

enum class Appearance { Light, Dark };

// Light and Dark force a slot; System follows the appearance the system reports.
enum class ThemeMode { Light, Dark, System };

struct ThemeSet {
  std::string name;
  Appearance mode = Appearance::Light;
  std::map<std::string, Rgba, std::less<>> colors;
  std::string mono_font_family;
};

class ThemeRegistry {
 public:
  // Holds the kit's two default sets, in both slots, in light mode.
  ThemeRegistry();

  // Registers every colour set of a theme-set document under its name, replacing a set of the
  // same name. A document with any fault registers nothing and gives the reason.
  base::Result<std::vector<std::string>, std::string> load_from_text(std::string_view json);

  const ThemeSet* find(std::string_view name) const;
  // In the order they were first registered, the defaults first.
  std::vector<std::string> names() const;
  std::size_t size() const { return sets_.size(); }

  // The current theme's slots; a name that is not registered leaves its slot as it was.
  bool set_light_theme(std::string_view name);
  bool set_dark_theme(std::string_view name);
  const ThemeSet& light_theme() const { return *light_; }
  const ThemeSet& dark_theme() const { return *dark_; }

  void set_mode(ThemeMode mode) { mode_ = mode; }
  ThemeMode mode() const { return mode_; }
  void set_system_appearance(Appearance a) { system_ = a; }
  Appearance system_appearance() const { return system_; }
  // The appearance in force: the forced one, or the system's in System mode.
  Appearance appearance() const;
  // The set of the slot in force.
  const ThemeSet& active() const;

  // The colour of the set in force; transparent for a key no set knows.
  Rgba color(std::string_view key) const;
  std::optional<Rgba> find_color(std::string_view key) const;
  const std::string& mono_font_family() const { return active().mono_font_family; }

 private:
  std::map<std::string, ThemeSet, std::less<>> sets_;
  std::vector<std::string> order_;
  const ThemeSet* light_ = nullptr;
  const ThemeSet* dark_ = nullptr;
  ThemeMode mode_ = ThemeMode::Light;
  Appearance system_ = Appearance::Light;
};

// The application's registry, which every window draws from.
ThemeRegistry& theme();

// A colour as an element stores it: a fixed value, or a key of the theme looked up when painted
// (so a theme change needs a repaint, not a rebuild), with its alpha multiplied by `alpha`.
struct Color {
  std::string key;
  Rgba value;
  float alpha = 1;

  Color() = default;
  Color(Rgba v) : value(v) {}  // NOLINT: implicit by design
  static Color of(std::string key, float alpha = 1);
  // The theme's colour with its alpha replaced (the hue kept).
  static Color with_alpha(std::string key, float alpha);

  bool is_set() const { return !key.empty() || value.a > 0; }
  Rgba resolve(const ThemeRegistry& registry) const;
  Rgba resolve() const { return resolve(theme()); }

 private:
  bool replace_alpha_ = false;
};

// Shorthand for Color::of.
inline Color key(std::string k, float alpha = 1) { return Color::of(std::move(k), alpha); }

}  // namespace tq::kit
