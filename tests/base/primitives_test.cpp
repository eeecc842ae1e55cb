#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/result.h"
#include "base/shared.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "support/temp_home.h"

namespace tq {
namespace {

TEST(Result, CarriesEitherValueOrErrorEvenOfTheSameType) {
  base::Result<std::string, std::string> ok = std::string("value");
  base::Result<std::string, std::string> bad = base::err(std::string("broken"));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "value");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "broken");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");
  base::Result<void, int> done;
  base::Result<void, int> failed = base::err(5);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error(), 5);
}

TEST(Shared, ManyReadersOrOneWriterAndWeakHandlesSeeTheOwnerGo) {
  auto cell = base::Shared<int>::make(1);
  {
    auto a = cell.borrow();
    auto b = cell.borrow();
    EXPECT_EQ(*a + *b, 2);
  }
  { *cell.borrow_mut() = 5; }
  EXPECT_EQ(*cell.borrow(), 5);
  auto weak = cell.weak();
  ASSERT_TRUE(weak.lock());
  cell = base::Shared<int>::make(0);
  EXPECT_FALSE(weak.lock()) << "a continuation holding a weak handle does nothing";
}

TEST(SharedDeathTest, ConflictingBorrowStopsTheProgram) {
  auto cell = base::Shared<int>::make(1);
  EXPECT_DEATH(
      {
        auto r = cell.borrow();
        auto w = cell.borrow_mut();
      },
      "already borrowed");
  EXPECT_DEATH(
      {
        auto w = cell.borrow_mut();
        auto r = cell.borrow();
      },
      "already mutably borrowed");
}

TEST(Utf8, ValidationAndReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"中文 ✓ 😀", true, "中文 ✓ 😀"},
      {"bad \xFF byte", false, "bad " + R + " byte"},
      {"cut \xE4\xB8", false, "cut " + R},         // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", false, R + R},                  // overlong form: each byte replaced
      {"\xED\xA0\x80", false, R + R + R},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xE4\xB8 x", false, R + " x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(base::utf8::to_valid(c.in), c.repaired) << c.in;
  }
  EXPECT_EQ(base::utf8::utf16_len("a中😀"), 1u + 1u + 2u);
  std::string encoded;
  for (char32_t c : {U'a', U'\u00e9', U'\u4e2d', U'\U0001F600', U'\U0010FFFF'}) {
    base::utf8::append_code_point(encoded, c);
  }
  EXPECT_EQ(encoded, "a\u00e9\u4e2d\U0001F600\U0010FFFF");
  EXPECT_TRUE(base::utf8::is_valid(encoded));
  EXPECT_EQ(base::utf8::decode_at(encoded, 1), std::make_pair(char32_t{0xE9}, std::size_t{2}));
  EXPECT_EQ(base::utf8::decode_at(encoded, 6), std::make_pair(char32_t{0x1F600}, std::size_t{4}));
  for (char32_t c : {U' ', U'\t', U'\u3000', U'\u00a0', U'\u2028'})
    EXPECT_TRUE(base::utf8::is_white_space(c));
  for (char32_t c : {U'a', U'\u200b', U'\ufeff'}) EXPECT_FALSE(base::utf8::is_white_space(c));
}

TEST(ThreadName, CutToFifteenBytesWithoutSplittingACharacter) {
  EXPECT_EQ(base::system_thread_name("talvo-quorl-keytap"), "talvo-quorl-key");
  EXPECT_EQ(base::system_thread_name("talvo-quorl-mic"), "talvo-quorl-mic");
  EXPECT_EQ(base::system_thread_name("talvo-quorl-中文"), "talvo-quorl-中");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  test::TempHome home;
  auto path = home.root() / "config.json";
  ASSERT_TRUE(base::write_file_atomic(path, "first version, longer").ok());
  ASSERT_TRUE(base::write_file_atomic(path, "second").ok());
  EXPECT_EQ(test::read_text(path), "second");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "config.json.tmp"));

  auto named = base::write_file_atomic(path, "x", home.root() / "config.json.part");
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(std::filesystem::exists(home.root() / "config.json.part"));

  auto missing_dir = base::write_file_atomic(home.root() / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_NE(missing_dir.error().find("No such file"), std::string::npos);
}

TEST(Files, TemporaryDirectoryPrefersThePerUserOnes) {
  struct Case {
    const char* tmpdir;
    const char* runtime;
    const char* expected;
  };
  const Case cases[] = {
      {"/a", "/b", "/a"},         {nullptr, "/b", "/b"}, {"", "/b", "/b"},
      {nullptr, nullptr, "/tmp"}, {"", "", "/tmp"},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    c.tmpdir ? env.set("TMPDIR", c.tmpdir) : env.unset("TMPDIR");
    c.runtime ? env.set("XDG_RUNTIME_DIR", c.runtime) : env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(base::temp_dir(), std::filesystem::path(c.expected));
  }
}

TEST(Files, OpenNoFollowRefusesALink) {
  test::TempHome home;
  test::write_text(home.root() / "target", "x");
  std::filesystem::create_symlink(home.root() / "target", home.root() / "link");
  auto fd = base::open_no_follow(home.root() / "link", O_RDONLY);
  EXPECT_FALSE(fd.ok());
  EXPECT_TRUE(base::open_no_follow(home.root() / "target", O_RDONLY).ok());
}

}  // namespace
}  // namespace tq
