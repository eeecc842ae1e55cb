// What the person had on the X11 selections stays theirs around the program: after a dictation
// into xterm, which pastes the primary selection, their PRIMARY (held by another client) comes
// back with their CLIPBOARD; and once the program quits, what it held on the clipboard for them
// (their restored copy, text and image) is still there, kept by the program's keeper or handed to
// the desktop's clipboard manager where one runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"
#include "support/process.h"
#include "x_front.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The person's rich copy: text, HTML and a small image.
struct RichCopy {
  std::string text = "rich words, copied";
  std::string html = "<p>rich <b>words</b>, copied</p>";
  std::string image;
};

class DesktopClipboard : public AccessibleDesktopTest {
 protected:
  // `selection` ("clipboard", "primary") as another client reads it as `target`; none when the
  // selection gives nothing.
  std::optional<std::string> selection(const std::string& name, const std::string& target) {
    ChildProcess xclip("/usr/bin/xclip", app_env(), {"-o", "-selection", name, "-t", target});
    const auto status = xclip.wait_exit(10s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return xclip.output();
  }

  // Another client holds `name` with `text` until another client takes it.
  std::unique_ptr<ChildProcess> hold(const std::string& name, const std::string& text) {
    const fs::path file = home_.root() / ("held-" + name);
    std::ofstream(file, std::ios::binary) << text;
    auto process = std::make_unique<ChildProcess>(
        "/usr/bin/xclip", app_env(),
        std::vector<std::string>{"-quiet", "-selection", name, "-t", "UTF8_STRING", file.string()});
    EXPECT_TRUE(wait_until([&] { return selection(name, "UTF8_STRING") == text; }, 10s))
        << "the other client's " << name << " did not come";
    return process;
  }

  // The person copies `copy` in another application (the Qt target), which keeps it.
  std::unique_ptr<ChildProcess> copy_rich(RichCopy& copy) {
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    copy.image.assign(png.constData(), static_cast<std::size_t>(png.size()));
    const fs::path dir = home_.root() / "rich";
    fs::create_directories(dir);
    std::ofstream(dir / "t", std::ios::binary) << copy.text;
    std::ofstream(dir / "h", std::ios::binary) << copy.html;
    std::ofstream(dir / "p", std::ios::binary) << copy.image;
    auto owner = std::make_unique<ChildProcess>(
        TQ_TARGET_APP_PATH, app_env(),
        std::vector<std::string>{"--copy", (dir / "t").string(), (dir / "h").string(),
                                 (dir / "p").string()});
    EXPECT_TRUE(owner->wait_for_output("ready", 20s)) << owner->output();
    EXPECT_TRUE(wait_until([&] { return selection("clipboard", "image/png") == copy.image; }, 10s));
    return owner;
  }

  // Whether the clipboard gives every format of `copy` byte for byte.
  bool holds(const RichCopy& copy) {
    return selection("clipboard", "UTF8_STRING") == copy.text &&
           selection("clipboard", "text/html") == copy.html &&
           selection("clipboard", "image/png") == copy.image;
  }

  // A dictation into the Qt target over the person's rich copy, which is back afterwards.
  void dictate_over(const RichCopy& copy) {
    auto field = start_app({TQ_TARGET_APP_PATH, "{}"}, "ready");
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_until([&] { return field->text() == e2e::kSpoken; }, 20s))
        << "received: \"" << field->text() << "\"\n"
        << log_text();
    ASSERT_TRUE(wait_until([&] { return holds(copy); }, 20s)) << log_text();
  }

  // The program started, a dictation over the person's rich copy (`copy`, kept by owner_) that
  // is back afterwards, and the program's end by SIGTERM.
  void end_after_a_dictation(RichCopy& copy) {
    answer_takes_with({e2e::kSpoken});
    ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
    ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
    owner_ = copy_rich(copy);
    ASSERT_NO_FATAL_FAILURE(dictate_over(copy));
    stop();
  }

  // The keeper's pid, as the program's log names it once it has handed the clipboard over.
  std::optional<int> keeper_pid() {
    const std::string log = log_text();
    const std::string said = "kept by talvo-quorl-clipboard (pid ";
    const auto at = log.find(said);
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(log.substr(at + said.size()));
  }

  // A process that has ended (whoever reaps it) or was never there.
  static bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
  }

  std::unique_ptr<ChildProcess> owner_;
};

TEST_F(DesktopClipboard, ThePersonsPrimaryComesBackAfterADictationIntoXterm) {
  answer_takes_with({e2e::kSpoken});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto copied = copy_in_another_app("the person's copied words");
  auto selected = hold("primary", "a wörd they selected");
  // A program in the terminal that keeps every byte it reads.
  auto xterm =
      start_app({"/usr/bin/xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '{}'"}, "");
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until([&] { return xterm->text() == e2e::kSpoken; }, 20s))
      << "received: \"" << xterm->text() << "\"\n"
      << log_text();
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == "the person's copied words"; }, 20s))
      << log_text();
  EXPECT_TRUE(wait_until(
      [&] { return selection("primary", "UTF8_STRING") == "a wörd they selected"; }, 20s))
      << "PRIMARY holds \"" << selection("primary", "UTF8_STRING").value_or("nothing") << "\"\n"
      << log_text();
  EXPECT_EQ(log_count("clipboard backup: PRIMARY"), 0u) << log_text();
}

// The program ends by a signal (the session's end, a person's kill) and by the same hook by its
// Quit: what it held for the person stays on the clipboard without it.
TEST_F(DesktopClipboard, AfterADictationAndTheEndThePersonsTextAndImageStayOnTheClipboard) {
  RichCopy copy;
  ASSERT_NO_FATAL_FAILURE(end_after_a_dictation(copy));
  EXPECT_TRUE(holds(copy)) << "after the program: " << log_text();
  EXPECT_EQ(selection("clipboard", "x-kde-passwordManagerHint"), std::nullopt);
  const auto keeper = keeper_pid();
  ASSERT_TRUE(keeper) << log_text();
  EXPECT_FALSE(ended(*keeper));
  // The keeper goes once another client takes the clipboard.
  auto next = copy_in_another_app("copied after the program");
  EXPECT_TRUE(wait_until([&] { return ended(*keeper); }, 10s)) << "the keeper stayed";
}

TEST_F(DesktopClipboard, WithAClipboardManagerThePersonsCopyGoesToItAtTheEnd) {
  ChildProcess manager(TQ_CLIPBOARD_OWNER_PATH, app_env(), {"manager"});
  ASSERT_TRUE(manager.wait_for_output("ready", 10s)) << manager.output();
  RichCopy copy;
  ASSERT_NO_FATAL_FAILURE(end_after_a_dictation(copy));
  ASSERT_TRUE(manager.wait_for_output("holding", 10s)) << manager.output() << log_text();
  EXPECT_TRUE(holds(copy)) << manager.output();
  const auto keeper = keeper_pid();
  ASSERT_TRUE(keeper) << log_text();
  EXPECT_TRUE(wait_until([&] { return ended(*keeper); }, 10s))
      << "the keeper stays once the manager saved the clipboard";
  manager.send_signal(SIGTERM);
  (void)manager.wait_exit(5s);
}

}  // namespace
}  // namespace tq::test
