// Text helpers: Unicode white space and message quoting.
#include "core/fm/text.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace norv::fm::text {

// Measures, trims and splits text by Unicode white space and quotes it for messages; the trimming
// helpers walk the text through `decode` one sequence at a time, and the trimmed parts and lines
// are views into the caller's text, which must outlive them.
size_t decode(std::string_view s, size_t i, char32_t& cp) { return norv::text::decode_utf8_lenient(s, i, cp); }

bool is_space(char32_t c) { return norv::text::is_white_space(c); }

size_t leading_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (!is_space(cp)) break;
    i += n;
  }
  return i;
}

bool is_blank(std::string_view s) { return leading_space(s) == s.size(); }

std::string_view trim_start(std::string_view s) { return s.substr(leading_space(s)); }

// Scans forwards and moves `end` past each character that is not white space, so inner spaces
// stay: "a b  " ends at 3, and blank text gives an empty view.
std::string_view trim_end(std::string_view s) {
  size_t end = 0, i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    i += n;
    if (!is_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t p = 0;
  while (p < s.size()) {
    size_t nl = s.find('\n', p);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(p));
      break;
    }
    size_t e = nl;
    // Without `e > p` an empty line would look back before its own start.
    if (e > p && s[e - 1] == '\r') --e;
    out.push_back(s.substr(p, e - p));
    p = nl + 1;
  }
  return out;
}

std::string quoted(std::string_view s) {
  using norv::text::Hidden, norv::text::Letters;
  return norv::text::quoted(s, {Letters::LinesAndNul, Hidden::Invisible});
}

}  // namespace norv::fm::text
