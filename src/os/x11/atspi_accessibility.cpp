#include "os/x11/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
// Every toolkit's bridge puts its application's element here.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// How long what a reading of children learnt of a child stands for the child's own answers: twice
// the longest walk over a window's text (its deadline is half a second), so one walk takes all
// its answers from it, and a later reader asks again.
constexpr auto kKnownFor = 1s;
// The roles whose text a walk over a window's text takes (the Accessibility reader's): of these
// children a reading of children takes the texts too.
constexpr std::string_view kTextRoles[] = {kAxLinkRole,      kAxHeadingRole,    kAxTextAreaRole,
                                           kAxTextFieldRole, kAxStaticTextRole, kAxSearchFieldRole};

bool is_text_role(std::string_view role) {
  return std::find(std::begin(kTextRoles), std::end(kTextRoles), role) != std::end(kTextRoles);
}

const AccessibilityPart* fallback_part = nullptr;
// The messaging time-out in milliseconds: each library call's own limit, and the caller's.
std::atomic<int> timeout_ms{1000};

// The calling thread's own end for its calls' waits (a take's start reads within a budget).
thread_local std::optional<Clock::time_point> thread_deadline;

void set_thread_deadline(std::optional<Clock::time_point> deadline) { thread_deadline = deadline; }

bool past_thread_deadline() { return thread_deadline && Clock::now() >= *thread_deadline; }

std::chrono::milliseconds caller_limit() {
  const auto own = std::chrono::milliseconds(timeout_ms.load()) + 100ms;
  if (!thread_deadline) return own;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*thread_deadline - Clock::now());
  return std::clamp(left, 0ms, own);
}

enum class Kind { SystemWide, Object };

// What one reading of an element's children learnt of each child in the same few round trips:
// the answers a walk over a window's text asks of it next (its role, whether it has children,
// and for an element whose text the walk takes the texts it takes). Answered without a call
// while fresh; after that, or for anything else, the element is asked as any other.
struct Known {
  Clock::time_point at;
  std::string role;
  bool childless = false;
  // Absent where not learnt; learnt as none where the element has none.
  using Text = std::optional<std::optional<std::string>>;
  Text value, title, description;
};

// An element of AT-SPI: the library's object (released on its thread), its process and where it
// lives on the bus, which is also what element equality compares.
struct AtspiElement final : AxElementImpl {
  Kind kind = Kind::Object;
  AtspiAccessible* object = nullptr;
  int pid = -1;
  bool utf16_offsets = false;
  std::string bus_name;
  std::string path;
  // Set before the element is handed out, never changed after.
  std::optional<Known> known;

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
  // Asked of the application the first time one of its elements is read.
  std::optional<bool> utf16_offsets;
};

// Per bus name: the process and the toolkit's offset unit, each asked once; the applications
// that were slow to answer lately.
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

// The bus daemon answers this, never the application itself: looking for the application of a
// process asks none of the others, one of which may be starting up or stopped and would hold the
// search for the library's whole time-out.
AppInfo& app_info(AtspiAccessible* object) {
  const std::string bus = bus_name_of(object);
  auto found = apps().find(bus);
  if (found != apps().end()) return found->second;
  AppInfo info;
  GErr error;
  const guint pid = atspi_accessible_get_process_id(object, error.out());
  if (!error) info.pid = static_cast<int>(pid);
  return apps().emplace(bus, info).first->second;
}

bool is_own(AtspiAccessible* object) { return app_info(object).pid == static_cast<int>(getpid()); }

bool silent(const std::string& bus) {
  auto found = unanswering_apps().find(bus);
  return found != unanswering_apps().end() && Clock::now() < found->second;
}

bool utf16_offsets(AtspiAccessible* object);
bool still_silent(AtspiAccessible* object);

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
               " ms to answer → left out of the focus search for 5 s, or until it answers again");
}

// Takes over the reference of `object`.
std::shared_ptr<AtspiElement> wrap(AtspiAccessible* object) {
  if (!object) return nullptr;
  auto element = std::make_shared<AtspiElement>();
  element->object = object;
  element->pid = app_info(object).pid;
  element->utf16_offsets = utf16_offsets(object);
  element->bus_name = bus_name_of(object);
  element->path = ATSPI_OBJECT(object)->path ? ATSPI_OBJECT(object)->path : "";
  return element;
}

// An element's states as the bus gives them: bit n for the state of value n.
using StateBits = std::uint64_t;

bool has(StateBits states, AtspiStateType state) { return ((states >> state) & 1) != 0; }

// One question to the application. The set's own test would ask it once more for every state
// tested (the library keeps no states between calls without a main loop of its own), so the
// bits are read as the answer gave them.
StateBits states_of(AtspiAccessible* object) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (!set) return 0;
  const auto bits = static_cast<StateBits>(set->states);
  g_object_unref(set);
  return bits;
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  return has(states_of(object), state);
}

std::optional<AtspiRole> role_of(AtspiAccessible* object) {
  GErr error;
  const AtspiRole role = atspi_accessible_get_role(object, error.out());
  if (error) return std::nullopt;
  return role;
}

// The role name the program compares, from the element's role and states.
std::string role_name(AtspiRole role, StateBits states) {
  // GTK 3 gives its one-line entry the role TEXT and tells it apart by its state.
  const bool multi_line = has(states, ATSPI_STATE_MULTI_LINE) ||
                          (role == ATSPI_ROLE_TEXT && !has(states, ATSPI_STATE_SINGLE_LINE));
  return atspi::ax_role_for(role, has(states, ATSPI_STATE_EDITABLE), multi_line);
}

// One question a child: a slow application's element of many children would hold its reader far
// past any deadline, so the list stops at `deadline` with the children asked by then.
std::vector<AtspiAccessible*> children(AtspiAccessible* object,
                                       Clock::time_point deadline = Clock::time_point::max()) {
  std::vector<AtspiAccessible*> out;
  GErr error;
  const gint count = std::min(atspi_accessible_get_child_count(object, error.out()), kMaxChildren);
  for (gint i = 0; !error && i < count && Clock::now() < deadline; ++i) {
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
    if (app_info(app).pid == pid && !still_silent(app))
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

// The descendants of `object` in `state` (in any state without one; its children alone without
// `traverse`), at most `count`, in the order of the tree, asked in one question; none when the
// toolkit offers no collection or it failed. The application looks at its elements in that order
// until it has `count` of them: with `traverse` and a state few have, that is every element of the
// tree.
std::optional<std::vector<AtspiAccessible*>> matching(AtspiAccessible* object,
                                                      std::optional<AtspiStateType> state,
                                                      gint count, bool traverse) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(object);
  if (!collection) return std::nullopt;
  AtspiStateSet* states = atspi_state_set_new(nullptr);
  if (state) atspi_state_set_add(states, *state);
  AtspiMatchRule* rule = atspi_match_rule_new(
      states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
      ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
  GErr error;
  GArray* matches =
      atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, count,
                                   traverse ? TRUE : FALSE, error.out());
  std::optional<std::vector<AtspiAccessible*>> out;
  if (matches) {
    if (!error) out.emplace();
    for (guint i = 0; i < matches->len; ++i) {
      AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
      if (out)
        out->push_back(match);
      else
        g_object_unref(match);
    }
    g_array_free(matches, TRUE);
  }
  g_object_unref(rule);
  g_object_unref(states);
  g_object_unref(collection);
  return out;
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

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kTextInterface = "org.a11y.atspi.Text";

// Questions to applications sent together and answered together: the bus carries a whole list of
// them in about the time of one, where the library's own calls wait for each answer in turn. No
// answer is waited for beyond the batch's deadline. At most kInFlight of them are out at once,
// the next going as an answer comes, and none after the deadline: an application answers every
// question it was sent, also those its asker no longer waits for, so thousands sent at once would
// keep it busy, the person's keys and paste waiting behind them, long after the deadline.
class Batch {
 public:
  static constexpr std::size_t kInFlight = 64;

  explicit Batch(Clock::time_point deadline) : deadline_(deadline) {}
  ~Batch() {
    for (Call& call : calls_) {
      if (call.pending) {
        dbus_pending_call_cancel(call.pending);
        dbus_pending_call_unref(call.pending);
      }
      if (call.message) dbus_message_unref(call.message);
      if (call.reply) dbus_message_unref(call.reply);
    }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Each gives the question's number in the batch.
  std::size_t ask(AtspiAccessible* object, const char* interface, const char* method,
                  const char* path = nullptr) {
    return send(
        object, interface, method, [](DBusMessage*) { return true; }, path);
  }
  // Of the element, or with `path` of another element of its application.
  std::size_t ask_property(AtspiAccessible* object, const char* interface, const char* name,
                           const char* path = nullptr) {
    return send(
        object, "org.freedesktop.DBus.Properties", "Get",
        [&](DBusMessage* message) {
          return dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                          &name, DBUS_TYPE_INVALID) != FALSE;
        },
        path);
  }
  std::size_t ask_text(AtspiAccessible* object, dbus_int32_t from, dbus_int32_t to) {
    return send(object, kTextInterface, "GetText", [&](DBusMessage* message) {
      return dbus_message_append_args(message, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to,
                                      DBUS_TYPE_INVALID) != FALSE;
    });
  }

  // Waits for every answer still out, until the deadline at most. How long that took, and
  // whether one never came (an error is an answer: an element without the interface asked
  // gives one). As the library's own calls do, the wait reads and dispatches the connection
  // (so its handlers of the toolkits' signals run meanwhile): a pending call's own time-out
  // would need a main loop, and a stopped application would hold the wait for ever.
  std::pair<Clock::duration, bool> wait() {
    const auto start = Clock::now();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      for (; sent < calls_.size() && sent < i + kInFlight; ++sent) go(calls_[sent]);
      Call& call = calls_[i];
      while (call.pending && !call.reply) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0 ||
            !dbus_connection_read_write_dispatch(call.connection,
                                                 static_cast<int>(std::min(left.count(), 100L))))
          break;
      }
    }
    bool missing = false;
    for (Call& call : calls_) {
      if (call.pending) {
        dbus_pending_call_cancel(call.pending);
        dbus_pending_call_unref(call.pending);
        call.pending = nullptr;
      }
      missing = missing || !call.reply || dbus_message_is_error(call.reply, DBUS_ERROR_NO_REPLY) ||
                dbus_message_is_error(call.reply, DBUS_ERROR_TIMEOUT);
    }
    return {Clock::now() - start, missing};
  }

  // A method's result or a property's value (out of its variant), of D-Bus type `type`.
  template <class T>
  std::optional<T> answer(std::size_t i, int type) const {
    DBusMessageIter it;
    if (!value(i, &it) || dbus_message_iter_get_arg_type(&it) != type) return std::nullopt;
    T out{};
    dbus_message_iter_get_basic(&it, &out);
    return out;
  }
  std::optional<dbus_uint32_t> uint_answer(std::size_t i) const {
    return answer<dbus_uint32_t>(i, DBUS_TYPE_UINT32);
  }
  std::optional<dbus_int32_t> int_answer(std::size_t i) const {
    return answer<dbus_int32_t>(i, DBUS_TYPE_INT32);
  }
  std::optional<std::string> string_answer(std::size_t i) const {
    const auto text = answer<const char*>(i, DBUS_TYPE_STRING);
    if (!text) return std::nullopt;
    return base::utf8::to_valid(*text ? *text : "");
  }
  // GetState's two words: states 0 to 31, then 32 to 63.
  std::optional<StateBits> states_answer(std::size_t i) const {
    DBusMessageIter it, words;
    if (!first(i, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
      return std::nullopt;
    dbus_message_iter_recurse(&it, &words);
    StateBits bits = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
         ++word, dbus_message_iter_next(&words)) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(&words, &value);
      bits |= static_cast<StateBits>(value) << (32 * word);
    }
    return bits;
  }

 private:
  struct Call {
    // Until it goes out.
    DBusMessage* message = nullptr;
    DBusPendingCall* pending = nullptr;
    DBusConnection* connection = nullptr;
    DBusMessage* reply = nullptr;
  };

  static void answered(DBusPendingCall* pending, void* data) {
    static_cast<Call*>(data)->reply = dbus_pending_call_steal_reply(pending);
  }

  template <class Append>
  std::size_t send(AtspiAccessible* object, const char* interface, const char* method,
                   Append append, const char* path = nullptr) {
    calls_.emplace_back();
    const AtspiObject* o = ATSPI_OBJECT(object);
    if (!path) path = o->path;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0 || !o->app || !o->app->bus || !o->app->bus_name || !path)
      return calls_.size() - 1;
    DBusMessage* message = dbus_message_new_method_call(o->app->bus_name, path, interface, method);
    if (message && append(message)) {
      Call& call = calls_.back();
      call.message = message;
      call.connection = o->app->bus;
    } else if (message) {
      dbus_message_unref(message);
    }
    return calls_.size() - 1;
  }

  // Sends the call's question unless the deadline has passed.
  void go(Call& call) {
    DBusMessage* message = std::exchange(call.message, nullptr);
    if (!message) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    DBusPendingCall* pending = nullptr;
    if (left > 0 &&
        dbus_connection_send_with_reply(call.connection, message, &pending,
                                        static_cast<int>(left)) &&
        pending) {
      call.pending = pending;
      dbus_pending_call_set_notify(pending, answered, &call, nullptr);
    }
    dbus_message_unref(message);
  }
  bool first(std::size_t i, DBusMessageIter* it) const {
    DBusMessage* reply = calls_[i].reply;
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           dbus_message_iter_init(reply, it);
  }
  bool value(std::size_t i, DBusMessageIter* it) const {
    if (!first(i, it)) return false;
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(it, &inner);
      *it = inner;
    }
    return true;
  }

  Clock::time_point deadline_;
  // Each call's place stays where its answer is written.
  std::deque<Call> calls_;
};

// The question left with an application that did not answer, whether it answers again.
struct Probe {
  DBusConnection* connection = nullptr;
  DBusPendingCall* pending = nullptr;
  Clock::time_point sent;
  bool answered = false;
};

// By bus name; an entry stays where its answer is written.
std::map<std::string, Probe>& probes() {
  static auto* asked = new std::map<std::string, Probe>();
  return *asked;
}

void on_probe_answer(DBusPendingCall* pending, void* data) {
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  static_cast<Probe*>(data)->answered =
      reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (reply) dbus_message_unref(reply);
}

void end_probe(Probe& probe) {
  if (probe.pending) {
    dbus_pending_call_cancel(probe.pending);
    dbus_pending_call_unref(probe.pending);
  }
  if (probe.connection) dbus_connection_unref(probe.connection);
  probe = Probe();
}

// Whether the application let a call run into the time-out lately and still does not answer.
// It is left one question that nothing waits for, and each read looks whether the answer came
// (without waiting): a stopped application costs a read nothing, and one that runs again (it was
// starting up, or busy for a moment) is read at once rather than left out for seconds.
bool still_silent(AtspiAccessible* object) {
  const std::string bus = bus_name_of(object);
  if (!silent(bus)) return false;
  Probe& probe = probes()[bus];
  if (probe.pending) {
    dbus_connection_read_write_dispatch(probe.connection, 0);
    if (probe.answered) {
      end_probe(probe);
      slow_apps().erase(bus);
      unanswering_apps().erase(bus);
      TQ_DEBUG("talvo_quorl_client::os", "AT-SPI: application " + bus + " answers again");
      return false;
    }
    if (!dbus_pending_call_get_completed(probe.pending) && Clock::now() - probe.sent < kSkipSlowFor)
      return true;
    end_probe(probe);
  }
  // Through the bus daemon, which takes the question at once and keeps it for the application:
  // the library's own connection may lead straight to the application, and writing there waits
  // for as long as the application is stopped (for ever where it stopped before the connection
  // had said hello).
  DBusConnection* daemon = atspi_get_a11y_bus();
  if (!daemon) return true;
  DBusMessage* message =
      dbus_message_new_method_call(bus.c_str(), kRootPath, kAccessibleInterface, "GetRole");
  DBusPendingCall* pending = nullptr;
  const int limit = static_cast<int>(std::chrono::milliseconds(kSkipSlowFor).count());
  if (message && dbus_connection_send_with_reply(daemon, message, &pending, limit) && pending) {
    probe.pending = pending;
    probe.connection = dbus_connection_ref(daemon);
    probe.sent = Clock::now();
    dbus_pending_call_set_notify(pending, on_probe_answer, &probe, nullptr);
    dbus_connection_flush(daemon);
  }
  if (message) dbus_message_unref(message);
  return true;
}

// Qt's bridge counts text offsets in its own UTF-16 positions, not in characters as AT-SPI says
// and GTK does. The toolkit is the application root's to tell, whichever element is read. Our own
// process is never asked; an application that did not answer is asked again the next time.
bool utf16_offsets(AtspiAccessible* object) {
  AppInfo& info = app_info(object);
  if (info.utf16_offsets) return *info.utf16_offsets;
  if (info.pid < 0 || info.pid == static_cast<int>(getpid()) || still_silent(object)) return false;
  Batch ask(Clock::now() + std::chrono::milliseconds(timeout_ms.load()));
  const std::size_t toolkit =
      ask.ask_property(object, "org.a11y.atspi.Application", "ToolkitName", kRootPath);
  ask.wait();
  const auto name = ask.string_answer(toolkit);
  if (!name) return false;
  info.utf16_offsets = *name == "Qt";
  return *info.utf16_offsets;
}

// The role's names over the states a name depends on: the one name when the states do not
// matter, and whether any of them is one of the text roles.
struct RoleNames {
  std::optional<std::string> only;
  bool texts = false;
};

RoleNames names_of(AtspiRole role) {
  RoleNames names;
  bool same = true;
  const std::string first = role_name(role, 0);
  for (const AtspiStateType editable : {ATSPI_STATE_INVALID, ATSPI_STATE_EDITABLE}) {
    for (const AtspiStateType lines :
         {ATSPI_STATE_INVALID, ATSPI_STATE_MULTI_LINE, ATSPI_STATE_SINGLE_LINE}) {
      const StateBits states = (StateBits{1} << editable | StateBits{1} << lines) &
                               ~(StateBits{1} << ATSPI_STATE_INVALID);
      const std::string name = role_name(role, states);
      same = same && name == first;
      names.texts = names.texts || is_text_role(name);
    }
  }
  if (same) names.only = first;
  return names;
}

// The element's children the person is shown (one that is not, as a notebook's hidden page or a
// closed menu, holds nothing to read), at most kMaxChildren, each with what a walk over their
// text asks of it next. The list is one question where the toolkit offers a collection, which
// also leaves out what is not shown, else one question a child. Then batches, each asking all
// the children at once: their roles, child counts and text lengths; the states where the role's
// name depends on them, and the texts; the name and description of a text element whose text
// is blank, for the walk takes the first of the three that is not.
AxValue::Array shown_children(AtspiAccessible* object) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms.load());
  std::vector<AtspiAccessible*> kids;
  // A table or list that manages its descendants may have thousands of rows, each of which the
  // collection would look at; the first rows by their index are all a walk reads of it.
  auto shown = has_state(object, ATSPI_STATE_MANAGES_DESCENDANTS)
                   ? std::nullopt
                   : matching(object, ATSPI_STATE_SHOWING, kMaxChildren, false);
  const bool only_shown = shown.has_value();
  if (shown) kids = std::move(*shown);
  if (!only_shown && Clock::now() < deadline) kids = children(object, deadline);

  struct Child {
    AtspiAccessible* object = nullptr;
    bool asked = false;
    std::size_t role = 0, count = 0, length = 0;
    std::optional<std::size_t> states, text, name, description;
    std::optional<Known> known;
  };
  std::vector<Child> found(kids.size());
  Clock::duration longest{};
  bool unanswered = false;
  const auto answered = [&](Batch& batch) {
    const auto [waited, missing] = batch.wait();
    longest = std::max(longest, waited);
    unanswered = unanswered || missing;
  };

  Batch first(deadline);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Child& child = found[i];
    child.object = kids[i];
    // This program answers for itself on its main thread, which may be waiting for this one.
    if (is_own(kids[i])) continue;
    child.asked = true;
    child.role = first.ask(kids[i], kAccessibleInterface, "GetRole");
    child.count = first.ask_property(kids[i], kAccessibleInterface, "ChildCount");
    // An element without the Text interface answers with an error: it has no value, as its own
    // reading finds.
    child.length = first.ask_property(kids[i], kTextInterface, "CharacterCount");
    if (!only_shown) child.states = first.ask(kids[i], kAccessibleInterface, "GetState");
  }
  answered(first);

  Batch second(deadline);
  std::vector<RoleNames> names(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    Child& child = found[i];
    const auto role = child.asked ? first.uint_answer(child.role) : std::nullopt;
    if (!role) continue;
    names[i] = names_of(static_cast<AtspiRole>(*role));
    if (child.states) {
      const auto states = first.states_answer(*child.states);
      if (states && !has(*states, ATSPI_STATE_SHOWING)) {
        g_object_unref(child.object);
        child.object = nullptr;
        continue;
      }
    } else if (!names[i].only) {
      child.states = second.ask(child.object, kAccessibleInterface, "GetState");
    }
    Known& known = child.known.emplace();
    known.childless = first.int_answer(child.count) == 0;
    if (!names[i].texts) continue;
    const auto length = first.int_answer(child.length);
    if (!length || *length < 0) {
      known.value = std::optional<std::string>();
    } else if (*length == 0) {
      known.value = std::string();
    } else {
      child.text = second.ask_text(child.object, 0, std::min(*length, kMaxTextChars));
    }
  }
  answered(second);

  Batch third(deadline);
  for (std::size_t i = 0; i < found.size(); ++i) {
    Child& child = found[i];
    if (!child.known) continue;
    Known& known = *child.known;
    if (names[i].only) {
      known.role = *names[i].only;
    } else {
      const Batch& asked = only_shown ? second : first;
      const auto states = child.states ? asked.states_answer(*child.states) : std::nullopt;
      if (!states) {
        child.known.reset();
        continue;
      }
      known.role = role_name(static_cast<AtspiRole>(*first.uint_answer(child.role)), *states);
    }
    if (!is_text_role(known.role)) {
      known.value.reset();
      continue;
    }
    if (child.text) {
      const auto text = second.string_answer(*child.text);
      if (!text) {
        child.known.reset();
        continue;
      }
      known.value = *text;
    }
    if (!known.value || !*known.value || base::utf8::trim_white_space(**known.value).empty()) {
      child.name = third.ask_property(child.object, kAccessibleInterface, "Name");
      child.description = third.ask_property(child.object, kAccessibleInterface, "Description");
    }
  }
  answered(third);

  AxValue::Array out;
  out.reserve(found.size());
  const auto at = Clock::now();
  for (Child& child : found) {
    if (!child.object) continue;
    auto element = wrap(child.object);
    if (child.known) {
      if (child.name) child.known->title = third.string_answer(*child.name);
      if (child.description) child.known->description = third.string_answer(*child.description);
      child.known->at = at;
      element->known = std::move(child.known);
    }
    out.emplace_back(AxElement(std::move(element)));
  }
  // Slow is what one batch took, as for a single call.
  note_time(object, Clock::now() - longest, unanswered);
  return out;
}

// ---- The focus search ---------------------------------------------------------------------------

// The first `count` children of `object`: in one question where the toolkit offers a collection
// (whose search stops once it has them), else one question a child.
std::vector<AtspiAccessible*> first_children(AtspiAccessible* object, gint count,
                                             Clock::time_point deadline, int& questions) {
  ++questions;
  if (auto found = matching(object, std::nullopt, count, false)) return std::move(*found);
  std::vector<AtspiAccessible*> out;
  GErr error;
  const gint all = atspi_accessible_get_child_count(object, error.out());
  for (gint i = 0; !error && i < std::min(all, count) && Clock::now() < deadline; ++i) {
    ++questions;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, error.out());
    if (child) out.push_back(child);
  }
  return out;
}

// The focused element of an application's focused window, looked for level by level from the
// window down, each level's states asked together: a focused control sits a few levels below its
// window, beside lists of any length that a walk going down first would get lost in. The search
// asks about kFocusWalkNodes elements at most and never the whole window in one question: the
// application answers a question to its end, alone, long after the caller gave up on it, and GTK 3
// makes the accessible of each widget as it is first asked, so the collection's search of a
// window of 20,000 labels for its focused element kept GTK at a whole core for seconds, the
// person's paste waiting behind it.
AtspiAccessible* focused_in(AtspiAccessible* app) {
  if (is_own(app)) return nullptr;
  const auto start = Clock::now();
  // Within the one time-out its caller waits for the whole search, with room for the reads of
  // the element found.
  const auto deadline =
      std::min(start + std::chrono::milliseconds(timeout_ms.load()), start + kFocusWalkTime);
  int questions = 0;
  AtspiAccessible* window = window_of(app, true);
  if (!window) return nullptr;
  std::vector<AtspiAccessible*> level{window};
  AtspiAccessible* found = nullptr;
  int asked = 0;
  int levels = 0;
  while (!level.empty() && !found && Clock::now() < deadline) {
    ++levels;
    Batch states(deadline);
    std::vector<std::size_t> state_of(level.size());
    for (std::size_t i = 0; i < level.size(); ++i)
      state_of[i] = states.ask(level[i], kAccessibleInterface, "GetState");
    states.wait();
    questions += static_cast<int>(level.size());
    asked += static_cast<int>(level.size());
    std::vector<AtspiAccessible*> open;
    for (std::size_t i = 0; i < level.size() && !found; ++i) {
      const auto bits = states.states_answer(state_of[i]);
      if (!bits) continue;
      if (has(*bits, ATSPI_STATE_FOCUSED)) {
        found = static_cast<AtspiAccessible*>(g_object_ref(level[i]));
      } else if (has(*bits, ATSPI_STATE_SHOWING) &&
                 // A table or list that manages its descendants may have thousands of rows; its
                 // focused row is not worth the search.
                 !has(*bits, ATSPI_STATE_MANAGES_DESCENDANTS)) {
        open.push_back(level[i]);
      }
    }
    std::vector<AtspiAccessible*> next;
    for (AtspiAccessible* parent : open) {
      const int room = kFocusWalkNodes - asked - static_cast<int>(next.size());
      if (found || room <= 0 || Clock::now() >= deadline) break;
      auto kids = first_children(parent, room, deadline, questions);
      next.insert(next.end(), kids.begin(), kids.end());
    }
    release(level);
    level = std::move(next);
  }
  release(level);
  TQ_DEBUG(
      "talvo_quorl_client::os",
      "AT-SPI: focus search of pid=" + std::to_string(app_info(app).pid) +
          (found ? " found the focused element" : " found no focused element") + " in " +
          std::to_string(levels) + " levels, " + std::to_string(asked) + " elements, " +
          std::to_string(questions) + " questions, " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
          " ms");
  return found;
}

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
  if (attribute == kAxRoleAttribute) return ok(AxValue(role_name(*role, states_of(object))));
  if (attribute == kAxSubroleAttribute) {
    if (*role == ATSPI_ROLE_PASSWORD_TEXT)
      return ok(AxValue(std::string(kAxSecureTextFieldSubrole)));
    return fail(kAxErrorNoValue);
  }
  if (attribute == kAxFocusedWindowAttribute) return element_or_none(window_of(object, true));
  if (attribute == kAxFocusedUIElementAttribute) return element_or_none(focused_in(object));
  if (attribute == kAxParentAttribute) {
    // An application's tree ends at the application, as on the Mac: AT-SPI's desktop above it
    // holds every other application, whose texts are not the text around a field of this one
    // (and one of which may be stopped, or this program).
    if (*role == ATSPI_ROLE_APPLICATION) return fail(kAxErrorNoValue);
    GErr error;
    AtspiAccessible* parent = atspi_accessible_get_parent(object, error.out());
    return element_or_none(error ? nullptr : parent);
  }
  if (attribute == kAxChildrenAttribute) return ok(AxValue(shown_children(object)));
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

// Runs `answer` on the AT-SPI thread within the caller's limit. An answer that asks many
// questions in rounds (`timed` false) judges the application's speed by its rounds itself.
template <class F>
Answer on_thread(const std::shared_ptr<AtspiElement>& keep, F answer, bool timed = true) {
  // An application that pastes what the program offered waits in its paste for the main thread
  // to answer, and answers no one meanwhile (Qt's): the main thread waiting for it would hold
  // both up for the whole time-out.
  if (clipboard_read_awaited(keep && keep->kind == Kind::Object ? keep->pid : 0))
    return fail(kAxErrorCannotComplete);
  // Past the caller's deadline nothing is asked: a job handed over only to be given up at once
  // would hold up every later call until the application answered it.
  if (past_thread_deadline()) return fail(kAxErrorCannotComplete);
  auto out = std::make_shared<Answer>(fail(kAxErrorCannotComplete));
  const bool finished = atspi::run(
      [out, keep, timed, answer = std::move(answer)]() mutable {
        if (keep && keep->object && still_silent(keep->object)) return;
        const auto start = Clock::now();
        *out = answer();
        // A call that failed after this long failed because the application did not answer.
        if (out->first != kAxSuccess && Clock::now() - start >= kSlowCall)
          out->first = kAxErrorCannotComplete;
        if (timed && keep && keep->object) note_time(keep->object, start, out->first != kAxSuccess);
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

// What the reading of the element's parent's children learnt, while fresh.
std::optional<Answer> known_answer(const AtspiElement& element, std::string_view attribute) {
  if (!element.known || Clock::now() - element.known->at > kKnownFor) return std::nullopt;
  const Known& known = *element.known;
  if (attribute == kAxRoleAttribute) return ok(AxValue(known.role));
  if (attribute == kAxChildrenAttribute && known.childless) return ok(AxValue(AxValue::Array()));
  const Known::Text* text = attribute == kAxValueAttribute         ? &known.value
                            : attribute == kAxTitleAttribute       ? &known.title
                            : attribute == kAxDescriptionAttribute ? &known.description
                                                                   : nullptr;
  if (!text || !*text) return std::nullopt;
  return **text ? ok(AxValue(***text)) : fail(kAxErrorNoValue);
}

AxElement create_system_wide() {
  auto element = std::make_shared<AtspiElement>();
  element->kind = Kind::SystemWide;
  return AxElement(element);
}

AxElement create_application(int pid) {
  AxElement found;
  if (pid != static_cast<int>(getpid()) && !clipboard_read_awaited(pid) &&
      !past_thread_deadline()) {
    auto out = std::make_shared<AxElement>();
    const bool finished = atspi::run(
        [out, pid] {
          if (!atspi::bus_connected()) return;
          AtspiAccessible* desktop = atspi_get_desktop(0);
          if (!desktop) return;
          auto apps = children(desktop);
          g_object_unref(desktop);
          for (AtspiAccessible*& app : apps) {
            // One that does not answer now is the window system's to answer for, as one off the
            // bus: its window and title are still there while it is stopped or busy.
            if (app_info(app).pid == pid && !still_silent(app)) {
              *out = AxElement(wrap(app));
              app = nullptr;
              break;
            }
          }
          apps.erase(std::remove(apps.begin(), apps.end(), nullptr), apps.end());
          release(apps);
        },
        caller_limit());
    // A job the caller gave up on may still write its answer.
    if (finished) found = *out;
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
  if (auto answer = known_answer(*own, attribute)) return result_of(std::move(*answer));
  return result_of(on_thread(
      own, [own, name = std::string(attribute)] { return copy_on_thread(*own, name); },
      attribute != kAxChildrenAttribute));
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

// ---- Whether an application turned its main loop ------------------------------------------------

// Per process: the last question of the liveness kind sent to its application and whether it was
// answered. Read by the main thread (a paste that waits for its target's read), written on the
// AT-SPI thread as the answers come.
struct Liveness {
  Clock::time_point sent{};
  bool out = false;
  std::optional<Clock::time_point> answered_sent;
  bool off_bus = false;
};

std::mutex& liveness_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::map<int, Liveness>& liveness() {
  static auto* by_pid = new std::map<int, Liveness>();
  return *by_pid;
}

// An application that answers at all has turned its main loop since the question went out; an
// application busy for seconds answers once it is done. Long enough for a stopped one.
constexpr auto kLivenessAnswerFor = 60s;

struct LivenessQuestion {
  int pid = 0;
  Clock::time_point sent;
};

void on_liveness_answer(DBusPendingCall* pending, void* data) {
  const auto* asked = static_cast<LivenessQuestion*>(data);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  // Its own error is an answer. The daemon's that nobody holds the name is the application gone
  // from the bus; no answer in time is one still busy, asked again by the next look.
  const bool late = !reply || dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY) ||
                    dbus_message_is_error(reply, DBUS_ERROR_TIMEOUT);
  const bool gone = reply && (dbus_message_is_error(reply, DBUS_ERROR_SERVICE_UNKNOWN) ||
                              dbus_message_is_error(reply, DBUS_ERROR_NAME_HAS_NO_OWNER));
  if (reply) dbus_message_unref(reply);
  std::lock_guard lock(liveness_mutex());
  Liveness& entry = liveness()[asked->pid];
  if (entry.sent == asked->sent) {
    entry.out = false;
    entry.off_bus = gone;
  }
  if (!late && !gone && (!entry.answered_sent || *entry.answered_sent < asked->sent))
    entry.answered_sent = asked->sent;
}

// On the AT-SPI thread. The application's bus name is the one its process was met with; one not
// met yet is looked for among the desktop's applications (the registry answers that, not they).
void ask_liveness(int pid, Clock::time_point sent) {
  const auto off_bus = [&] {
    std::lock_guard lock(liveness_mutex());
    Liveness& entry = liveness()[pid];
    if (entry.sent == sent) {
      entry.out = false;
      entry.off_bus = true;
    }
  };
  if (!atspi::bus_connected()) return off_bus();
  const auto named = [&]() -> std::optional<std::string> {
    for (const auto& [bus, info] : apps()) {
      if (info.pid == pid) return bus;
    }
    return std::nullopt;
  };
  std::optional<std::string> bus = named();
  if (!bus) {
    if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
      auto all = children(desktop);
      g_object_unref(desktop);
      for (AtspiAccessible* app : all) (void)app_info(app);
      release(all);
    }
    bus = named();
  }
  DBusConnection* daemon = atspi_get_a11y_bus();
  if (!bus || !daemon) return off_bus();
  // Through the bus daemon, which takes the question at once and keeps it for the application.
  DBusMessage* message =
      dbus_message_new_method_call(bus->c_str(), kRootPath, kAccessibleInterface, "GetRole");
  DBusPendingCall* pending = nullptr;
  const int limit = static_cast<int>(std::chrono::milliseconds(kLivenessAnswerFor).count());
  if (message && dbus_connection_send_with_reply(daemon, message, &pending, limit) && pending) {
    dbus_pending_call_set_notify(pending, on_liveness_answer, new LivenessQuestion{pid, sent},
                                 [](void* data) { delete static_cast<LivenessQuestion*>(data); });
    dbus_pending_call_unref(pending);
    dbus_connection_flush(daemon);
  } else {
    off_bus();
  }
  if (message) dbus_message_unref(message);
}

std::optional<bool> answered_since(int pid, Clock::time_point since) {
  if (pid <= 0 || pid == static_cast<int>(getpid())) return std::nullopt;
  Clock::time_point sent;
  {
    std::lock_guard lock(liveness_mutex());
    Liveness& entry = liveness()[pid];
    if (entry.answered_sent && *entry.answered_sent >= since) return true;
    if (entry.off_bus && entry.sent >= since) return std::nullopt;
    if (entry.out) return false;
    entry = Liveness{};
    entry.sent = sent = std::max(Clock::now(), since);
    entry.out = true;
  }
  atspi::post([pid, sent] { ask_liveness(pid, sent); });
  return false;
}

// ---- Applications joining the bus ---------------------------------------------------------------

// An application is met as it joins the accessibility bus: its process and its toolkit are asked
// then, through the bus daemon and without waiting, their answers noted as they come on the
// AT-SPI thread. Left to the first read, often a take's start right after the person opened the
// application, those questions were that start's, within its budget. One that joined before it
// could answer is asked by its first read, as before.
struct Joining {
  static void ask(const std::string& bus_name, const char* destination, const char* path,
                  const char* interface, const char* method, const char* first_arg,
                  const char* second_arg, DBusPendingCallNotifyFunction answered) {
    DBusConnection* daemon = atspi_get_a11y_bus();
    if (!daemon) return;
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (!message) return;
    bool filled = true;
    if (first_arg && second_arg) {
      filled = dbus_message_append_args(message, DBUS_TYPE_STRING, &first_arg, DBUS_TYPE_STRING,
                                        &second_arg, DBUS_TYPE_INVALID) != FALSE;
    } else if (first_arg) {
      filled = dbus_message_append_args(message, DBUS_TYPE_STRING, &first_arg, DBUS_TYPE_INVALID) !=
               FALSE;
    }
    DBusPendingCall* pending = nullptr;
    if (filled && dbus_connection_send_with_reply(daemon, message, &pending, timeout_ms.load()) &&
        pending) {
      dbus_pending_call_set_notify(pending, answered, new std::string(bus_name),
                                   [](void* name) { delete static_cast<std::string*>(name); });
      dbus_pending_call_unref(pending);
    }
    dbus_message_unref(message);
  }

  static DBusMessage* reply_of(DBusPendingCall* pending) {
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    if (reply && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      dbus_message_unref(reply);
      return nullptr;
    }
    return reply;
  }

  static void on_pid(DBusPendingCall* pending, void* data) {
    const std::string& bus = *static_cast<std::string*>(data);
    DBusMessage* reply = reply_of(pending);
    dbus_uint32_t pid = 0;
    const bool known =
        reply && dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    if (reply) dbus_message_unref(reply);
    if (!known || apps().contains(bus)) return;
    AppInfo info;
    info.pid = static_cast<int>(pid);
    apps().emplace(bus, info);
    if (info.pid == static_cast<int>(getpid())) return;
    ask(bus, bus.c_str(), kRootPath, "org.freedesktop.DBus.Properties", "Get",
        "org.a11y.atspi.Application", "ToolkitName", on_toolkit);
  }

  static void on_toolkit(DBusPendingCall* pending, void* data) {
    const std::string& bus = *static_cast<std::string*>(data);
    DBusMessage* reply = reply_of(pending);
    if (!reply) return;
    DBusMessageIter it, inner;
    const char* name = nullptr;
    if (dbus_message_iter_init(reply, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &inner);
      if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&inner, &name);
    }
    auto found = apps().find(bus);
    if (name && found != apps().end() && !found->second.utf16_offsets) {
      found->second.utf16_offsets = std::string_view(name) == "Qt";
      TQ_DEBUG("talvo_quorl_client::os", "AT-SPI: application " + bus +
                                             " joined, pid=" + std::to_string(found->second.pid) +
                                             " toolkit=" + base::utf8::to_valid(name));
    }
    dbus_message_unref(reply);
  }

  // The bus daemon's word that a connection joined; runs wherever the connection is dispatched on
  // the AT-SPI thread, so it only sends questions.
  static DBusHandlerResult on_signal(DBusConnection*, DBusMessage* message, void*) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    // A connection's own unique name is the one the library knows its application by.
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                              &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
        name[0] == ':' && *new_owner && !apps().contains(name)) {
      ask(name, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
          "GetConnectionUnixProcessID", name, nullptr, on_pid);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  static void listen() {
    static bool listening = false;
    DBusConnection* bus = atspi_get_a11y_bus();
    if (listening || !bus) return;
    listening = true;
    dbus_connection_add_filter(bus, on_signal, nullptr, nullptr);
    // Without an error to fill, the match goes out without waiting for the daemon's answer.
    dbus_bus_add_match(bus,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop."
                       "DBus',member='NameOwnerChanged'",
                       nullptr);
    dbus_connection_flush(bus);
  }
};

void configure_library() {
  atspi::post([] {
    if (!atspi::bus_connected()) return;
    const int ms = timeout_ms.load();
    atspi_set_timeout(ms, ms);
    Joining::listen();
    // The library's cache stays on: its own handlers of the toolkits' change signals run
    // while a call waits for its reply, and without the cache they would call the application
    // from inside that wait, which deadlocks the thread. What it keeps between calls is the
    // objects and their interfaces, though: roles, states and names only under its own main
    // loop or once a cache mask is set, and then only as fresh as the change events a client
    // registers for, which this one does not (a stale FOCUSED or ACTIVE would misplace the
    // focus). So those are asked each time, many at once where a walk needs many.
  });
}

// The library's first question in a process costs far more than any later one (it sets itself up
// on the bus and meets each application for the first time), and a take's start waits only its
// time-out for the answer: left to the first take, that question outlasted it on a loaded
// machine, and every read behind it was refused, so the take's focus came back blank. The
// desktop's applications and their processes are asked here instead, once, as the program starts,
// on the AT-SPI thread while the main thread goes on. The start begins it once the log is up: begun
// with the part, it was over before then on a loaded machine, and what it said was lost.
void read_the_desktop_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    atspi::post([] {
      const auto start = Clock::now();
      const bool bus = atspi::bus_connected();
      std::uint64_t count = 0;
      if (bus) {
        if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
          auto apps = children(desktop);
          g_object_unref(desktop);
          for (AtspiAccessible* app : apps) {
            TQ_DEBUG("talvo_quorl_client::os", "AT-SPI: application " +
                                                   std::string(bus_name_of(app)) +
                                                   " pid=" + std::to_string(app_info(app).pid));
          }
          count = apps.size();
          release(apps);
        }
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      TQ_INFO("talvo_quorl_client::os", "AT-SPI: the desktop's applications read at start-up",
              {{"bus", bus},
               {"applications", count},
               {"elapsed_ms", static_cast<std::uint64_t>(took.count())}});
    });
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
      .set_thread_deadline = set_thread_deadline,
      .read_at_start = read_the_desktop_once,
      .answered_since = answered_since,
  };
}

}  // namespace tq::os::x11
