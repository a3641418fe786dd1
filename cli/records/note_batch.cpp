// Note batch lines (see note_batch.hpp). Reading goes in two phases: the whole line is read once
// and the tag found (syntax and tag problems carry the reader's position), then the variant's
// fields are read from the kept members (their problems carry none).
#include "cli/records/note_batch.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/output/print.hpp"
#include "core/json/fields.hpp"

namespace norv::cli::records {

namespace {

using json::Content;
using json::JsonReadError;

// Field names in declared order; `optional` marks the ones with a default.
struct Shape {
  std::vector<std::string_view> names;
  std::vector<bool> optional;
};

// No coercion: a number or null is refused, not turned into text. The field converters run twice
// per accepted value, first in check_field for the message and then in build for the result, so
// they must stay free of side effects.
std::string text_of(const Content& c) {
  if (!c.is_string()) throw JsonReadError("invalid type: " + json::describe(c) + ", expected a string");
  return c.s;
}

// Null and absence mean the same here, because Values hands out a null content for a field that
// was not given. Any other non-string value is still refused.
std::optional<std::string> opt_text_of(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return text_of(c);
}

// The integer kind decides the wording: an I64 holding -3 gives "invalid value: integer `-3`,
// expected usize", while a string gives "invalid type". An I64 is refused whatever its value.
uint64_t index_of(const Content& c) {
  if (c.type == Content::Type::U64) return c.u;
  if (c.type == Content::Type::I64)
    throw JsonReadError("invalid value: integer `" + std::to_string(c.i) + "`, expected usize");
  throw JsonReadError("invalid type: " + json::describe(c) + ", expected usize");
}

std::vector<Content> ops_of(const Content& c) {
  if (!c.is_array()) throw JsonReadError("invalid type: " + json::describe(c) + ", expected a sequence");
  return c.items;
}

// Field values in the shape's order; an absent one is a null content.
struct Values {
  // Borrowed, not owned: both the vector and the contents it points to must outlive the build
  // call.
  const std::vector<const Content*>& f;
  const Content& operator[](size_t i) const {
    // Static, because operator[] returns a reference that has to stay valid after the call.
    static const Content null_content;
    return f[i] ? *f[i] : null_content;
  }
};

// Each operation by its own type: the "op" tag, the variant name messages use, its fields and
// how its values are built. A type of BatchOp without one here does not compile.
template <class T>
struct OpSpec;

template <>
struct OpSpec<batch::Write> {
  static constexpr std::string_view op = "write", variant = "Write";
  // The two lists run in parallel, and their positions are the indices build uses: at[2] is
  // if_match. The same order is the element order of the array form, so reordering names changes
  // accepted input as well as build.
  static Shape shape() { return {{"path", "content", "if_match"}, {false, false, true}}; }
  static batch::Write build(const Values& at) {
    batch::Write w;
    w.path = text_of(at[0]);
    w.content = text_of(at[1]);
    w.if_match = opt_text_of(at[2]);
    return w;
  }
};
template <>
struct OpSpec<batch::Append> {
  static constexpr std::string_view op = "append", variant = "Append";
  static Shape shape() { return {{"path", "content"}, {false, false}}; }
  static batch::Append build(const Values& at) { return {text_of(at[0]), text_of(at[1])}; }
};
template <>
struct OpSpec<batch::Delete> {
  static constexpr std::string_view op = "delete", variant = "Delete";
  static Shape shape() { return {{"path"}, {false}}; }
  static batch::Delete build(const Values& at) { return {text_of(at[0])}; }
};
template <>
struct OpSpec<batch::Move> {
  static constexpr std::string_view op = "move", variant = "Move";
  static Shape shape() { return {{"from", "to"}, {false, false}}; }
  static batch::Move build(const Values& at) { return {text_of(at[0]), text_of(at[1])}; }
};
template <>
struct OpSpec<batch::PropSet> {
  static constexpr std::string_view op = "prop_set", variant = "PropSet";
  static Shape shape() { return {{"path", "key", "value"}, {false, false, false}}; }
  // The value field may be any JSON, null included, so it goes through json::to_value with no type
  // check; check_field skips it for the same reason.
  static batch::PropSet build(const Values& at) { return {text_of(at[0]), text_of(at[1]), json::to_value(at[2])}; }
};
template <>
struct OpSpec<batch::PropRemove> {
  static constexpr std::string_view op = "prop_remove", variant = "PropRemove";
  static Shape shape() { return {{"path", "key"}, {false, false}}; }
  static batch::PropRemove build(const Values& at) { return {text_of(at[0]), text_of(at[1])}; }
};
template <>
struct OpSpec<batch::SheetSet> {
  static constexpr std::string_view op = "sheet_set", variant = "SheetSet";
  static Shape shape() { return {{"path", "cell", "text", "tab"}, {false, false, false, true}}; }
  static batch::SheetSet build(const Values& at) {
    return {text_of(at[0]), text_of(at[1]), text_of(at[2]), opt_text_of(at[3])};
  }
};
template <>
struct OpSpec<batch::SheetStructural> {
  static constexpr std::string_view op = "sheet_structural", variant = "SheetStructural";
  static Shape shape() { return {{"path", "edit", "at", "tab"}, {false, false, false, true}}; }
  static batch::SheetStructural build(const Values& at) {
    return {text_of(at[0]), text_of(at[1]), index_of(at[2]), opt_text_of(at[3])};
  }
};
template <>
struct OpSpec<batch::CanvasApply> {
  static constexpr std::string_view op = "canvas_apply", variant = "CanvasApply";
  static Shape shape() { return {{"path", "ops", "if_match"}, {false, false, true}}; }
  static batch::CanvasApply build(const Values& at) { return {text_of(at[0]), ops_of(at[1]), opt_text_of(at[2])}; }
};

// One operation as the reader finds it by its tag.
struct OpEntry {
  std::string_view op, variant;
  Shape shape;
  BatchOp (*build)(const Values& at);
};

template <size_t... I>
std::vector<OpEntry> op_entries(std::index_sequence<I...>) {
  // The pack expands to one entry per alternative of BatchOp, I = 0 giving Write. The lambda
  // captures nothing, which is what lets it convert to the plain function pointer in OpEntry.
  return {OpEntry{OpSpec<std::variant_alternative_t<I, BatchOp>>::op,
                  OpSpec<std::variant_alternative_t<I, BatchOp>>::variant,
                  OpSpec<std::variant_alternative_t<I, BatchOp>>::shape(),
                  [](const Values& at) -> BatchOp { return OpSpec<std::variant_alternative_t<I, BatchOp>>::build(at); }}...};
}

// Every operation of BatchOp, in its order (the order the "expected" list of messages names).
const std::vector<OpEntry>& op_entries() {
  // Built on first use and kept for the rest of the run, so the references variant_of returns, and
  // the pointer batch_op_from_str keeps, stay valid.
  static const std::vector<OpEntry> all = op_entries(std::make_index_sequence<std::variant_size_v<BatchOp>>{});
  return all;
}

// Converts one field's value only for its message; build() keeps the results.
void check_field(const Shape& s, size_t i, const Content& value) {
  // The check is chosen by field name first and by `optional` second, and has to match the
  // converter build uses. A null "if_match" passes through opt_text_of, a null "path" is refused,
  // and a new non-text field needs its own branch.
  const std::string_view name = s.names[i];
  if (name == "at") index_of(value);
  else if (name == "ops") ops_of(value);
  else if (name == "value") return;
  else if (s.optional[i]) opt_text_of(value);
  else text_of(value);
}

// Converting as the members come, so the first offending member decides the message.
BatchOp from_members(const OpEntry& e, const Content& object) {
  const Shape& s = e.shape;
  json::Fields fields(s.names);
  std::vector<const Content*> values(s.names.size(), nullptr);
  fields.read(object, [&](size_t i, const Content& value) {
    // Points into the caller's object, which therefore has to live until build has run.
    values[i] = &value;
    check_field(s, i, value);
  });
  // Missing fields are looked for after all members were read, so {"op":"write","path":5} is
  // reported for the number, not for the absent content. For Write the list is {0, 1}.
  std::vector<size_t> required;
  for (size_t i = 0; i < s.names.size(); ++i)
    if (!s.optional[i]) required.push_back(i);
  fields.require(required);
  return e.build(Values{values});
}

std::string elements(size_t k) { return std::to_string(k) + (k == 1 ? " element" : " elements"); }

BatchOp from_elements(const OpEntry& e, const std::vector<Content>& items) {
  const Shape& s = e.shape;
  const size_t k = s.names.size();
  std::vector<const Content*> values(k, nullptr);
  for (size_t i = 0; i < k; ++i) {
    // Optional fields must be present in the array form too. ["write","a","b"] has two items for
    // three names and fails with "invalid length 2", while ["write",5] fails earlier on the type
    // of its path.
    if (i >= items.size())
      throw JsonReadError("invalid length " + std::to_string(items.size()) +
                          ", expected struct variant BatchOp::" + std::string(e.variant) + " with " + elements(k));
    values[i] = &items[i];
    check_field(s, i, items[i]);
  }
  BatchOp op = e.build(Values{values});
  // Surplus elements are reported last, after the first k have converted: ["delete","a","b"] gives
  // "invalid length 2, expected 1 element in sequence".
  if (items.size() > k)
    throw JsonReadError("invalid length " + std::to_string(items.size()) + ", expected " + elements(k) +
                        " in sequence");
  return op;
}

// The tag must match exactly, case included. The function has no return after its last fail_at, so
// it relies on that call not returning.
const OpEntry& variant_of(json::Reader& r, const Content& tag) {
  if (!tag.is_string()) r.fail_at("invalid type: " + json::describe(tag) + ", expected variant identifier", r.pos());
  for (const auto& e : op_entries())
    if (tag.s == e.op) return e;
  std::vector<std::string_view> names;
  for (const auto& e : op_entries()) names.push_back(e.op);
  r.fail_at("unknown variant `" + tag.s + "`, expected " + json::expected_names(names), r.pos());
}

}  // namespace

// Accepts {"op":"delete","path":"a.md"} and ["delete","a.md"] as the same operation. The first
// character picks the form.
BatchOp batch_op_from_str(std::string_view line) {
  json::Reader r(line);
  const char c = r.peek();
  if (r.at_end()) r.fail_read("EOF while parsing a value");
  if (c == '{') {
    r.begin_object();
    // Doubles as the "op was seen" mark, which is how a second `op` is noticed.
    const OpEntry* variant = nullptr;
    Content kept;
    kept.type = Content::Type::Object;
    std::string key;
    while (r.next_key(key)) {
      if (key == "op") {
        if (variant) r.fail_at("duplicate field `op`", r.pos());
        Content tag = r.read_content();
        variant = &variant_of(r, tag);
      } else {
        // The tag may come after its fields, so other members are kept in reading order, repeats
        // included, until the variant is known.
        kept.members.emplace_back(key, r.read_content());
      }
    }
    if (!variant) r.fail_at("missing field `op`", r.pos() - 1);
    // Comes before the fields are converted, so text left after the object is reported ahead of a
    // bad field value.
    r.expect_end();
    return from_members(*variant, kept);
  }
  if (c == '[') {
    r.begin_array();
    if (!r.next_element()) r.fail_at("missing field `op`", r.pos() - 1);
    Content tag = r.read_content();
    // Resolved before the remaining elements are read, so an unknown tag is reported ahead of a
    // syntax problem later in the array.
    const OpEntry& variant = variant_of(r, tag);
    std::vector<Content> items;
    while (r.next_element()) items.push_back(r.read_content());
    r.expect_end();
    return from_elements(variant, items);
  }
  // The value is read whole first, so broken syntax inside it is reported instead of its type.
  Content other = r.read_content();
  r.fail_at("invalid type: " + json::describe(other) + ", expected internally tagged enum BatchOp", r.pos());
}

void batch_report_to_pretty(json::PrettyWriter& w, const BatchReport& r) {
  w.begin_object();
  w.field_u64("applied", r.applied);
  w.field_u64("failed", r.failed);
  w.field("results");
  w.begin_array();
  for (const auto& e : r.results) {
    w.begin_item();
    w.begin_object();
    w.field_u64("line", e.line);
    w.field_bool("ok", e.ok);
    w.field_str("path", e.path);
    // An unset hash or error leaves its member out instead of writing null.
    if (e.hash) w.field_str("hash", *e.hash);
    if (e.error) w.field_str("error", *e.error);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void print_batch_result(const BatchReport& r) {
  output::print_record([&](json::PrettyWriter& w) { batch_report_to_pretty(w, r); });
}

}  // namespace norv::cli::records
