// Quoting user text inside messages, with the escape set the caller chooses.
#include "core/text/quote.hpp"

#include <unicode/uchar.h>

#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

namespace norv::text {

namespace {

// Null means no short escape, which leaves the character to the hidden set. The quote and
// backslash come before the Letters::None test because every setting must escape them, or the
// closing quote would be ambiguous.
const char* letter(uint32_t cp, Letters letters) {
  if (cp == '"') return "\\\"";
  if (cp == '\\') return "\\\\";
  if (letters == Letters::None) return nullptr;
  switch (cp) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case 0: return letters == Letters::LinesAndNul ? "\\0" : nullptr;
    default: return nullptr;
  }
}

bool is_control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool hidden(uint32_t cp, Hidden set) {
  switch (set) {
    case Hidden::None: return false;
    case Hidden::AsciiControls: return cp < 0x20 || cp == 0x7F;
    case Hidden::Controls: return is_control(cp);
    case Hidden::Invisible:
      return is_control(cp) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
    case Hidden::Unprintable:
      // Line and paragraph separators are not in this list, so U+2028 stands as it is here
      // although Invisible and Indistinct escape it.
      switch (u_charType(UChar32(cp))) {
        case U_CONTROL_CHAR:
        case U_UNASSIGNED:
        case U_FORMAT_CHAR:
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK: return true;
        default: return false;
      }
    case Hidden::Indistinct:
      // Asked first because the categories below leave out marks: a combining accent such as
      // U+0301 is caught only by this property.
      if (u_hasBinaryProperty(UChar32(cp), UCHAR_GRAPHEME_EXTEND)) return true;
      switch (u_charType(UChar32(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        // A no-break space, U+00A0, is escaped since it looks like the ordinary space, which
        // stands.
        case U_SPACE_SEPARATOR: return cp != ' ';
        default: return false;
      }
  }
  return false;
}

void append_hex(std::string& out, uint32_t cp) {
  // Eight hex digits hold any 32-bit value, so the buffer cannot overflow.
  char buf[8];
  size_t n = 0;
  do {
    buf[n++] = lower_hex_digit(cp & 15);
    cp >>= 4;
  } while (cp);
  out += "\\u{";
  while (n) out += buf[--n];
  out += '}';
}

}  // namespace

std::string quoted(std::string_view s, Quoting how) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = decode_utf8(s, i, cp);
    // An ill-formed byte reads as U+FFFD of length 1; a real U+FFFD takes three bytes.
    const bool ill_formed = cp == 0xFFFD && n == 1;
    if (const char* e = ill_formed ? nullptr : letter(cp, how.letters)) out += e;
    else if (!ill_formed && hidden(cp, how.hidden)) append_hex(out, cp);
    else out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace norv::text
