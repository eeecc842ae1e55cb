/*
 * Exercises small building blocks: result and shared-ownership types, UTF-8 and ASCII text, an
 * async lock, thread names and file helpers. The UTF-8 repair and walking cases rest on one rule,
 * that a maximal invalid subsequence stands for one U+FFFD, and repair, counting and decoding must
 * agree on it. The lock test drives its waiters through a virtual-time executor, while the pipe
 * test needs a real second thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/async_mutex.h"
#include "base/files.h"
#include "base/result.h"
#include "base/shared.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq {
namespace {

TEST(Result, CarriesEitherValueOrErrorEvenOfTheSameType) {
  base::Result<std::string, std::string> ok = std::string("value");
  // err() marks the string as an error; with both types equal, a bare string is taken as the
  // value.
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
    // Two read borrows may overlap. The braces end both before borrow_mut, which would otherwise
    // stop the program.
    auto a = cell.borrow();
    auto b = cell.borrow();
    EXPECT_EQ(*a + *b, 2);
  }
  { *cell.borrow_mut() = 5; }
  EXPECT_EQ(*cell.borrow(), 5);
  auto weak = cell.weak();
  ASSERT_TRUE(weak.lock());
  // Assigning a new cell drops the only owner of the old one. The weak handle belongs to that old
  // cell, so it expires even though the variable still holds a live one.
  cell = base::Shared<int>::make(0);
  EXPECT_FALSE(weak.lock()) << "a continuation holding a weak handle does nothing";
}

TEST(SharedDeathTest, ConflictingBorrowStopsTheProgram) {
  // EXPECT_DEATH runs its statement in a child process, so the borrows made there never touch this
  // cell and the second check starts unborrowed.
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
  // The number of replacements follows how far a sequence could still have been valid. E4 B8
  // begins a real three-byte character, so it counts as one; ED cannot be followed by A0, nor F4
  // by 90, so every byte there is replaced on its own.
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
  // The emoji lies above U+FFFF and takes a surrogate pair, hence 2 units for it and 4 in all.
  EXPECT_EQ(base::utf8::utf16_len("a中😀"), 1u + 1u + 2u);
  std::string encoded;
  // These take 1, 2, 3, 4 and 4 bytes, which puts the second character at offset 1 and the emoji
  // at 1 + 2 + 3 = 6 for the decode_at checks below.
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

// The server's text as plain text: every C0 and C1 control and DEL but line feed and tab goes,
// as do the bidirectional embeddings, overrides and isolates; everything else stays as it was.
TEST(Utf8, PlainTextKeepsLineFeedsAndTabsAndDropsEveryOtherControl) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // Only the control characters go, not the sequences they start: ESC vanishes while [2J stays.
  // The c1 case keeps two spaces, one from each side of the removed characters. U+00A0, U+2065 and
  // U+206A sit just outside the removed ranges and mark their ends.
  const Case cases[] = {
      {"plain words, 中文 😀", "plain words, 中文 😀"},
      {"one\r\ntwo\nthree\tfour", "one\ntwo\nthree\tfour"},
      {std::string("a\0b", 3), "ab"},
      {"bell\a esc\x1b[2J del\x7f end\r", "bell esc[2J del end"},
      {"c1 \xC2\x80\xC2\x9B\xC2\x9F kept \xC2\xA0 nbsp", "c1  kept \xC2\xA0 nbsp"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
      {"\u2066f\u2067g\u2068h\u2069i", "fghi"},
      {"marks kept: \u200E\u200F\u200B\u2028\u2065\u206A",
       "marks kept: \u200E\u200F\u200B\u2028\u2065\u206A"},
      {"bad \xFF\x1b byte", "bad " + R + " byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8::plain_text(c.in), c.out) << c.in;
}

// Text from other applications is walked before anyone repairs it: every walk reads a maximal
// invalid subsequence as the one U+FFFD to_valid puts in its place, and never leaves the text.
TEST(Utf8, AnyBytesWalkAsTheirRepairedText) {
  struct Case {
    std::string in;
    std::u32string chars;
  };
  const Case cases[] = {
      {"", U""},
      {"a\u00e9\u4e2d\U0001F600", U"a\u00e9\u4e2d\U0001F600"},
      {"bad \xFF byte", U"bad \uFFFD byte"},
      {"cut \xE4\xB8", U"cut \uFFFD"},                    // truncated at the end
      {"\xE4\xB8 x", U"\uFFFD x"},                        // truncated before a space
      {"\xC0\xA0", U"\uFFFD\uFFFD"},                      // overlong space: not a space
      {"\xED\xA0\x80z", U"\uFFFD\uFFFD\uFFFDz"},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", U"\uFFFD\uFFFD"},                      // stray continuation bytes
      {"\xC3!", U"\uFFFD!"},                              // lead byte without its follower
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::code_points(c.in), c.chars) << c.in;
    EXPECT_EQ(base::utf8::code_points(c.in), base::utf8::code_points(base::utf8::to_valid(c.in)))
        << c.in;
    EXPECT_EQ(base::utf8::char_count(c.in), c.chars.size()) << c.in;
    EXPECT_EQ(base::utf8::offset_of_char(c.in, c.chars.size()), c.in.size()) << c.in;
    EXPECT_EQ(base::utf8::offset_of_char(c.in, c.chars.size() + 5), c.in.size()) << c.in;
    std::size_t bytes = 0;
    // The step comes from decode_at, so the assertion on its length also keeps this loop from
    // running forever. Ending exactly at size() shows that no decode reached past the text.
    for (std::size_t i = 0; i < c.in.size();) {
      const auto [cp, len] = base::utf8::decode_at(c.in, i);
      ASSERT_GT(len, 0u) << c.in;
      i += len;
      bytes = i;
    }
    EXPECT_EQ(bytes, c.in.size()) << c.in;
  }
  EXPECT_EQ(base::utf8::offset_of_char("a\u00e9\u4e2dz", 2), 3u);
  EXPECT_EQ(base::utf8::offset_of_char("\xFFz", 1), 1u);
  EXPECT_EQ(base::utf8::decode_at("\xE4\xB8 x", 0),
            std::make_pair(char32_t{0xFFFD}, std::size_t{2}));
  // Invalid text is not white space, so it is never trimmed away.
  EXPECT_EQ(base::utf8::trim_white_space(" \xC0\xA0 x\u3000"), "\xC0\xA0 x");
  // E2 80 is how U+2028 begins, but cut short it reads as U+FFFD and stays; only the real spaces
  // go.
  EXPECT_EQ(base::utf8::trim_white_space(" \xE2\x80 "), "\xE2\x80");
  EXPECT_EQ(base::utf8::trim_white_space("\u00a0\u2028"), "");
}

TEST(Utf8, CharStartStepsBackAtMostThreeContinuationBytes) {
  const std::string text = "ab\U0001F600c";  // the emoji is bytes 2 to 5
  for (std::size_t at : {2u, 3u, 4u, 5u}) EXPECT_EQ(base::utf8::char_start(text, at), 2u) << at;
  EXPECT_EQ(base::utf8::char_start(text, 6), 6u);
  EXPECT_EQ(base::utf8::char_start(text, 0), 0u);
  EXPECT_EQ(base::utf8::char_start(text, text.size()), text.size());
  // A UTF-8 character has at most three continuation bytes, so the walk back is bounded: from 5 it
  // stops at 5 - 3 = 2 even though another continuation byte stands there.
  EXPECT_EQ(base::utf8::char_start("a\x80\x80\x80\x80\x80", 5), 2u);
  EXPECT_EQ(base::utf8::char_start("\x80\x80", 1), 0u);
}

TEST(Ascii, OnlyAToZChangeCase) {
  EXPECT_EQ(base::ascii_lowered("TRACE Info-9 [@]"), "trace info-9 [@]");
  // Bytes of other characters stay as they are, whatever the locale would say of them.
  EXPECT_EQ(base::ascii_lowered("\xC3\x89T\xC9"), "\xC3\x89t\xC9");
  EXPECT_EQ(base::ascii_lower('@'), '@');
  EXPECT_EQ(base::ascii_lower('['), '[');
  EXPECT_TRUE(base::ascii_iequals("AXSecureTextField", "axsecuretextfield"));
  EXPECT_TRUE(base::ascii_iequals("", ""));
  EXPECT_FALSE(base::ascii_iequals("AXWebArea", "AXWebAre"));
  // The pairs here and in the next check differ only in bit 0x20, as upper and lower case letters
  // do: 89 and A9, 40 and 60. A comparison that ignored that bit would call them equal.
  EXPECT_FALSE(base::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(base::ascii_iequals("@", "`"));
}

TEST(AsyncMutex, WaitersGetItInTheOrderTheyAskedOnTheirExecutor) {
  test::ManualExecutor ex;
  base::AsyncMutex mutex;
  std::vector<int> order;
  // The guard owns the lock, so it is moved out of the callback to hold the mutex after the
  // callback returns. Both optionals are declared after the mutex and so are destroyed before it.
  std::optional<base::AsyncMutex::Guard> held;
  mutex.lock(ex, [&](base::AsyncMutex::Guard g) {
    order.push_back(1);
    held.emplace(std::move(g));
  });
  EXPECT_EQ(order, std::vector<int>{1});  // free: at once
  EXPECT_TRUE(mutex.locked());
  std::optional<base::AsyncMutex::Guard> second;
  mutex.lock(ex, [&](base::AsyncMutex::Guard g) {
    order.push_back(2);
    second.emplace(std::move(g));
  });
  // This guard is not kept, so the lock is released once the callback is done.
  mutex.lock(ex, [&](base::AsyncMutex::Guard) { order.push_back(3); });
  EXPECT_EQ(mutex.queued(), 2u);
  ex.run_until_idle();
  EXPECT_EQ(order, std::vector<int>{1});  // nobody runs while it is held
  // Release passes the lock to the second waiter, but its callback waits for the executor to run.
  // The mutex counts as locked meanwhile, so a newcomer cannot overtake the queue.
  held.reset();
  EXPECT_TRUE(mutex.locked());  // handed over, never free in between
  ex.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  second.reset();
  ex.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(mutex.locked());
  EXPECT_EQ(mutex.queued(), 0u);
}

TEST(Files, WriteAllGoesThroughShortWritesAndReportsFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::UniqueFd read_end(fds[0]);
  base::UniqueFd write_end(fds[1]);
  // Far more than a pipe holds, so the writes are short until the reader catches up.
  std::string bytes(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte chunk, so a lost or
  // repeated chunk shifts the bytes and shows in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  // Without a reader on another thread, write_all would block as soon as the pipe is full.
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) got.append(chunk, n);
  });
  EXPECT_TRUE(base::write_all(write_end.get(), bytes).ok());
  // Closing the write end lets read return 0 and the reader finish; left open, join would wait
  // forever.
  write_end.reset();
  reader.join();
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(base::write_all(-1, "").ok());  // nothing to write touches nothing
  auto failed = base::write_all(-1, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), base::errno_text(EBADF));
}

TEST(ThreadName, CutToFifteenBytesWithoutSplittingACharacter) {
  // Linux allows 15 bytes plus a terminating null. The prefix takes 12, so keytap is cut to key,
  // mic fits exactly, and 中 with its 3 bytes just fits while 文 is dropped whole.
  EXPECT_EQ(base::system_thread_name("talvo-quorl-keytap"), "talvo-quorl-key");
  EXPECT_EQ(base::system_thread_name("talvo-quorl-mic"), "talvo-quorl-mic");
  EXPECT_EQ(base::system_thread_name("talvo-quorl-中文"), "talvo-quorl-中");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  test::TempHome home;
  auto path = home.root() / "config.json";
  ASSERT_TRUE(base::write_file_atomic(path, "first version, longer").ok());
  // The second text is shorter, so leftover bytes of the first would show if the file were
  // overwritten in place without being cut.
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
  // Never /tmp itself, which every user shares: a folder of this user's own in it.
  const std::string own = "/tmp/talvo-quorl-" + std::to_string(::geteuid());
  struct Case {
    const char* tmpdir;
    const char* runtime;
    std::string expected;
  };
  // TMPDIR comes before XDG_RUNTIME_DIR, and an empty value counts as unset, so two empty strings
  // also lead to the user's own folder.
  const Case cases[] = {
      {"/a", "/b", "/a"},      {nullptr, "/b", "/b"}, {"", "/b", "/b"},
      {nullptr, nullptr, own}, {"", "", own},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    c.tmpdir ? env.set("TMPDIR", c.tmpdir) : env.unset("TMPDIR");
    c.runtime ? env.set("XDG_RUNTIME_DIR", c.runtime) : env.unset("XDG_RUNTIME_DIR");
    auto dir = base::temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), std::filesystem::path(c.expected));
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
