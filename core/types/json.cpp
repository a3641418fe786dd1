// Reading the tagged JSON form of FmValue. The usual text has "t" before "v" and is read in one
// pass; only a "v" met before its "t" is buffered as a tree first.
#include "core/types/json.hpp"

#include <limits>

#include "core/error.hpp"

namespace norv::types {

namespace {

using json::Content;
using json::JsonReadError;
using json::Reader;
using T = FmValue::Type;

// The index of a name is its FmValue::Type value, 3 for Date, and both fm_type_from_name and the
// integer tags of the buffered form cast it. The order must match the enum.
constexpr std::string_view kNames[] = {"text", "number", "bool", "date", "datetime", "list", "object", "null"};
constexpr const char* kAdjacent = "adjacently tagged enum FmValue";

// The names are spelled out by hand here, so a change to kNames needs the same change in this
// message.
std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `text`, `number`, `bool`, `date`, `datetime`, `list`, `object`, `null`";
}

std::string invalid_type(const std::string& what, std::string_view expected) {
  return "invalid type: " + what + ", expected " + std::string(expected);
}

// An object expects a sequence because its payload is an array of [name, value] pairs, not a JSON
// object.
std::string_view payload_expectation(T t) {
  switch (t) {
    case T::Text:
    case T::Date:
    case T::Datetime: return "a string";
    case T::Number: return "f64";
    case T::Bool: return "a boolean";
    case T::List:
    case T::Object: return "a sequence";
    case T::Null: return "unit variant FmValue::Null";
  }
  return "";
}

// Negative integers read as I64, so an I64 zero was written "-0": the shortest form of a
// negative zero, which keeps its sign.
double integer_number(int64_t i) { return i == 0 ? -0.0 : static_cast<double>(i); }

// Callers pass only the three string types. The string is taken as it stands, with no check of
// date syntax.
FmValue from_text(T t, std::string s) {
  if (t == T::Date) return FmValue::date(std::move(s));
  if (t == T::Datetime) return FmValue::datetime(std::move(s));
  return FmValue::text(std::move(s));
}

// The same error, framed with the reader's position.
T type_from_name_at(Reader& r, std::string_view name) {
  try {
    return fm_type_from_name(name);
  } catch (const JsonReadError& e) {
    r.fail_read(e.bare());
  }
}

// The "t" value of the object form: a name, or {"name": null}.
T read_tag(Reader& r) {
  // Consumes the whole tag, so the caller can go straight on to the next key. Both "date" and
  // {"date": null} give Date.
  char c = r.peek();
  if (c == '"') return type_from_name_at(r, r.read_string());
  if (c != '{') r.fail_here("expected value");
  r.begin_object();
  std::string k;
  if (!r.next_key(k)) r.fail_read("expected value");
  T t = type_from_name_at(r, k);
  // No JSON value but null starts with n, so one byte decides. Any other value is read whole so
  // that the error can describe it.
  if (r.peek() == 'n') {
    (void)r.read_content();
  } else {
    Content v = r.read_content();
    r.fail_read(invalid_type(json::describe(v), "unit"));
  }
  // This call is needed for a good tag too: when no second key follows, it consumes the closing
  // brace.
  if (r.next_key(k)) r.fail_read("expected value");
  return t;
}

}  // namespace

FmValue::Type fm_type_from_name(std::string_view name) {
  // The match is exact and case-sensitive: "list" returns index 5 as List, while "List" throws.
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<T>(i);
  throw JsonReadError(unknown_variant(name));
}

// The type is already known, so the first byte is checked against it before anything is consumed.
// Lists and objects recurse through fm_value_from_json and hand null_number down, so it holds at
// every depth. fm_payload_from_content applies the same rules to a buffered tree; a change to what
// a type accepts belongs in both.
FmValue fm_payload_from_json(Reader& r, T type, bool null_number) {
  char c = r.peek();
  // Tested before the switch so that cut-off text reports the end of input and not a wrong type.
  if (r.at_end()) r.fail_read("EOF while parsing a value");
  // Reads the offending value whole so that the message can say what was found. The FmValue return
  // type only lets each case write "return refuse()"; fail_read throws.
  auto refuse = [&]() -> FmValue {
    Content v = r.read_content();
    r.fail_read(invalid_type(json::describe(v), payload_expectation(type)));
  };
  switch (type) {
    case T::Text:
    case T::Date:
    case T::Datetime:
      if (c != '"') return refuse();
      return from_text(type, r.read_string());
    case T::Number: {
      // Without null_number a null goes on to the refusal below. With it, a stored infinity also
      // comes back as NaN, since the writer used null for both.
      if (null_number && c == 'n') {
        (void)r.read_content();
        return FmValue::number(std::numeric_limits<double>::quiet_NaN());
      }
      if (c != '-' && (c < '0' || c > '9')) return refuse();
      json::Number n = r.read_number();
      // Integers beyond 2^53 may round on the way to double: 9007199254740993 becomes
      // 9007199254740992.
      if (n.type == Content::Type::U64) return FmValue::number(static_cast<double>(n.u));
      if (n.type == Content::Type::I64) return FmValue::number(integer_number(n.i));
      return FmValue::number(n.f);
    }
    case T::Bool:
      if (c != 't' && c != 'f') return refuse();
      return FmValue::boolean(r.read_content().b);
    case T::List: {
      if (c != '[') return refuse();
      FmList items;
      r.begin_array();
      while (r.next_element()) items.push_back(fm_value_from_json(r, null_number));
      return FmValue::list(std::move(items));
    }
    case T::Object: {
      if (c != '[') return refuse();
      FmPairs pairs;
      r.begin_array();
      // Every pass reads one [name, value] array, such as ["a",{"t":"bool","v":true}]. Pairs are
      // appended as met, so order and repeated names survive.
      while (r.next_element()) {
        if (r.peek() != '[') {
          Content v = r.read_content();
          r.fail_read(invalid_type(json::describe(v), "a tuple of size 2"));
        }
        r.begin_array();
        if (!r.next_element()) r.fail_read("invalid length 0, expected a tuple of size 2");
        if (r.peek() != '"') {
          Content v = r.read_content();
          r.fail_read(invalid_type(json::describe(v), "a string"));
        }
        std::string name = r.read_string();
        if (!r.next_element()) r.fail_read("invalid length 1, expected a tuple of size 2");
        FmValue v = fm_value_from_json(r, null_number);
        // Has to run for a correct pair as well, because the call that finds no third element
        // consumes the inner closing bracket. Without it the outer loop would still be inside the
        // pair.
        if (r.next_element()) r.fail_read("trailing characters");
        pairs.emplace_back(std::move(name), std::move(v));
      }
      return FmValue::object(std::move(pairs));
    }
    case T::Null:
      if (c != 'n') return refuse();
      (void)r.read_content();
      return FmValue::null();
  }
  return FmValue::null();
}

// Takes [type, value] or an object with "t" and "v" in either order. Once the type is known the
// payload is read directly from the cursor; a "v" that comes first is kept as a tree and converted
// by fm_payload_from_content.
FmValue fm_value_from_json(Reader& r, bool null_number) {
  char c = r.peek();
  if (r.at_end()) r.fail_read("EOF while parsing a value");
  if (c == '[') {
    r.begin_array();
    if (!r.next_element()) r.fail_read(std::string("invalid length 0, expected ") + kAdjacent);
    if (r.peek() != '"') {
      Content v = r.read_content();
      r.fail_read(invalid_type(json::describe(v), "variant identifier"));
    }
    T t = type_from_name_at(r, r.read_string());
    if (!r.next_element()) r.fail_read(std::string("invalid length 1, expected ") + kAdjacent);
    FmValue v = fm_payload_from_json(r, t, null_number);
    // Also steps over the closing bracket, leaving the cursor after the value as callers expect.
    if (r.next_element()) r.fail_read("trailing characters");
    return v;
  }
  if (c != '{') {
    Content v = r.read_content();
    r.fail_read(invalid_type(json::describe(v), kAdjacent));
  }
  r.begin_object();
  // With "t" first the states run Looking, TypeKnown, Complete; with "v" first they run Looking,
  // ValueBuffered, Complete. For {"v":3,"t":"number"} the 3 is buffered, then the tag arrives and
  // turns it into the number 3.
  enum { Looking, TypeKnown, ValueBuffered, Complete } state = Looking;
  std::optional<T> type;
  Content buffered;
  FmValue value;
  std::string k;
  while (r.next_key(k)) {
    bool is_t = k == "t", is_v = k == "v";
    if (!is_t && !is_v) {
      // Other keys are allowed anywhere, but their values must still be consumed to reach the next
      // key.
      r.skip_value();
      continue;
    }
    switch (state) {
      case Looking:
        // A "v" seen first cannot be judged yet: the same string could be Text, Date or Datetime.
        if (is_t) { type = read_tag(r); state = TypeKnown; }
        else { buffered = r.read_content(); state = ValueBuffered; }
        break;
      case TypeKnown:
        if (is_t) r.fail_read("duplicate field `t`");
        value = fm_payload_from_json(r, *type, null_number);
        state = Complete;
        break;
      case ValueBuffered:
        if (is_v) r.fail_read("duplicate field `v`");
        type = read_tag(r);
        try {
          value = fm_payload_from_content(buffered, *type, null_number);
        } catch (const JsonReadError& e) {
          // Tree messages carry no position of their own; frame them where the tag ended.
          r.fail_read(e.bare());
        }
        state = Complete;
        break;
      case Complete:
        // The loop goes on after both members are read, so a repeated "t" or "v" is refused even
        // when it says the same thing.
        r.fail_read(is_t ? "duplicate field `t`" : "duplicate field `v`");
    }
  }
  // The closing brace was consumed; the position names the bytes before it.
  switch (state) {
    case Looking:
    case ValueBuffered: r.fail_at("missing field `t`", r.pos() - 1);
    case TypeKnown:
      // This is the form serialize writes for null, {"t":"null"}; every other type needs its "v".
      if (*type == T::Null) return FmValue::null();
      r.fail_at("missing field `v`", r.pos() - 1);
    case Complete: break;
  }
  return value;
}

// ---- The same readings over a buffered tree ----------------------------------------------------

namespace {

// A tree has no cursor, so these errors carry no position. fm_value_from_json catches them and
// adds one.
[[noreturn]] void tree_fail(std::string m) { throw JsonReadError(std::move(m)); }

T type_from_name(std::string_view name) { return fm_type_from_name(name); }

// The tree counterpart of read_tag. Besides null it takes an empty object under the name, so
// {"date": {}} gives Date here.
T tag_from_content(const Content& c) {
  if (c.is_string()) return type_from_name(c.s);
  if (c.is_object() && c.members.size() == 1) {
    T t = type_from_name(c.members[0].first);
    const Content& v = c.members[0].second;
    if (!(v.is_null() || (v.is_object() && v.members.empty()))) tree_fail(invalid_type(json::describe(v), "unit"));
    return t;
  }
  tree_fail(invalid_type(json::describe(c), "variant identifier"));
}

}  // namespace

FmValue fm_payload_from_content(const Content& c, T type, bool null_number) {
  // The tree is already in memory, so nothing has to be consumed before the refusal.
  auto refuse = [&]() -> FmValue { tree_fail(invalid_type(json::describe(c), payload_expectation(type))); };
  switch (type) {
    case T::Text:
    case T::Date:
    case T::Datetime:
      if (!c.is_string()) return refuse();
      return from_text(type, c.s);
    case T::Number:
      if (c.type == Content::Type::U64) return FmValue::number(static_cast<double>(c.u));
      if (c.type == Content::Type::I64) return FmValue::number(integer_number(c.i));
      if (c.type == Content::Type::F64) return FmValue::number(c.f);
      if (null_number && c.is_null()) return FmValue::number(std::numeric_limits<double>::quiet_NaN());
      return refuse();
    case T::Bool:
      if (c.type != Content::Type::Bool) return refuse();
      return FmValue::boolean(c.b);
    case T::List: {
      if (!c.is_array()) return refuse();
      FmList items;
      for (const auto& e : c.items) items.push_back(fm_value_from_content(e, null_number));
      return FmValue::list(std::move(items));
    }
    case T::Object: {
      if (!c.is_array()) return refuse();
      FmPairs pairs;
      for (const auto& e : c.items) {
        if (!e.is_array()) tree_fail(invalid_type(json::describe(e), "a tuple of size 2"));
        // The size is known up front, so a wrong length is reported with its real count before
        // either element is looked at.
        if (e.items.size() < 2)
          tree_fail("invalid length " + std::to_string(e.items.size()) + ", expected a tuple of size 2");
        if (e.items.size() > 2)
          tree_fail("invalid length " + std::to_string(e.items.size()) + ", expected 2 elements in sequence");
        if (!e.items[0].is_string()) tree_fail(invalid_type(json::describe(e.items[0]), "a string"));
        pairs.emplace_back(e.items[0].s, fm_value_from_content(e.items[1], null_number));
      }
      return FmValue::object(std::move(pairs));
    }
    case T::Null:
      if (!c.is_null()) return refuse();
      return FmValue::null();
  }
  return FmValue::null();
}

// Reads values nested inside a buffered "v", with the same two shapes as fm_value_from_json. Its
// array form also takes an integer tag, so [1, 2.5] is the number 2.5.
FmValue fm_value_from_content(const Content& c, bool null_number) {
  if (c.is_array()) {
    size_t n = c.items.size();
    if (n < 2) tree_fail("invalid length " + std::to_string(n) + ", expected " + kAdjacent);
    if (n > 2) tree_fail("invalid length " + std::to_string(n) + ", expected 2 elements in sequence");
    const Content& tag = c.items[0];
    T t;
    if (tag.is_string()) {
      t = type_from_name(tag.s);
    } else if (tag.type == Content::Type::U64) {
      // tag.u is unsigned, so the upper bound is the only one to check before the cast.
      if (tag.u >= std::size(kNames))
        tree_fail("invalid value: integer `" + std::to_string(tag.u) + "`, expected variant index 0 <= i < 8");
      t = static_cast<T>(tag.u);
    } else {
      tree_fail(invalid_type(json::describe(tag), "variant identifier"));
    }
    return fm_payload_from_content(c.items[1], t, null_number);
  }
  if (!c.is_object()) tree_fail(invalid_type(json::describe(c), kAdjacent));
  const Content* t = nullptr;
  const Content* v = nullptr;
  std::optional<T> type;
  // Filled by whichever of "t" and "v" comes second, since conversion needs both.
  std::optional<FmValue> value;
  for (const auto& [k, m] : c.members) {
    if (k == "t") {
      if (t) tree_fail("duplicate field `t`");
      t = &m;
      type = tag_from_content(m);
      if (v) value = fm_payload_from_content(*v, *type, null_number);
    } else if (k == "v") {
      if (v) tree_fail("duplicate field `v`");
      // Points into c, which outlives the loop, so a "v" met before its "t" needs no copy.
      v = &m;
      if (type) value = fm_payload_from_content(m, *type, null_number);
    }
  }
  if (!type) tree_fail("missing field `t`");
  if (!v) {
    if (*type == T::Null) return FmValue::null();
    tree_fail("missing field `v`");
  }
  // Both members are present here, and the later one filled value, so the optional is never empty
  // at this point.
  return std::move(*value);
}

PropMap fm_map_from_json(std::string_view text) {
  Reader r(text);
  PropMap props;
  if (r.peek() != '{') {
    Content v = r.read_content();
    r.fail_read(invalid_type(json::describe(v), "a map"));
  }
  r.begin_object();
  // For a repeated key the last value wins. One malformed value throws out of the loop, so no
  // partial map is returned.
  std::string key;
  while (r.next_key(key)) props.insert_or_assign(key, fm_value_from_json(r, true));
  r.expect_end();
  return props;
}

FmValue FmValue::deserialize(std::string_view text) {
  // null_number stays false here, so the text serialize writes for NaN or an infinity is refused,
  // unlike in fm_map_from_json.
  try {
    Reader r(text);
    FmValue v = fm_value_from_json(r);
    r.expect_end();
    return v;
  } catch (const JsonReadError& e) {
    throw Error::invalid("json", e.what());
  }
}

void diagnostics_to_pretty(json::PrettyWriter& w, const std::vector<Diagnostic>& ds) {
  w.field("diagnostics");
  w.begin_array();
  // Diagnostics keep the order of the vector, and an empty vector still writes the member.
  for (const auto& d : ds) {
    w.begin_item();
    w.begin_object();
    w.field_str("code", diagnostic_code_name(d.code));
    w.field_str("path", d.path);
    w.field_str("message", d.message);
    w.field_opt_u32("line", d.line);
    w.field_opt_u32("column", d.column);
    w.end_object();
  }
  w.end_array();
}

}  // namespace norv::types
