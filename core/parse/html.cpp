// The forgiving HTML tokenizer for indexing: text runs, tags with their attributes and comments as byte
// ranges of the input, with script and style contents skipped.
#include "core/parse/html.hpp"
#include "core/markdown/entities.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace norv::parse::html {

namespace {

// The white space of HTML: form feed counts, vertical tab does not, and the locale plays no part.
bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

void push_text(std::vector<HtmlToken>& out, std::string_view s, size_t a, size_t b) {
  HtmlToken t;
  t.kind = HtmlToken::Kind::Text;
  t.start = a;
  t.end = b;
  // The token views the input instead of copying it, so the input must outlive the tokens.
  t.text = s.substr(a, b - a);
  out.push_back(std::move(t));
}

// Reads one tag starting at the "<" at p; returns false when the input ends inside it.
bool read_tag(std::string_view s, size_t p, HtmlToken& tag) {
  size_t n = s.size();
  size_t i = p + 1;
  tag.kind = HtmlToken::Kind::Tag;
  tag.start = p;
  if (i < n && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  size_t ns = i;
  while (i < n && is_name_char(s[i])) ++i;
  // A name must start with a letter, so "<3", "< b" and "</>" are no tags. The tag is partly
  // filled by then, and the caller must drop it on false.
  if (i == ns || !is_alpha(s[ns])) return false;
  tag.name = {ns, i};
  while (i < n) {
    char c = s[i];
    // A slash between attributes is passed over, so "<br/>" reads as an opening tag with `closing`
    // false.
    if (is_ws(c) || c == '/') { ++i; continue; }
    if (c == '>') {
      // The end lies past the ">". For <a href="x"> the name is 1 to 2, the attribute name 3 to 7,
      // the value 9 to 10 and the end 12.
      tag.end = i + 1;
      return true;
    }
    size_t an = i;
    while (i < n && !is_ws(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
    if (i == an) {  // a stray "="
      // Stepping over it keeps the loop moving, since an empty name would leave `i` where it was.
      ++i;
      continue;
    }
    Range name{an, i};
    while (i < n && is_ws(s[i])) ++i;
    // An attribute without "=" keeps this empty range as its value.
    Range value{i, i};
    if (i < n && s[i] == '=') {
      ++i;
      while (i < n && is_ws(s[i])) ++i;
      if (i < n && (s[i] == '"' || s[i] == '\'')) {
        char q = s[i];
        size_t vs = i + 1;
        // A quoted value may hold ">" and white space. Without its closing quote the tag has no
        // certain end, so it is refused.
        size_t close = s.find(q, vs);
        if (close == std::string_view::npos) return false;
        value = {vs, close};
        i = close + 1;
      } else {
        // An unquoted value runs to white space or ">", so slashes belong to it: href=a/b is read
        // whole.
        size_t vs = i;
        while (i < n && !is_ws(s[i]) && s[i] != '>') ++i;
        value = {vs, i};
      }
    }
    // Repeated attributes are all kept, in the order written.
    tag.attrs.emplace_back(name, value);
  }
  return false;
}

}  // namespace

std::vector<HtmlToken> tokenize(std::string_view s) {
  std::vector<HtmlToken> out;
  size_t n = s.size();
  size_t p = 0;
  auto text_to_next_lt = [&](size_t from) {
    // Searches from one past `from`, because `from` is itself a "<"; that also makes each call
    // move forward.
    size_t next = s.find('<', from + 1);
    if (next == std::string_view::npos) next = n;
    push_text(out, s, from, next);
    return next;
  };
  while (p < n) {
    size_t lt = s.find('<', p);
    if (lt == std::string_view::npos) {
      push_text(out, s, p, n);
      break;
    }
    if (lt > p) {
      push_text(out, s, p, lt);
      p = lt;
    }
    std::string_view rest = s.substr(p);
    // Tested before the "<!" case below, which would match comments too and end them at their
    // first ">".
    if (rest.substr(0, 4) == "<!--") {
      size_t close = s.find("-->", p + 4);
      // An unclosed comment runs to the end of the input.
      size_t end = close == std::string_view::npos ? n : close + 3;
      HtmlToken t;
      t.kind = HtmlToken::Kind::Comment;
      t.start = p;
      t.end = end;
      out.push_back(std::move(t));
      p = end;
      continue;
    }
    // Declarations such as "<!DOCTYPE html>" and processing instructions give no token; one
    // without ">" ends the walk and drops the rest.
    if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "<?") {
      size_t gt = s.find('>', p);
      if (gt == std::string_view::npos) return out;
      p = gt + 1;
      continue;
    }
    HtmlToken tag;
    if (!read_tag(s, p, tag)) {
      // A "<" that opens no tag is text up to the next "<": "a < b" gives the runs "a " and "< b".
      p = text_to_next_lt(p);
      continue;
    }
    p = tag.end;
    // A view into the input, not into `tag`, so it stays valid after the move below.
    std::string_view name = s.substr(tag.name.start, tag.name.end - tag.name.start);
    bool skip = !tag.closing && (iequals(name, "script") || iequals(name, "style"));
    out.push_back(std::move(tag));
    if (skip) {
      // Script and style contents are not markup, so a "<" in them must not open tags. The search
      // looks for their own closing tag in either case.
      size_t q = p;
      bool found = false;
      while ((q = s.find("</", q)) != std::string_view::npos) {
        if (iequals(s.substr(q + 2, name.size()), name)) {
          found = true;
          break;
        }
        q += 2;
      }
      // Without a closing tag the rest of the input counts as contents and is dropped.
      if (!found) return out;
      // Stops at the "</", so the closing tag becomes a token of its own in the next round.
      p = q;
    }
  }
  return out;
}

namespace {

// The character a reference name stands for, or false.
bool decode_name(std::string_view name, std::string& out) {
  // Names match by exact case. `out` is written just before a true return, so after false the
  // caller can still put the "&" there.
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"hellip", "\u2026"}};
  if (name.empty()) return false;
  if (name[0] != '#') {
    for (auto& [k, v] : kNamed)
      if (k == name) {
        out += v;
        return true;
      }
    return false;
  }
  std::string_view num = name.substr(1);
  int base = 10;
  if (!num.empty() && (num[0] == 'x' || num[0] == 'X')) {
    base = 16;
    num.remove_prefix(1);
  }
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  if (num.empty()) return false;
  uint64_t v = 0;
  for (char c : num) {
    int d = text::radix_digit(c, base);
    if (d < 0) return false;
    v = v * base + d;
    // Checked after each digit, so `v` cannot overflow however many follow. "#x41" gives 4 * 16 +
    // 1 = 65, "A".
    if (v > 0x10FFFF) return false;
  }
  // Surrogates are not characters and have no UTF-8 form; the reference then stays as written.
  if (v >= 0xD800 && v <= 0xDFFF) return false;
  text::append_utf8(out, static_cast<uint32_t>(v));
  return true;
}

}  // namespace

std::string_view decode_entities(std::string_view s, std::string& out) {
  // The result views `s` here and `out` otherwise, so it holds until either changes; a loop that
  // reuses one scratch must use each result before the next call.
  if (s.find('&') == std::string_view::npos) return s;
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t semi = std::string_view::npos;
    // Looks at most 11 bytes ahead, room for a 10-byte name and its ";". This keeps a text full of
    // bare "&" from being searched to its end each time.
    for (size_t k = amp + 1; k < s.size() && k <= amp + 11; ++k) {
      unsigned char c = static_cast<unsigned char>(s[k]);
      if (c >= 0x80) break;
      if (c == ';') {
        semi = k;
        break;
      }
    }
    if (semi != std::string_view::npos && semi - amp - 1 <= 10 &&
        decode_name(s.substr(amp + 1, semi - amp - 1), out)) {
      // Decoded text is not read again, so "&amp;lt;" gives "&lt;" and not "<".
      i = semi + 1;
    } else {
      // Just the "&" is written and reading goes on right after it, so a reference further on
      // still counts: "&x&amp;" gives "&x&".
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string decode_entities(std::string_view s) {
  std::string scratch;
  auto v = decode_entities(s, scratch);
  // Copied because the view may point into the local scratch.
  return std::string(v);
}

namespace {

// Names a browser also reads without the closing ";", held in place (no pointers to relocate).
constexpr char kLegacy[][8] = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",   "Ccedil", "ETH",
    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",  "Igrave", "Iuml",   "LT",     "Ntilde",
    "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde", "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",
    "Ugrave", "Uuml",   "Yacute", "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde",
    "auml",   "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute", "ecirc",
    "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute", "icirc",  "iexcl",  "igrave",
    "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",  "middot", "nbsp",   "not",    "ntilde", "oacute",
    "ocirc",  "ograve", "ordf",   "ordm",   "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",
    "raquo",  "reg",    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml"};

// What numeric references to the C1 range stand for (windows-1252), from 0x80.
constexpr uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string decode_attribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t n = s.size(), i = 0;
  while (i < n) {
    char c = s[i];
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c == '\r') {
      out += '\n';
      // A CR LF pair gives one line feed, as does a lone CR.
      i += i + 1 < n && s[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && s[i + 1] == '#') {
      size_t j = i + 2;
      bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t digits = j;
      uint32_t v = 0;
      for (; j < n; ++j) {
        int d = text::radix_digit(s[j], hex ? 16 : 10);
        if (d < 0) break;
        // Stops growing once past the last code point, so it cannot overflow, while the loop still
        // consumes the remaining digits.
        v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + uint32_t(d);
      }
      if (j == digits) {  // "&#" without digits is text
        out += '&';
        ++i;
        continue;
      }
      if (j < n && s[j] == ';') ++j;
      // Unlike in decode_entities(), a number that is no valid character becomes U+FFFD instead of
      // staying as written. The C1 range goes through the table: "&#128;" reads kC1[0], U+20AC.
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
      else if (v >= 0x80 && v <= 0x9F) v = kC1[v - 0x80];
      text::append_utf8(out, v);
      i = j;
      continue;
    }
    size_t j = i + 1;
    while (j < n && j - i <= 40 && is_alnum(s[j])) ++j;
    std::string_view name = s.substr(i + 1, j - i - 1);
    if (!name.empty()) {
      if (j < n && s[j] == ';') {
        if (auto t = markdown::lookup_entity(name)) {
          out += *t;
          i = j + 1;
          continue;
        }
      }
      // A legacy name must be the whole run of letters and digits; before "=" it stays as written.
      bool legacy = std::any_of(std::begin(kLegacy), std::end(kLegacy),
                                [&](const char* l) { return std::string_view(l) == name; });
      // "&copy 2" is decoded, while "?a=1&copy=2" keeps its parameter and "&copyx" does not match,
      // its run being "copyx".
      if (legacy && !(j < n && s[j] == '=')) {
        if (auto t = markdown::lookup_entity(name)) {
          out += *t;
          // The character after the name is left for the next round, as there is no ";" to
          // consume.
          i = j;
          continue;
        }
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

bool is_block_element(std::string_view name) {
  // Held in place: a table of pointers would be relocated when every process starts.
  static constexpr char kBlocks[][12] = {
      "address", "article", "aside", "blockquote", "br", "dd", "details", "div", "dl", "dt",
      "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
      "h6", "header", "hgroup", "hr", "li", "main", "nav", "ol", "p", "pre",
      "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"};
  // Guards the buffer below; the longest name in the table has 10 letters, so nothing is missed.
  if (name.size() > 16) return false;
  char buf[16];
  for (size_t i = 0; i < name.size(); ++i) buf[i] = lower(name[i]);
  // Bisection needs the table in byte order, digits before letters ("h6" before "header"). A new
  // name must go in its sorted place, in lower case like the buffer, and leave room for the final
  // NUL in its row.
  return std::binary_search(std::begin(kBlocks), std::end(kBlocks), std::string_view(buf, name.size()),
                            [](std::string_view a, std::string_view b) { return a < b; });
}

}  // namespace norv::parse::html
