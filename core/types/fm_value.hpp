// Frontmatter values: one property's value as read from YAML (text, number, bool, date,
// datetime, list, object, null), its compact tagged JSON form, its search text and equality.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::types {

class FmValue;
using FmList = std::vector<FmValue>;
using FmPairs = std::vector<std::pair<std::string, FmValue>>;

class FmValue {
 public:
  enum class Type : uint8_t { Text, Number, Bool, Date, Datetime, List, Object, Null };

  FmValue() : type_(Type::Null) {}
  static FmValue text(std::string s) { return FmValue(Type::Text, std::move(s)); }
  static FmValue number(double d) { FmValue v; v.type_ = Type::Number; v.num_ = d; return v; }
  static FmValue boolean(bool b) { FmValue v; v.type_ = Type::Bool; v.bool_ = b; return v; }
  static FmValue date(std::string s) { return FmValue(Type::Date, std::move(s)); }
  static FmValue datetime(std::string s) { return FmValue(Type::Datetime, std::move(s)); }
  static FmValue list(FmList items) { FmValue v; v.type_ = Type::List; v.list_ = std::move(items); return v; }
  static FmValue object(FmPairs pairs) { FmValue v; v.type_ = Type::Object; v.pairs_ = std::move(pairs); return v; }
  static FmValue null() { return FmValue(); }

  Type type() const { return type_; }
  bool is_text() const { return type_ == Type::Text; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_date() const { return type_ == Type::Date; }
  bool is_datetime() const { return type_ == Type::Datetime; }
  bool is_list() const { return type_ == Type::List; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_null() const { return type_ == Type::Null; }

  // Text of Text, Date and Datetime.
  const std::string& str() const { return str_; }
  double num() const { return num_; }
  bool b() const { return bool_; }
  const FmList& items() const { return list_; }
  FmList& items() { return list_; }
  const FmPairs& pairs() const { return pairs_; }
  FmPairs& pairs() { return pairs_; }

  // The type name of the JSON form: "text", "number", "bool", "date", "datetime", "list",
  // "object", "null".
  std::string_view type_name() const;

  // Compact JSON form {"t":...,"v":...}.
  std::string serialize() const;
  void serialize(std::string& out) const;
  // Reads the JSON form; throws norv::Error (Invalid, subject "json") with the reader's message.
  static FmValue deserialize(std::string_view json);

  std::string to_search_text() const;

  // Structural equality: NaN never equals, 0.0 equals -0.0, objects compare by position.
  bool eq(const FmValue& o) const;
  bool operator==(const FmValue& o) const { return eq(o); }

 private:
  FmValue(Type t, std::string s) : type_(t), str_(std::move(s)) {}
  Type type_;
  double num_ = 0;
  bool bool_ = false;
  std::string str_;
  FmList list_;
  FmPairs pairs_;
};

// A note's properties, ordered by key bytes.
using PropMap = std::map<std::string, FmValue>;

// Number text used by search text and cell text: integers below 1e15 without a fraction,
// otherwise the shortest round-trip decimal written out without an exponent.
std::string number_search_text(double d);

}  // namespace norv::types

namespace norv {
using types::FmValue;
}  // namespace norv
