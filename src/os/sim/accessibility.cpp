/*
 * Answers the Accessibility calls from in-memory trees, so that a test can script what another
 * application's interface says, refuses or delays. The calls at the end unwrap an element to its
 * node, wait out its application's hang on the blocking clock, then run one of the node's
 * `_locked` methods under the model's single mutex. A read tries injected errors first, then what
 * the kind of element computes itself, then the tree and the stored attributes. The mutex is not
 * recursive, so code that holds it must keep to the `_locked` methods.
 */
#include "os/sim/accessibility.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "os/blocking_clock.h"
#include "os/permissions.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"
#include "os/workspace.h"

namespace tq::os::sim {

// A reference to a simulated element; an application element of a process without a tree
// holds no node and answers nothing.
struct SimAxElement final : AxElementImpl {
  std::shared_ptr<AxNode> node;
  int pid = 0;

  // Two references are equal when they lead to the same node, however many wrappers element() has
  // made for it. Process ids decide only if neither has a node, so a reference to process 42 taken
  // before its tree was made differs from one taken afterwards.
  bool same_element(const AxElementImpl& other) const override {
    const auto* that = dynamic_cast<const SimAxElement*>(&other);
    if (!that) return false;
    if (node || that->node) return node == that->node;
    return pid == that->pid;
  }
};

namespace {

// The simulated element behind `element`; none for no element or another desktop's.
const SimAxElement* sim_element(const AxElement& element) {
  return dynamic_cast<const SimAxElement*>(element.impl().get());
}

}  // namespace
namespace {

constexpr float kSystemDefaultTimeout = 6.0f;

class SystemWideNode;

}  // namespace

struct Accessibility::State {
  // Guards the map, both counters and the contents of the nodes. A node's setters take it
  // themselves, so they must not be called while it is held.
  std::mutex mutex;
  std::map<int, std::shared_ptr<AxApplication>> apps;
  std::shared_ptr<SystemWideNode> system_wide;
  int fail_system_wide = 0;
  int fail_range = 0;
};

namespace {

using AxState = Accessibility::State;

AxState& ax_state();

// The messaging time-out is the calling process's own, not the desktop's: it outlives a fresh
// world, as the program sets it once per run.
struct MessagingTimeout {
  // Where both locks are needed the model's is taken first, as in ax_set_messaging_timeout; keep
  // that order.
  std::mutex mutex;
  float seconds = kSystemDefaultTimeout;
  int sets = 0;
};

MessagingTimeout& process_timeout() {
  static auto* timeout = new MessagingTimeout();  // never destroyed: readers may outlive teardown
  return *timeout;
}

float current_timeout() {
  auto& t = process_timeout();
  std::lock_guard lock(t.mutex);
  return t.seconds;
}

// Its focus is the frontmost application's.
class SystemWideNode : public AxNode {
 public:
  SystemWideNode() : AxNode(-1, "AXSystemWide") {}

 protected:
  // Runs with the model's lock already held by the caller of read_locked, so it searches the
  // application map directly; locking again would deadlock. Other attributes return none and fall
  // through to the plain map, where AXRole is found.
  std::optional<AxAnswer> read_own(const std::string& attribute) override {
    if (attribute != "AXFocusedApplication" && attribute != "AXFocusedUIElement") {
      return std::nullopt;
    }
    auto front = frontmost_application();
    if (!front) return AxAnswer(base::err(kAxErrorNoValue));
    auto& apps = ax_state().apps;
    auto it = apps.find(front->pid);
    if (it == apps.end()) return AxAnswer(base::err(kAxErrorNoValue));
    if (attribute == "AXFocusedApplication") return AxAnswer(AxValue(it->second->element()));
    return it->second->read_locked("AXFocusedUIElement");
  }
};

AxState& ax_state() { return world().accessibility().state(); }

// Uses up one planned refusal: with a count of 2, two calls return true and the third false. The
// caller holds the lock that guards the count.
bool take_failure(int& count) {
  if (count <= 0) return false;
  --count;
  return true;
}

// Waits for an answer that takes `delay` on the blocking clock; false when the messaging
// time-out ran out first.
bool wait_for_answer(base::Duration delay, float timeout) {
  if (delay <= base::Duration::zero()) return true;
  const auto limit = std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(static_cast<double>(timeout)));
  // With a time-out of 6 seconds, a delay of 10 sleeps for 6 and fails, while a delay of exactly 6
  // still gets its answer.
  if (delay > limit) {
    blocking_sleep(limit);
    return false;
  }
  blocking_sleep(delay);
  return true;
}

// The node behind an element, or why there is none.
base::Result<std::shared_ptr<AxNode>, AxError> node_of(const AxElement& element) {
  // Trust is tested before the element, so an untrusted process gets kAxErrorApiDisabled even for
  // an element without a node.
  if (!accessibility_trusted()) return base::err(kAxErrorApiDisabled);
  const SimAxElement* simulated = sim_element(element);
  if (!simulated || !simulated->node) return base::err(kAxErrorInvalidUIElement);
  return simulated->node;
}

// The time one call on `node` takes: its application's hang.
base::Duration delay_for(AxState& s, AxNode& node) {
  int pid = node.pid();
  // The system-wide element asks the frontmost application for its focus.
  if (pid < 0) {
    auto front = frontmost_application();
    if (!front) return base::Duration::zero();
    pid = front->pid;
  }
  // A process without a tree answers at once. The lookup must not create one: application() would
  // take the lock that the caller already holds.
  auto app = s.apps.find(pid);
  return app != s.apps.end() ? app->second->hang_delay_locked() : base::Duration::zero();
}

// Runs `call` on the element's node: the checks first, then the wait, then the call under the
// lock. `call` has to return a base::Result with AxError, because failures met on the way are
// returned as the same type. A time-out returns before `call` runs, so a write that timed out has
// changed nothing.
template <class Call>
auto call_node(const AxElement& element, Call call) -> decltype(call(std::declval<AxNode&>())) {
  auto node = node_of(element);
  if (!node) return base::err(node.error());
  AxState& s = ax_state();
  base::Duration delay;
  const float timeout = current_timeout();
  {
    // The lock covers the lookup only. Holding it through the sleep would block every other thread
    // that touches the model, the test's included.
    std::lock_guard lock(s.mutex);
    delay = delay_for(s, *node.value());
  }
  if (!wait_for_answer(delay, timeout)) return base::err(kAxErrorCannotComplete);
  // Taken again after the wait, so the answer shows what the node holds by then. `node` keeps it
  // alive in between.
  std::lock_guard lock(s.mutex);
  return call(*node.value());
}

}  // namespace

AxNode::AxNode(int pid, std::string role) : pid_(pid) {
  // Stored directly, because set() reaches the model through world(), and the system-wide element
  // is built inside Accessibility's own constructor.
  attributes_["AXRole"] = AxValue(std::move(role));
}

// Takes no lock, so read_locked and the creation calls can use it while they hold the model's. The
// node must be owned by a shared_ptr, or shared_from_this throws.
AxElement AxNode::element() {
  auto impl = std::make_shared<SimAxElement>();
  impl->node = shared_from_this();
  impl->pid = pid_;
  return AxElement(std::move(impl));
}

// A direct change by the test: neither the settable flag nor an injected write error applies, and
// writes() gains no entry.
AxNode& AxNode::set(const std::string& attribute, AxValue value) {
  std::lock_guard lock(ax_state().mutex);
  attributes_[attribute] = std::move(value);
  return *this;
}

AxNode& AxNode::erase(const std::string& attribute) {
  std::lock_guard lock(ax_state().mutex);
  attributes_.erase(attribute);
  return *this;
}

AxNode& AxNode::set_settable(const std::string& attribute, bool settable) {
  std::lock_guard lock(ax_state().mutex);
  if (settable) {
    settable_.insert(attribute);
  } else {
    settable_.erase(attribute);
  }
  return *this;
}

// Parameterized reads consult the same errors, so one injection covers both kinds of read.
AxNode& AxNode::fail_reads(const std::string& attribute, AxError error) {
  std::lock_guard lock(ax_state().mutex);
  if (error == kAxSuccess) {
    read_errors_.erase(attribute);
  } else {
    read_errors_[attribute] = error;
  }
  return *this;
}

AxNode& AxNode::fail_writes(const std::string& attribute, AxError error) {
  std::lock_guard lock(ax_state().mutex);
  if (error == kAxSuccess) {
    write_errors_.erase(attribute);
  } else {
    write_errors_[attribute] = error;
  }
  return *this;
}

AxNode& AxNode::fail_pid(AxError error) {
  std::lock_guard lock(ax_state().mutex);
  pid_error_ = error;
  return *this;
}

std::shared_ptr<AxNode> AxNode::add_child(std::string role) {
  auto child = std::make_shared<AxNode>(pid_, std::move(role));
  adopt(child);
  return child;
}

// Children are owned while the parent is only referred to; owning pointers both ways would keep a
// tree from ever being freed.
void AxNode::adopt(const std::shared_ptr<AxNode>& child) {
  std::lock_guard lock(ax_state().mutex);
  child->parent_ = weak_from_this();
  children_.push_back(child);
}

std::shared_ptr<AxNode> AxNode::parent() const {
  std::lock_guard lock(ax_state().mutex);
  return parent_.lock();
}

std::vector<std::pair<std::string, AxValue>> AxNode::writes() const {
  std::lock_guard lock(ax_state().mutex);
  return writes_;
}

void AxNode::on_key(const KeyEvent&) {}

namespace {

// An error for the exact name wins over the catch-all one, so a single attribute can fail
// differently from the rest. The pointer leads into the map, so use it only while the lock is
// held.
template <class Map>
auto find_injected(const Map& map, const std::string& attribute) -> const
    typename Map::mapped_type* {
  if (auto it = map.find(attribute); it != map.end()) return &it->second;
  if (auto it = map.find(""); it != map.end()) return &it->second;
  return nullptr;
}

}  // namespace

// The order matters: an injected error hides everything else, a computed attribute hides a stored
// one, and AXParent and AXChildren come from the tree even if set() stored values under those
// names.
AxAnswer AxNode::read_locked(const std::string& attribute) {
  if (const AxError* e = find_injected(read_errors_, attribute)) return base::err(*e);
  if (auto own = read_own(attribute)) return std::move(*own);
  if (attribute == "AXParent") {
    auto parent = parent_.lock();
    if (!parent) return base::err(kAxErrorNoValue);
    return AxValue(parent->element());
  }
  if (attribute == "AXChildren") {
    AxValue::Array children;
    for (const auto& child : children_) children.push_back(AxValue(child->element()));
    return AxValue(std::move(children));
  }
  auto it = attributes_.find(attribute);
  if (it == attributes_.end()) return base::err(kAxErrorAttributeUnsupported);
  return it->second;
}

AxAnswer AxNode::parameterized_locked(const std::string& attribute, const AxValue& parameter) {
  if (const AxError* e = find_injected(read_errors_, attribute)) return base::err(*e);
  if (auto own = parameterized_own(attribute, parameter)) return std::move(*own);
  return base::err(kAxErrorParameterizedAttributeUnsupported);
}

// An answer from the kind of element is final, even a false one where set_settable said true.
base::Result<bool, AxError> AxNode::settable_locked(const std::string& attribute) {
  if (auto own = settable_own(attribute)) return *own;
  return settable_.count(attribute) > 0;
}

// The injected error, the settable test and the element's own write are tried in turn, and the
// first refusal ends the call. Only a write that got past them all is logged.
AxError AxNode::write_locked(const std::string& attribute, const AxValue& value) {
  if (const AxError* e = find_injected(write_errors_, attribute)) return *e;
  auto settable = settable_locked(attribute);
  if (!settable) return settable.error();
  if (!settable.value()) return kAxErrorAttributeUnsupported;
  if (auto own = write_own(attribute, value)) {
    if (*own != kAxSuccess) return *own;
  } else {
    // Reached when the element does not handle the write itself. One that does leaves the map
    // alone and has to give the new value back through read_own.
    attributes_[attribute] = value;
  }
  writes_.emplace_back(attribute, value);
  return kAxSuccess;
}

base::Result<int, AxError> AxNode::pid_locked() const {
  if (pid_error_) return base::err(*pid_error_);
  // The system-wide element is made with -1, as it belongs to no process.
  if (pid_ < 0) return base::err(kAxErrorIllegalArgument);
  return pid_;
}

std::optional<AxAnswer> AxNode::read_own(const std::string&) { return std::nullopt; }

std::optional<AxAnswer> AxNode::parameterized_own(const std::string&, const AxValue&) {
  return std::nullopt;
}

std::optional<bool> AxNode::settable_own(const std::string&) { return std::nullopt; }

std::optional<AxError> AxNode::write_own(const std::string&, const AxValue&) {
  return std::nullopt;
}

AxApplication::AxApplication(int pid) : AxNode(pid, "AXApplication") {
  set_settable("AXEnhancedUserInterface", true);
  set_settable("AXManualAccessibility", true);
}

// Held weakly: once the element is freed the application answers kAxErrorNoValue, as it does
// before the first focus().
void AxApplication::focus(const std::shared_ptr<AxNode>& element) {
  std::lock_guard lock(ax_state().mutex);
  focused_ = element;
}

void AxApplication::focus_window(const std::shared_ptr<AxNode>& window) {
  std::lock_guard lock(ax_state().mutex);
  window_ = window;
}

std::shared_ptr<AxNode> AxApplication::focused() const {
  std::lock_guard lock(ax_state().mutex);
  return focused_.lock();
}

// Applies to calls that begin afterwards; one already waiting keeps the delay it read. Zero ends
// the hang.
void AxApplication::hang(base::Duration delay) {
  std::lock_guard lock(ax_state().mutex);
  hang_ = delay;
}

std::optional<AxAnswer> AxApplication::read_own(const std::string& attribute) {
  if (attribute == "AXFocusedUIElement") {
    auto focused = focused_.lock();
    if (!focused) return AxAnswer(base::err(kAxErrorNoValue));
    return AxAnswer(AxValue(focused->element()));
  }
  if (attribute == "AXFocusedWindow") {
    auto window = window_.lock();
    if (!window) return AxAnswer(base::err(kAxErrorNoValue));
    return AxAnswer(AxValue(window->element()));
  }
  return std::nullopt;
}

std::shared_ptr<AxApplication> Accessibility::application(int pid) {
  AxState& s = ax_state();
  {
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(pid);
    if (it != s.apps.end()) return it->second;
  }
  // Made outside the lock: its constructor takes it.
  auto app = std::make_shared<AxApplication>(pid);
  std::lock_guard lock(s.mutex);
  // Another thread may have added the same process between the two locks. emplace then keeps the
  // first entry, both callers get that one and the spare is dropped.
  return s.apps.emplace(pid, std::move(app)).first->second;
}

std::shared_ptr<AxApplication> Accessibility::find_application(int pid) const {
  AxState& s = ax_state();
  std::lock_guard lock(s.mutex);
  auto it = s.apps.find(pid);
  return it == s.apps.end() ? nullptr : it->second;
}

std::shared_ptr<AxNode> Accessibility::system_wide() { return ax_state().system_wide; }

float Accessibility::messaging_timeout() const { return current_timeout(); }

int Accessibility::messaging_timeout_sets() const {
  auto& t = process_timeout();
  std::lock_guard lock(t.mutex);
  return t.sets;
}

// Replaces what is left of an earlier count, so 0 cancels it.
void Accessibility::fail_system_wide_creation(int count) {
  std::lock_guard lock(ax_state().mutex);
  ax_state().fail_system_wide = count;
}

void Accessibility::fail_range_value_creation(int count) {
  std::lock_guard lock(ax_state().mutex);
  ax_state().fail_range = count;
}

Accessibility::Accessibility() : state_(std::make_unique<AxState>()) {
  state_->system_wide = std::make_shared<SystemWideNode>();
}
// Defaulted here, where State is a complete type, as the unique_ptr needs in order to delete it.
Accessibility::~Accessibility() = default;

Accessibility& accessibility() { return world().accessibility(); }

// The lock lasts as long as the returned object. Calling set(), writes() or another locking method
// meanwhile would deadlock.
std::unique_lock<std::mutex> lock_model() { return std::unique_lock(ax_state().mutex); }

}  // namespace tq::os::sim

namespace tq::os {

using sim::ax_state;

AxElement sim::ax_create_system_wide() {
  auto& s = ax_state();
  std::lock_guard lock(s.mutex);
  if (sim::take_failure(s.fail_system_wide)) return {};
  return s.system_wide->element();
}

AxElement sim::ax_create_application(int pid) {
  auto& s = ax_state();
  std::lock_guard lock(s.mutex);
  auto it = s.apps.find(pid);
  if (it != s.apps.end()) return it->second->element();
  // Without a tree the element carries just the process id: ax_get_pid works on it, but attribute
  // calls fail. It stays that way even if a tree is made later, so a new element has to be created
  // then.
  auto impl = std::make_shared<sim::SimAxElement>();
  impl->pid = pid;
  return AxElement(std::move(impl));
}

base::Result<AxValue, AxError> sim::ax_copy_attribute_value(const AxElement& element,
                                                            std::string_view attribute) {
  const std::string name(attribute);
  return sim::call_node(element, [&](sim::AxNode& node) { return node.read_locked(name); });
}

base::Result<AxValue, AxError> sim::ax_copy_parameterized_attribute_value(
    const AxElement& element, std::string_view attribute, const AxValue& parameter) {
  const std::string name(attribute);
  return sim::call_node(
      element, [&](sim::AxNode& node) { return node.parameterized_locked(name, parameter); });
}

base::Result<bool, AxError> sim::ax_is_attribute_settable(const AxElement& element,
                                                          std::string_view attribute) {
  const std::string name(attribute);
  return sim::call_node(element, [&](sim::AxNode& node) { return node.settable_locked(name); });
}

AxError sim::ax_set_attribute_value(const AxElement& element, std::string_view attribute,
                                    const AxValue& value) {
  const std::string name(attribute);
  // call_node deals in results, so the error code is wrapped for the way through and unwrapped
  // below; the 0 carries no meaning.
  auto done = sim::call_node(element, [&](sim::AxNode& node) -> base::Result<int, AxError> {
    AxError e = node.write_locked(name, value);
    if (e != kAxSuccess) return base::err(e);
    return 0;
  });
  return done ? kAxSuccess : done.error();
}

// Does not go through call_node, so it needs no trust and a hang does not delay it.
base::Result<int, AxError> sim::ax_get_pid(const AxElement& element) {
  const sim::SimAxElement* simulated = sim::sim_element(element);
  if (!simulated) return base::err(kAxErrorInvalidUIElement);
  if (!simulated->node) return simulated->pid;
  std::lock_guard lock(ax_state().mutex);
  return simulated->node->pid_locked();
}

AxError sim::ax_set_messaging_timeout(const AxElement& element, float seconds) {
  const sim::SimAxElement* simulated = sim::sim_element(element);
  if (!simulated) return kAxErrorInvalidUIElement;
  auto& s = ax_state();
  std::lock_guard lock(s.mutex);
  // Written as a negation so that NaN is refused too, which `seconds < 0` would let through.
  if (!(seconds >= 0)) return kAxErrorIllegalArgument;
  // Only the system-wide element's time-out is modelled: it is the one that covers every call.
  if (simulated->node != s.system_wide) return kAxSuccess;
  // Zero is the system's way of going back to its default.
  auto& t = sim::process_timeout();
  std::lock_guard timeout_lock(t.mutex);
  t.seconds = seconds == 0 ? sim::kSystemDefaultTimeout : seconds;
  ++t.sets;
  return kAxSuccess;
}

std::optional<AxValue> sim::ax_value_create_range(AxRange range) {
  auto& s = ax_state();
  std::lock_guard lock(s.mutex);
  if (sim::take_failure(s.fail_range)) return std::nullopt;
  return AxValue(range);
}

}  // namespace tq::os
