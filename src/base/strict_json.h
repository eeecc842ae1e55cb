#pragma once
// The strict JSON reader behind the settings file and the records the program reads back (account,
// usage, update activation): one whole value, no byte-order mark, bounded nesting, object members
// kept in order with their duplicates, numbers kept in the form they were written. A record reader
// is a list of field readers over that tree; every error carries its line and column.
//
//   RecordReader r(node, "struct Usage");
//   r.required("plan", u.plan, read_string).field("quota_limit", u.quota_limit,
//   nullable(read_u64)); if (auto done = r.finish(); !done) return err(done.error());

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tq::base::strict_json {

inline constexpr std::size_t kMaxDepth = 128;

// Line from 1; column counts the bytes read on that line, so it names the last byte read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Error {
  std::string message;
  Position at;
  // "<message> at line L column C"
  std::string describe() const;
};

struct Member;

struct Node {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // Unsigned: a whole number written without sign, fraction or exponent that fits 64 bits.
  std::uint64_t unsigned_number = 0;
  // Negative: a whole number written with a leading "-" (-0 included) that fits 64 bits.
  std::int64_t negative_number = 0;
  // String: its value. Float (every other number): the number as written.
  std::string text;
  std::vector<Node> items;
  // In the order written; a key written twice is here twice.
  std::vector<Member> members;
  // Where the value was read: the opening bracket of a container, the end of anything else.
  Position at;
};

struct Member {
  std::string key;
  Position at;  // the end of the key
  Node value;
};

// `text` must already be valid UTF-8: what invalid text means is the caller's decision.
Result<Node, Error> parse(std::string_view text);

Error error_at(const Node& node, std::string message);
// "invalid type: <what the node is>, expected <expected>"
Error invalid_type(const Node& node, std::string_view expected);

// Field readers: one JSON value to one C++ value.
Result<bool, Error> read_bool(const Node& node);
Result<std::uint16_t, Error> read_u16(const Node& node);
Result<std::uint32_t, Error> read_u32(const Node& node);
Result<std::uint64_t, Error> read_u64(const Node& node);
Result<std::int64_t, Error> read_i64(const Node& node);
Result<std::string, Error> read_string(const Node& node);

// A variant without data, written as "name" or as {"name": null}; gives its index in `names`.
Result<std::size_t, Error> read_unit_variant(const Node& node,
                                             std::initializer_list<std::string_view> names,
                                             std::string_view what);

// null reads as none; anything else goes to `read`.
template <class Read>
auto nullable(Read read) {
  return [read](const Node& node) {
    using Value = std::decay_t<decltype(read(node).value())>;
    using Out = Result<std::optional<Value>, Error>;
    if (node.kind == Node::Kind::Null) return Out(std::optional<Value>());
    auto r = read(node);
    if (!r) return Out(err(r.error()));
    return Out(std::optional<Value>(std::move(r).value()));
  };
}

// Reads a record from an object (fields by name, unknown members ignored, a known field written
// twice an error) or from an array (fields by position, in the order the reader lists them; a
// shorter array leaves the rest absent, a longer one is an error). The first error sticks: later
// fields are not read and finish() reports it.
class RecordReader {
 public:
  // `what` names the record in errors, e.g. "struct Config".
  RecordReader(const Node& value, std::string_view what);
  // The fields are `items` in order (what is left of an array once its tag was read); `whole`
  // is where errors about the record point.
  RecordReader(std::span<const Node> items, const Node& whole, std::string_view what);

  // A missing field leaves `out` as it is.
  template <class T, class Read>
  RecordReader& field(std::string_view name, T& out, Read read) {
    return take(name, false, out, read);
  }
  // A missing field is an error.
  template <class T, class Read>
  RecordReader& required(std::string_view name, T& out, Read read) {
    return take(name, true, out, read);
  }

  Result<void, Error> finish() const;
  bool failed() const { return error_.has_value(); }

 private:
  template <class T, class Read>
  RecordReader& take(std::string_view name, bool required, T& out, Read read) {
    if (const Node* value = next(name, required)) {
      auto r = read(*value);
      if (r) {
        out = std::move(r).value();
      } else {
        error_ = r.error();
      }
    }
    return *this;
  }
  // The field's value; nullptr when it is absent or the record has failed.
  const Node* next(std::string_view name, bool required);

  const Node& whole_;
  std::string what_;
  const Node* object_ = nullptr;
  std::span<const Node> items_;
  std::size_t fields_ = 0;
  std::optional<Error> error_;
};

}  // namespace tq::base::strict_json
