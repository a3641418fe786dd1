// A strict JSON text reader of our own: a cursor with a nesting budget of 128 per text, exact
// syntax messages framed as "<message> at line <L> column <C>", a buffered tree that keeps
// members in source order with repeats, and the "<what>" texts record readers quote.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/write.hpp"

namespace norv::json {

// One reader failure: the message, with its position frame when it was found in the text.
class JsonReadError : public std::runtime_error {
 public:
  JsonReadError(std::string message, size_t line, size_t column);
  explicit JsonReadError(std::string message);  // found in an already-read tree: no position
  const std::string& bare() const { return bare_; }
  bool has_position() const { return line_ != 0; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }

 private:
  std::string bare_;
  size_t line_ = 0, column_ = 0;
};

// One whole JSON value exactly as read.
struct Content {
  enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> items;
  std::vector<std::pair<std::string, Content>> members;

  bool is_null() const { return type == Type::Null; }
  bool is_string() const { return type == Type::String; }
  bool is_array() const { return type == Type::Array; }
  bool is_object() const { return type == Type::Object; }

  // Declared here and defaulted below, once the type is complete: a member pair of a string and
  // a Content is instantiated only then (clang with libstdc++ rejects the implicit ones, whose
  // checks need the pair while the type is still incomplete).
  Content();
  ~Content();
  Content(const Content&);
  Content(Content&&) noexcept;
  Content& operator=(const Content&);
  Content& operator=(Content&&) noexcept;
};
inline Content::Content() = default;
inline Content::~Content() = default;
inline Content::Content(const Content&) = default;
inline Content::Content(Content&&) noexcept = default;
inline Content& Content::operator=(const Content&) = default;
inline Content& Content::operator=(Content&&) noexcept = default;

// A number as read: non-negative integers are U64, negative ones I64, the rest F64.
struct Number {
  Content::Type type = Content::Type::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// Reads over borrowed text: the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}
  // A \u escape of half a surrogate pair alone reads as U+FFFD instead of failing: the text
  // is still JSON, only not one of Unicode scalars.
  void replace_lone_surrogates() { replace_lone_surrogates_ = true; }

  std::string_view text() const { return t_; }
  size_t pos() const { return p_; }
  // Skips space, tab, line feed and carriage return; returns the next byte or 0 at the end.
  char peek();
  bool at_end() { peek(); return p_ >= t_.size(); }

  // Failures. `consumed` is the number of bytes read when the problem was found.
  [[noreturn]] void fail_at(std::string message, size_t consumed) const;
  // The offending byte is the next one.
  [[noreturn]] void fail_here(std::string message) const { fail_at(std::move(message), p_ + 1); }
  [[noreturn]] void fail_read(std::string message) const { fail_at(std::move(message), p_); }

  // Containers. begin_* consume the bracket and spend one unit of the budget; next_* consume
  // the separator (and the key with its colon) and return false after consuming the closing
  // bracket, which gives the unit back.
  void begin_object();
  bool next_key(std::string& key);
  void begin_array();
  bool next_element();

  std::string read_string();
  // The same into `out`, whose room is used again.
  void read_string(std::string& out);
  Number read_number();
  Content read_content();
  // Reads a value that is not interpreted; spends no budget.
  void skip_value();
  // Only white space may follow.
  void expect_end();

 private:
  void enter();
  void leave() { ++budget_; }
  // Appends the string's text after its opening quote to `out`, through its closing quote.
  void string_body(std::string& out);
  void literal(std::string_view word);
  void skip_string();
  size_t budget_ = 128;
  bool replace_lone_surrogates_ = false;
  std::string_view t_;
  size_t p_ = 0;
  std::vector<bool> first_;  // per open container: no item yet
  std::vector<char> kind_;   // '{' or '['
};

// Reads one whole text as a buffered tree (only white space may follow).
Content parse_content(std::string_view text);
// Reads one whole text into a value tree (a repeated member keeps its last value).
Value parse(std::string_view text);
// The same, reading a lone surrogate escape as U+FFFD.
Value parse_replacing_lone_surrogates(std::string_view text);
Value to_value(const Content& c);

// "<what>" of a refused value: string "x", integer `5`, floating point `1.5`, boolean `true`,
// null, sequence, map.
std::string describe(const Content& c);
std::string describe(const Value& v);
std::string describe_float(double d);
// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_names(const std::vector<std::string_view>& names);

// One whole text (white space around it only) read into a tree and then with `interpret`; a
// failure `interpret` finds in the tree gets the position where the value ended.
template <class F>
auto read_whole(std::string_view text, F interpret) -> decltype(interpret(std::declval<const Content&>())) {
  Reader r(text);
  Content c = r.read_content();
  size_t end = r.pos();
  r.expect_end();
  try {
    return interpret(c);
  } catch (const JsonReadError& e) {
    if (e.has_position()) throw;
    r.fail_at(e.bare(), end);
  }
}

}  // namespace norv::json
