// Another client's clipboard read on the reader's own connection, within its budget and bound,
// from owners of the test's own on an X display of the test's own: what answers in time comes
// back byte for byte (also in pieces, as large contents travel), what does not is left out with
// the reason, and the read never outlasts its budget by waiting for an owner.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os/x11/clipboard_reader.h"
#include "support/process.h"
#include "x_session.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

struct OwnerCase {
  const char* name;
  std::vector<std::string> args;
  // The formats that come back, with their bytes.
  std::vector<os::x11::ClipboardFormat> back;
  // A part of each reason the read gives for what it left out, and how many there are.
  const char* left_out;
  std::size_t left_out_count;
};

std::string left_out_text(const os::x11::ClipboardRead& read) {
  std::string all;
  for (const auto& why : read.left_out) all += why + "\n";
  return all;
}

TEST(ClipboardReader, WhatAnswersWithinTheBudgetComesBackAndTheRestIsLeftOut) {
  std::string error;
  auto session = XSession::start(WindowManager::Absent, &error);
  ASSERT_TRUE(session) << error;
  ASSERT_EQ(setenv("DISPLAY", session->display_name().c_str(), 1), 0);
  const std::string words = "the person's own copied words";
  const std::string html = "<b>the person's own</b>";
  const std::vector<OwnerCase> cases = {
      {"never answers", {"silent"}, {}, "every format: the owner did not list them within", 1},
      {"fifty formats",
       {"many", "50", words},
       {{"text/plain", words}},
       ": did not come within 300 ms",
       50},
      {"answers late", {"late", "3000", words}, {}, "UTF8_STRING: did not come within", 1},
      {"dies mid-transfer", {"dies", words}, {}, "UTF8_STRING: did not come within", 1},
      {"200 MB",
       {"large", std::to_string(200u << 20), html},
       {{"text/html", html}},
       "UTF8_STRING: larger than 16 MiB",
       1},
      // Slow to write a piece: one asked for would come once the read's window is gone.
      {"200 MB, each piece late",
       {"large", std::to_string(200u << 20), html, "100"},
       {{"text/html", html}},
       "UTF8_STRING: larger than 16 MiB",
       1},
      {"3 MB in pieces",
       {"large", std::to_string(3u << 20), html},
       {{"text/plain", std::string(3u << 20, 'a')}, {"text/html", html}},
       "",
       0},
  };
  os::x11::ClipboardLimits limits;
  limits.budget = 300ms;
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess owner(TQ_CLIPBOARD_OWNER_PATH, {{"DISPLAY", session->display_name()}}, c.args);
    ASSERT_TRUE(owner.wait_for_output("ready", 10s)) << owner.output();
    const os::x11::ClipboardRead read = os::x11::read_other_clipboard("CLIPBOARD", limits);
    EXPECT_TRUE(read.owned);
    ASSERT_EQ(read.formats.size(), c.back.size()) << left_out_text(read);
    for (std::size_t i = 0; i < c.back.size(); ++i) {
      EXPECT_EQ(read.formats[i].mime, c.back[i].mime);
      EXPECT_TRUE(read.formats[i].data == c.back[i].data)
          << read.formats[i].mime << ": " << read.formats[i].data.size() << " bytes";
    }
    EXPECT_EQ(read.left_out.size(), c.left_out_count) << left_out_text(read);
    for (const auto& why : read.left_out) EXPECT_NE(why.find(c.left_out), std::string::npos) << why;
    // The read is over and its window gone: an owner it had asked for a piece more would write
    // it there and, on Xlib's default handler, end with the person's clipboard.
    if (c.args[0] != "dies") {
      EXPECT_FALSE(owner.wait_exit(300ms).has_value()) << "the read ended the owner";
    }
  }
  // Nobody owns the clipboard once the last owner has gone: nothing to read, nothing left out.
  const os::x11::ClipboardRead none = os::x11::read_other_clipboard("PRIMARY", limits);
  EXPECT_FALSE(none.owned);
  EXPECT_TRUE(none.formats.empty());
  EXPECT_TRUE(none.left_out.empty());
}

}  // namespace
}  // namespace tq::test
