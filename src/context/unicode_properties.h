#pragma once
// Character properties of Unicode 14 that the screen terms classify text by: Alphabetic, the
// numeric categories, control characters, the CJK ideographs, and the simple lower-case mapping.
// The program reads text from any application, so ASCII-only rules would cut or keep the wrong
// characters.

namespace tq::unicode {

bool is_alphabetic(char32_t c);
// The categories Nd, Nl and No.
bool is_numeric(char32_t c);
// The C0 and C1 controls and DEL.
bool is_control(char32_t c);
// The CJK ideographs and the iteration and zero marks (U+3005, U+3007).
bool is_cjk(char32_t c);
// The character's simple lower-case mapping; itself when it has none.
char32_t simple_lower(char32_t c);

}  // namespace tq::unicode
