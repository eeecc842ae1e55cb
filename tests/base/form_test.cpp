/*
 * Checks form encoding of single strings byte by byte, then of whole field lists, where names and
 * values are encoded before = and & join them.
 */
#include "base/form.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::base::form {
namespace {

TEST(FormEncoding, KeepsOnlyTheWhatwgSetAndWritesSpaceAsPlus) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._"},
      {"a b", "a+b"},
      {"~", "%7E"},  // kept by URL escaping, not by the form encoding
      {"+&=%/?#", "%2B%26%3D%25%2F%3F%23"},
      {"ü", "%C3%BC"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in;
}

TEST(FormEncoding, JoinsFieldsInTheGivenOrder) {
  // The space becomes + and the literal plus becomes %2B, so the two stay distinct after decoding.
  EXPECT_EQ(urlencode({{"code", "a b+c"}, {"code_verifier", "x_y-z"}}),
            "code=a+b%2Bc&code_verifier=x_y-z");
  EXPECT_EQ(urlencode({{"refresh_token", "r=1&2"}}), "refresh_token=r%3D1%262");
}

}  // namespace
}  // namespace tq::base::form
