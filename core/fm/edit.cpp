// Frontmatter editing by line splicing, and the YAML writer of FmValues.
#include "core/fm/edit.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/error.hpp"
#include "core/fm/scan.hpp"
#include "core/fm/text.hpp"
#include "core/yaml/reader.hpp"
#include "core/yaml/writer.hpp"
#include "core/text/unicode.hpp"

namespace norv::fm {

using types::FmValue;

namespace {

// Edits a note's frontmatter as text: set and remove locate the block, scan it into entries with
// byte ranges, and copy everything outside the one entry unchanged, while replace_block writes the
// whole block anew. New text for a property comes from entry_lines, which joins the key with what
// yaml_value produces and applies the line ending. Scalars are quoted when their plain form could
// read back as something else. A byte-order mark before the block, a scan error or an object value
// to be written stops the edit with UnsafeFrontmatter and an empty path.
bool holds_object(const FmValue& v) {
  if (v.is_object()) return true;
  if (v.is_list())
    for (const auto& i : v.items())
      if (holds_object(i)) return true;
  return false;
}

std::string indent(int level) { return std::string(size_t(level) * 2, ' '); }

std::string number_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  return text::number(d);
}

// The sign is skipped and not counted in the length. A lone "-" leaves p equal to the size and is
// no number. 19 digits pass; 20 fail here and are then caught by is_float_text, which takes bare
// digits of any length.
bool is_int_text(std::string_view s) {
  size_t p = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (p == s.size()) return false;
  for (size_t i = p; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  // Within 64 bits: a longer digit run is no integer (rule 12 still quotes it).
  return s.size() - p <= 19;
}

bool is_float_text(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string l = norv::text::ascii_lower(s);
  if (l == "inf" || l == "infinity" || l == "nan") return true;
  size_t p = 0, digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  if (!digits) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t ed = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++ed;
    if (!ed) return false;
  }
  return p == s.size();
}

bool needs_quotes(std::string_view t) {
  if (t.empty()) return true;
  if (text::trim(t).size() != t.size()) return true;
  if (t.find_first_of("\t\n\r") != std::string_view::npos) return true;
  if (t.find("[[") != std::string_view::npos || t.find(": ") != std::string_view::npos) return true;
  if (t.back() == ':') return true;
  if (t.find(" #") != std::string_view::npos) return true;
  if (t.find_first_of("\"'\\") != std::string_view::npos) return true;
  // These characters can open YAML syntax at the start of a scalar, such as a list item, comment,
  // alias, tag or flow collection. The test is broader than YAML demands: "-x" is quoted too. It
  // also means that no unquoted scalar begins with "|", which entry_lines relies on.
  static constexpr std::string_view first = " !\"#%&'*,-:>?@[]`{}|";
  if (first.find(t[0]) != std::string_view::npos) return true;
  static const char* words[] = {"n", "y", "~", "no", "on", "yes", "off", "true", "null", ".inf", ".nan", "false", "-.inf"};
  std::string l = norv::text::ascii_lower(t);
  for (auto w : words)
    if (l == w) return true;
  if (is_int_text(t) || is_float_text(t)) return true;
  // A plain scalar must read back as this same text: no raw controls, nothing the reader
  // resolves to a number, bool or null (0x10, 0o17, +.inf, ...).
  if (yaml::needs_escape(t)) return true;
  if (yaml::plain_is_non_string(t)) return true;
  // A plain value the line scanner would refuse (an anchor-like "&x" after a comma, an open
  // "[") would block every later edit of the note; quoted, it reads back the same.
  int depth = 0;
  scan::LineScan ls = scan::scan_line(t, depth);
  return ls.construct.has_value() || depth > 0 || ls.comment.has_value();
}

// Keys go out unchanged when they read back as themselves; otherwise quoted.
std::string key_text(std::string_view key) {
  if (!key.empty() && is_plain_key(key) && text::trim(key).size() == key.size() &&
      key.find_first_of("\n\r") == std::string_view::npos && !yaml::needs_escape(key))
    return std::string(key);
  return yaml::double_quoted(key);
}

// A multi-line text that a literal block cannot carry exactly (CR, raw controls, only line
// breaks) is written double-quoted instead.
bool block_safe(std::string_view t) {
  if (t.find('\r') != std::string_view::npos || yaml::needs_escape(t)) return false;
  return t.find_first_not_of('\n') != std::string_view::npos;
}

void check_object_value(const FmValue& value) {
  if (holds_object(value))
    throw Error::unsafe_frontmatter("", "an object value cannot be written by the line splicer; edit the YAML block directly");
}

// One CRLF anywhere is enough to give the new block CRLF; a text without line breaks gets a bare
// line feed.
std::string eol_of_unblocked(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

}  // namespace

std::string yaml_scalar(std::string_view t) {
  if (needs_quotes(t)) return yaml::double_quoted(t);
  return std::string(t);
}

// Returns the header and the indented lines without a final line break, which the caller adds. For
// "a\nb\n" at level 1, trailing is 1, body is "a\nb", and the result is "|" followed by the lines
// "  a" and "  b".
std::string block_scalar(std::string_view t, int level) {
  size_t trailing = 0;
  while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
  // The chomping sign tells the reader how many final breaks to restore: "-" none, no sign exactly
  // one, "+" all that are there.
  std::string chomp = trailing == 1 ? "" : trailing == 0 ? "-" : "+";
  std::string_view body = t.substr(0, t.size() - trailing);
  std::vector<std::string_view> lines;
  size_t p = 0;
  while (true) {
    size_t nl = body.find('\n', p);
    lines.push_back(body.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p));
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  // The line end added after the scalar supplies the last break, so "x\n\n" has trailing 2 and
  // needs only one empty line pushed.
  if (trailing >= 2)
    for (size_t i = 1; i < trailing; ++i) lines.push_back({});
  std::string header = "|";
  for (auto l : lines)
    if (!l.empty()) {
      // A reader takes the indentation from the first non-empty line, so leading blanks of the
      // text would be swallowed. The digit fixes it at 2, the step that indent() uses per level.
      if (l[0] == ' ' || l[0] == '\t') header += "2";
      break;
    }
  std::string out = header + chomp;
  std::string ind = indent(level);
  for (auto l : lines) {
    out += '\n';
    if (!l.empty()) {
      out += ind;
      out += l;
    }
  }
  return out;
}

// The first character tells entry_lines how to place the result: a line break for a nested list or
// object, "|" for a literal block, anything else for a value on the key's line. The level is that
// of the owner, so children are indented one step further.
std::string yaml_value(const FmValue& v, int level) {
  switch (v.type()) {
    case FmValue::Type::Text:
      if (v.str().find('\n') != std::string::npos && block_safe(v.str())) return block_scalar(v.str(), level + 1);
      return yaml_scalar(v.str());
    case FmValue::Type::Date:
    case FmValue::Type::Datetime: return yaml_scalar(v.str());
    case FmValue::Type::Number: return number_text(v.num());
    case FmValue::Type::Bool: return v.b() ? "true" : "false";
    case FmValue::Type::Null: return {};
    case FmValue::Type::List: {
      if (v.items().empty()) return "[]";
      std::string out;
      for (const auto& item : v.items()) {
        out += '\n';
        out += indent(level + 1);
        out += '-';
        // A non-empty nested list begins with its own line break, so no space follows the dash; an
        // empty one is "[]" and needs the space.
        if (item.is_list() && !item.items().empty()) out += yaml_value(item, level + 1);
        else if (!item.is_null()) out += ' ' + yaml_value(item, level + 1);
      }
      return out;
    }
    case FmValue::Type::Object: {
      if (v.pairs().empty()) return "{}";
      std::string out;
      for (const auto& [k, val] : v.pairs()) {
        out += '\n';
        out += indent(level + 1);
        out += key_text(k);
        out += ':';
        if ((val.is_list() && !val.items().empty()) || (val.is_object() && !val.pairs().empty()))
          out += yaml_value(val, level + 1);
        else if (!val.is_null())
          out += ' ' + yaml_value(val, level + 1);
      }
      return out;
    }
  }
  return {};
}

std::string entry_lines(std::string_view key, const FmValue& value, std::string_view eol,
                        std::optional<std::string_view> comment) {
  std::string y = yaml_value(value, 0);
  std::string out = key_text(key);
  // The comment goes behind the colon here, since the value starts on the next line: key t, list
  // [a] and comment "# c" give "t: # c" and then "  - a".
  if (!y.empty() && y[0] == '\n') {
    out += ':';
    if (comment) out += ' ' + std::string(*comment);
    out += y;
  } else if (!y.empty() && y[0] == '|') {
    size_t nl = y.find('\n');
    out += ": ";
    out += y.substr(0, nl);
    // The comment belongs on the header line; any further down it would become part of the literal
    // text.
    if (comment) out += ' ' + std::string(*comment);
    if (nl != std::string::npos) out += y.substr(nl);
  } else {
    out += ": ";
    out += y;
    if (comment) out += ' ' + std::string(*comment);
  }
  out += '\n';
  if (eol == "\r\n") {
    std::string crlf;
    crlf.reserve(out.size() + 8);
    // All lines, those inside a literal block included, were joined with a bare line feed, so one
    // pass converts them together.
    for (char c : out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return crlf;
  }
  return out;
}

bool bom_before_block(std::string_view text) {
  if (!text.starts_with("\xEF\xBB\xBF---")) return false;
  std::string_view rest = text.substr(6);
  return rest.starts_with("\n") || rest.starts_with("\r\n");
}

namespace {

// Such a block is not read as frontmatter: a new block in front of it would turn the old
// properties into body text.
void refuse_bom_block(std::string_view text) {
  if (bom_before_block(text))
    throw Error::unsafe_frontmatter("", "the note starts with a byte-order mark before its `---` line, so that block is "
                                        "not read as frontmatter; remove the mark (the bytes EF BB BF) and edit again");
}

}  // namespace

std::string FmEdit::set(std::string_view text, std::string_view key, const FmValue& value) {
  refuse_bom_block(text);
  if (value.is_null()) return remove(text, key);
  check_object_value(value);
  auto b = block(text);
  if (!b) {
    check_key(key);
    std::string eol = eol_of_unblocked(text);
    std::string out;
    out.reserve(text.size() + 64);
    out += "---" + eol;
    out += entry_lines(key, value, eol);
    out += "---" + eol;
    out += text;
    return out;
  }
  scan::Scan s = scan::scan_block(text, b->first, b->second);
  // parse gives the current value, scan_block the byte ranges. The object check comes before the
  // scan error, so a key that holds an object is refused with its own message.
  FmEdit cur = parse(text);
  auto it = cur.props.find(std::string(key));
  if (it != cur.props.end() && holds_object(it->second))
    throw Error::unsafe_frontmatter(
        "", fmt::format("`{}` holds an object; overwriting it would delete the nested block \xE2\x80\x94 edit the YAML "
                        "directly, or `remove` the key first",
                        key));
  check_key(key);
  if (s.error) throw Error::unsafe_frontmatter("", *s.error);
  std::string out;
  out.reserve(text.size() + 64);
  if (const scan::Entry* e = scan::find_entry(s.entries, key)) {
    out.append(text.substr(0, e->start));
    out += entry_lines(key, value, s.eol, e->trailing_comment(text));
    out.append(text.substr(e->end));
  } else {
    // b->second is the start of the closing line, so a new property becomes the last one in the
    // block.
    out.append(text.substr(0, b->second));
    out += entry_lines(key, value, s.eol);
    out.append(text.substr(b->second));
  }
  return out;
}

std::string FmEdit::remove(std::string_view text, std::string_view key) {
  refuse_bom_block(text);
  // The key is checked before the block is looked up, so a key that check_key refuses is rejected
  // even for a note without frontmatter. An accepted key that is absent leaves the text as it was.
  check_key(key);
  auto b = block(text);
  if (!b) return std::string(text);
  scan::Scan s = scan::scan_block(text, b->first, b->second);
  if (s.error) throw Error::unsafe_frontmatter("", *s.error);
  const scan::Entry* e = scan::find_entry(s.entries, key);
  if (!e) return std::string(text);
  std::string out(text.substr(0, e->start));
  out.append(text.substr(e->end));
  return out;
}

// The new block is built from props alone, in the map's order, and no comments are passed to
// entry_lines. An existing block still has to scan without error; it supplies the line ending and
// the start of the body. With no props the result is an empty block in front of the body.
std::string FmEdit::replace_block(std::string_view text, const types::PropMap& props) {
  refuse_bom_block(text);
  std::string eol;
  std::string_view body;
  if (auto b = block(text)) {
    scan::Scan s = scan::scan_block(text, b->first, b->second);
    if (s.error) throw Error::unsafe_frontmatter("", *s.error);
    eol = s.eol;
    body = text.substr(body_start(text));
  } else {
    eol = eol_of_unblocked(text);
    body = text;
  }
  std::string out = "---" + eol;
  for (const auto& [k, v] : props) {
    if (v.is_null()) continue;
    if (holds_object(v))
      throw Error::unsafe_frontmatter("", fmt::format("`{}` holds an object; a whole-block rewrite cannot preserve it", k));
    out += entry_lines(k, v, eol);
  }
  out += "---" + eol;
  out.append(body);
  return out;
}

}  // namespace norv::fm
