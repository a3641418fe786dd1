// YAML writing helpers.
#include "core/yaml/writer.hpp"

#include <fmt/format.h>

namespace norv::yaml {

namespace {

// Decodes one UTF-8 sequence at i (the text is UTF-8); returns its length and code point.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool escapable(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

bool needs_escape(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    i += decode(text, i, cp);
    if (escapable(cp)) return true;
  }
  return false;
}

std::string double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode(text, i, cp);
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (escapable(cp)) out += cp <= 0xFF ? fmt::format("\\x{:02X}", unsigned(cp)) : fmt::format("\\u{:04X}", unsigned(cp));
        else out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace norv::yaml
