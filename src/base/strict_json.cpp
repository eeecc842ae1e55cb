/*
 * Turns JSON text into a tree of Nodes with nlohmann's event parser, then reads typed values and
 * records out of that tree. parse() feeds the text through CountingIterator, which publishes its
 * progress in a pointer that TreeBuilder reads to give values their line and column. TreeBuilder
 * keeps the open containers on a stack and attaches a finished value to the innermost one, or
 * makes it the root. RecordReader walks the finished tree by reference, so the tree has to outlive
 * it.
 */
#include "base/strict_json.h"

#include <iterator>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace tq::base::strict_json {
namespace {

using Kind = Node::Kind;

Position position_of(std::string_view text, std::size_t offset) {
  Position p;
  std::size_t line_start = 0;
  std::size_t end = std::min(offset, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

// Feeds the parser one byte at a time and publishes how far it has read, so that each event
// knows where in the text it happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share `read_up_to`, so whichever copy the parser advances, the builder sees the
  // progress.
  CountingIterator(const char* at, const char** read_up_to) : at_(at), read_up_to_(read_up_to) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *read_up_to_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const { return at_ == o.at_; }
  bool operator!=(const CountingIterator& o) const { return at_ != o.at_; }

 private:
  const char* at_;
  const char** read_up_to_;
};

// Builds the tree from the parser's events. nlohmann keeps only the last of two equal keys, so
// the tree is built here, where every member is kept.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const char* const* read_up_to)
      : text_(text), read_up_to_(read_up_to) {}

  bool null() { return add(Node{.kind = Kind::Null}); }
  bool boolean(bool b) { return add(Node{.kind = Kind::Bool, .boolean = b}); }
  bool number_unsigned(json::number_unsigned_t n) {
    return add_number(Node{.kind = Kind::Unsigned, .unsigned_number = n});
  }
  // The parser reports every number written with a leading "-" here, and only those.
  bool number_integer(json::number_integer_t n) {
    return add_number(Node{.kind = Kind::Negative, .negative_number = n});
  }
  // The parsed double is dropped, since it could lose digits. A whole number too big for 64 bits,
  // such as 18446744073709551616, also arrives here and keeps its digits as text.
  bool number_float(json::number_float_t, const json::string_t& written) {
    return add_number(Node{.kind = Kind::Float, .text = written});
  }
  bool string(json::string_t& s) { return add(Node{.kind = Kind::String, .text = std::move(s)}); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  // The key comes before its value, so it waits in the object's own frame until attach() takes it.
  // A nested object has a frame of its own and cannot overwrite it.
  bool key(json::string_t& k) {
    open_.back().key = std::move(k);
    open_.back().key_at = here();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Returning false stops the parse, and parse() then returns the error stored here.
  bool parse_error(std::size_t position, const std::string&, const json::exception& e) {
    error_ = Error{parser_message(e.what()), position_of(text_, position)};
    return false;
  }

  std::optional<Error>& error() { return error_; }
  Node& root() { return root_; }

 private:
  struct Frame {
    Node node;
    std::string key;
    Position key_at;
  };

  // nlohmann's text starts with its own exception id and position; ours are added by describe().
  static std::string parser_message(std::string_view what) {
    if (auto column = what.find("column "); column != std::string_view::npos) {
      if (auto colon = what.find(": ", column); colon != std::string_view::npos) {
        return std::string(what.substr(colon + 2));
      }
    }
    return std::string(what);
  }

  std::size_t read_so_far() const { return static_cast<std::size_t>(*read_up_to_ - text_.data()); }

  Position here() { return position_at(read_so_far()); }

  // Events come in text order, so the line count only ever moves forward.
  Position position_at(std::size_t offset) {
    // Scanning resumes where the last call stopped, so the text is walked once in total. An offset
    // behind scanned_ could be measured from the wrong line start.
    for (; scanned_ < std::min(offset, text_.size()); ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return Position{line_, offset - line_start_};
  }

  // The parser has read one byte past a number to see that it ended (none at the end of the
  // text); the number's position is its own last byte.
  bool add_number(Node node) {
    std::size_t end = read_so_far();
    if (end > 0 &&
        std::string_view("0123456789+-.eE").find(text_[end - 1]) == std::string_view::npos) {
      --end;
    }
    node.at = position_at(end);
    return attach(std::move(node));
  }

  bool add(Node node) {
    node.at = here();
    return attach(std::move(node));
  }

  // With no container open the value is the whole document. Inside an object it takes the waiting
  // key, which key() has set just before.
  bool attach(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& parent = open_.back();
    if (parent.node.kind == Kind::Array) {
      parent.node.items.push_back(std::move(node));
    } else {
      parent.node.members.push_back(Member{std::move(parent.key), parent.key_at, std::move(node)});
    }
    return true;
  }

  bool open(Kind kind) {
    Position at = here();
    // 128 containers may be open at once and the next one fails. The limit also bounds how deep
    // the tree's recursive destruction goes.
    if (open_.size() >= kMaxDepth) {
      error_ = Error{"recursion limit exceeded", at};
      return false;
    }
    open_.push_back(Frame{Node{.kind = kind, .at = at}, {}, {}});
    return true;
  }

  bool close() {
    Node done = std::move(open_.back().node);
    // Popped before attaching, so that attach() sees the parent on top and not the container just
    // closed.
    open_.pop_back();
    return attach(std::move(done));
  }

  std::string_view text_;
  const char* const* read_up_to_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::vector<Frame> open_;
  Node root_;
  std::optional<Error> error_;
};

// Describes the value for error messages. Floats appear as written, but integers are printed from
// their value, so -0 shows as `0`.
std::string unexpected(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(node.unsigned_number) + "`";
    case Kind::Negative:
      return "integer `" + std::to_string(node.negative_number) + "`";
    case Kind::Float:
      return "floating point `" + node.text + "`";
    case Kind::String:
      return "string \"" + node.text + "\"";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// A whole number out of range, or one with a minus sign, is an invalid value; other kinds are an
// invalid type. For u16, 70000 gives "invalid value: integer `70000`, expected u16", while 1.0 is
// a float and so an invalid type. The range is checked before the cast, which would otherwise
// wrap.
template <class U>
Result<U, Error> read_unsigned(const Node& node, std::string_view name) {
  if (node.kind == Kind::Unsigned) {
    if (node.unsigned_number <= std::numeric_limits<U>::max()) {
      return static_cast<U>(node.unsigned_number);
    }
  } else if (node.kind != Kind::Negative) {
    return err(invalid_type(node, name));
  }
  return err(
      error_at(node, "invalid value: " + unexpected(node) + ", expected " + std::string(name)));
}

}  // namespace

std::string Error::describe() const {
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Result<Node, Error> parse(std::string_view text) {
  // nlohmann would skip a byte-order mark without a word.
  if (text.starts_with("\xEF\xBB\xBF")) return err(Error{"unexpected byte order mark", {1, 1}});
  const char* read_up_to = text.data();
  TreeBuilder builder(text, &read_up_to);
  CountingIterator first(text.data(), &read_up_to);
  CountingIterator last(text.data() + text.size(), &read_up_to);
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  // Errors recorded by the builder, such as the depth limit, come first. The fallback covers a
  // handler that stopped the parse without recording one, and points at the end of the text.
  if (!ok || builder.error()) {
    if (builder.error()) return err(std::move(*builder.error()));
    return err(Error{"invalid JSON", position_of(text, text.size())});
  }
  return std::move(builder.root());
}

Error error_at(const Node& node, std::string message) { return Error{std::move(message), node.at}; }

Error invalid_type(const Node& node, std::string_view expected) {
  return error_at(node,
                  "invalid type: " + unexpected(node) + ", expected " + std::string(expected));
}

Result<bool, Error> read_bool(const Node& node) {
  if (node.kind != Kind::Bool) return err(invalid_type(node, "a boolean"));
  return node.boolean;
}

Result<std::uint16_t, Error> read_u16(const Node& node) {
  return read_unsigned<std::uint16_t>(node, "u16");
}

Result<std::uint32_t, Error> read_u32(const Node& node) {
  return read_unsigned<std::uint32_t>(node, "u32");
}

Result<std::uint64_t, Error> read_u64(const Node& node) {
  return read_unsigned<std::uint64_t>(node, "u64");
}

Result<std::int64_t, Error> read_i64(const Node& node) {
  if (node.kind == Kind::Negative) return node.negative_number;
  // Read as 64-bit unsigned but under the name "i64", so errors name the type the caller asked
  // for.
  auto magnitude = read_unsigned<std::uint64_t>(node, "i64");
  if (!magnitude) return err(magnitude.error());
  // 9223372036854775808 fits the unsigned read but is one above the signed maximum, so it is
  // refused here.
  if (magnitude.value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return err(error_at(node, "invalid value: " + unexpected(node) + ", expected i64"));
  }
  return static_cast<std::int64_t>(magnitude.value());
}

Result<std::string, Error> read_string(const Node& node) {
  if (node.kind != Kind::String) return err(invalid_type(node, "a string"));
  return node.text;
}

Result<std::size_t, Error> read_unit_variant(const Node& node,
                                             std::initializer_list<std::string_view> names,
                                             std::string_view what) {
  std::string_view name;
  if (node.kind == Kind::String) {
    name = node.text;
  } else if (node.kind == Kind::Object) {
    // A key written twice counts as two members, so {"a": null, "a": null} is refused too.
    if (node.members.size() != 1) {
      return err(error_at(node, "invalid type: map, expected map with a single key"));
    }
    const Member& only = node.members.front();
    if (only.value.kind != Kind::Null) return err(invalid_type(only.value, "unit variant"));
    name = only.key;
  } else {
    return err(invalid_type(node, what));
  }
  std::size_t index = 0;
  std::string expected;
  for (std::string_view candidate : names) {
    // The index follows the order of `names`, so reordering that list changes what callers get
    // back. The list of expected names is complete only once no candidate has matched.
    if (candidate == name) return index;
    expected += (index == 0 ? "`" : ", `") + std::string(candidate) + "`";
    ++index;
  }
  return err(
      error_at(node, "unknown variant `" + std::string(name) + "`, expected one of " + expected));
}

// A value that is neither object nor array sets the error at once, so later field calls read
// nothing and finish() reports it.
RecordReader::RecordReader(const Node& value, std::string_view what) : whole_(value), what_(what) {
  if (value.kind == Kind::Object) {
    object_ = &value;
  } else if (value.kind == Kind::Array) {
    items_ = value.items;
  } else {
    error_ = invalid_type(value, what);
  }
}

RecordReader::RecordReader(std::span<const Node> items, const Node& whole, std::string_view what)
    : whole_(whole), what_(what), items_(items) {}

const Node* RecordReader::next(std::string_view name, bool required) {
  if (error_) return nullptr;
  // Counted even when the field turns out absent, because this is the position in an array and the
  // expected length in finish().
  std::size_t index = fields_++;
  if (object_) {
    const Member* found = nullptr;
    // The search goes on after a match to find a second one, and the error points at that second
    // key. Names the reader does not ask for are not checked for duplicates.
    for (const Member& m : object_->members) {
      if (m.key != name) continue;
      if (found) {
        error_ = Error{"duplicate field `" + std::string(name) + "`", m.at};
        return nullptr;
      }
      found = &m;
    }
    if (found) return &found->value;
  } else if (index < items_.size()) {
    return &items_[index];
  }
  // Reached by an object without the name and by an array that is too short. A field written as
  // null is present and goes to its reader.
  if (required) error_ = error_at(whole_, "missing field `" + std::string(name) + "`");
  return nullptr;
}

Result<void, Error> RecordReader::finish() const {
  if (error_) return err(*error_);
  // Call this after the last field: fields not yet asked for would count as surplus items. Three
  // items against two fields give "invalid length 3, expected ... with 2 elements".
  if (!object_ && items_.size() > fields_) {
    return err(error_at(whole_, "invalid length " + std::to_string(items_.size()) + ", expected " +
                                    what_ + " with " + std::to_string(fields_) + " elements"));
  }
  return {};
}

}  // namespace tq::base::strict_json
