/*
 * Checks JSON reading in two stages. parse() turns text into a tree of Nodes, or gives one error
 * with its position; the read functions and RecordReader then turn nodes into typed values and
 * reject what does not fit. The tree keeps what the second stage needs for exact errors:
 * positions, duplicate members and the written form of floating-point numbers. Parser tests call
 * parse() directly, while field and record tests go through the parsed() helper.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tq::base::strict_json {
namespace {

using Kind = Node::Kind;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJsonParse, RejectsAnythingButOneValueWithWhitespaceAround) {
  struct Case {
    std::string text;
    std::string message_part;
    Position at;
  };
  const Case cases[] = {
      {"", "unexpected end of input", {1, 1}},
      {" \n\t ", "unexpected end of input", {2, 3}},
      {"{} x", "expected end of input", {1, 4}},
      {"{}{}", "expected end of input", {1, 3}},
      {"{}\n\n}", "expected end of input", {3, 1}},
      {"\f{}", "invalid literal", {1, 1}},
      {"/* note */ {}", "invalid literal", {1, 1}},
      {"[1,]", "unexpected ']'", {1, 4}},
      {"{\"a\": 1,\n  \"b\" 2}", "unexpected number literal", {2, 7}},
      {"\xEF\xBB\xBF{}", "unexpected byte order mark", {1, 1}},
      {nested_arrays(kMaxDepth + 1), "recursion limit exceeded", {1, kMaxDepth + 1}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos)
        << c.text << " gave " << parsed.error().message;
    EXPECT_EQ(parsed.error().at.line, c.at.line) << c.text;
    EXPECT_EQ(parsed.error().at.column, c.at.column) << c.text;
    EXPECT_EQ(parsed.error().message.find("json.exception"), std::string::npos)
        << "the parser's own prefix is dropped: " << parsed.error().message;
  }
}

TEST(StrictJsonParse, AcceptsOuterWhitespaceAndNestingUpToTheLimit) {
  // Exactly kMaxDepth levels pass; one more is the recursion error tested above.
  for (const std::string& text :
       {std::string(" \t\r\n{}\n\n"), std::string("1"), nested_arrays(kMaxDepth)}) {
    EXPECT_TRUE(parse(text)) << text;
  }
}

TEST(StrictJsonParse, KeepsEveryMemberInOrderWithWhereItsKeyEnds) {
  // Both members named a stay in the tree, since only a reader that knows the field names can
  // decide whether a repeat is an error.
  auto parsed = parse("{\n  \"a\": 1,\n  \"b\": [true, null],\n  \"a\": \"x\"\n}");
  ASSERT_TRUE(parsed);
  const Node& root = parsed.value();
  ASSERT_EQ(root.kind, Kind::Object);
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "a");
  EXPECT_EQ(root.members[1].key, "b");
  EXPECT_EQ(root.members[2].key, "a");
  EXPECT_EQ(root.members[2].value.text, "x");
  EXPECT_EQ(root.members[2].at.line, 4u);
  EXPECT_EQ(root.members[2].at.column, 5u);
  const Node& b = root.members[1].value;
  ASSERT_EQ(b.kind, Kind::Array);
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0].kind, Kind::Bool);
  EXPECT_TRUE(b.items[0].boolean);
  EXPECT_EQ(b.items[1].kind, Kind::Null);
  // An array points at its opening bracket, here column 8, whereas a number points at its end.
  EXPECT_EQ(b.at.line, 3u);
  EXPECT_EQ(b.at.column, 8u);
  // A number points at its own last digit, also when a line feed or the end of text follows.
  EXPECT_EQ(root.members[0].value.at.line, 2u);
  EXPECT_EQ(root.members[0].value.at.column, 8u);
  auto numbers = parse("[12,\n-3\n]");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers.value().items[0].at.column, 3u);
  EXPECT_EQ(numbers.value().items[1].at.line, 2u);
  EXPECT_EQ(numbers.value().items[1].at.column, 2u);
  EXPECT_EQ(parse("  1.5").value().at.column, 5u);
}

TEST(StrictJsonParse, NumbersKeepTheFormTheyWereWrittenIn) {
  struct Case {
    const char* text;
    Kind kind;
    std::uint64_t unsigned_number;
    std::int64_t negative_number;
    const char* written;
  };
  // UINT64_MAX is the largest whole number kept as one; the next becomes Float. Only Float keeps
  // its source text, so 1.0 and 1e2 can be quoted as written. -0 stays Negative with value 0,
  // apart from plain 0.
  const Case cases[] = {
      {"0", Kind::Unsigned, 0, 0, ""},
      {"18446744073709551615", Kind::Unsigned, UINT64_MAX, 0, ""},
      {"18446744073709551616", Kind::Float, 0, 0, "18446744073709551616"},
      {"-0", Kind::Negative, 0, 0, ""},
      {"-7", Kind::Negative, 0, -7, ""},
      {"1.5", Kind::Float, 0, 0, "1.5"},
      {"1.0", Kind::Float, 0, 0, "1.0"},
      {"1e2", Kind::Float, 0, 0, "1e2"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed.value().kind, c.kind) << c.text;
    EXPECT_EQ(parsed.value().unsigned_number, c.unsigned_number) << c.text;
    EXPECT_EQ(parsed.value().negative_number, c.negative_number) << c.text;
    EXPECT_EQ(parsed.value().text, c.written) << c.text;
  }
}

// Returns a node so that callers can use it inline. That rules out the ASSERT macros, which need a
// void function, so a failed parse is recorded and an empty Node is passed on.
Node parsed(const std::string& text) {
  auto p = parse(text);
  EXPECT_TRUE(p) << text;
  return p ? p.value() : Node{};
}

TEST(StrictJsonFields, UnsignedFieldsTakeWholeNumbersInRangeOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;  // none: rejected with `message`
    const char* message;
  };
  // The written form decides, not the amount: 1e2 is a hundred yet refused as floating point, and
  // -0 is refused as a negative integer although zero would fit. 4294967296 is 2^32, one past the
  // u32 range.
  const Case cases[] = {
      {"0", 0, ""},
      {"4294967295", 4294967295u, ""},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"-0", std::nullopt, "invalid value: integer `0`, expected u32"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {"1e2", std::nullopt, "invalid type: floating point `1e2`, expected u32"},
      {"\"1\"", std::nullopt, "invalid type: string \"1\", expected u32"},
      {"null", std::nullopt, "invalid type: null, expected u32"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = read_u32(parsed(c.text));
    if (c.value) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r.value(), *c.value);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_EQ(read_u16(parsed("65535")).value(), 65535);
  EXPECT_FALSE(read_u16(parsed("65536")));
  EXPECT_EQ(read_u64(parsed("18446744073709551615")).value(), UINT64_MAX);
}

TEST(StrictJsonFields, BooleansAndTextsTakeOnlyTheirOwnType) {
  EXPECT_TRUE(read_bool(parsed("true")).value());
  EXPECT_FALSE(read_bool(parsed("false")).value());
  for (const char* other : {"1", "\"true\"", "null", "[]"}) {
    EXPECT_FALSE(read_bool(parsed(other))) << other;
  }
  EXPECT_EQ(read_string(parsed("\"a\\n\\u00fc\"")).value(), "a\n\xC3\xBC");
  EXPECT_EQ(read_string(parsed("{}")).error().message, "invalid type: map, expected a string");
  // nullable() wraps a reader: null becomes an empty optional, and other values go to the wrapped
  // reader, so -3 still fails.
  auto maybe = nullable(read_u32);
  EXPECT_EQ(maybe(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(maybe(parsed("3")).value(), std::optional<std::uint32_t>(3));
  EXPECT_FALSE(maybe(parsed("-3")));
}

TEST(StrictJsonFields, UnitVariantIsANameOrAMapFromTheNameToNull) {
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
    const char* message;
  };
  // The result is the index in the list of names passed below, so dark gives 1 and light 2. Names
  // match by exact case, and the map form needs exactly one member whose value is null.
  const Case cases[] = {
      {"\"dark\"", 1, ""},
      {"{\"light\": null}", 2, ""},
      {"\"Dark\"", std::nullopt, "unknown variant `Dark`, expected one of `auto`, `dark`, `light`"},
      {"{\"dark\": 1}", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {"{\"dark\": null, \"auto\": null}", std::nullopt,
       "invalid type: map, expected map with a single key"},
      {"{}", std::nullopt, "invalid type: map, expected map with a single key"},
      {"1", std::nullopt, "invalid type: integer `1`, expected enum Mode"},
      {"[\"dark\"]", std::nullopt, "invalid type: sequence, expected enum Mode"},
  };
  for (const auto& c : cases) {
    auto r = read_unit_variant(parsed(c.text), {"auto", "dark", "light"}, "enum Mode");
    if (c.index) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r.value(), *c.index);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// The initial values are what a record shows for absent members. A count of 7 tells an untouched
// default from a number read as 0.
struct Sample {
  std::string id = "none";
  bool on = false;
  std::uint32_t count = 7;
  std::optional<std::string> name;

  bool operator==(const Sample&) const = default;
};

Result<Sample, Error> read_sample(const Node& node) {
  Sample s;
  RecordReader r(node, "struct Sample");
  // The order of these calls is part of the format: it gives each field its position in the array
  // form and decides which error is reported when several fields are bad. id must be present; the
  // others keep their defaults when absent. Errors surface only at finish().
  r.required("id", s.id, read_string)
      .field("on", s.on, read_bool)
      .field("count", s.count, read_u32)
      .field("name", s.name, nullable(read_string));
  if (auto done = r.finish(); !done) return err(done.error());
  return s;
}

TEST(StrictJsonRecord, ReadsObjectsByNameAndArraysByPosition) {
  struct Case {
    const char* text;
    Sample expected;
  };
  // A short array leaves the remaining fields at their defaults. Names are case-sensitive, so ID
  // counts as unknown beside id.
  const Case cases[] = {
      {"{\"id\": \"a\"}", {"a", false, 7, std::nullopt}},
      {"{\"count\": 2, \"id\": \"a\", \"on\": true, \"name\": \"n\"}", {"a", true, 2, "n"}},
      {"{\"id\": \"a\", \"name\": null}", {"a", false, 7, std::nullopt}},
      // Unknown members are skipped, also when they come twice; only known ones must be single.
      {"{\"id\": \"a\", \"x\": 1, \"x\": [{}], \"ID\": 5}", {"a", false, 7, std::nullopt}},
      {"[\"a\", true, 3, \"n\"]", {"a", true, 3, "n"}},
      {"[\"a\"]", {"a", false, 7, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = read_sample(parsed(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().describe();
    EXPECT_EQ(r.value(), c.expected) << c.text;
  }
}

TEST(StrictJsonRecord, OneBadFieldRejectsTheRecordWithItsPosition) {
  struct Case {
    const char* text;
    const char* description;
  };
  // A duplicate is reported at the closing quote of its second key, and a missing field at the
  // start of the record. In the case with both count and on wrong, count comes first in the text
  // but on comes first in read_sample, so the 1 at column 21 is reported.
  const Case cases[] = {
      {"{\"id\": \"a\",\n \"on\": true,\n \"on\": true}",
       "duplicate field `on` at line 3 column 5"},
      {"{\"on\": true}", "missing field `id` at line 1 column 1"},
      {"[]", "missing field `id` at line 1 column 1"},
      {"{\"id\": \"a\", \"on\": null}",
       "invalid type: null, expected a boolean at line 1 column 22"},
      // The first error in field order is the one reported.
      {"{\"count\": -1, \"on\": 1, \"id\": \"a\"}",
       "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {"[\"a\", true, 3, null, 0]",
       "invalid length 5, expected struct Sample with 4 elements at line 1 column 1"},
      {"\"a\"", "invalid type: string \"a\", expected struct Sample at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = read_sample(parsed(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().describe(), c.description) << c.text;
  }
}

}  // namespace
}  // namespace tq::base::strict_json
