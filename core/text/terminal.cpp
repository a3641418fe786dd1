// Terminal-safe text (see terminal.hpp).
#include "core/text/terminal.hpp"

#include <cstdint>

#include "core/text/unicode.hpp"

namespace norv::text {

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII, tabs and line ends stay as they are: a run of them is copied whole.
    size_t run = i;
    while (run < text.size() && (static_cast<unsigned char>(text[run]) - 0x20u < 0x5Fu || text[run] == '\t' ||
                                 text[run] == '\n'))
      ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    uint32_t cp;
    size_t n = decode_utf8(text, i, cp);
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    bool invalid = cp == 0xFFFD && n == 1;
    if (cp == '\t' || cp == '\n') {
      out += static_cast<char>(cp);
    } else if (cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x85) {
      out += ' ';  // white space anyway; printed as a blank rather than moving the cursor
    } else if (control || invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string terminal_line(std::string_view text) {
  std::string safe = terminal_safe(text);
  std::string out;
  out.reserve(safe.size());
  for (char c : safe) {
    if (c == '\n') out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

}  // namespace norv::text
