#include "os/x11/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "os/ax_names.h"
#include "os/x11/atspi_thread.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace atspi {

const char* ax_role_for(int atspi_role, bool editable, bool multi_line) {
  switch (static_cast<AtspiRole>(atspi_role)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
      if (!editable) return kAxStaticTextRole;
      return multi_line ? kAxTextAreaRole : kAxTextFieldRole;
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return editable ? kAxTextAreaRole : kAxStaticTextRole;
    case ATSPI_ROLE_PASSWORD_TEXT:
      return kAxSecureTextFieldRole;
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return kAxWebAreaRole;
    case ATSPI_ROLE_APPLICATION:
      return kAxApplicationRole;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return kAxWindowRole;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_STATUS_BAR:
      return kAxStaticTextRole;
    case ATSPI_ROLE_HEADING:
      return kAxHeadingRole;
    case ATSPI_ROLE_LINK:
      return kAxLinkRole;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return kAxButtonRole;
    case ATSPI_ROLE_CHECK_BOX:
      return kAxCheckBoxRole;
    case ATSPI_ROLE_RADIO_BUTTON:
      return kAxRadioButtonRole;
    case ATSPI_ROLE_COMBO_BOX:
      return kAxComboBoxRole;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return kAxMenuRole;
    case ATSPI_ROLE_MENU_BAR:
      return kAxMenuBarRole;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return kAxMenuItemRole;
    case ATSPI_ROLE_TOOL_BAR:
      return kAxToolbarRole;
    case ATSPI_ROLE_SCROLL_BAR:
      return kAxScrollBarRole;
    case ATSPI_ROLE_SLIDER:
      return kAxSliderRole;
    case ATSPI_ROLE_SPIN_BUTTON:
      return kAxIncrementorRole;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return kAxTabGroupRole;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return kAxImageRole;
    default:
      return kAxGroupRole;
  }
}

std::int64_t utf16_of_chars(std::string_view text, std::int64_t chars) {
  const std::string valid = base::utf8::to_valid(text);
  std::int64_t units = 0;
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < valid.size() && seen < chars; ++seen) {
    auto [c, bytes] = base::utf8::decode_at(valid, i);
    units += c >= 0x10000 ? 2 : 1;
    i += bytes;
  }
  return units + std::max<std::int64_t>(0, chars - seen);
}

std::int64_t chars_of_utf16(std::string_view text, std::int64_t units) {
  const std::string valid = base::utf8::to_valid(text);
  std::int64_t counted = 0;
  std::int64_t chars = 0;
  for (std::size_t i = 0; i < valid.size() && counted < units; ++chars) {
    auto [c, bytes] = base::utf8::decode_at(valid, i);
    counted += c >= 0x10000 ? 2 : 1;
    i += bytes;
  }
  return chars + std::max<std::int64_t>(0, units - counted);
}

}  // namespace atspi

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The most of a field's text one read takes, in characters: beyond the field limits the program
// applies, with room for a caret far down a long document.
constexpr gint kMaxTextChars = 200'000;
constexpr gint kMaxChildren = 2'000;
constexpr int kFocusWalkNodes = 1'500;
constexpr auto kFocusWalkTime = 600ms;
// An application that kept a call this long is left out of the focus search for a while, so a
// stopped program in the background does not slow every dictation down.
constexpr auto kSlowCall = 400ms;
constexpr auto kSkipSlowFor = 5s;
constexpr const char* kBullet = "\xE2\x80\xA2";

const AccessibilityPart* fallback_part = nullptr;
// The messaging time-out in milliseconds: each library call's own limit, and the caller's.
std::atomic<int> timeout_ms{1000};

std::chrono::milliseconds caller_limit() {
  return std::chrono::milliseconds(timeout_ms.load()) + 100ms;
}

enum class Kind { SystemWide, Object };

// An element of AT-SPI: the library's object (released on its thread), its process and where it
// lives on the bus, which is also what element equality compares.
struct AtspiElement final : AxElementImpl {
  Kind kind = Kind::Object;
  AtspiAccessible* object = nullptr;
  int pid = -1;
  bool utf16_offsets = false;
  std::string bus_name;
  std::string path;

  ~AtspiElement() override {
    if (!object) return;
    AtspiAccessible* held = object;
    atspi::post([held] { g_object_unref(held); });
  }
  bool same_element(const AxElementImpl& other) const override {
    const auto* o = dynamic_cast<const AtspiElement*>(&other);
    return o && o->kind == kind && o->bus_name == bus_name && o->path == path;
  }
};

const AtspiElement* mine(const AxElement& element) {
  return element ? dynamic_cast<const AtspiElement*>(element.impl().get()) : nullptr;
}

// ---- On the AT-SPI thread --------------------------------------------------------------------

struct GErr {
  GError* error = nullptr;
  ~GErr() {
    if (error) g_error_free(error);
  }
  GError** out() {
    if (error) g_clear_error(&error);
    return &error;
  }
  explicit operator bool() const { return error != nullptr; }
};

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

struct AppInfo {
  int pid = -1;
  bool utf16_offsets = false;
};

// Per bus name: the process and the toolkit's offset unit, asked once; the applications that
// were slow to answer lately.
std::map<std::string, AppInfo>& apps() {
  static auto* known = new std::map<std::string, AppInfo>();
  return *known;
}
std::map<std::string, Clock::time_point>& slow_apps() {
  static auto* slow = new std::map<std::string, Clock::time_point>();
  return *slow;
}
// The applications that let a call run into the library's time-out lately (a stopped or hung
// program): every call to them fails at once for a while, so the several reads of one focus
// snapshot or field reading cost their caller one time-out, not one each.
std::map<std::string, Clock::time_point>& unanswering_apps() {
  static auto* silent = new std::map<std::string, Clock::time_point>();
  return *silent;
}
std::string& last_active_app() {
  static auto* name = new std::string();
  return *name;
}

const char* bus_name_of(AtspiAccessible* object) {
  const AtspiObject* o = ATSPI_OBJECT(object);
  return o->app && o->app->bus_name ? o->app->bus_name : "";
}

const AppInfo& app_info(AtspiAccessible* object) {
  const std::string bus = bus_name_of(object);
  auto found = apps().find(bus);
  if (found != apps().end()) return found->second;
  AppInfo info;
  GErr error;
  // The bus daemon answers this, never the application itself.
  const guint pid = atspi_accessible_get_process_id(object, error.out());
  if (!error) info.pid = static_cast<int>(pid);
  // Qt's bridge counts text offsets in its own UTF-16 positions, not in characters as AT-SPI
  // says and GTK does. Our own process is never asked.
  if (info.pid >= 0 && info.pid != static_cast<int>(getpid())) {
    const std::string toolkit = take(atspi_accessible_get_toolkit_name(object, error.out()));
    info.utf16_offsets = toolkit == "Qt";
  }
  return apps().emplace(bus, info).first->second;
}

bool is_own(AtspiAccessible* object) { return app_info(object).pid == static_cast<int>(getpid()); }

bool slow(const std::string& bus) {
  auto found = slow_apps().find(bus);
  return found != slow_apps().end() && Clock::now() < found->second;
}

// `failed`: what was asked got no answer; after the library's whole time-out that is an
// application that does not answer at all, not one that is only slow.
void note_time(AtspiAccessible* object, Clock::time_point start, bool failed) {
  const auto took = Clock::now() - start;
  if (took < kSlowCall) return;
  const std::string bus = bus_name_of(object);
  slow_apps()[bus] = Clock::now() + kSkipSlowFor;
  if (failed && took >= std::chrono::milliseconds(timeout_ms.load()))
    unanswering_apps()[bus] = Clock::now() + kSkipSlowFor;
  TQ_DEBUG("talvo_quorl_client::os",
           "AT-SPI: application " + bus + " pid=" + std::to_string(app_info(object).pid) +
               " took " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
               " ms to answer → left out of the focus search for 5 s");
}

// Takes over the reference of `object`.
std::shared_ptr<AtspiElement> wrap(AtspiAccessible* object) {
  if (!object) return nullptr;
  auto element = std::make_shared<AtspiElement>();
  element->object = object;
  const AppInfo& info = app_info(object);
  element->pid = info.pid;
  element->utf16_offsets = info.utf16_offsets;
  element->bus_name = bus_name_of(object);
  element->path = ATSPI_OBJECT(object)->path ? ATSPI_OBJECT(object)->path : "";
  return element;
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (!set) return false;
  const bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

std::optional<AtspiRole> role_of(AtspiAccessible* object) {
  GErr error;
  const AtspiRole role = atspi_accessible_get_role(object, error.out());
  if (error) return std::nullopt;
  return role;
}

std::vector<AtspiAccessible*> children(AtspiAccessible* object) {
  std::vector<AtspiAccessible*> out;
  GErr error;
  const gint count = std::min(atspi_accessible_get_child_count(object, error.out()), kMaxChildren);
  for (gint i = 0; !error && i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, error.out());
    if (child) out.push_back(child);
  }
  return out;
}

void release(std::vector<AtspiAccessible*>& objects) {
  for (AtspiAccessible* o : objects) g_object_unref(o);
  objects.clear();
}

// The window of an application that holds the focus; with `any`, else its first shown window.
AtspiAccessible* window_of(AtspiAccessible* app, bool any) {
  auto windows = children(app);
  AtspiAccessible* found = nullptr;
  for (AtspiAccessible* w : windows) {
    if (has_state(w, ATSPI_STATE_ACTIVE)) {
      found = w;
      break;
    }
  }
  if (!found && any) {
    for (AtspiAccessible* w : windows) {
      if (has_state(w, ATSPI_STATE_SHOWING)) {
        found = w;
        break;
      }
    }
  }
  if (found) g_object_ref(found);
  release(windows);
  return found;
}

// The application of the window the window system shows active, when it is on the bus. The
// window manager's word counts over an ACTIVE state, which an application that was stopped or
// hung as it lost the focus keeps in the library's cache.
AtspiAccessible* application_of_process(const std::vector<AtspiAccessible*>& candidates, int pid) {
  for (AtspiAccessible* app : candidates) {
    if (app_info(app).pid == pid && !slow(bus_name_of(app)))
      return static_cast<AtspiAccessible*>(g_object_ref(app));
  }
  return nullptr;
}

std::string name_of(AtspiAccessible* object) {
  GErr error;
  std::string name = take(atspi_accessible_get_name(object, error.out()));
  return error ? std::string() : name;
}

// The application whose window is active, asked last-active first; never this process. Where
// the active window's process is on the bus, that application; else (a sandboxed application's
// process is another on the bus) the one whose window has the state ACTIVE and the active
// window's title (or the start of it), so a stale state does not stand in for an application not on
// the bus.
AtspiAccessible* active_application() {
  if (!atspi::bus_connected()) return nullptr;
  const std::optional<ActiveWindow> shown = active_window();
  if (shown && shown->pid == static_cast<int>(getpid())) return nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  auto candidates = children(desktop);
  g_object_unref(desktop);
  AtspiAccessible* found =
      shown && shown->pid > 0 ? application_of_process(candidates, shown->pid) : nullptr;
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](AtspiAccessible* a) { return bus_name_of(a) == last_active_app(); });
  for (AtspiAccessible* app : candidates) {
    if (found) break;
    if (is_own(app) || slow(bus_name_of(app))) continue;
    const auto start = Clock::now();
    AtspiAccessible* window = window_of(app, false);
    // A toolkit may add the application's name to the title it gives the window manager.
    const bool titled_as_shown =
        window && (!shown || !shown->title || shown->title->starts_with(name_of(window)));
    note_time(app, start, window == nullptr);
    if (window) g_object_unref(window);
    if (titled_as_shown) found = static_cast<AtspiAccessible*>(g_object_ref(app));
  }
  if (found) last_active_app() = bus_name_of(found);
  release(candidates);
  return found;
}

AtspiAccessible* first_focused(AtspiAccessible* root, int& budget, Clock::time_point deadline) {
  if (budget-- <= 0 || Clock::now() >= deadline) return nullptr;
  if (has_state(root, ATSPI_STATE_FOCUSED))
    return static_cast<AtspiAccessible*>(g_object_ref(root));
  // A table or list that manages its descendants may have thousands of rows; its focused row is
  // not worth the walk.
  if (has_state(root, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  auto kids = children(root);
  AtspiAccessible* found = nullptr;
  for (AtspiAccessible* child : kids) {
    if (!has_state(child, ATSPI_STATE_SHOWING)) continue;
    if ((found = first_focused(child, budget, deadline))) break;
  }
  release(kids);
  return found;
}

// The focused element of an application's focused window: through the collection where the
// toolkit offers it, else a bounded walk.
AtspiAccessible* focused_in(AtspiAccessible* app) {
  if (is_own(app)) return nullptr;
  AtspiAccessible* window = window_of(app, true);
  if (!window) return nullptr;
  AtspiAccessible* found = nullptr;
  if (AtspiCollection* collection = atspi_accessible_get_collection_iface(window)) {
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GErr error;
    GArray* matches = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
    if (matches) {
      for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
        if (!found)
          found = match;
        else
          g_object_unref(match);
      }
      g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
  }
  if (!found) {
    int budget = kFocusWalkNodes;
    found = first_focused(window, budget, Clock::now() + kFocusWalkTime);
  }
  g_object_unref(window);
  return found;
}

bool is_password(AtspiAccessible* object) { return role_of(object) == ATSPI_ROLE_PASSWORD_TEXT; }

// What a text element holds, as far as one read goes: its text (a password field's as bullets,
// one per character, never its own) and how its offsets count.
struct TextRead {
  AtspiText* text = nullptr;
  std::string value;
  gint count = 0;
  bool secure = false;
  bool utf16 = false;

  ~TextRead() {
    if (text) g_object_unref(text);
  }
  // Offsets of the toolkit to UTF-16 and back, over the value read.
  std::int64_t to_utf16(gint offset) const {
    return utf16 ? offset : atspi::utf16_of_chars(value, offset);
  }
  gint from_utf16(std::int64_t units) const {
    return static_cast<gint>(utf16 ? units : atspi::chars_of_utf16(value, units));
  }
  // The value between two UTF-16 offsets, cut at character boundaries.
  std::string slice(std::int64_t from16, std::int64_t to16) const {
    const std::size_t start = byte_at(from16);
    const std::size_t end = byte_at(to16);
    return start < end ? value.substr(start, end - start) : std::string();
  }
  std::size_t byte_at(std::int64_t units) const {
    std::int64_t counted = 0;
    std::size_t i = 0;
    while (i < value.size() && counted < units) {
      auto [c, bytes] = base::utf8::decode_at(value, i);
      counted += c >= 0x10000 ? 2 : 1;
      i += bytes;
    }
    return i;
  }
};

std::unique_ptr<TextRead> read_text(const AtspiElement& element) {
  AtspiText* text = atspi_accessible_get_text_iface(element.object);
  if (!text) return nullptr;
  auto read = std::make_unique<TextRead>();
  read->text = text;
  read->utf16 = element.utf16_offsets;
  GErr error;
  read->count = atspi_text_get_character_count(text, error.out());
  if (error || read->count < 0) return nullptr;
  read->secure = is_password(element.object);
  if (read->secure) {
    for (gint i = 0; i < std::min(read->count, kMaxTextChars); ++i) read->value += kBullet;
    return read;
  }
  read->value = base::utf8::to_valid(
      take(atspi_text_get_text(text, 0, std::min(read->count, kMaxTextChars), error.out())));
  if (error) return nullptr;
  return read;
}

// The selection's ends, else the caret twice, in the toolkit's offsets.
std::optional<std::pair<gint, gint>> selection_of(const TextRead& read) {
  GErr error;
  if (atspi_text_get_n_selections(read.text, error.out()) > 0 && !error) {
    AtspiRange* range = atspi_text_get_selection(read.text, 0, error.out());
    if (range && !error) {
      std::pair<gint, gint> ends{std::min(range->start_offset, range->end_offset),
                                 std::max(range->start_offset, range->end_offset)};
      g_free(range);
      return ends;
    }
    g_free(range);
  }
  const gint caret = atspi_text_get_caret_offset(read.text, error.out());
  if (error || caret < 0) return std::nullopt;
  return std::pair<gint, gint>{caret, caret};
}

using Answer = std::pair<AxError, AxValue>;

Answer ok(AxValue value) { return {kAxSuccess, std::move(value)}; }
Answer fail(AxError error) { return {error, AxValue()}; }

Answer element_or_none(AtspiAccessible* object) {
  if (!object) return fail(kAxErrorNoValue);
  return ok(AxElement(wrap(object)));
}

Answer text_answer(std::string text) { return ok(AxValue(base::utf8::to_valid(text))); }

Answer copy_on_thread(const AtspiElement& element, std::string_view attribute) {
  if (!atspi::bus_connected()) return fail(kAxErrorCannotComplete);
  if (element.kind == Kind::SystemWide) {
    if (attribute == kAxFocusedApplicationAttribute) return element_or_none(active_application());
    if (attribute == kAxFocusedUIElementAttribute) {
      AtspiAccessible* app = active_application();
      if (!app) return fail(kAxErrorNoValue);
      const auto start = Clock::now();
      AtspiAccessible* focused = focused_in(app);
      note_time(app, start, focused == nullptr);
      g_object_unref(app);
      return element_or_none(focused);
    }
    return fail(kAxErrorAttributeUnsupported);
  }
  AtspiAccessible* object = element.object;
  const auto role = role_of(object);
  if (!role) return fail(kAxErrorInvalidUIElement);
  if (attribute == kAxRoleAttribute) {
    // GTK 3 gives its one-line entry the role TEXT and tells it apart by its state.
    const bool multi_line =
        has_state(object, ATSPI_STATE_MULTI_LINE) ||
        (*role == ATSPI_ROLE_TEXT && !has_state(object, ATSPI_STATE_SINGLE_LINE));
    return ok(AxValue(std::string(
        atspi::ax_role_for(*role, has_state(object, ATSPI_STATE_EDITABLE), multi_line))));
  }
  if (attribute == kAxSubroleAttribute) {
    if (*role == ATSPI_ROLE_PASSWORD_TEXT)
      return ok(AxValue(std::string(kAxSecureTextFieldSubrole)));
    return fail(kAxErrorNoValue);
  }
  if (attribute == kAxFocusedWindowAttribute) return element_or_none(window_of(object, true));
  if (attribute == kAxFocusedUIElementAttribute) return element_or_none(focused_in(object));
  if (attribute == kAxParentAttribute) {
    GErr error;
    AtspiAccessible* parent = atspi_accessible_get_parent(object, error.out());
    return element_or_none(error ? nullptr : parent);
  }
  if (attribute == kAxChildrenAttribute) {
    AxValue::Array out;
    for (AtspiAccessible* child : children(object)) out.emplace_back(AxElement(wrap(child)));
    return ok(AxValue(std::move(out)));
  }
  if (attribute == kAxTitleAttribute) {
    GErr error;
    std::string name = take(atspi_accessible_get_name(object, error.out()));
    if (error) return fail(kAxErrorNoValue);
    return text_answer(std::move(name));
  }
  if (attribute == kAxDescriptionAttribute) {
    GErr error;
    std::string text = take(atspi_accessible_get_description(object, error.out()));
    if (error) return fail(kAxErrorNoValue);
    return text_answer(std::move(text));
  }
  if (attribute == kAxValueAttribute) {
    auto read = read_text(element);
    if (!read) return fail(kAxErrorNoValue);
    return ok(AxValue(std::move(read->value)));
  }
  if (attribute == kAxSelectedTextRangeAttribute || attribute == kAxSelectedTextAttribute) {
    auto read = read_text(element);
    if (!read) return fail(kAxErrorNoValue);
    auto ends = selection_of(*read);
    if (!ends) return fail(kAxErrorNoValue);
    const std::int64_t from = read->to_utf16(ends->first);
    const std::int64_t to = read->to_utf16(ends->second);
    if (attribute == kAxSelectedTextRangeAttribute) return ok(AxValue(AxRange{from, to - from}));
    if (read->secure) return fail(kAxErrorNoValue);
    return text_answer(read->slice(from, to));
  }
  if (attribute == kAxURLAttribute) {
    if (*role != ATSPI_ROLE_DOCUMENT_WEB && *role != ATSPI_ROLE_DOCUMENT_FRAME)
      return fail(kAxErrorAttributeUnsupported);
    AtspiDocument* document = atspi_accessible_get_document_iface(object);
    if (!document) return fail(kAxErrorNoValue);
    std::string url;
    for (const char* key : {"DocURL", "URI"}) {
      GErr error;
      url = take(atspi_document_get_document_attribute_value(document, const_cast<gchar*>(key),
                                                             error.out()));
      if (!url.empty()) break;
    }
    g_object_unref(document);
    if (url.empty()) return fail(kAxErrorNoValue);
    return ok(AxValue(AxUrl{base::utf8::to_valid(url)}));
  }
  if (attribute == kAxDOMIdentifierAttribute || attribute == kAxDOMClassListAttribute) {
    GErr error;
    GHashTable* attributes = atspi_accessible_get_attributes(object, error.out());
    if (!attributes) return fail(kAxErrorNoValue);
    const bool want_id = attribute == kAxDOMIdentifierAttribute;
    const auto* found =
        static_cast<const gchar*>(g_hash_table_lookup(attributes, want_id ? "id" : "class"));
    std::string text = found ? found : "";
    g_hash_table_unref(attributes);
    if (text.empty()) return fail(kAxErrorNoValue);
    if (want_id) return text_answer(std::move(text));
    AxValue::Array classes;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t end = std::min(text.find(' ', i), text.size());
      if (end > i) classes.emplace_back(base::utf8::to_valid(text.substr(i, end - i)));
      i = end + 1;
    }
    return ok(AxValue(std::move(classes)));
  }
  return fail(kAxErrorAttributeUnsupported);
}

// ---- The part's calls, on the caller's thread -------------------------------------------------

// Runs `answer` on the AT-SPI thread within the caller's limit.
template <class F>
Answer on_thread(const std::shared_ptr<AtspiElement>& keep, F answer) {
  // An application that pastes what the program offered waits in its paste for the main thread
  // to answer, and answers no one meanwhile (Qt's): the main thread waiting for it would hold
  // both up for the whole time-out.
  if (clipboard_read_awaited(keep && keep->kind == Kind::Object ? keep->pid : 0))
    return fail(kAxErrorCannotComplete);
  auto out = std::make_shared<Answer>(fail(kAxErrorCannotComplete));
  const bool finished = atspi::run(
      [out, keep, answer = std::move(answer)]() mutable {
        if (keep && !keep->bus_name.empty()) {
          auto silent = unanswering_apps().find(keep->bus_name);
          if (silent != unanswering_apps().end() && Clock::now() < silent->second) return;
        }
        const auto start = Clock::now();
        *out = answer();
        // A call that failed after this long failed because the application did not answer.
        if (out->first != kAxSuccess && Clock::now() - start >= kSlowCall)
          out->first = kAxErrorCannotComplete;
        if (keep && keep->object) note_time(keep->object, start, out->first != kAxSuccess);
      },
      caller_limit());
  if (!finished) {
    TQ_DEBUG("talvo_quorl_client::os",
             "AT-SPI: gave up waiting for pid=" + std::to_string(keep ? keep->pid : -1));
    return fail(kAxErrorCannotComplete);
  }
  return *out;
}

base::Result<AxValue, AxError> result_of(Answer answer) {
  if (answer.first != kAxSuccess) return base::err(answer.first);
  return std::move(answer.second);
}

// The element as this part's own, or none; an own-process element is never asked.
std::shared_ptr<AtspiElement> own_element(const AxElement& element) {
  const AtspiElement* found = mine(element);
  if (!found) return nullptr;
  return std::static_pointer_cast<AtspiElement>(element.impl());
}

bool asks_own_process(const AtspiElement& element) {
  return element.kind == Kind::Object && element.pid == static_cast<int>(getpid());
}

AxElement create_system_wide() {
  auto element = std::make_shared<AtspiElement>();
  element->kind = Kind::SystemWide;
  return AxElement(element);
}

AxElement create_application(int pid) {
  AxElement found;
  if (pid != static_cast<int>(getpid()) && !clipboard_read_awaited(pid)) {
    auto out = std::make_shared<AxElement>();
    (void)atspi::run(
        [out, pid] {
          if (!atspi::bus_connected()) return;
          AtspiAccessible* desktop = atspi_get_desktop(0);
          if (!desktop) return;
          auto apps = children(desktop);
          g_object_unref(desktop);
          for (AtspiAccessible*& app : apps) {
            if (app_info(app).pid == pid) {
              *out = AxElement(wrap(app));
              app = nullptr;
              break;
            }
          }
          apps.erase(std::remove(apps.begin(), apps.end(), nullptr), apps.end());
          release(apps);
        },
        caller_limit());
    found = *out;
  }
  if (!found && fallback_part) return fallback_part->create_application(pid);
  return found;
}

base::Result<AxValue, AxError> copy_attribute_value(const AxElement& element,
                                                    std::string_view attribute) {
  auto own = own_element(element);
  if (!own) {
    if (fallback_part && element) return fallback_part->copy_attribute_value(element, attribute);
    return base::err(kAxErrorInvalidUIElement);
  }
  if (asks_own_process(*own)) return base::err(kAxErrorCannotComplete);
  return result_of(
      on_thread(own, [own, name = std::string(attribute)] { return copy_on_thread(*own, name); }));
}

base::Result<AxValue, AxError> copy_parameterized_attribute_value(const AxElement& element,
                                                                  std::string_view attribute,
                                                                  const AxValue& parameter) {
  auto own = own_element(element);
  if (!own) {
    if (fallback_part && element)
      return fallback_part->copy_parameterized_attribute_value(element, attribute, parameter);
    return base::err(kAxErrorInvalidUIElement);
  }
  if (asks_own_process(*own) || own->kind != Kind::Object) return base::err(kAxErrorCannotComplete);
  if (attribute != kAxStringForRangeParameterizedAttribute)
    return base::err(kAxErrorParameterizedAttributeUnsupported);
  const AxRange* range = parameter.get<AxRange>();
  if (!range || range->location < 0 || range->length < 0) return base::err(kAxErrorIllegalArgument);
  return result_of(on_thread(own, [own, range = *range]() -> Answer {
    if (!atspi::bus_connected()) return fail(kAxErrorCannotComplete);
    auto read = read_text(*own);
    if (!read) return fail(kAxErrorNoValue);
    return text_answer(read->slice(range.location, range.location + range.length));
  }));
}

base::Result<bool, AxError> is_attribute_settable(const AxElement& element,
                                                  std::string_view attribute) {
  auto own = own_element(element);
  if (!own) {
    if (fallback_part && element) return fallback_part->is_attribute_settable(element, attribute);
    return base::err(kAxErrorInvalidUIElement);
  }
  if (asks_own_process(*own) || own->kind != Kind::Object) return base::err(kAxErrorCannotComplete);
  const std::string name(attribute);
  auto answer = on_thread(own, [own, name]() -> Answer {
    if (!atspi::bus_connected()) return fail(kAxErrorCannotComplete);
    AtspiAccessible* object = own->object;
    if (name == kAxValueAttribute) {
      AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
      const bool settable = editable && has_state(object, ATSPI_STATE_EDITABLE);
      if (editable) g_object_unref(editable);
      return ok(AxValue(settable));
    }
    if (name == kAxSelectedTextRangeAttribute) {
      AtspiText* text = atspi_accessible_get_text_iface(object);
      if (text) g_object_unref(text);
      return ok(AxValue(text != nullptr));
    }
    return ok(AxValue(false));
  });
  if (answer.first != kAxSuccess) return base::err(answer.first);
  const bool* settable = answer.second.get<bool>();
  return settable && *settable;
}

AxError set_attribute_value(const AxElement& element, std::string_view attribute,
                            const AxValue& value) {
  auto own = own_element(element);
  if (!own) {
    if (fallback_part && element)
      return fallback_part->set_attribute_value(element, attribute, value);
    return kAxErrorInvalidUIElement;
  }
  if (asks_own_process(*own) || own->kind != Kind::Object) return kAxErrorCannotComplete;
  // Enhanced interfaces are a Mac application's; AT-SPI toolkits expose theirs already.
  if (attribute != kAxSelectedTextRangeAttribute) return kAxErrorAttributeUnsupported;
  const AxRange* range = value.get<AxRange>();
  if (!range || range->location < 0 || range->length < 0) return kAxErrorIllegalArgument;
  return on_thread(
             own,
             [own, range = *range]() -> Answer {
               if (!atspi::bus_connected()) return fail(kAxErrorCannotComplete);
               auto read = read_text(*own);
               if (!read) return fail(kAxErrorAttributeUnsupported);
               const gint from = read->from_utf16(range.location);
               const gint to = read->from_utf16(range.location + range.length);
               if (to > read->count) return fail(kAxErrorIllegalArgument);
               GErr error;
               gboolean done = FALSE;
               if (from == to) {
                 done = atspi_text_set_caret_offset(read->text, from, error.out());
               } else if (atspi_text_get_n_selections(read->text, error.out()) > 0 && !error) {
                 done = atspi_text_set_selection(read->text, 0, from, to, error.out());
               } else {
                 done = atspi_text_add_selection(read->text, from, to, error.out());
               }
               return done && !error ? ok(AxValue()) : fail(kAxErrorFailure);
             })
      .first;
}

base::Result<int, AxError> get_pid(const AxElement& element) {
  auto own = own_element(element);
  if (!own) {
    if (fallback_part && element) return fallback_part->get_pid(element);
    return base::err(kAxErrorInvalidUIElement);
  }
  if (own->kind != Kind::Object || own->pid < 0) return base::err(kAxErrorIllegalArgument);
  return own->pid;
}

AxError set_messaging_timeout(const AxElement& element, float seconds) {
  if (!mine(element) || mine(element)->kind != Kind::SystemWide) {
    if (fallback_part && element) return fallback_part->set_messaging_timeout(element, seconds);
    return kAxErrorIllegalArgument;
  }
  if (!(seconds > 0)) return kAxErrorIllegalArgument;
  const int ms = static_cast<int>(std::min(seconds, 60.0f) * 1000);
  timeout_ms = ms;
  if (fallback_part)
    (void)fallback_part->set_messaging_timeout(fallback_part->create_system_wide(), seconds);
  // A newly started application gets no longer than any other: the library's default gives it
  // fifteen seconds.
  atspi::post([ms] {
    if (atspi::bus_connected()) atspi_set_timeout(ms, ms);
  });
  return kAxSuccess;
}

std::optional<AxValue> value_create_range(AxRange range) { return AxValue(range); }

void configure_library() {
  atspi::post([] {
    if (!atspi::bus_connected()) return;
    const int ms = timeout_ms.load();
    atspi_set_timeout(ms, ms);
    // The library's cache stays on: its own handlers of the toolkits' change signals run
    // while a call waits for its reply, and without the cache they would call the application
    // from inside that wait, which deadlocks the thread.
  });
}

}  // namespace

AccessibilityPart atspi_accessibility(const AccessibilityPart* fallback) {
  static AccessibilityPart kept_fallback;
  if (fallback) {
    kept_fallback = *fallback;
    fallback_part = &kept_fallback;
  }
  configure_library();
  return AccessibilityPart{
      .create_system_wide = create_system_wide,
      .create_application = create_application,
      .copy_attribute_value = copy_attribute_value,
      .copy_parameterized_attribute_value = copy_parameterized_attribute_value,
      .is_attribute_settable = is_attribute_settable,
      .set_attribute_value = set_attribute_value,
      .get_pid = get_pid,
      .set_messaging_timeout = set_messaging_timeout,
      .value_create_range = value_create_range,
  };
}

}  // namespace tq::os::x11
