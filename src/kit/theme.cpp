/*
 * Reads theme-set JSON into complete colour sets and answers colour lookups from the set in force.
 * One parser serves both the built-in document and loaded ones, and returns sets holding just what
 * the text states; the registry lays each loaded set over the default of the same light or dark
 * mode. A lookup goes from the mode to one of two slots, then to that slot's colour map. The slots
 * are plain pointers into the map of sets, so a stored set is overwritten in place rather than
 * erased.
 */
#include "kit/theme.h"

#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "kit/default_themes.h"

namespace tq::kit {
namespace {

using nlohmann::json;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Sets gather in a local list that is returned once the whole array has passed, so a fault in the
// third theme discards the first two as well. An empty "themes" array gives an empty list, not an
// error, and keys not looked up here are ignored.
base::Result<std::vector<ThemeSet>, std::string> parse_document(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, which has to be ruled out
  // before the document is used.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::err(std::string("not valid JSON"));
  if (!doc.is_object()) return base::err(std::string("the document is not a JSON object"));
  // The document's own name is required but not kept: sets are registered under the names of their
  // themes.
  auto name = doc.find("name");
  if (name == doc.end() || !name->is_string())
    return base::err(std::string("the document has no \"name\" text"));
  auto themes = doc.find("themes");
  if (themes == doc.end() || !themes->is_array())
    return base::err(std::string("the document has no \"themes\" array"));

  std::vector<ThemeSet> sets;
  for (std::size_t i = 0; i < themes->size(); ++i) {
    const json& t = (*themes)[i];
    const std::string where = "theme " + std::to_string(i);
    if (!t.is_object()) return base::err(where + " is not an object");
    auto tn = t.find("name");
    if (tn == t.end() || !tn->is_string() || tn->get_ref<const std::string&>().empty())
      return base::err(where + " has no \"name\" text");
    ThemeSet set;
    set.name = tn->get<std::string>();
    // Once the name is known, messages use it in place of the index, which counts from 0.
    const std::string label = "theme " + in_quotes(set.name);
    auto mode = t.find("mode");
    if (mode == t.end() || !mode->is_string())
      return base::err(label + " has no \"mode\" (\"light\" or \"dark\")");
    if (*mode == "light") {
      set.mode = Appearance::Light;
    } else if (*mode == "dark") {
      set.mode = Appearance::Dark;
    } else {
      return base::err(label + " has the unknown mode " + mode->dump());
    }
    // This is one flat key with a dot in it, not a "family" inside a "mono_font" object. Left out,
    // the family stays empty, which load_from_text() takes as "keep the default's font".
    if (auto mono = t.find("mono_font.family"); mono != t.end()) {
      if (!mono->is_string()) return base::err(label + ": \"mono_font.family\" is not a text");
      set.mono_font_family = mono->get<std::string>();
    }
    auto colors = t.find("colors");
    if (colors == t.end() || !colors->is_object())
      return base::err(label + " has no \"colors\" object");
    for (auto it = colors->begin(); it != colors->end(); ++it) {
      // Stays empty for a value that is not a string as well as for text that does not parse, so
      // one check reports both.
      std::optional<Rgba> c;
      if (it.value().is_string()) c = parse_hex_color(it.value().get_ref<const std::string&>());
      if (!c)
        return base::err(label + ": colour " + in_quotes(it.key()) + " has the invalid value " +
                         it.value().dump() + " (expected #RRGGBB or #RRGGBBAA)");
      set.colors[it.key()] = *c;
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace

// The defaults are stored as parsed, with nothing laid under them, since they are what other sets
// are completed from. Without both of them the program cannot go on.
ThemeRegistry::ThemeRegistry() {
  auto defaults = parse_document(default_theme_document());
  if (!defaults.ok()) base::fatal("the widget kit's default themes do not load", defaults.error());
  for (ThemeSet& set : defaults.value()) {
    order_.push_back(set.name);
    sets_.emplace(set.name, std::move(set));
  }
  // Inserting into a std::map does not move its other elements, so these pointers hold while more
  // sets are registered.
  light_ = find(kDefaultLightName);
  dark_ = find(kDefaultDarkName);
  if (!light_ || !dark_) base::fatal("the widget kit's default themes are incomplete", "");
}

// The names come back in document order. A name used twice is listed twice, and its later set
// replaces the earlier one.
base::Result<std::vector<std::string>, std::string> ThemeRegistry::load_from_text(
    std::string_view json_text) {
  auto parsed = parse_document(json_text);
  if (!parsed.ok()) return base::err(parsed.error());
  std::vector<std::string> names;
  for (ThemeSet& set : parsed.value()) {
    // Looked up anew for each set, so a document that redefines a default changes the base of the
    // themes after it. Dereferencing is sound because the constructor insists on both names and no
    // set is ever removed.
    const ThemeSet& base =
        set.mode == Appearance::Dark ? *find(kDefaultDarkName) : *find(kDefaultLightName);
    ThemeSet full = base;
    full.name = set.name;
    full.mode = set.mode;
    if (!set.mono_font_family.empty()) full.mono_font_family = set.mono_font_family;
    // If the default has keys a and b and the document gives b and c, the result has the default's
    // a and the document's b and c.
    for (auto& [k, v] : set.colors) full.colors[k] = v;
    names.push_back(full.name);
    auto it = sets_.find(full.name);
    if (it == sets_.end()) {
      order_.push_back(full.name);
      sets_.emplace(full.name, std::move(full));
    } else {
      // Assigned in place, so the slots that point at this set see the new colours.
      it->second = std::move(full);
    }
  }
  return names;
}

// The pointer stays good as long as the registry, but what it points at changes when a set of that
// name is loaded again.
const ThemeSet* ThemeRegistry::find(std::string_view name) const {
  auto it = sets_.find(name);
  return it == sets_.end() ? nullptr : &it->second;
}

std::vector<std::string> ThemeRegistry::names() const { return order_; }

// The set's own mode is not compared with the slot, so a dark set can fill the light slot.
bool ThemeRegistry::set_light_theme(std::string_view name) {
  const ThemeSet* s = find(name);
  if (!s) return false;
  light_ = s;
  return true;
}

bool ThemeRegistry::set_dark_theme(std::string_view name) {
  const ThemeSet* s = find(name);
  if (!s) return false;
  dark_ = s;
  return true;
}

Appearance ThemeRegistry::appearance() const {
  switch (mode_) {
    case ThemeMode::Light:
      return Appearance::Light;
    case ThemeMode::Dark:
      return Appearance::Dark;
    case ThemeMode::System:
      return system_;
  }
  // Reached only if mode_ holds a value outside the enumeration.
  return Appearance::Light;
}

const ThemeSet& ThemeRegistry::active() const {
  return appearance() == Appearance::Dark ? *dark_ : *light_;
}

std::optional<Rgba> ThemeRegistry::find_color(std::string_view key) const {
  const ThemeSet& set = active();
  auto it = set.colors.find(key);
  if (it == set.colors.end()) return std::nullopt;
  return it->second;
}

Rgba ThemeRegistry::color(std::string_view key) const {
  return find_color(key).value_or(Rgba::transparent());
}

// Built on first use and never deleted, so it can still be read while other static objects are
// destroyed at exit.
ThemeRegistry& theme() {
  static ThemeRegistry* registry = new ThemeRegistry();
  return *registry;
}

Color Color::of(std::string key, float alpha) {
  Color c;
  c.key = std::move(key);
  c.alpha = alpha;
  return c;
}

Color Color::with_alpha(std::string key, float alpha) {
  Color c = of(std::move(key), alpha);
  c.replace_alpha_ = true;
  return c;
}

// A key wins over a fixed value, and `alpha` plays no part for a fixed value. For a theme colour
// of alpha 0.5 and an `alpha` of 0.4, of() gives 0.2 and with_alpha() gives 0.4.
Rgba Color::resolve(const ThemeRegistry& registry) const {
  if (key.empty()) return value;
  const Rgba c = registry.color(key);
  return replace_alpha_ ? c.with_alpha(alpha) : c.alpha_mul(alpha);
}

}  // namespace tq::kit
