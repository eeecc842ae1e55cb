#pragma once
// The logging API every module calls: a level, the emitting module's target, a fixed message and
// named fields. What happens to an event (filter, format, outputs) is decided once at start-up by
// whoever installs the dispatcher; before that, events go nowhere.
//
//   TQ_INFO("talvo_quorl_client::hud", "stopped", {{"elapsed_ms", ms}});

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tq::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A field value as the call site formats it: text is written quoted with escapes; numbers,
// booleans and `display` values as they are.
class Value {
 public:
  enum class Kind { Text, Display, Int, UInt, Float, Bool };

  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}      // NOLINT: implicit by design
  Value(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}  // NOLINT
  Value(const std::string& s) : kind_(Kind::Text), text_(s) {}    // NOLINT
  Value(bool b) : kind_(Kind::Bool), u_(b ? 1 : 0) {}             // NOLINT
  Value(double d) : kind_(Kind::Float), d_(d) {}                  // NOLINT
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
      : kind_(Kind::Int), i_(static_cast<std::int64_t>(i)) {}  // NOLINT
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Value(U u)
      : kind_(Kind::UInt), u_(static_cast<std::uint64_t>(u)) {}  // NOLINT

  static Value display(std::string text) {
    Value v(std::string_view{});
    v.kind_ = Kind::Display;
    v.text_ = std::move(text);
    return v;
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_float() const { return d_; }

 private:
  Kind kind_;
  std::string text_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
};

struct Field {
  std::string_view name;
  Value value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void dispatch(const Event& event) = 0;
};

// Installs the process-wide dispatcher; false (and the new one dropped) when one is installed.
bool install(std::shared_ptr<Dispatcher> dispatcher);
bool installed();
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// What a line may carry of a text from outside the program (a server's message): the log must
// not grow by what a peer chooses to send.
inline constexpr std::size_t kOutsideTextLimit = 1024;
// `text` unchanged when it is at most kOutsideTextLimit bytes long; otherwise its first bytes
// up to that limit (without splitting a UTF-8 character), then " [… N bytes left out]".
std::string outside_text(std::string_view text);

// Lines of one kind that a peer can repeat at will (an unparseable server message) that one
// take writes: the first `lines`, then one line saying the rest of this take's are dropped.
class LineBudget {
 public:
  explicit LineBudget(std::size_t lines) : left_(lines) {}
  // True while the line may be written. The first time it is not, `dropped` is written at WARN
  // under `target` in its place.
  bool take(std::string_view target, std::string_view dropped);

 private:
  std::size_t left_;
  bool told_ = false;
};

}  // namespace tq::log

#define TQ_LOG_AT(level, target, message, ...)                            \
  do {                                                                    \
    if (::tq::log::enabled(level, target))                                \
      ::tq::log::emit(level, target, message __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define TQ_DEBUG(target, message, ...) \
  TQ_LOG_AT(::tq::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TQ_INFO(target, message, ...) \
  TQ_LOG_AT(::tq::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TQ_WARN(target, message, ...) \
  TQ_LOG_AT(::tq::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TQ_ERROR(target, message, ...) \
  TQ_LOG_AT(::tq::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
