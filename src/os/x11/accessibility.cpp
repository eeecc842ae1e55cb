// A first Accessibility of the X11 desktop, from the window system alone: the system-wide
// element, an application's element and its focused window with the window's title, and no
// focused element. The focus snapshot then finds another application's window without a known
// control in it and pastes there (insert-only), as it does for a Mac application whose controls
// are not exposed. The elements of the applications' own trees (AT-SPI) replace this part.

#include <memory>
#include <string>

#include "os/ax_names.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {
namespace {

enum class Kind { SystemWide, Application, Window };

struct WindowElement final : AxElementImpl {
  WindowElement(Kind kind, int pid) : kind(kind), pid(pid) {}
  bool same_element(const AxElementImpl& other) const override {
    const auto* o = dynamic_cast<const WindowElement*>(&other);
    return o && o->kind == kind && o->pid == pid;
  }
  Kind kind;
  int pid;
};

const WindowElement* ours(const AxElement& element) {
  return element ? dynamic_cast<const WindowElement*>(element.impl().get()) : nullptr;
}

AxElement make(Kind kind, int pid) { return AxElement(std::make_shared<WindowElement>(kind, pid)); }

AxElement system_wide() { return make(Kind::SystemWide, 0); }

AxElement application(int pid) {
  if (pid <= 0) return {};
  return make(Kind::Application, pid);
}

base::Result<AxValue, AxError> copy_attribute(const AxElement& element,
                                              std::string_view attribute) {
  const WindowElement* e = ours(element);
  if (!e) return base::err(kAxErrorInvalidUIElement);
  switch (e->kind) {
    case Kind::SystemWide:
      // Which control has the keyboard focus only the application's own tree knows.
      if (attribute == kAxFocusedUIElementAttribute || attribute == kAxFocusedApplicationAttribute)
        return base::err(kAxErrorNoValue);
      return base::err(kAxErrorAttributeUnsupported);
    case Kind::Application:
      if (attribute == kAxRoleAttribute) return AxValue(std::string(kAxApplicationRole));
      if (attribute == kAxFocusedWindowAttribute) {
        auto window = window_of(e->pid);
        if (!window) return base::err(kAxErrorNoValue);
        return AxValue(make(Kind::Window, e->pid));
      }
      if (attribute == kAxFocusedUIElementAttribute) return base::err(kAxErrorNoValue);
      return base::err(kAxErrorAttributeUnsupported);
    case Kind::Window:
      if (attribute == kAxRoleAttribute) return AxValue(std::string(kAxWindowRole));
      if (attribute == kAxTitleAttribute) {
        auto window = window_of(e->pid);
        if (!window) return base::err(kAxErrorInvalidUIElement);
        if (!window->title) return base::err(kAxErrorNoValue);
        return AxValue(*window->title);
      }
      if (attribute == kAxParentAttribute) return AxValue(make(Kind::Application, e->pid));
      return base::err(kAxErrorAttributeUnsupported);
  }
  return base::err(kAxErrorFailure);
}

base::Result<AxValue, AxError> copy_parameterized(const AxElement& element, std::string_view,
                                                  const AxValue&) {
  if (!ours(element)) return base::err(kAxErrorInvalidUIElement);
  return base::err(kAxErrorParameterizedAttributeUnsupported);
}

base::Result<bool, AxError> settable(const AxElement& element, std::string_view) {
  if (!ours(element)) return base::err(kAxErrorInvalidUIElement);
  return false;
}

AxError set_attribute(const AxElement& element, std::string_view, const AxValue&) {
  if (!ours(element)) return kAxErrorInvalidUIElement;
  return kAxErrorAttributeUnsupported;
}

base::Result<int, AxError> pid_of(const AxElement& element) {
  const WindowElement* e = ours(element);
  if (!e) return base::err(kAxErrorInvalidUIElement);
  if (e->kind == Kind::SystemWide) return base::err(kAxErrorIllegalArgument);
  return e->pid;
}

// The window system answers at once; there is no application to wait for.
AxError messaging_timeout(const AxElement& element, float) {
  return ours(element) ? kAxSuccess : kAxErrorInvalidUIElement;
}

// A range is a value of its own: nothing of the window system is asked.
std::optional<AxValue> range_value(AxRange range) { return AxValue(range); }

}  // namespace

AccessibilityPart accessibility_part() {
  return {system_wide,   application, copy_attribute,    copy_parameterized, settable,
          set_attribute, pid_of,      messaging_timeout, range_value};
}

}  // namespace tq::os::x11
