// JSON text writers over value trees and the record pretty writer.
#include "core/json/write.hpp"
#include "core/text/hex.hpp"
#include "core/text/number.hpp"
#include "core/text/unicode.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>

namespace norv::json {

namespace {

// Each byte's length once written in a string: 1 as itself, 2 for a short escape, 6 for \u00XX.
struct Escapes {
  uint8_t len[256];
  // The letter after the backslash, set only where len is 2.
  char code[256];
  constexpr Escapes() : len(), code() {
    // Bytes from 0x80 up count as 1, so multi-byte UTF-8 passes through as it is. The loop below
    // lowers some of the sixes to 2 and therefore has to come second.
    for (int c = 0; c < 256; ++c) len[c] = c < 0x20 ? 6 : 1;
    // The two strings pair up by position: the newline at index 4 meets the n at index 4, so
    // len[10] becomes 2 and code[10] becomes n.
    const char* from = "\"\\\b\t\n\f\r";
    const char* to = "\"\\btnfr";
    for (int i = 0; from[i]; ++i) {
      len[static_cast<unsigned char>(from[i])] = 2;
      code[static_cast<unsigned char>(from[i])] = to[i];
    }
  }
};
constexpr Escapes kEscapes;

// A whole number's digits appended in place, without a string of its own.
template <class N>
void write_int(std::string& out, N n) {
  // Enough for any 64-bit number, whose longest form, -9223372036854775808, takes 20 characters;
  // to_chars therefore cannot run out of room.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Recurses over the tree into one buffer. As a template it serves both the key-sorted Value and
// ordered_json, so members come out in the container's own order. When a nested string throws
// WriteError, the text appended so far stays in out.
template <class J>
void compact_impl(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        compact_impl(out, it.value());
      }
      out += '}';
      return;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        compact_impl(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::string: write_string(out, v.template get_ref<const std::string&>()); return;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case nlohmann::detail::value_t::number_integer: write_int(out, v.template get<int64_t>()); return;
    case nlohmann::detail::value_t::number_unsigned: write_int(out, v.template get<uint64_t>()); return;
    case nlohmann::detail::value_t::number_float: write_float(out, v.template get<double>()); return;
    case nlohmann::detail::value_t::binary: throw WriteError("a byte array has no JSON text");
    default: out += "null"; return;
  }
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// depth is the level of the container itself: its items sit one level deeper and its closing
// bracket returns to depth. The opening bracket gets no indentation, because the caller has
// already placed the position. Scalars are the same in both layouts and go to compact_impl.
template <class J>
void pretty_impl(std::string& out, const J& v, int depth) {
  if (v.is_object() || v.is_array()) {
    bool obj = v.is_object();
    if (v.empty()) { out += obj ? "{}" : "[]"; return; }
    out += obj ? '{' : '[';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, depth + 1);
      // The library throws when key() is called on an array's iterator, so only objects ask for
      // it.
      if (obj) {
        write_string(out, it.key());
        out += ": ";
      }
      pretty_impl(out, it.value(), depth + 1);
    }
    out += '\n';
    indent(out, depth);
    out += obj ? '}' : ']';
    return;
  }
  compact_impl(out, v);
}

}  // namespace

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) { out += "null"; return; }
  // Both zeros compare equal to 0, so the sign bit has to be read to keep -0.0 apart.
  if (d == 0) { out += std::signbit(d) ? "-0.0" : "0.0"; return; }
  text::Digits s = text::shortest_digits(d);
  const std::string& digits = s.digits;
  const int exp = s.exp;
  if (s.negative) out += '-';
  // exp is the power of ten of the first digit. 1500 has the digits 15 and exp 3: two digits fit
  // in the four whole places, so it ends in .0. 1.5 has the same digits with exp 0, and two digits
  // exceed one place, so nothing is added.
  if (exp >= -5 && exp <= 15) {
    text::append_plain_digits(out, digits, exp + 1);
    // A whole number keeps a fraction, so that it reads back as a float.
    if (exp >= 0 && digits.size() <= static_cast<size_t>(exp) + 1) out += ".0";
    return;
  }
  // Digits 15 with exp 20 give 1.5e+20; the single digit 1 with exp -7 gives 1e-7, without a
  // point.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
}

std::string format_float(double d) {
  std::string s;
  write_float(s, d);
  return s;
}

// The check comes before any append, so a refused string leaves out as it was.
void write_string(std::string& out, std::string_view s) {
  if (!text::valid_utf8(s)) throw WriteError("string is not valid UTF-8");
  write_string_unchecked(out, s);
}

// Both passes read the same length table and must agree on every byte, since the second writes
// through a raw pointer without a bounds check. s must not be a view into out, because the resize
// may move that storage.
void write_string_unchecked(std::string& out, std::string_view s) {
  // Measured first, then written in place: a pretty text sent inside a reply has a quote or a
  // line break every few bytes, and appending each escape on its own cost most of a reply.
  size_t n = 2;
  // The 2 above is for the quotes. The text a, newline, b adds 1 + 2 + 1, which makes 6
  // characters.
  for (char c : s) n += kEscapes.len[static_cast<unsigned char>(c)];
  const size_t at = out.size();
  out.resize(at + n);
  char* p = out.data() + at;
  *p++ = '"';
  const char* from = s.data();
  const char* const end = from + s.size();
  while (from < end) {
    const char* run = from;
    while (from < end && kEscapes.len[static_cast<unsigned char>(*from)] == 1) ++from;
    // Plain bytes are copied as one run. The run has length zero when the text starts with an
    // escape or two escapes are adjacent.
    std::memcpy(p, run, size_t(from - run));
    p += from - run;
    // The text ended in a plain run, so there is no byte left to escape.
    if (from == end) break;
    const auto c = static_cast<unsigned char>(*from++);
    *p++ = '\\';
    if (kEscapes.len[c] == 2) {
      *p++ = kEscapes.code[c];
    } else {
      *p++ = 'u', *p++ = '0', *p++ = '0';
      *p++ = text::lower_hex_digit(c >> 4), *p++ = text::lower_hex_digit(c);
    }
  }
  *p = '"';
}

std::string quote(std::string_view s) {
  std::string o;
  write_string(o, s);
  return o;
}

void write_compact(std::string& out, const Value& v) { compact_impl(out, v); }
void write_pretty(std::string& out, const Value& v, int depth) { pretty_impl(out, v, depth); }
void write_compact(std::string& out, const nlohmann::ordered_json& v) { compact_impl(out, v); }
void write_pretty(std::string& out, const nlohmann::ordered_json& v, int depth) { pretty_impl(out, v, depth); }

std::string compact(const Value& v) {
  std::string s;
  write_compact(s, v);
  return s;
}
std::string pretty(const Value& v) {
  std::string s;
  write_pretty(s, v);
  return s;
}

// ---- PrettyWriter ---------------------------------------------------------------------------

void PrettyWriter::begin_object() { ++depth_; filled_ = false; out_ += '{'; }
// Clearing filled_ makes the first item start without a comma.
void PrettyWriter::begin_array() { ++depth_; filled_ = false; out_ += '['; }

// Until done() runs, filled_ still speaks of the container being closed and decides between an
// empty pair of brackets and a bracket on its own line. Afterwards it speaks of the parent, which
// now holds at least this container. That is why one flag is enough and no stack is kept.
void PrettyWriter::close(char c) {
  --depth_;
  if (filled_) {
    out_ += '\n';
    indent(out_, depth_);
  }
  out_ += c;
  done();
}
void PrettyWriter::end_object() { close('}'); }
void PrettyWriter::end_array() { close(']'); }

// Leaves filled_ alone; the value written next sets it through done().
void PrettyWriter::begin_item() {
  out_ += filled_ ? ",\n" : "\n";
  indent(out_, depth_);
}

void PrettyWriter::key(std::string_view k) {
  write_string(out_, k);
  out_ += ": ";
}

void PrettyWriter::null() { out_ += "null"; done(); }
void PrettyWriter::boolean(bool b) { out_ += b ? "true" : "false"; done(); }
void PrettyWriter::i64(int64_t n) { write_int(out_, n); done(); }
void PrettyWriter::u64(uint64_t n) { write_int(out_, n); done(); }
void PrettyWriter::f64(double d) { write_float(out_, d); done(); }
void PrettyWriter::str(std::string_view s) { write_string(out_, s); done(); }
void PrettyWriter::opt_str(const std::optional<std::string>& s) {
  if (s) str(*s); else null();
}
// Passing depth_ lines nested members up with the open container: inside one open object they are
// indented by four spaces.
void PrettyWriter::value(const Value& v) { write_pretty(out_, v, depth_); done(); }

void PrettyWriter::str_array(const std::vector<std::string>& items) {
  begin_array();
  for (const auto& s : items) {
    begin_item();
    str(s);
  }
  end_array();
}

void PrettyWriter::field_opt_values(std::string_view k, const std::vector<std::optional<Value>>& items) {
  key_item(k);
  begin_array();
  for (const auto& v : items) {
    begin_item();
    if (v) value(*v); else null();
  }
  end_array();
}

// Closing an inner pair leaves filled_ set for the outer array, so the next pair gets its comma.
void PrettyWriter::field_string_pairs(std::string_view k, const std::vector<std::pair<std::string, std::string>>& pairs) {
  key_item(k);
  begin_array();
  for (const auto& [a, b] : pairs) {
    begin_item();
    begin_array();
    begin_item();
    str(a);
    begin_item();
    str(b);
    end_array();
  }
  end_array();
}

}  // namespace norv::json
