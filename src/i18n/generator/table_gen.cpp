// Build-time compiler of the translation table: reads one JSON object per locale (key -> text)
// and writes a C++ source with the keys in ascending byte order and every locale's texts in the
// same order. It refuses locale files that would make the table inconsistent, so such a fault
// stops the build instead of showing a key on screen.
//
// Usage: tq_i18n_table_gen OUTPUT.cpp LOCALE=FILE.json...

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

struct Locale {
  std::string code;
  std::string path;
  std::map<std::string, std::string> texts;  // std::map keeps byte order, which lookups rely on
  std::map<std::string, std::vector<std::string>> placeholders;
};

std::vector<std::string> g_errors;

void fail(const std::string& where, const std::string& what) {
  g_errors.push_back(where + ": " + what);
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Keys are an area, a dot and a name made of lowercase letters and "_"; only the onboarding's
// step titles have a second dot.
bool valid_key(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || c == '_' || c == '.')) return false;
  }
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto dot = key.find('.', start);
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  for (const auto& p : parts) {
    if (p.empty()) return false;
  }
  if (parts.size() == 2) return true;
  return parts.size() == 3 && parts[0] == "onboarding" && parts[1] == "step";
}

// The placeholder names of a text in order. A "%{" that does not open a well-formed placeholder
// is reported: it would reach the screen as written.
std::vector<std::string> placeholder_names(const std::string& text, const std::string& where) {
  std::vector<std::string> names;
  std::string::size_type i = 0;
  while ((i = text.find("%{", i)) != std::string::npos) {
    auto j = i + 2;
    while (j < text.size() && text[j] >= 'a' && text[j] <= 'z') ++j;
    if (j == i + 2 || j >= text.size() || text[j] != '}') {
      fail(where, "malformed placeholder at byte " + std::to_string(i));
      i += 2;
      continue;
    }
    names.push_back(text.substr(i + 2, j - i - 2));
    i = j + 1;
  }
  return names;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += "%{" + n + "}";
  }
  return out.empty() ? "none" : out;
}

void load(Locale& locale) {
  std::string bytes;
  if (!read_file(locale.path, bytes)) {
    fail(locale.path, "cannot be read");
    return;
  }
  // The reader keeps only the last of two equal keys; a duplicate would silently drop a text.
  std::set<std::string> seen;
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) fail(locale.path, "key \"" + key + "\" appears twice");
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(bytes, on_event);
  } catch (const Json::exception& e) {
    fail(locale.path, e.what());
    return;
  }
  if (!doc.is_object()) {
    fail(locale.path, "is not a JSON object");
    return;
  }
  for (const auto& [key, value] : doc.items()) {
    std::string where = locale.path + ": \"" + key + "\"";
    if (!valid_key(key)) fail(where, "is not a valid text key");
    if (!value.is_string()) {
      fail(where, "text is not a string");
      continue;
    }
    auto text = value.get<std::string>();
    if (text.empty()) fail(where, "text is empty");
    locale.placeholders[key] = placeholder_names(text, where);
    locale.texts[key] = text;
  }
}

void check_against(const Locale& first, const Locale& other) {
  for (const auto& entry : first.texts) {
    const auto& key = entry.first;
    if (!other.texts.count(key)) {
      fail(other.path, "key \"" + key + "\" is missing (present in " + first.code + ")");
      continue;
    }
    const auto& expected = first.placeholders.at(key);
    const auto& got = other.placeholders.at(key);
    if (expected != got) {
      fail(other.path + ": \"" + key + "\"",
           "placeholders " + join(got) + " differ from " + first.code + "'s " + join(expected));
    }
  }
  for (const auto& entry : other.texts) {
    if (!first.texts.count(entry.first)) {
      fail(other.path, "key \"" + entry.first + "\" is not in " + first.code);
    }
  }
}

// Printable ASCII stays readable; every other byte becomes a three-digit octal escape, which
// cannot run into the character after it and does not depend on the compiler's source charset.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += "\"sv";
  return out;
}

std::string render(const std::vector<Locale>& locales) {
  const auto& keys = locales.front().texts;
  const auto n = std::to_string(keys.size());
  const auto m = std::to_string(locales.size());
  std::ostringstream out;
  out << "// Generated at build time from the locale files; edit those, not this.\n"
      << "#include <algorithm>\n#include <array>\n#include <string_view>\n\n"
      << "#include \"i18n/translation_data.h\"\n#include \"i18n/translation_table.h\"\n\n"
      << "namespace tq::i18n::rows {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n"
      << "constexpr std::array<std::string_view, " << m << "> kCodes{";
  for (std::size_t i = 0; i < locales.size(); ++i) {
    out << (i ? ", " : "") << literal(locales[i].code);
  }
  out << "};\nstatic_assert(kCodes == kLocaleCodes);\n\n"
      << "constexpr std::array<std::string_view, " << n << "> kKeys{\n";
  for (const auto& entry : keys) out << "    " << literal(entry.first) << ",\n";
  out << "};\nstatic_assert(std::ranges::is_sorted(kKeys));\n\n"
      << "constexpr std::array<std::array<std::string_view, " << n << ">, " << m << "> kTexts{{\n";
  for (const auto& locale : locales) {
    out << "    {{\n";
    for (const auto& entry : keys)
      out << "        " << literal(locale.texts.at(entry.first)) << ",\n";
    out << "    }},\n";
  }
  out << "}};\n\n}  // namespace\n\n"
      << "std::span<const std::string_view> keys() { return kKeys; }\n"
      << "std::span<const std::string_view> texts(std::size_t locale) {\n"
      << "  return kTexts[locale];\n}\n\n"
      << "}  // namespace tq::i18n::rows\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.cpp LOCALE=FILE.json...\n";
    return 2;
  }
  std::vector<Locale> locales;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "bad locale argument: " << arg << "\n";
      return 2;
    }
    locales.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}});
  }
  for (auto& locale : locales) load(locale);
  if (g_errors.empty()) {
    if (locales.front().texts.empty()) fail(locales.front().path, "holds no text");
    for (std::size_t i = 1; i < locales.size(); ++i) check_against(locales.front(), locales[i]);
  }
  if (!g_errors.empty()) {
    for (const auto& e : g_errors) std::cerr << "translation table: " << e << "\n";
    return 1;
  }

  const std::string output = argv[1];
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << render(locales);
    if (!out.flush()) {
      std::cerr << "translation table: cannot write " << partial << "\n";
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, output, ec);
  if (ec) {
    std::cerr << "translation table: cannot replace " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
