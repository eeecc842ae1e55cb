#pragma once
// The simulated desktop's Accessibility trees: one per application (by process id) below its
// application element, and the system-wide element whose focus follows the frontmost
// application. Tests build elements with roles and attributes, make attributes settable, inject
// errors and hang an application; the messaging time-out bounds a hung application's answer on
// the virtual blocking clock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "os/accessibility.h"
#include "os/keyboard_events.h"

namespace tq::os::sim {

class AxNode;
class AxApplication;

using AxAnswer = base::Result<AxValue, AxError>;

// One element. Reads and writes arrive here from any thread; the node's state is guarded by the
// model's lock, which is never held while a node calls out (to the pasteboard, a clock).
class AxNode : public std::enable_shared_from_this<AxNode> {
 public:
  AxNode(int pid, std::string role);
  virtual ~AxNode() = default;

  int pid() const { return pid_; }
  AxElement element();

  // Plain attributes. "AXRole" is set from the constructor; "AXParent" and "AXChildren" follow
  // the tree.
  AxNode& set(const std::string& attribute, AxValue value);
  AxNode& erase(const std::string& attribute);
  AxNode& set_settable(const std::string& attribute, bool settable);

  // Errors. An empty attribute name stands for every attribute; kAxSuccess takes an injected
  // error away again.
  AxNode& fail_reads(const std::string& attribute, AxError error);
  AxNode& fail_writes(const std::string& attribute, AxError error);
  AxNode& fail_pid(AxError error);

  std::shared_ptr<AxNode> add_child(std::string role);
  template <class Node, class... A>
  std::shared_ptr<Node> add(A&&... a) {
    auto child = std::make_shared<Node>(pid_, std::forward<A>(a)...);
    adopt(child);
    return child;
  }
  std::shared_ptr<AxNode> parent() const;

  // Every successful write, in order.
  std::vector<std::pair<std::string, AxValue>> writes() const;

  // The frontmost application delivers a key event to its focused element.
  virtual void on_key(const KeyEvent& event);

  // What the os calls do, with the model's lock held by the caller.
  AxAnswer read_locked(const std::string& attribute);
  AxAnswer parameterized_locked(const std::string& attribute, const AxValue& parameter);
  base::Result<bool, AxError> settable_locked(const std::string& attribute);
  AxError write_locked(const std::string& attribute, const AxValue& value);
  base::Result<int, AxError> pid_locked() const;

 protected:
  // Attributes a kind of element computes itself; none: the plain attribute map answers.
  virtual std::optional<AxAnswer> read_own(const std::string& attribute);
  virtual std::optional<AxAnswer> parameterized_own(const std::string& attribute,
                                                    const AxValue& parameter);
  virtual std::optional<bool> settable_own(const std::string& attribute);
  // Called for a settable attribute; none: stored in the plain map.
  virtual std::optional<AxError> write_own(const std::string& attribute, const AxValue& value);

 private:
  void adopt(const std::shared_ptr<AxNode>& child);

  int pid_;
  std::map<std::string, AxValue> attributes_;
  std::set<std::string> settable_;
  std::map<std::string, AxError> read_errors_;
  std::map<std::string, AxError> write_errors_;
  std::optional<AxError> pid_error_;
  std::weak_ptr<AxNode> parent_;
  std::vector<std::shared_ptr<AxNode>> children_;
  std::vector<std::pair<std::string, AxValue>> writes_;
};

// An application's root element: "AXFocusedUIElement" and "AXFocusedWindow" follow focus() and
// focus_window(); "AXEnhancedUserInterface" and "AXManualAccessibility" are settable.
class AxApplication : public AxNode {
 public:
  explicit AxApplication(int pid);

  void focus(const std::shared_ptr<AxNode>& element);
  void focus_window(const std::shared_ptr<AxNode>& window);
  std::shared_ptr<AxNode> focused() const;
  // Every read of every element of this application takes `delay` (a hung application).
  void hang(base::Duration delay);
  base::Duration hang_delay_locked() const { return hang_; }

 protected:
  std::optional<AxAnswer> read_own(const std::string& attribute) override;

 private:
  std::weak_ptr<AxNode> focused_;
  std::weak_ptr<AxNode> window_;
  base::Duration hang_{0};
};

class Accessibility {
 public:
  // The application element of `pid`, made on first use.
  std::shared_ptr<AxApplication> application(int pid);
  // None when no tree was made for `pid`.
  std::shared_ptr<AxApplication> find_application(int pid) const;
  // The system-wide element, for injected errors and slow answers; its "AXFocusedApplication"
  // is the frontmost application's element and its "AXFocusedUIElement" that application's
  // focused element.
  std::shared_ptr<AxNode> system_wide();

  // The time-out this process set (6 seconds, the system's default, until it sets one), and
  // how often it was set.
  float messaging_timeout() const;
  int messaging_timeout_sets() const;

  // The next `count` creations refused.
  void fail_system_wide_creation(int count);
  void fail_range_value_creation(int count);

  Accessibility();
  ~Accessibility();
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Accessibility& accessibility();

// The lock that guards every node; kinds of element that keep state of their own take it
// before they touch that state outside the calls above.
std::unique_lock<std::mutex> lock_model();

}  // namespace tq::os::sim
