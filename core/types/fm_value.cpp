// Frontmatter values: the compact tagged JSON writer, search text and structural equality.
#include "core/types/fm_value.hpp"

#include <charconv>
#include <cmath>

#include "core/json/write.hpp"
#include "core/text/number.hpp"

namespace norv::types {

namespace {
// Indexed by the value of FmValue::Type. The reader in json.cpp casts positions in its own list
// back to types, so both lists and the enum must change together.
constexpr std::string_view kFmTypeNames[] = {"text", "number", "bool", "date", "datetime", "list", "object", "null"};
}  // namespace

std::string_view FmValue::type_name() const { return kFmTypeNames[static_cast<int>(type_)]; }

namespace {

// Given no precision, to_chars writes the fewest digits that read back as the same double. The 400
// bytes hold any double even in fixed notation, so the result needs no error test.
void shortest(std::string& out, double d, std::chars_format f) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, f);
  out.append(buf, r.ptr);
}

}  // namespace

// Appends to out without clearing it, so nested values share one string. Writing "t" first lets
// the reader parse "v" in one pass. A list of true and 1.5 gives
// {"t":"list","v":[{"t":"bool","v":true},{"t":"number","v":1.5}]}.
void FmValue::serialize(std::string& out) const {
  out += "{\"t\":";
  json::write_string_unchecked(out, type_name());
  switch (type_) {
    // Null closes the object at once and has no "v"; the reader accepts a missing "v" for this
    // type alone.
    case Type::Null: out += '}'; return;
    case Type::Text:
    case Type::Date:
    case Type::Datetime: out += ",\"v\":"; json::write_string_unchecked(out, str_); break;
    case Type::Number:
      out += ",\"v\":";
      // JSON has no NaN or infinity, so both become null and the difference between them is lost.
      if (std::isfinite(num_)) shortest(out, num_, std::chars_format::general);
      else out += "null";
      break;
    case Type::Bool: out += bool_ ? ",\"v\":true" : ",\"v\":false"; break;
    case Type::List:
      out += ",\"v\":[";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ',';
        list_[i].serialize(out);
      }
      out += ']';
      break;
    case Type::Object:
      out += ",\"v\":[";
      // Each pair is a [name, value] array instead of an object member, which keeps the order and
      // any repeated names.
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i) out += ',';
        out += '[';
        json::write_string_unchecked(out, pairs_[i].first);
        out += ',';
        pairs_[i].second.serialize(out);
        out += ']';
      }
      out += ']';
      break;
  }
  out += '}';
}

std::string FmValue::serialize() const {
  std::string s;
  serialize(s);
  return s;
}

std::string number_search_text(double d) { return text::number(d); }

// Flattens nested values into one line: an object whose "a" is the list of 1 and true gives "a 1
// true". Null adds no text but keeps its separator, so a list of null and "x" gives " x".
std::string FmValue::to_search_text() const {
  switch (type_) {
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return str_;
    case Type::Number: return number_search_text(num_);
    case Type::Bool: return bool_ ? "true" : "false";
    case Type::Null: return {};
    case Type::List: {
      std::string out;
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ' ';
        out += list_[i].to_search_text();
      }
      return out;
    }
    case Type::Object: {
      std::string out;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i) out += ' ';
        out += pairs_[i].first;
        out += ' ';
        out += pairs_[i].second.to_search_text();
      }
      return out;
    }
  }
  return {};
}

bool FmValue::eq(const FmValue& o) const {
  // Types are compared first, so a Date and a Text holding the same string differ.
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Number: return num_ == o.num_;
    case Type::Bool: return bool_ == o.bool_;
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return str_ == o.str_;
    case Type::List:
      if (list_.size() != o.list_.size()) return false;
      for (size_t i = 0; i < list_.size(); ++i)
        if (!list_[i].eq(o.list_[i])) return false;
      return true;
    case Type::Object:
      if (pairs_.size() != o.pairs_.size()) return false;
      for (size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].first != o.pairs_[i].first || !pairs_[i].second.eq(o.pairs_[i].second)) return false;
      return true;
  }
  return false;
}

}  // namespace norv::types
