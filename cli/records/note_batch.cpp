// Note batch lines (see note_batch.hpp). Reading goes in two phases: the whole line is read once
// and the tag found (syntax and tag problems carry the reader's position), then the variant's
// fields are read from the kept members (their problems carry none).
#include "cli/records/note_batch.hpp"

#include <array>
#include <utility>

#include "cli/output/print.hpp"
#include "core/json/fields.hpp"

namespace norv::cli::records {

namespace {

using json::Content;
using json::ReadError;

constexpr std::array<std::string_view, 9> kOps = {"write",       "append",    "delete",
                                                  "move",        "prop_set",  "prop_remove",
                                                  "sheet_set",   "sheet_structural", "canvas_apply"};
constexpr std::array<std::string_view, 9> kVariants = {"Write",    "Append",   "Delete",
                                                       "Move",     "PropSet",  "PropRemove",
                                                       "SheetSet", "SheetStructural", "CanvasApply"};

// Field names in declared order, per variant; `required` marks the ones without a default.
struct Shape {
  std::vector<std::string_view> names;
  std::vector<bool> optional;
};

const Shape& shape_of(size_t v) {
  static const std::array<Shape, 9> shapes = {{
      {{"path", "content", "if_match"}, {false, false, true}},
      {{"path", "content"}, {false, false}},
      {{"path"}, {false}},
      {{"from", "to"}, {false, false}},
      {{"path", "key", "value"}, {false, false, false}},
      {{"path", "key"}, {false, false}},
      {{"path", "cell", "text", "tab"}, {false, false, false, true}},
      {{"path", "edit", "at", "tab"}, {false, false, false, true}},
      {{"path", "ops", "if_match"}, {false, false, true}},
  }};
  return shapes[v];
}

std::string text_of(const Content& c) {
  if (!c.is_string()) throw ReadError("invalid type: " + json::describe(c) + ", expected a string");
  return c.s;
}

std::optional<std::string> opt_text_of(const Content& c) {
  if (c.is_null()) return std::nullopt;
  return text_of(c);
}

uint64_t index_of(const Content& c) {
  if (c.type == Content::Type::U64) return c.u;
  if (c.type == Content::Type::I64)
    throw ReadError("invalid value: integer `" + std::to_string(c.i) + "`, expected usize");
  throw ReadError("invalid type: " + json::describe(c) + ", expected usize");
}

std::vector<Content> ops_of(const Content& c) {
  if (!c.is_array()) throw ReadError("invalid type: " + json::describe(c) + ", expected a sequence");
  return c.items;
}

// Fills the variant `v` from its field values (absent ones are null contents).
BatchOp build(size_t v, const std::vector<const Content*>& f) {
  static const Content null_content;
  auto at = [&](size_t i) -> const Content& { return f[i] ? *f[i] : null_content; };
  switch (v) {
    case 0: {
      batch::Write w;
      w.path = text_of(at(0));
      w.content = text_of(at(1));
      w.if_match = opt_text_of(at(2));
      return w;
    }
    case 1: return batch::Append{text_of(at(0)), text_of(at(1))};
    case 2: return batch::Delete{text_of(at(0))};
    case 3: return batch::Move{text_of(at(0)), text_of(at(1))};
    case 4: return batch::PropSet{text_of(at(0)), text_of(at(1)), json::to_value(at(2))};
    case 5: return batch::PropRemove{text_of(at(0)), text_of(at(1))};
    case 6: return batch::SheetSet{text_of(at(0)), text_of(at(1)), text_of(at(2)), opt_text_of(at(3))};
    case 7: return batch::SheetStructural{text_of(at(0)), text_of(at(1)), index_of(at(2)), opt_text_of(at(3))};
    default: return batch::CanvasApply{text_of(at(0)), ops_of(at(1)), opt_text_of(at(2))};
  }
}

// Converts one field's value only for its message; build() keeps the results.
void check_field(const Shape& s, size_t i, const Content& value) {
  const std::string_view name = s.names[i];
  if (name == "at") index_of(value);
  else if (name == "ops") ops_of(value);
  else if (name == "value") return;
  else if (s.optional[i]) opt_text_of(value);
  else text_of(value);
}

// Converting as the members come, so the first offending member decides the message.
BatchOp from_members(size_t v, const Content& object) {
  const Shape& s = shape_of(v);
  json::Fields fields(s.names);
  std::vector<const Content*> values(s.names.size(), nullptr);
  fields.read(object, [&](size_t i, const Content& value) {
    values[i] = &value;
    check_field(s, i, value);
  });
  std::vector<size_t> required;
  for (size_t i = 0; i < s.names.size(); ++i)
    if (!s.optional[i]) required.push_back(i);
  fields.require(required);
  return build(v, values);
}

std::string elements(size_t k) { return std::to_string(k) + (k == 1 ? " element" : " elements"); }

BatchOp from_elements(size_t v, const std::vector<Content>& items) {
  const Shape& s = shape_of(v);
  const size_t k = s.names.size();
  std::vector<const Content*> values(k, nullptr);
  for (size_t i = 0; i < k; ++i) {
    if (i >= items.size())
      throw ReadError("invalid length " + std::to_string(items.size()) + ", expected struct variant BatchOp::" +
                      std::string(kVariants[v]) + " with " + elements(k));
    values[i] = &items[i];
    check_field(s, i, items[i]);
  }
  BatchOp op = build(v, values);
  if (items.size() > k)
    throw ReadError("invalid length " + std::to_string(items.size()) + ", expected " + elements(k) + " in sequence");
  return op;
}

size_t variant_of(json::Reader& r, const Content& tag) {
  if (!tag.is_string()) r.fail_at("invalid type: " + json::describe(tag) + ", expected variant identifier", r.pos());
  for (size_t i = 0; i < kOps.size(); ++i)
    if (tag.s == kOps[i]) return i;
  std::vector<std::string_view> names(kOps.begin(), kOps.end());
  r.fail_at("unknown variant `" + tag.s + "`, expected " + json::expected_names(names), r.pos());
}

}  // namespace

std::string_view batch_op_name(const BatchOp& op) { return kOps[op.index()]; }

BatchOp batch_op_from_str(std::string_view line) {
  json::Reader r(line);
  const char c = r.peek();
  if (r.at_end()) r.fail_read("EOF while parsing a value");
  if (c == '{') {
    r.begin_object();
    std::optional<size_t> variant;
    Content kept;
    kept.type = Content::Type::Object;
    std::string key;
    while (r.next_key(key)) {
      if (key == "op") {
        if (variant) r.fail_at("duplicate field `op`", r.pos());
        Content tag = r.read_content();
        variant = variant_of(r, tag);
      } else {
        kept.members.emplace_back(key, r.read_content());
      }
    }
    if (!variant) r.fail_at("missing field `op`", r.pos() - 1);
    r.expect_end();
    return from_members(*variant, kept);
  }
  if (c == '[') {
    r.begin_array();
    if (!r.next_element()) r.fail_at("missing field `op`", r.pos() - 1);
    Content tag = r.read_content();
    size_t variant = variant_of(r, tag);
    std::vector<Content> items;
    while (r.next_element()) items.push_back(r.read_content());
    r.expect_end();
    return from_elements(variant, items);
  }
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
