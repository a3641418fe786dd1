// User text inside messages: in double quotes, a quote or a backslash after a backslash, and the
// characters a reader could not see or tell apart as escapes. Which ones is the caller's choice,
// since each message family has settled its own set and its output is relied on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv::text {

// Which control characters get a letter escape.
enum class Letters : uint8_t {
  None,         // none: TAB, CR and LF fall to the hidden set like any other control
  Lines,        // \t \r \n
  LinesAndNul,  // \t \r \n \0
};

// Which other characters show as \u{hex} (the code point in lower-case hex).
enum class Hidden : uint8_t {
  None,           // none: every other byte stands as it is
  AsciiControls,  // U+0000-U+001F and U+007F
  Controls,       // those and the C1 controls U+0080-U+009F
  Invisible,      // the controls, U+2028, U+2029, U+FEFF, U+FFFE and U+FFFF
  Unprintable,    // general categories Cc, Cf, Cn and every mark (Mn, Mc, Me)
  Indistinct,     // Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs but the space, and Grapheme_Extend
};

struct Quoting {
  Letters letters;
  Hidden hidden;
};

// `s` in double quotes with `how`'s escapes. Bytes that are not well-formed UTF-8 stand as they
// are; no set takes them for characters.
std::string quoted(std::string_view s, Quoting how);

}  // namespace norv::text
