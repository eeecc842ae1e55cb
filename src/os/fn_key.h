#pragma once
// What the Fn (globe) key does when pressed alone, as the system's setting holds it: a trigger
// that uses Fn must not also open the emoji picker, so the program reads the setting and sets it
// to do nothing. A desktop without such a setting has no usage to read and nothing to write.

#include <optional>

namespace tq::os {

// The setting of what the Fn key does alone (os/fn_key.h).
struct FnKeyPart {
  // The integer the setting holds (0: nothing happens on Fn; 2: the emoji picker opens); none when
  // it cannot be read, holds no integer, or the desktop has no such setting.
  std::optional<long long> (*usage)();
  // Writes `usage` wherever the desktop keeps the setting; whether the system's own place for it
  // took the value.
  bool (*set_usage)(int usage);
};

}  // namespace tq::os
