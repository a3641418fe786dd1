// UTF-8 decoding and encoding, character properties and case mapping through ICU.
#include "core/text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstring>

namespace norv::text {

// Needs i < s.size(). A failure always moves on by one byte, so the bytes after a bad lead are
// looked at again: E2 82 41 decodes as U+FFFD, U+FFFD, "A".
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  uint32_t v = 0;
  uint32_t min = 0;
  // C0, C1 and F5 upwards are in none of these ranges: they could start only overlong forms or
  // values past U+10FFFF. The minimum for each length catches the remaining overlongs once the
  // value is known.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; min = 0x10000; }
  if (!len || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (d & 0x3F);
  }
  // E0 80 80 has a valid lead and valid continuation bytes but assembles to 0, below its minimum
  // of 0x800; ED A0 80 assembles to 0xD800, a surrogate.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    cp = 0xFFFD;
    return 1;
  }
  cp = v;
  return len;
}

size_t decode_utf8_lenient(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: C3 shifted right by five is 6, so two bytes. A
  // continuation byte matches no pattern and counts as a single raw byte.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  cp = c & (0x7F >> len);
  // The following bytes are masked without a check of their top bits, which is why the text must
  // already be known to be UTF-8.
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// The range of the value picks the shortest form: U+20AC is below 0x10000 and becomes the three
// bytes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t utf8_len(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len;
  // These bounds apply to the second byte alone. Raising the lower one after E0 or F0 shuts out
  // overlongs, and lowering the upper one after ED or F4 shuts out surrogates and values past
  // U+10FFFF, so the code point never has to be assembled.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t j = 1; j < len; ++j) {
    auto d = static_cast<unsigned char>(s[i + j]);
    if (j == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
  }
  return len;
}

bool valid_utf8(std::string_view s) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    // ASCII runs are the common case in notes: skip eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      // Copying the bytes avoids a misaligned read, since i can stand at any address.
      __builtin_memcpy(&w, s.data() + i, 8);
      // The mask picks the top bit of each of the eight bytes, so one non-ASCII byte anywhere
      // stops the run, whatever the machine's byte order.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The skip can end exactly at n, where utf8_len would read past the text.
    if (i >= n) break;
    size_t len = utf8_len(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Bytes of the well-formed start of the ill-formed sequence at s[i]: at least 1.
size_t maximal_subpart(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  size_t j = 1;
  for (; j < len && i + j < s.size(); ++j) {
    auto d = static_cast<unsigned char>(s[i + j]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (j == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (d < lo || d > hi) break;
  }
  return j;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string lossy_utf8(std::string_view s, Replace how) {
  // Well-formed text, nearly every path and name, is its own answer.
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = utf8_len(s, i)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // E2 82 before an "A" becomes two U+FFFD with EachByte and one with the other two. ED A0 80
    // becomes three with EachByte and with MaximalSubpart, but one with WholeRun.
    switch (how) {
      case Replace::EachByte: ++i; break;
      case Replace::MaximalSubpart: i += maximal_subpart(s, i); break;
      case Replace::WholeRun:
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        break;
    }
  }
  return out;
}

namespace {

// ICU makes its normaliser once, behind atomics of its own that a thread checker cannot see:
// taken once here, through a static of ours, every thread that uses it is ordered after its
// making for the checker as it is for the processor.
const icu::Normalizer2* nfc_normalizer() {
  static const icu::Normalizer2* const n = [] {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(st);
    // A failure is remembered as well: the static is set once, so callers get null from then on
    // and each has to handle it.
    return U_FAILURE(st) ? nullptr : made;
  }();
  return n;
}
const UNormalizer2* nfc_unormalizer() {
  static const UNormalizer2* const n = [] {
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2* made = unorm2_getNFCInstance(&st);
    return U_FAILURE(st) ? nullptr : made;
  }();
  return n;
}

}  // namespace

std::string nfc(std::string_view s) {
  // ASCII text is already NFC; most names and paths never reach ICU.
  if (is_ascii(s)) return std::string(s);
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = nfc_normalizer();
  if (n == nullptr) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (n->isNormalized(u, st) && U_SUCCESS(st)) return std::string(s);
  // ICU functions return at once when handed a failed status, so an error from the check above
  // must be cleared before normalising.
  st = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(u, st);
  if (U_FAILURE(st)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

bool is_nfc(std::string_view s) {
  if (is_ascii(s)) return true;
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = nfc_normalizer();
  if (n == nullptr) return false;
  const bool yes = n->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), st);
  return U_SUCCESS(st) && yes;
}

std::optional<std::string_view> nfc_into(std::string_view s, const std::function<uint8_t*(size_t)>& alloc) {
  if (is_ascii(s)) {
    uint8_t* out = alloc(s.size());
    // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    return std::string_view(reinterpret_cast<const char*>(out), s.size());
  }
  // Three times 715,827,882 is 2,147,483,646, the last multiple of three that fits int32_t; capn
  // below is three times a unit count no larger than s.size().
  if (s.size() > size_t(INT32_MAX) / 3) return std::nullopt;
  UErrorCode st = U_ZERO_ERROR;
  const UNormalizer2* n = nfc_unormalizer();
  if (n == nullptr) return std::nullopt;
  // UTF-16 needs at most one unit per byte; NFC grows a text at most threefold; UTF-8 needs at
  // most three bytes per unit. Buffers of those sizes keep ICU from allocating its own.
  auto cap16 = static_cast<int32_t>(s.size());
  // For "e" with a combining acute accent (65 CC 81), cap16 is 3 and len16 comes out as 2; capn is
  // 6 and lenn is 1; cap8 is 3 and the result is the two bytes C3 A9.
  auto* u16 = reinterpret_cast<UChar*>(alloc(size_t(cap16) * sizeof(UChar)));
  int32_t len16 = 0;
  u_strFromUTF8WithSub(u16, cap16, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &st);
  if (U_FAILURE(st)) return std::nullopt;
  int32_t capn = 3 * len16;
  auto* norm = reinterpret_cast<UChar*>(alloc(size_t(capn) * sizeof(UChar)));
  int32_t lenn = unorm2_normalize(n, u16, len16, norm, capn, &st);
  if (U_FAILURE(st)) return std::nullopt;
  int32_t cap8 = 3 * lenn;
  auto* out = reinterpret_cast<char*>(alloc(size_t(cap8)));
  int32_t len8 = 0;
  u_strToUTF8(out, cap8, &len8, norm, lenn, &st);
  // Text that fills its buffer exactly, as CJK characters at three bytes each do here, leaves no
  // room for a terminator. ICU reports that as a warning, which U_FAILURE does not count, and the
  // explicit length makes a terminator unnecessary.
  if (U_FAILURE(st)) return std::nullopt;
  return std::string_view(out, size_t(len8));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_white_space(uint32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_alphabetic(uint32_t cp) {
  // Setting bit 0x20 folds upper case onto lower case: "A" (0x41) becomes 0x61. The neighbours
  // stay outside, as "@" becomes 0x60 and "[" becomes 0x7B.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  // The whole text goes to ICU at once because a mapping can depend on its neighbours: a capital
  // sigma becomes the final form at the end of a word. The root locale keeps "I" mapping to "i"
  // under a Turkish system locale too.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out;
  // Full mapping can lengthen the text: "ß" becomes "SS".
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

void append_lower(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>((cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp);
    return;
  }
  // One code point may lower-case to several, as U+0130 becomes "i" and U+0307, so the result is
  // appended as a string. Without neighbours a capital sigma always takes its ordinary form.
  icu::UnicodeString u(static_cast<UChar32>(cp));
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
}

std::string title_case(std::string_view word) {
  if (word.empty()) return {};
  uint32_t cp;
  size_t n = decode_utf8(word, 0, cp);
  std::string first;
  append_utf8(first, cp);
  // The first character goes through the full mapping as a string, so "ßa" gives "SSa". An
  // ill-formed first byte comes out as U+FFFD.
  return to_upper(first) + to_lower(word.substr(n));
}

}  // namespace norv::text
