#pragma once
// The person's keyboard on a Wayland session of the test's own: a virtual keyboard of another
// client, in the layout the test names, typing keys by their Linux key codes as a person's
// fingers would (its keys are the seat's until the program's keyboard types). No Wayland header
// comes with this one.

#include <filesystem>
#include <memory>
#include <string>

namespace tq::test {

class PersonKeyboard {
 public:
  // Connected to the compositor at `socket`, with the XKB layout `layout` ("us", "de", "ru");
  // none, with the reason in `error`, when the compositor offers no virtual keyboard.
  static std::unique_ptr<PersonKeyboard> open(const std::filesystem::path& socket,
                                              const std::string& layout, std::string* error);
  ~PersonKeyboard();
  PersonKeyboard(const PersonKeyboard&) = delete;
  PersonKeyboard& operator=(const PersonKeyboard&) = delete;

  // A key down or up by its Linux key code (KEY_LEFTSHIFT is 42); each waits until the compositor
  // has it.
  void press(unsigned code);
  void release(unsigned code);
  void tap(unsigned code);

  struct Impl;

 private:
  PersonKeyboard() = default;
  void key(unsigned code, bool down);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::test
