#pragma once
// A simulated text field of another application, behaving as a Mac text field does for the keys
// the program posts: Command-V reads the pasteboard and replaces the selection with its text,
// Shift-Left extends the selection by one character to the left, Left moves the caret, Delete
// removes the selection or the character before the caret. Its Accessibility value, selected
// range, selected text, string for a range and bounds for a range follow the text. Ranges count
// UTF-16 code units; a character is one Unicode scalar value.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "os/sim/accessibility.h"

namespace tq::os::sim {

class TextField : public AxNode {
 public:
  TextField(int pid, std::string role = "AXTextArea", std::string text = {});

  // The caret goes to the end.
  void set_text(const std::string& text);
  std::string text() const;
  // Grows with every change of the text, so a view of the field can tell it changed without a
  // copy of a text that may be megabytes long.
  std::uint64_t revision() const;
  void select(AxRange range);
  AxRange selection() const;

  // How the application answers Command-V: it reads the pasteboard at once (the default), only
  // after `delay` on `executor`, or never.
  void read_pasteboard_at_once();
  void read_pasteboard_after(base::Executor& executor, base::Duration delay);
  void never_read_pasteboard();
  // Command-V keystrokes received, and pastes that inserted text.
  int paste_keystrokes() const;
  int pastes() const;
  // Whether a Command-V is received and its read still to come (the application is busy until
  // then: a question asked of it meanwhile waits).
  bool holds_keystroke() const;

  void on_key(const KeyEvent& event) override;

 protected:
  std::optional<AxAnswer> read_own(const std::string& attribute) override;
  std::optional<AxAnswer> parameterized_own(const std::string& attribute,
                                            const AxValue& parameter) override;
  std::optional<bool> settable_own(const std::string& attribute) override;
  std::optional<AxError> write_own(const std::string& attribute, const AxValue& value) override;

 private:
  enum class Reading { AtOnce, Later, Never };
  void paste_from_pasteboard();

  std::u16string text_;
  std::uint64_t revision_ = 0;
  std::int64_t selection_start_ = 0;
  std::int64_t selection_length_ = 0;
  Reading reading_ = Reading::AtOnce;
  base::Executor* executor_ = nullptr;
  base::Duration delay_{0};
  int keystrokes_ = 0;
  int pastes_ = 0;
  int held_ = 0;
};

// An application in front with one window and a focused text field in it, registered with the
// workspace (regular activation policy) and the Accessibility model.
struct TextApp {
  int pid = 0;
  std::shared_ptr<AxApplication> app;
  std::shared_ptr<AxNode> window;
  std::shared_ptr<TextField> field;
};

TextApp launch_text_app(int pid, std::string bundle_id, std::string name,
                        std::string role = "AXTextArea", std::string window_title = "Untitled");

}  // namespace tq::os::sim
