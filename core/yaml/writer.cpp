// YAML writing helpers.
#include "core/yaml/writer.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"

namespace norv::yaml {

namespace {

// Leaves tab and LF out, so they alone do not make needs_escape true; double_quoted still escapes
// them through its own cases.
bool escapable(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

bool needs_escape(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    i += norv::text::decode_utf8_lenient(text, i, cp);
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
    size_t len = norv::text::decode_utf8_lenient(text, i, cp);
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
