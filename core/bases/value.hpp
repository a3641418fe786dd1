// The one dynamic value of the bases expression language: literals, properties, formula results
// and errors alike. A Value is a plain owned tree; copying it copies everything. Holds the text
// and JSON forms, the three comparisons and truthiness.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bases/datetime.hpp"
#include "core/json/write.hpp"

namespace norv::bases {

class Value;

struct Null {
  bool operator==(const Null&) const = default;
};
struct List {
  std::vector<Value> items;
};
struct Object {
  std::vector<std::pair<std::string, Value>> entries;
};
struct Link {
  std::string target;
  std::optional<std::string> resolved;
  std::optional<std::string> display;
};
struct File {
  std::string path;
};
struct RegExp {
  std::string pattern;
  std::string flags;
};
enum class RichKind { Html, Image, Icon };
struct Rich {
  std::string payload;
  RichKind kind = RichKind::Html;
};
struct ErrorValue {
  std::string message;
};

// Variant order is the order of the type-name tables.
enum class Kind { Null, Boolean, Number, String, Date, Duration, List, Object, Link, File, RegExp, Rich, Error };

class Value {
 public:
  using Storage = std::variant<Null, bool, double, std::string, DateTime, Span, List, Object, Link, File, RegExp, Rich, ErrorValue>;

  Value() = default;
  Value(Null) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(DateTime d) : v_(d) {}
  Value(Span s) : v_(s) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Link l) : v_(std::move(l)) {}
  Value(File f) : v_(std::move(f)) {}
  Value(RegExp r) : v_(std::move(r)) {}
  Value(Rich r) : v_(std::move(r)) {}
  Value(ErrorValue e) : v_(std::move(e)) {}

  static Value error(std::string message) { return Value(ErrorValue{std::move(message)}); }
  static Value list(std::vector<Value> items) { return Value(List{std::move(items)}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_error() const { return kind() == Kind::Error; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }

  template <class T> const T* get() const { return std::get_if<T>(&v_); }
  template <class T> T* get() { return std::get_if<T>(&v_); }
  const Storage& storage() const { return v_; }

  std::string display() const;
  void append_display(std::string& out) const;
  json::Value to_json() const;
  bool loosely_eq(const Value& other) const;
  std::optional<std::partial_ordering> relational_cmp(const Value& other) const;
  std::weak_ordering sort_cmp(const Value& other) const;
  bool truthy() const;
  // The same variant holding the same content, with no coercion (unlike `loosely_eq`); a number
  // is equal as a double is, so NaN equals nothing.
  bool operator==(const Value& other) const;
  std::string_view type_name() const;
  std::string_view kind_name() const;
  // Copies are deep already; named for the callers that want to say so.
  Value clone() const { return *this; }

 private:
  Storage v_;
};

// 3, -12, 0.1, 1000000000000000, NaN, Infinity, -Infinity.
std::string format_number(double x);
// A text trimmed of Unicode white space read as a decimal float (inf, infinity and nan in any
// case too); nothing for any other text.
std::optional<double> parse_number_text(std::string_view s);

}  // namespace norv::bases
