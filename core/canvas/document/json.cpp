// The board reader: one forward pass over the bytes, recursion bounded by the nesting limit,
// keeping all of the value or only the parts a caller asks for.
#include "core/canvas/document/json.hpp"

#include <cstdlib>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

namespace norv::canvas {

namespace {

// parse_value recurses once per level, so this bounds its stack use. The root is at depth 0, and a
// value at depth 512 is still accepted.
constexpr size_t kMaxDepth = 512;
constexpr size_t kWideObject = 32;

// Needed because strtod alone also takes forms JSON forbids, such as "+1", "0x10", "inf" or
// leading spaces. "01" fails here because nothing but a fraction or exponent may follow a leading
// zero.
bool json_number_grammar(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    size_t d = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == d) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t d = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == d) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> number_text_f64(std::string_view t) {
  if (!json_number_grammar(t)) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. A number too large for a
  // double, such as 1e999, comes back as infinity rather than nullopt.
  std::string z(t);
  return std::strtod(z.c_str(), nullptr);
}

std::optional<double> CJson::as_f64() const {
  if (!is_number()) return std::nullopt;
  return number_text_f64(text);
}

// A linear scan that returns the first match. Anything other than an object has no members to
// find, so get may be called on any value and gives null.
std::optional<size_t> CJson::find(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].first == key) return i;
  return std::nullopt;
}

const CJson* CJson::get(std::string_view key) const {
  auto at = find(key);
  return at ? &members[*at].second : nullptr;
}

// The pointer leads into the member list, so a later set that appends, or a remove, can invalidate
// it.
CJson* CJson::get(std::string_view key) {
  auto at = find(key);
  return at ? &members[*at].second : nullptr;
}

// An existing key keeps its position and only its value changes; a new key goes last. This keeps
// the stored order stable across edits. Returns false, storing nothing, when this is not an
// object.
bool CJson::set(std::string_view key, CJson value) {
  if (!is_object()) return false;
  if (auto at = find(key)) {
    members[*at].second = std::move(value);
  } else {
    members.emplace_back(std::string(key), std::move(value));
  }
  return true;
}

std::optional<CJson> CJson::remove(std::string_view key) {
  auto at = find(key);
  if (!at) return std::nullopt;
  CJson v = std::move(members[*at].second);
  // Erasing shifts the later members down instead of swapping one in, so their order is kept.
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(*at));
  return v;
}

// Member order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. The source offsets of strings are
// not compared.
bool CJson::eq(const CJson& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::Null: return true;
    case Type::Bool: return b == o.b;
    case Type::Number: {
      // Equal text settles it without parsing. Otherwise the values are compared as doubles, so 1,
      // 1.0 and 1e0 are all equal, and text that is not a JSON number matches only itself.
      if (text == o.text) return true;
      auto x = number_text_f64(text), y = number_text_f64(o.text);
      return x && y && *x == *y;
    }
    case Type::String: return text == o.text;
    case Type::Array:
      if (items.size() != o.items.size()) return false;
      for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].eq(o.items[i])) return false;
      return true;
    case Type::Object:
      if (members.size() != o.members.size()) return false;
      for (size_t i = 0; i < members.size(); ++i)
        if (members[i].first != o.members[i].first || !members[i].second.eq(o.members[i].second)) return false;
      return true;
  }
  return false;
}

namespace json {

// Reads only the first four characters and ignores the rest; four hex digits always fit in 16
// bits.
std::optional<uint16_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  auto v = text::hex_value(s.substr(0, 4));
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<Escape> decode_escape(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  switch (s[1]) {
    case '"': return Escape{'"', 2};
    case '/': return Escape{'/', 2};
    case '\\': return Escape{'\\', 2};
    case 'b': return Escape{0x08, 2};
    case 'f': return Escape{0x0C, 2};
    case 'n': return Escape{0x0A, 2};
    case 'r': return Escape{0x0D, 2};
    case 't': return Escape{0x09, 2};
    case 'u': break;
    default: return std::nullopt;
  }
  auto hi = hex4(s.substr(2));
  if (!hi) return std::nullopt;
  if (*hi < 0xD800 || *hi > 0xDFFF) return Escape{*hi, 6};
  // A low surrogate with no high one before it is no character, so it becomes U+FFFD instead of
  // failing the read.
  if (*hi >= 0xDC00) return Escape{0xFFFD, 6};
  if (s.size() >= 12 && s[6] == '\\' && s[7] == 'u') {
    auto lo = hex4(s.substr(8));
    if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF)
      return Escape{0x10000u + (uint32_t(*hi) - 0xD800u) * 0x400u + (uint32_t(*lo) - 0xDC00u), 12};
  }
  return Escape{0xFFFD, 6};
}

// Copies the runs between backslashes whole and decodes each escape in turn. On failure the text
// is absent and bad_at is the offset of the offending backslash within raw; on success bad_at
// means nothing.
Decoded decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t bs = raw.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, bs - i));
    auto e = decode_escape(raw.substr(bs));
    if (!e) return {std::nullopt, bs};
    text::append_utf8(out, e->cp);
    i = bs + e->len;
  }
  return {std::move(out), 0};
}

namespace {

// One cursor is passed by reference through all the parse functions, each of which leaves p just
// past what it read.
struct Cursor {
  std::string_view t;
  size_t p = 0;
};

[[noreturn]] void error_at(std::string_view message, size_t at) {
  throw Error::invalid("canvas JSON", std::string(message) + " at byte " + std::to_string(at));
}

void skip_ws(Cursor& c) {
  while (c.p < c.t.size()) {
    char ch = c.t[c.p];
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
    ++c.p;
  }
}

// Called with the cursor on the opening quote. start and end bound the raw text between the quotes
// as offsets into the whole document, so with escapes that span is longer than the decoded text.
CJson parse_string(Cursor& c) {
  size_t start = ++c.p;
  bool escapes = false;
  const size_t n = c.t.size();
  for (;;) {
    if (c.p >= n) error_at("unterminated string", c.p);
    unsigned char ch = static_cast<unsigned char>(c.t[c.p]);
    if (ch == '\\') {
      escapes = true;
      // Stepping over the escaped character keeps \" from ending the string. The step may pass the
      // end of the input, which the check at the top of the loop then reports.
      c.p += 2;
      continue;
    }
    if (ch == '"') break;
    if (ch < 0x20) error_at("control character in string", c.p);
    ++c.p;
  }
  size_t end = c.p++;
  CJson v;
  v.type = CJson::Type::String;
  v.start = start;
  v.end = end;
  std::string_view raw = c.t.substr(start, end - start);
  if (!escapes) {
    v.text.assign(raw);
  } else {
    // Escapes are decoded even when the caller will discard the string, so a bad one fails the
    // read wherever it stands.
    Decoded d = decode(raw);
    if (!d.text) throw Error::invalid("canvas JSON", "invalid escape at byte " + std::to_string(start + d.bad_at));
    v.text = std::move(*d.text);
  }
  return v;
}

// The caller has looked only at the first letter. Extra letters, as in "truex", are not noticed
// here but fail when the caller looks for a separator or the end.
void parse_literal(Cursor& c, std::string_view word) {
  if (c.t.substr(c.p, word.size()) != word) error_at("invalid literal", c.p);
  c.p += word.size();
}

bool digit(const Cursor& c) { return c.p < c.t.size() && c.t[c.p] >= '0' && c.t[c.p] <= '9'; }

// Keeps the number as written, so its spelling survives a read and a write. In "012" only the 0 is
// consumed, and the 1 then fails as an unexpected character after the value.
CJson parse_number(Cursor& c) {
  size_t first = c.p;
  if (c.t[c.p] == '-') ++c.p;
  if (c.p < c.t.size() && c.t[c.p] == '0') {
    ++c.p;
  } else if (c.p < c.t.size() && c.t[c.p] >= '1' && c.t[c.p] <= '9') {
    while (digit(c)) ++c.p;
  } else {
    error_at("invalid number", c.p);
  }
  if (c.p < c.t.size() && c.t[c.p] == '.') {
    ++c.p;
    if (!digit(c)) error_at("invalid number", c.p);
    while (digit(c)) ++c.p;
  }
  if (c.p < c.t.size() && (c.t[c.p] == 'e' || c.t[c.p] == 'E')) {
    ++c.p;
    if (c.p < c.t.size() && (c.t[c.p] == '+' || c.t[c.p] == '-')) ++c.p;
    if (!digit(c)) error_at("invalid number", c.p);
    while (digit(c)) ++c.p;
  }
  return CJson::number(std::string(c.t.substr(first, c.p - first)));
}

// A repeated key keeps the place of its first appearance and the value of its last.
void put_member(CJson& obj, std::unordered_map<std::string, size_t>& wide, std::string key, CJson v) {
  // Below kWideObject members the map stays empty and set scans the list. On reaching that size
  // every key is indexed once, and from then on each new key must enter both the map and the list.
  if (obj.members.size() < kWideObject) {
    obj.set(key, std::move(v));
    if (obj.members.size() == kWideObject)
      for (size_t i = 0; i < obj.members.size(); ++i) wide.emplace(obj.members[i].first, i);
  } else if (auto it = wide.find(key); it != wide.end()) {
    obj.members[it->second].second = std::move(v);
  } else {
    // The map copies the key and records the index before the append, while size() is still the
    // new member's position and before the key is moved away.
    wide.emplace(key, obj.members.size());
    obj.members.emplace_back(std::move(key), std::move(v));
  }
}

const Keep kAll{};
const Keep kNothing{Keep::Kind::nothing, {}, nullptr, nullptr};

// Keep decides what is stored, never what is checked: unwanted parts go through the same syntax
// checks and come back as null. A value whose type does not fit the requested kind is also null,
// not an error.
CJson parse_value(Cursor& c, size_t depth, const Keep& k) {
  if (depth > kMaxDepth) error_at("nesting too deep", c.p);
  if (c.p >= c.t.size()) error_at("unexpected end of input", c.p);
  // This runs before the type is known, so the sink is told of the value even when it turns out
  // not to be an array.
  if (k.sink) k.sink->begin();
  const bool all = k.kind == Keep::Kind::all;
  char ch = c.t[c.p];
  switch (ch) {
    case '"': {
      CJson s = parse_string(c);
      return all || k.kind == Keep::Kind::string ? std::move(s) : CJson::null();
    }
    case 't': parse_literal(c, "true"); return all ? CJson::boolean(true) : CJson::null();
    case 'f': parse_literal(c, "false"); return all ? CJson::boolean(false) : CJson::null();
    case 'n': parse_literal(c, "null"); return CJson::null();
    case '[': {
      const bool store = all || k.kind == Keep::Kind::items;
      // An array that is not stored skips its elements' contents; one kept by items uses the given
      // element rule, or keeps elements whole when there is none.
      const Keep& each = all ? kAll : !store ? kNothing : k.item ? *k.item : kAll;
      Keep::Sink* sink = all ? nullptr : k.sink;
      ++c.p;
      skip_ws(c);
      CJson arr = store ? CJson::array() : CJson::null();
      if (c.p < c.t.size() && c.t[c.p] == ']') {
        ++c.p;
        return arr;
      }
      for (;;) {
        CJson v = parse_value(c, depth + 1, each);
        // Elements handed to a sink are not stored as well, so the returned array stays empty and
        // a long list need not be held in memory.
        if (sink) sink->take(std::move(v));
        else if (store) arr.items.push_back(std::move(v));
        skip_ws(c);
        if (c.p < c.t.size() && c.t[c.p] == ',') {
          ++c.p;
          // The loop now requires another value, so a trailing comma as in [1,] is refused.
          skip_ws(c);
          continue;
        }
        if (c.p < c.t.size() && c.t[c.p] == ']') {
          ++c.p;
          return arr;
        }
        error_at("expected ',' or ']'", c.p);
      }
    }
    case '{': {
      const bool store = all || k.kind == Keep::Kind::members;
      ++c.p;
      skip_ws(c);
      CJson obj = store ? CJson::object() : CJson::null();
      if (c.p < c.t.size() && c.t[c.p] == '}') {
        ++c.p;
        return obj;
      }
      // Past a few dozen members the repeat check goes through a hash map, so one very wide
      // object (a large frontmatter) does not make the read quadratic.
      std::unordered_map<std::string, size_t> wide;
      for (;;) {
        if (c.p >= c.t.size() || c.t[c.p] != '"') error_at("expected a string key", c.p);
        std::string key = std::move(parse_string(c).text);
        skip_ws(c);
        if (c.p >= c.t.size() || c.t[c.p] != ':') error_at("expected ':'", c.p);
        ++c.p;
        skip_ws(c);
        // Null means the member is not wanted: its value is still parsed below for syntax, then
        // dropped together with its key.
        const Keep* want = all ? &kAll : nullptr;
        if (k.kind == Keep::Kind::members)
          for (const auto& [name, w] : k.members)
            if (name == key) {
              // A requested name without a rule of its own keeps the whole value. The first entry
              // with that name decides.
              want = w ? w : &kAll;
              break;
            }
        CJson v = parse_value(c, depth + 1, want ? *want : kNothing);
        if (want) put_member(obj, wide, std::move(key), std::move(v));
        skip_ws(c);
        if (c.p < c.t.size() && c.t[c.p] == ',') {
          ++c.p;
          skip_ws(c);
          continue;
        }
        if (c.p < c.t.size() && c.t[c.p] == '}') {
          ++c.p;
          return obj;
        }
        error_at("expected ',' or '}'", c.p);
      }
    }
    default:
      if (ch == '-' || (ch >= '0' && ch <= '9')) {
        CJson num = parse_number(c);
        return all ? std::move(num) : CJson::null();
      }
      error_at("unexpected character", c.p);
  }
}

}  // namespace

CJson parse(std::string_view text) { return parse(text, kAll); }

CJson parse(std::string_view text, const Keep& keep) {
  Cursor c{text, 0};
  // A UTF-8 byte order mark is stepped over rather than cut off, so string offsets and error
  // positions still count from the first byte of the text.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") c.p = 3;
  skip_ws(c);
  CJson v = parse_value(c, 0, keep);
  skip_ws(c);
  // Only whitespace may follow the value, so two documents in a row are refused.
  if (c.p < text.size()) error_at("trailing characters after the document", c.p);
  return v;
}

}  // namespace json
}  // namespace norv::canvas
