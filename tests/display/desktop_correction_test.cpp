// A correction on the real desktop with Accessibility: the program selects its previous
// insertion in the field through AT-SPI and pastes the corrected text over it, in the GTK 3
// target and the Qt target, exactly over the inserted text also where the field and the texts
// hold emoji (two UTF-16 units, one character to GTK) and Chinese characters. A field that
// refuses the selection gets the text on the copied card instead, and nothing is pasted blind.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "accessible_desktop.h"
#include "base/utf8.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// Characters as GTK counts them: code points.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

class DesktopCorrection : public AccessibleDesktopTest {
 protected:
  // A correction take: right Command and right Option.
  void correct() { ASSERT_NO_FATAL_FAILURE(dictate({kRightSuperKey, kRightAltKey})); }
  void correct_twice(const std::function<std::unique_ptr<DesktopApp>(
                         const std::string& before, const std::string& after)>& start);
};

// Two corrections in a row, each over what the one before left: the second replaces the range
// the first recorded, so both ranges must be exact. `start` starts the target with `before` and
// `after` in its field and the caret between them.
void DesktopCorrection::correct_twice(
    const std::function<std::unique_ptr<DesktopApp>(const std::string& before,
                                                    const std::string& after)>& start) {
  const std::string before = "Grüße 👋 你好, ";
  const std::string after = " 🙂 再见";
  const std::string spoken = "Send the 📊 report to 设计团队 today.";
  const std::string corrected = "Send the 📈 figures to 设计组 tomorrow 🎉.";
  const std::string again = "Send 报告 🚀 now.";
  answer_takes_with({spoken, corrected, again});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto copied = copy_in_another_app("mine");
  auto app = start(before, after);
  ASSERT_TRUE(app);
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return app->text() == before + spoken + after; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
  // Each paste is done with the clipboard before the next take begins.
  ASSERT_TRUE(wait_until([&] { return read_clipboard() == "mine"; })) << log_text();

  ASSERT_NO_FATAL_FAILURE(correct());
  EXPECT_TRUE(wait_until([&] { return app->text() == before + corrected + after; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
  ASSERT_TRUE(wait_until([&] { return read_clipboard() == "mine"; })) << log_text();

  ASSERT_NO_FATAL_FAILURE(correct());
  EXPECT_TRUE(wait_until([&] { return app->text() == before + again + after; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
  EXPECT_TRUE(wait_until([&] {
    return log_count("correction: AX range replacement succeeded") == 2;
  })) << log_text();
  if (app->json) {
    // The caret stands right after the corrected text, as after a paste.
    const std::size_t end = code_points(before + again);
    EXPECT_TRUE(wait_until([&] {
      const auto r = app->report();
      return r.value("start", -1) == static_cast<int>(end) &&
             r.value("end", -1) == static_cast<int>(end);
    })) << app->report().dump();
  }
  ASSERT_TRUE(wait_until([&] { return read_clipboard() == "mine"; })) << log_text();
  EXPECT_EQ(log_count("correction: AX range check ready=true reason=ready"), 2u) << log_text();
  EXPECT_EQ(log_count("correction: route=replace pid="), 2u) << log_text();
  EXPECT_EQ(log_count("correction: route=replace_by_keyboard"), 0u) << log_text();
  EXPECT_EQ(log_count("result: copying text to clipboard"), 0u) << log_text();
  // The field answered every call, also those right after each paste.
  EXPECT_EQ(log_count("to answer → left out of the focus search"), 0u) << log_text();
}

TEST_F(DesktopCorrection, ACorrectionSelectsThePreviousInsertionAndPastesExactlyOverItInGtk) {
  correct_twice([&](const std::string& before, const std::string& after) {
    return start_gtk(before + after, code_points(before));
  });
}

// Qt's field reads the clipboard within its paste, answering no Accessibility call meanwhile:
// the range check and the selection find it answering again.
TEST_F(DesktopCorrection, ACorrectionSelectsThePreviousInsertionAndPastesExactlyOverItInQt) {
  correct_twice([&](const std::string& before, const std::string& after) {
    return start_qt(before + after, base::utf8::utf16_len(before));
  });
}

// The field's Accessibility refuses to select: the program says so, pastes nothing over the
// field and hands the corrected text over on the copied card, on the clipboard.
TEST_F(DesktopCorrection, ASelectionTheFieldRefusesGivesTheWarningAndTheCopiedCard) {
  const std::string before = "Notes 📝 笔记: ";
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  answer_takes_with({spoken, corrected});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto copied = copy_in_another_app("mine");
  auto app = start_gtk(before, code_points(before), "refuse-selection");
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return app->text() == before + spoken; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
  ASSERT_TRUE(wait_until([&] { return read_clipboard() == "mine"; })) << log_text();

  ASSERT_NO_FATAL_FAILURE(correct());
  ASSERT_TRUE(
      wait_for_log("select AX range before correction paste failed: "
                   "AXUIElementSetAttributeValue returned -25200"))
      << log_text();
  EXPECT_TRUE(wait_for_log("correction: AX range replacement failed → copied pasteboard window"))
      << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == corrected; })) << log_text();
  EXPECT_TRUE(wait_until([&] { return program_shows_window(300); })) << log_text();
  // The check before it found the field as the program left it; only the selection failed.
  EXPECT_EQ(log_count("correction: AX range check ready=true reason=ready"), 1u) << log_text();
  EXPECT_EQ(log_count("correction: route=replace_by_keyboard"), 0u) << log_text();
  EXPECT_EQ(app->text(), before + spoken);
}

}  // namespace
}  // namespace tq::test
