#pragma once
// The Accessibility interface to other applications' user interfaces, as ApplicationServices
// offers it: elements (the system-wide one, an application's, any element of its tree), their
// attributes, parameterised attributes and attribute writes, and the messaging time-out that
// bounds every call. The focus snapshot, the paste replacement and the context capture read it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tq::os {

// The AXError codes the program meets.
using AxError = std::int32_t;
inline constexpr AxError kAxSuccess = 0;
inline constexpr AxError kAxErrorFailure = -25200;
inline constexpr AxError kAxErrorIllegalArgument = -25201;
inline constexpr AxError kAxErrorInvalidUIElement = -25202;
// The application did not answer within the messaging time-out.
inline constexpr AxError kAxErrorCannotComplete = -25204;
inline constexpr AxError kAxErrorAttributeUnsupported = -25205;
inline constexpr AxError kAxErrorApiDisabled = -25211;
inline constexpr AxError kAxErrorNoValue = -25212;
inline constexpr AxError kAxErrorParameterizedAttributeUnsupported = -25213;

// What a desktop keeps for one element. Each desktop's Accessibility makes its own kind; an
// element made by one desktop is no element of another.
struct AxElementImpl {
  virtual ~AxElementImpl() = default;
  // Whether `other` refers to the same element (the system's element equality).
  virtual bool same_element(const AxElementImpl& other) const = 0;
};

// One retained reference to an Accessibility element; copies retain it again and the last one
// to go releases it. Equality is the system's element equality.
class AxElement {
 public:
  AxElement() = default;
  explicit AxElement(std::shared_ptr<AxElementImpl> impl) : impl_(std::move(impl)) {}
  explicit operator bool() const { return impl_ != nullptr; }
  friend bool operator==(const AxElement& a, const AxElement& b);
  const std::shared_ptr<AxElementImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<AxElementImpl> impl_;
};

// A range of UTF-16 code units (CFRange).
struct AxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const AxRange&) const = default;
};

// Screen rectangle in points, origin at the top left of the main screen (CGRect).
struct AxRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const AxRect&) const = default;
};

// A CFURL; `text` is what CFURLGetString gives.
struct AxUrl {
  std::string text;
  bool operator==(const AxUrl&) const = default;
};

// An attribute's value, as the Core Foundation type it comes as: null, string (UTF-8 as the
// application wrote it, not checked), boolean, number, range or rectangle (AXValue), URL,
// element, or array.
struct AxValue {
  using Array = std::vector<AxValue>;
  std::variant<std::monostate, std::string, bool, std::int64_t, double, AxRange, AxRect, AxUrl,
               AxElement, Array>
      v;

  AxValue() = default;
  template <class T>
  AxValue(T value) : v(std::move(value)) {}            // NOLINT: implicit by design
  AxValue(const char* text) : v(std::string(text)) {}  // NOLINT

  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v);
  }
  friend bool operator==(const AxValue&, const AxValue&) = default;
};

struct AccessibilityPart {
  // Never blocks; no element when the system cannot make one.
  AxElement (*create_system_wide)();
  AxElement (*create_application)(int pid);
  // Each of these waits for the application's answer at most the messaging time-out, then gives
  // kAxErrorCannotComplete. Without Accessibility trust every call gives kAxErrorApiDisabled.
  base::Result<AxValue, AxError> (*copy_attribute_value)(const AxElement& element,
                                                         std::string_view attribute);
  base::Result<AxValue, AxError> (*copy_parameterized_attribute_value)(const AxElement& element,
                                                                       std::string_view attribute,
                                                                       const AxValue& parameter);
  base::Result<bool, AxError> (*is_attribute_settable)(const AxElement& element,
                                                       std::string_view attribute);
  AxError (*set_attribute_value)(const AxElement& element, std::string_view attribute,
                                 const AxValue& value);
  base::Result<int, AxError> (*get_pid)(const AxElement& element);
  // Set on the system-wide element, the time-out applies to every later call of this process.
  AxError (*set_messaging_timeout)(const AxElement& element, float seconds);
  // AXValueCreate with a CFRange; none when the value cannot be made.
  std::optional<AxValue> (*value_create_range)(AxRange range);
  // For the calling thread: the calls it makes from now on wait for their answers no later than
  // `deadline` (none: each its own time-out again), and one made after it fails at once with
  // kAxErrorCannotComplete. Where the calls never wait (the simulation) it changes nothing.
  void (*set_thread_deadline)(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The reads a desktop makes once as the program starts (its applications on the accessibility
  // bus, say), begun once the log is up so that what they say is kept; none where there are none.
  void (*read_at_start)() = nullptr;
  // Whether application `pid` has answered a question the program sent it at or after `since`
  // (its main loop has turned since then), asking it one when none is out. Never waits. None
  // where the application cannot be asked (it is not on the accessibility bus, or the desktop
  // has no such bus).
  std::optional<bool> (*answered_since)(int pid,
                                        std::chrono::steady_clock::time_point since) = nullptr;
};

}  // namespace tq::os
