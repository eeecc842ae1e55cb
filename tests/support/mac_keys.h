#pragma once
// The macOS virtual key codes the tests press, hold and put in trigger key sets, by name: the
// codes of the keys' places on the keyboard, whatever the layout.

#include <cstdint>

namespace tq::test::mac_key {

inline constexpr std::uint16_t kA = 0;
inline constexpr std::uint16_t kS = 1;
inline constexpr std::uint16_t kD = 2;
inline constexpr std::uint16_t kC = 8;
inline constexpr std::uint16_t kV = 9;
inline constexpr std::uint16_t kReturn = 36;
inline constexpr std::uint16_t kK = 40;
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kEscape = 53;
inline constexpr std::uint16_t kRightCommand = 54;
inline constexpr std::uint16_t kLeftCommand = 55;
inline constexpr std::uint16_t kLeftShift = 56;
inline constexpr std::uint16_t kCapsLock = 57;
inline constexpr std::uint16_t kLeftOption = 58;
inline constexpr std::uint16_t kLeftControl = 59;
inline constexpr std::uint16_t kRightShift = 60;
inline constexpr std::uint16_t kRightOption = 61;
inline constexpr std::uint16_t kRightControl = 62;
inline constexpr std::uint16_t kFn = 63;
inline constexpr std::uint16_t kKeypadEnter = 76;

}  // namespace tq::test::mac_key
