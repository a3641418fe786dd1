// The strict JSON text reader.
#include "core/json/read.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace norv::json {

// Turns JSON text into typed values by moving one cursor, p_, over borrowed bytes. Callers open a
// container, loop on next_key or next_element until it returns false, and read or skip one value
// per turn. read_content does this recursively to build a Content tree, which to_value converts to
// a Value. Syntax failures go through fail_at, which works out line and column from the number of
// bytes consumed and throws. The describe functions word a refused value for error messages.
JsonReadError::JsonReadError(std::string message, size_t line, size_t column)
    : std::runtime_error(message + " at line " + std::to_string(line) + " column " + std::to_string(column)),
      bare_(std::move(message)), line_(line), column_(column) {}

// line_ stays 0, which has_position() takes as no position; read_whole then throws bare() again
// with one. The base class copies the message before bare_ moves it.
JsonReadError::JsonReadError(std::string message) : std::runtime_error(message), bare_(std::move(message)) {}

// A NUL byte in the text also gives 0, so callers that must tell it from the end compare p_ with
// the size as well.
char Reader::peek() {
  while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  return p_ < t_.size() ? t_[p_] : '\0';
}

void Reader::fail_at(std::string message, size_t consumed) const {
  // fail_here passes p_ + 1, which is one past the size when the text has ended.
  if (consumed > t_.size()) consumed = t_.size();
  size_t line = 1, col = 0;
  for (size_t i = 0; i < consumed; ++i) {
    if (t_[i] == '\n') { ++line; col = 0; }
    else ++col;
  }
  throw JsonReadError(std::move(message), line, col);
}

void Reader::enter() {
  // The unit is taken before the test, so 127 containers can be open at once and the 128th fails.
  // Its unit is given back here because no closing bracket will do so.
  if (--budget_ == 0) {
    ++budget_;
    fail_here("recursion limit exceeded");
  }
}

void Reader::begin_object() {
  if (peek() != '{') fail_here("expected value");
  // Comes before the cursor moves and the stacks grow, so a refused bracket leaves first_ and
  // kind_ matching the containers that are open.
  enter();
  ++p_;
  first_.push_back(true);
  kind_.push_back('{');
}

void Reader::begin_array() {
  if (peek() != '[') fail_here("expected value");
  enter();
  ++p_;
  first_.push_back(true);
  kind_.push_back('[');
}

// Works on the innermost open container, so the value after each key must be read or skipped
// before the next call. When it returns false, key keeps its earlier text.
bool Reader::next_key(std::string& key) {
  char c = peek();
  if (p_ >= t_.size()) fail_read("EOF while parsing an object");
  // No comma is accepted before the first key: `{,` fails below as a key that is not a string.
  if (first_.back()) {
    if (c == '}') {
      ++p_;
      first_.pop_back();
      kind_.pop_back();
      leave();
      return false;
    }
  } else {
    if (c == '}') {
      ++p_;
      first_.pop_back();
      kind_.pop_back();
      leave();
      return false;
    }
    if (c != ',') fail_here("expected `,` or `}`");
    ++p_;
    c = peek();
    if (p_ >= t_.size()) fail_read("EOF while parsing a value");
    if (c == '}') fail_here("trailing comma");
  }
  if (c != '"') fail_here("key must be a string");
  first_.back() = false;
  ++p_;
  key.clear();
  string_body(key);
  // peek() lets white space stand between the key and its colon.
  if (peek() != ':') {
    if (p_ >= t_.size()) fail_read("EOF while parsing an object");
    fail_here("expected `:`");
  }
  ++p_;
  return true;
}

// On true the cursor stands on the element, which the caller must consume before calling again.
// `[,1]` passes here, and reading the element then refuses the comma.
bool Reader::next_element() {
  char c = peek();
  if (p_ >= t_.size()) fail_read("EOF while parsing a list");
  if (c == ']') {
    ++p_;
    first_.pop_back();
    kind_.pop_back();
    leave();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') fail_here("expected `,` or `]`");
    ++p_;
    c = peek();
    if (p_ >= t_.size()) fail_read("EOF while parsing a value");
    if (c == ']') fail_here("trailing comma");
  }
  first_.back() = false;
  return true;
}

std::string Reader::read_string() {
  if (peek() != '"') fail_here("expected value");
  ++p_;
  std::string out;
  string_body(out);
  return out;
}

void Reader::read_string(std::string& out) {
  if (peek() != '"') fail_here("expected value");
  ++p_;
  out.clear();
  string_body(out);
}

namespace {
// The bytes a string copies as they stand: not the quote, the backslash, a control character or
// the start of a multi-byte sequence.
constexpr auto kPlain = [] {
  // Entries from 0x80 up stay false, so multi-byte sequences reach the length check in
  // string_body. 0x7F counts as plain, since JSON bars only the controls below 0x20.
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[size_t(b)] = b != '"' && b != '\\';
  return t;
}();
}  // namespace

void Reader::string_body(std::string& out) {
  // Reads exactly four hex digits, the cursor on the first: `00e9` folds to 0xE9. The cursor moves
  // one digit at a time, so a failure points at the bad one.
  auto hex4 = [&]() -> uint32_t {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (p_ >= t_.size()) fail_read("EOF while parsing a string");
      char h = t_[p_];
      int d = text::hex_digit(h);
      if (d < 0) fail_here("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
      ++p_;
    }
    return v;
  };
  for (;;) {
    // A run of plain ASCII is copied at once: most strings have nothing else.
    size_t run = p_;
    while (run < t_.size() && kPlain[static_cast<unsigned char>(t_[run])]) ++run;
    if (run > p_) {
      out.append(t_.data() + p_, run - p_);
      p_ = run;
    }
    if (p_ >= t_.size()) fail_read("EOF while parsing a string");
    auto c = static_cast<unsigned char>(t_[p_]);
    if (c == '"') { ++p_; return; }
    // A raw line feed or tab inside a string ends up here; JSON allows them only as escapes.
    if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      ++p_;
      if (p_ >= t_.size()) fail_read("EOF while parsing a string");
      char e = t_[p_];
      switch (e) {
        case '"': out += '"'; ++p_; break;
        case '\\': out += '\\'; ++p_; break;
        case '/': out += '/'; ++p_; break;
        case 'b': out += '\b'; ++p_; break;
        case 'f': out += '\f'; ++p_; break;
        case 'n': out += '\n'; ++p_; break;
        case 'r': out += '\r'; ++p_; break;
        case 't': out += '\t'; ++p_; break;
        case 'u': {
          ++p_;
          uint32_t cp = hex4();
          // A low half met here has no high half before it, because the branch below consumes a
          // proper pair whole.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!replace_lone_surrogates_) fail_read("lone leading surrogate in hex escape");
            cp = 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            const size_t after_high = p_;
            const bool escape_follows = p_ + 1 < t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u';
            if (!escape_follows && !replace_lone_surrogates_) fail_read("unexpected end of hex escape");
            uint32_t lo = 0;
            if (escape_follows) {
              p_ += 2;
              lo = hex4();
            }
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              // Each half carries ten bits: D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
              // 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              if (!replace_lone_surrogates_) fail_read("lone leading surrogate in hex escape");
              // The escape after a lone high half is read on its own.
              cp = 0xFFFD;
              p_ = after_high;
            }
          }
          text::append_utf8(out, cp);
          break;
        }
        default: fail_here("invalid escape");
      }
      continue;
    }
    if (c < 0x80) { out += static_cast<char>(c); ++p_; continue; }
    size_t len = text::utf8_len(t_, p_);
    // Without this stop a length of 0 would leave the cursor in place and the loop would never
    // end.
    if (len == 0) fail_here("invalid unicode code point");
    out.append(t_.substr(p_, len));
    p_ += len;
  }
}

// Decodes the text and drops it, so a skipped string must still be well formed, escapes included.
void Reader::skip_string() { (void)read_string(); }

Number Reader::read_number() {
  // Called only to skip white space, so that start falls on the number's first byte.
  peek();
  size_t start = p_;
  bool neg = false;
  if (p_ < t_.size() && t_[p_] == '-') { neg = true; ++p_; }
  auto digit = [&] { return p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; };
  if (!digit()) {
    if (p_ >= t_.size()) fail_read("EOF while parsing a value");
    fail_here("invalid number");
  }
  if (t_[p_] == '0') {
    ++p_;
    // Only one leading zero: "01" is a malformed number, not a 0 followed by something else.
    if (digit()) fail_here("invalid number");
  } else {
    while (digit()) ++p_;
  }
  size_t int_end = p_;
  bool is_float = false;
  if (p_ < t_.size() && t_[p_] == '.') {
    is_float = true;
    ++p_;
    if (!digit()) {
      if (p_ >= t_.size()) fail_read("EOF while parsing a value");
      fail_here("invalid number");
    }
    while (digit()) ++p_;
  }
  if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
    // A fraction or an exponent makes the number F64 even when its value is whole: `1e2` is 100 as
    // a double.
    is_float = true;
    ++p_;
    if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
    if (!digit()) {
      if (p_ >= t_.size()) fail_read("EOF while parsing a value");
      fail_here("invalid number");
    }
    while (digit()) ++p_;
  }
  Number n;
  const char* b = t_.data() + start;
  const char* e = t_.data() + p_;
  // An integer too large for its type falls through to the double conversion: 18446744073709551615
  // is still U64, one more becomes F64. On the negative side the last I64 is -9223372036854775808.
  if (!is_float) {
    if (!neg) {
      uint64_t u;
      auto r = std::from_chars(b, t_.data() + int_end, u);
      if (r.ec == std::errc()) { n.type = Content::Type::U64; n.u = u; return n; }
    } else {
      int64_t i;
      auto r = std::from_chars(b, t_.data() + int_end, i);
      if (r.ec == std::errc()) { n.type = Content::Type::I64; n.i = i; return n; }
    }
  }
  double d;
  auto r = std::from_chars(b, e, d);
  // from_chars reports overflow and underflow with the same error and leaves d unset, so strtod
  // converts again to tell them apart: `1e400` gives infinity and fails, `1e-400` gives zero. The
  // string copy supplies the terminator that strtod needs.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; only overflow is out of range.
    errno = 0;
    d = std::strtod(std::string(b, e).c_str(), nullptr);
    if (std::isinf(d)) fail_at("number out of range", p_);
  } else if (r.ec != std::errc()) {
    fail_at("invalid number", p_);
  }
  n.type = Content::Type::F64;
  n.f = d;
  return n;
}

// The cursor must stand on the word's first letter. What follows the word is not looked at, so in
// `nullx` the `x` is left for the caller's next check to refuse.
void Reader::literal(std::string_view word) {
  for (char w : word) {
    if (p_ >= t_.size()) fail_read("EOF while parsing a value");
    if (t_[p_] != w) fail_here("expected ident");
    ++p_;
  }
}

// Recurses once per nested container; the budget spent by begin_object and begin_array bounds that
// depth.
Content Reader::read_content() {
  Content c;
  char ch = peek();
  if (p_ >= t_.size()) fail_read("EOF while parsing a value");
  switch (ch) {
    case 'n': literal("null"); return c;
    case 't': literal("true"); c.type = Content::Type::Bool; c.b = true; return c;
    case 'f': literal("false"); c.type = Content::Type::Bool; return c;
    case '"': c.type = Content::Type::String; c.s = read_string(); return c;
    case '[': {
      c.type = Content::Type::Array;
      begin_array();
      while (next_element()) c.items.push_back(read_content());
      return c;
    }
    case '{': {
      c.type = Content::Type::Object;
      begin_object();
      std::string k;
      while (next_key(k)) {
        Content v = read_content();
        // Repeated keys are all kept, in text order. Moving from k is fine because next_key clears
        // it before filling it again.
        c.members.emplace_back(std::move(k), std::move(v));
      }
      return c;
    }
    default:
      if (ch == '-' || (ch >= '0' && ch <= '9')) {
        Number n = read_number();
        c.type = n.type;
        c.u = n.u;
        c.i = n.i;
        c.f = n.f;
        return c;
      }
      fail_here("expected value");
  }
}

void Reader::skip_value() {
  // Skipped values are not interpreted and spend no budget, so walk them without nesting calls.
  size_t depth = 0;
  // Local counterparts of first_ and kind_, which go on describing the containers the caller has
  // open.
  std::vector<bool> first;
  std::vector<char> kind;
  // Each turn takes one scalar or opening bracket. For `{"a":[1]}` the turns take `{`, `[` and
  // `1`, and the inner loop after the last one closes both containers.
  for (;;) {
    char ch = peek();
    if (p_ >= t_.size()) fail_read(depth == 0 ? "EOF while parsing a value" : kind.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
    if (ch == '{' || ch == '[') {
      ++p_;
      ++depth;
      first.push_back(true);
      kind.push_back(ch);
    } else if (ch == 'n') literal("null");
    else if (ch == 't') literal("true");
    else if (ch == 'f') literal("false");
    else if (ch == '"') skip_string();
    else if (ch == '-' || (ch >= '0' && ch <= '9')) (void)read_number();
    else fail_here("expected value");
    // After a value (or an opening bracket): close what is complete, move to the next item.
    for (;;) {
      // Depth 0 means the value skipped was the whole one; the cursor stays right behind it, with
      // any separator left for the caller.
      if (depth == 0) return;
      char close = kind.back() == '{' ? '}' : ']';
      char c = peek();
      if (p_ >= t_.size()) fail_read(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      if (c == close) {
        ++p_;
        --depth;
        first.pop_back();
        kind.pop_back();
        // A closed container is itself a finished value, so its parent is examined next without
        // reading anything new.
        continue;
      }
      if (!first.back()) {
        if (c != ',') fail_here(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
        ++p_;
        c = peek();
        if (p_ >= t_.size()) fail_read("EOF while parsing a value");
        if (c == close) fail_here("trailing comma");
      }
      first.back() = false;
      if (close == '}') {
        if (c != '"') fail_here("key must be a string");
        skip_string();
        if (peek() != ':') {
          if (p_ >= t_.size()) fail_read("EOF while parsing an object");
          fail_here("expected `:`");
        }
        // Past the colon the cursor is before the member's value, which the outer loop takes next.
        ++p_;
      }
      break;
    }
  }
}

void Reader::expect_end() {
  // at_end() skips white space first, so the position is that of the first extra byte: column 3
  // for `1 2`.
  if (!at_end()) fail_here("trailing characters");
}

Content parse_content(std::string_view text) {
  Reader r(text);
  Content c = r.read_content();
  r.expect_end();
  return c;
}

Value parse_replacing_lone_surrogates(std::string_view text) {
  Reader r(text);
  // Must be set before reading starts, as the strings are decoded while the tree is built.
  r.replace_lone_surrogates();
  Content c = r.read_content();
  r.expect_end();
  return to_value(c);
}

Value to_value(const Content& c) {
  switch (c.type) {
    case Content::Type::Null: return Value(nullptr);
    case Content::Type::Bool: return Value(c.b);
    case Content::Type::U64: return Value(c.u);
    case Content::Type::I64: return Value(c.i);
    case Content::Type::F64: return Value(c.f);
    case Content::Type::String: return Value(c.s);
    case Content::Type::Array: {
      Value a = Value::array();
      for (const auto& e : c.items) a.push_back(to_value(e));
      return a;
    }
    case Content::Type::Object: {
      Value o = Value::object();
      // Assigning through the key makes a later repeat overwrite the earlier value, so duplicates
      // have to be looked for in the Content tree, not in the result.
      for (const auto& [k, v] : c.members) o[k] = to_value(v);
      return o;
    }
  }
  return Value();
}

Value parse(std::string_view text) { return to_value(parse_content(text)); }

namespace {
std::string debug_quote(std::string_view s) {
  std::string o = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case 0: o += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          o += b;
        } else {
          o += ch;
        }
    }
  }
  return o + "\"";
}
}  // namespace

std::string describe_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation writes every digit out: the largest doubles have 309 before the point and the
  // smallest need over 320 after it, so 400 holds either.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Keeps a whole number recognisable as floating point: 3 is written `3.0`.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe(const Content& c) {
  switch (c.type) {
    case Content::Type::Null: return "null";
    case Content::Type::Bool: return c.b ? "boolean `true`" : "boolean `false`";
    case Content::Type::U64: return "integer `" + std::to_string(c.u) + "`";
    case Content::Type::I64: return "integer `" + std::to_string(c.i) + "`";
    case Content::Type::F64: return "floating point `" + describe_float(c.f) + "`";
    case Content::Type::String: return "string " + debug_quote(c.s);
    case Content::Type::Array: return "sequence";
    case Content::Type::Object: return "map";
  }
  return "null";
}

// Gives the same wording as the Content overload, so a message doesn't depend on which tree the
// value came from. Null falls to the default.
std::string describe(const Value& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::detail::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case nlohmann::detail::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case nlohmann::detail::value_t::number_float: return "floating point `" + describe_float(v.get<double>()) + "`";
    case nlohmann::detail::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case nlohmann::detail::value_t::array: return "sequence";
    case nlohmann::detail::value_t::object: return "map";
    case nlohmann::detail::value_t::binary: return "byte array";
    default: return "null";
  }
}

std::string expected_names(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  // With no names declared, the message from Fields::read ends in "expected nothing".
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += tick(names[i]);
  }
  return s;
}

}  // namespace norv::json
