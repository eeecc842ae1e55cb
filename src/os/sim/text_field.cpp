/*
 * Simulates an editable field that takes key events and accessibility calls and pastes from the
 * pasteboard. Text is held in UTF-16, so locations and lengths count code units, and it is
 * converted from and to UTF-8 at the edges. Keys, pastes and attribute writes all change the same
 * text and selection; a length of 0 is a caret, and the selection stays within the text. Each text
 * change raises the revision, while moving the selection does not. launch_text_app puts such a
 * field in a frontmost application.
 */
#include "os/sim/text_field.h"

#include <algorithm>

#include "base/utf8.h"
#include "os/sim/pasteboard.h"
#include "os/sim/workspace.h"

namespace tq::os::sim {
namespace {

constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kKeyLeft = 123;
constexpr std::uint16_t kKeyDelete = 51;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::u16string to_utf16(std::string_view bytes) {
  std::u16string out;
  for (char32_t c : base::utf8::code_points(bytes)) {
    // Above the basic plane a character takes two units: U+1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) { base::utf8::append_code_point(out, c); }

// Half a surrogate pair (a range that cuts a character) becomes U+FFFD, as the conversion of
// such a string to UTF-8 does.
std::string to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      append_utf8(out,
                  0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      // The low half is consumed with the high one; without this it would come out again as
      // U+FFFD.
      ++i;
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// Code units of the character that ends at `pos`.
std::int64_t step_left(const std::u16string& text, std::int64_t pos) {
  // Needs pos of at least 1, which the callers check. For "a" and one paired character, 3 units in
  // all, it gives 2 at 3 and 1 at 1.
  if (pos >= 2 && is_low(text[pos - 1]) && is_high(text[pos - 2])) return 2;
  return 1;
}

// Subtracts instead of adding, so a huge length cannot overflow. The caret at the end, location
// equal to the size and length 0, is valid.
bool valid_range(const std::u16string& text, const AxRange& r) {
  return r.location >= 0 && r.length >= 0 && r.location <= static_cast<std::int64_t>(text.size()) &&
         r.length <= static_cast<std::int64_t>(text.size()) - r.location;
}

// Monospaced layout on one line, from the field's top-left corner.
constexpr double kOriginX = 100, kOriginY = 200, kAdvance = 8, kLineHeight = 17;

}  // namespace

TextField::TextField(int pid, std::string role, std::string text)
    : AxNode(pid, std::move(role)), text_(to_utf16(text)) {
  selection_start_ = static_cast<std::int64_t>(text_.size());
}

void TextField::set_text(const std::string& text) {
  auto lock = lock_model();
  text_ = to_utf16(text);
  ++revision_;
  selection_start_ = static_cast<std::int64_t>(text_.size());
  selection_length_ = 0;
}

std::string TextField::text() const {
  auto lock = lock_model();
  return to_utf8(text_);
}

std::uint64_t TextField::revision() const {
  auto lock = lock_model();
  return revision_;
}

void TextField::select(AxRange range) {
  auto lock = lock_model();
  // A bad range is ignored, where a write of AXSelectedTextRange would cut or refuse it.
  if (!valid_range(text_, range)) return;
  selection_start_ = range.location;
  selection_length_ = range.length;
}

AxRange TextField::selection() const {
  auto lock = lock_model();
  return {selection_start_, selection_length_};
}

void TextField::read_pasteboard_at_once() {
  auto lock = lock_model();
  reading_ = Reading::AtOnce;
}

void TextField::read_pasteboard_after(base::Executor& executor, base::Duration delay) {
  auto lock = lock_model();
  reading_ = Reading::Later;
  // Only the address is kept, so the executor must outlive every paste keystroke it may get.
  executor_ = &executor;
  delay_ = delay;
}

void TextField::never_read_pasteboard() {
  auto lock = lock_model();
  reading_ = Reading::Never;
}

bool TextField::holds_keystroke() const {
  auto lock = lock_model();
  return held_ > 0;
}

int TextField::paste_keystrokes() const {
  auto lock = lock_model();
  return keystrokes_;
}

int TextField::pastes() const {
  auto lock = lock_model();
  return pastes_;
}

void TextField::on_key(const KeyEvent& event) {
  if (event.type != kEventKeyDown) return;
  auto lock = lock_model();
  const bool shift = (event.flags & kFlagShift) != 0;
  const bool command = (event.flags & kFlagCommand) != 0;
  if (event.keycode == kKeyV && command) {
    ++keystrokes_;
    // Copied so the model lock can go before the paste, which reads the pasteboard unlocked and
    // then takes the lock itself.
    const Reading reading = reading_;
    base::Executor* executor = executor_;
    const base::Duration delay = delay_;
    lock.unlock();
    if (reading == Reading::AtOnce) {
      paste_from_pasteboard();
    } else if (reading == Reading::Later) {
      // Weak, so a waiting paste does not keep the field alive; if the field is gone by then,
      // nothing is pasted.
      std::weak_ptr<AxNode> self = weak_from_this();
      {
        auto held = lock_model();
        // A count and not a flag, because several keystrokes can wait at once.
        ++held_;
      }
      executor->post_after(delay, [self] {
        auto node = self.lock();
        if (!node) return;
        auto& field = static_cast<TextField&>(*node);
        {
          auto held = lock_model();
          --field.held_;
        }
        field.paste_from_pasteboard();
      });
    }
    return;
  }
  if (event.keycode == kKeyLeft && !command) {
    if (shift) {
      if (selection_start_ == 0) return;
      const std::int64_t step = step_left(text_, selection_start_);
      // The right end stays put: in "abc" with the caret at 3, two of these give start 1 and
      // length 2.
      selection_start_ -= step;
      selection_length_ += step;
    } else if (selection_length_ > 0) {
      // Drops the selection and leaves the caret at its left end without moving further.
      selection_length_ = 0;
    } else if (selection_start_ > 0) {
      selection_start_ -= step_left(text_, selection_start_);
    }
    return;
  }
  if (event.keycode == kKeyDelete && !command) {
    if (selection_length_ == 0) {
      if (selection_start_ == 0) return;
      // Selects the character before the caret, so the erase below handles both cases and a
      // surrogate pair goes as a whole.
      const std::int64_t step = step_left(text_, selection_start_);
      selection_start_ -= step;
      selection_length_ = step;
    }
    text_.erase(selection_start_, selection_length_);
    ++revision_;
    selection_length_ = 0;
  }
}

void TextField::paste_from_pasteboard() {
  auto text = pasteboard().read_text("application " + std::to_string(pid()));
  // Without text the keystroke stays counted, but pastes and revision do not rise.
  if (!text) return;
  const std::u16string inserted = to_utf16(*text);
  auto lock = lock_model();
  // With "hello", start 1 and length 3, pasting "XY" gives "hXYo" and a caret at 3.
  text_.replace(selection_start_, selection_length_, inserted);
  ++revision_;
  selection_start_ += static_cast<std::int64_t>(inserted.size());
  selection_length_ = 0;
  ++pastes_;
}

// Takes no lock, so the caller has to hold the model's; nullopt means the attribute is not one of
// the field's own.
std::optional<AxAnswer> TextField::read_own(const std::string& attribute) {
  if (attribute == "AXValue") return AxAnswer(AxValue(to_utf8(text_)));
  if (attribute == "AXSelectedTextRange") {
    return AxAnswer(AxValue(AxRange{selection_start_, selection_length_}));
  }
  if (attribute == "AXSelectedText") {
    return AxAnswer(
        AxValue(to_utf8(std::u16string_view(text_).substr(selection_start_, selection_length_))));
  }
  if (attribute == "AXNumberOfCharacters") {
    return AxAnswer(AxValue(static_cast<std::int64_t>(text_.size())));
  }
  return std::nullopt;
}

std::optional<AxAnswer> TextField::parameterized_own(const std::string& attribute,
                                                     const AxValue& parameter) {
  if (attribute != "AXStringForRange" && attribute != "AXBoundsForRange") return std::nullopt;
  const AxRange* range = parameter.get<AxRange>();
  if (!range || !valid_range(text_, *range)) return AxAnswer(base::err(kAxErrorIllegalArgument));
  if (attribute == "AXStringForRange") {
    return AxAnswer(
        AxValue(to_utf8(std::u16string_view(text_).substr(range->location, range->length))));
  }
  // Range {2, 3} gives x 100 + 8 * 2 = 116 and width 24; a surrogate pair takes two advances.
  return AxAnswer(
      AxValue(AxRect{kOriginX + kAdvance * static_cast<double>(range->location), kOriginY,
                     kAdvance * static_cast<double>(range->length), kLineHeight}));
}

std::optional<bool> TextField::settable_own(const std::string& attribute) {
  if (attribute == "AXValue" || attribute == "AXSelectedTextRange" ||
      attribute == "AXSelectedText") {
    return true;
  }
  return std::nullopt;
}

std::optional<AxError> TextField::write_own(const std::string& attribute, const AxValue& value) {
  if (attribute == "AXSelectedTextRange") {
    const AxRange* range = value.get<AxRange>();
    if (!range || range->location < 0 || range->length < 0) return kAxErrorIllegalArgument;
    // A range beyond the end is cut to the text, as a text view does.
    const auto size = static_cast<std::int64_t>(text_.size());
    // With 5 units, {3, 10} becomes {3, 2} and {9, 4} becomes {5, 0}.
    selection_start_ = std::min(range->location, size);
    selection_length_ = std::min(range->length, size - selection_start_);
    return kAxSuccess;
  }
  if (attribute == "AXValue" || attribute == "AXSelectedText") {
    const std::string* text = value.get<std::string>();
    if (!text) return kAxErrorIllegalArgument;
    const std::u16string units = to_utf16(*text);
    // AXValue replaces all the text and AXSelectedText just the selection, or inserts at the
    // caret; both leave the caret after the new text.
    if (attribute == "AXValue") {
      text_ = units;
      selection_start_ = static_cast<std::int64_t>(text_.size());
    } else {
      text_.replace(selection_start_, selection_length_, units);
      selection_start_ += static_cast<std::int64_t>(units.size());
    }
    ++revision_;
    selection_length_ = 0;
    return kAxSuccess;
  }
  return std::nullopt;
}

TextApp launch_text_app(int pid, std::string bundle_id, std::string name, std::string role,
                        std::string window_title) {
  RunningApplication running;
  running.pid = pid;
  running.bundle_identifier = std::move(bundle_id);
  running.localized_name = name;
  running.activation_policy = ActivationPolicy::Regular;
  workspace().add_application(std::move(running));
  // Frontmost here and focused below are both what a posted key needs to reach the field's on_key.
  workspace().set_frontmost(pid);
  TextApp launched;
  launched.pid = pid;
  launched.app = accessibility().application(pid);
  launched.app->set("AXTitle", AxValue(std::move(name)));
  launched.window = launched.app->add_child("AXWindow");
  launched.window->set("AXTitle", AxValue(std::move(window_title)));
  launched.field = launched.window->add<TextField>(std::move(role));
  launched.app->focus(launched.field);
  launched.app->focus_window(launched.window);
  return launched;
}

}  // namespace tq::os::sim
