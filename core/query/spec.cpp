// Records of a `.table` query: operator keywords, predicate builders and the checks every spec
// passes before it runs.
#include "core/query/spec.hpp"

#include <array>

#include <fmt/format.h>

#include "core/query/serde.hpp"
#include "core/text/quote.hpp"

namespace norv::query {

namespace {
// Indexed by the numeric value of CmpOp, so the order here must follow the enumerators exactly:
// CmpOp::Gte is 3 and kOps[3] is "gte". A new operator needs its keyword at the same position and
// a larger array size, or keywords shift or the lookup reads past the end.
constexpr std::array<std::string_view, 13> kOps = {"eq", "ne", "gt", "gte", "lt", "lte", "in",
                                                  "nin", "contains", "starts", "ends", "empty", "notempty"};
}

std::string_view cmp_op_keyword(CmpOp op) { return kOps[static_cast<size_t>(op)]; }

// The position found is cast back to the enum, the reverse of cmp_op_keyword: "nin" sits at index
// 7, which is CmpOp::Nin. Case counts, so "EQ" gives no operator.
std::optional<CmpOp> cmp_op_parse(std::string_view text) {
  for (size_t i = 0; i < kOps.size(); ++i)
    if (kOps[i] == text) return static_cast<CmpOp>(i);
  return std::nullopt;
}

std::string_view table_view_name(TableView v) {
  switch (v) {
    case TableView::Table: return "table";
    case TableView::Board: return "board";
    case TableView::Calendar: return "calendar";
    case TableView::List: return "list";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled view.
  return "table";
}

// Each builder sets just the fields its type uses and leaves the rest at their defaults.
Predicate Predicate::prop(std::string field, CmpOp op, json::Value value) {
  Predicate p;
  p.type = Type::Prop;
  p.text = std::move(field);
  p.op = op;
  p.value = std::move(value);
  return p;
}
Predicate Predicate::search(std::string text) {
  Predicate p;
  p.type = Type::Search;
  p.text = std::move(text);
  return p;
}
Predicate Predicate::link(std::string target, LinkDirection d) {
  Predicate p;
  p.type = Type::Link;
  p.text = std::move(target);
  p.direction = d;
  return p;
}
Predicate Predicate::tag(std::string tag) {
  Predicate p;
  p.type = Type::Tag;
  p.text = std::move(tag);
  return p;
}
Predicate Predicate::all(std::vector<Predicate> children) {
  Predicate p;
  p.type = Type::All;
  p.children = std::move(children);
  return p;
}
Predicate Predicate::any(std::vector<Predicate> children) {
  Predicate p;
  p.type = Type::Any;
  p.children = std::move(children);
  return p;
}
Predicate Predicate::negate(Predicate child) {
  Predicate p;
  p.type = Type::Not;
  p.children.push_back(std::move(child));
  return p;
}

// Compares only the fields that matter for the type, so a leftover op on a Tag node is ignored.
// Child lists compare recursively and in order: all({a, b}) differs from all({b, a}) when a and b
// differ.
bool Predicate::operator==(const Predicate& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::Prop: return text == o.text && op == o.op && value == o.value;
    case Type::Search:
    case Type::Tag: return text == o.text;
    case Type::Link: return text == o.text && direction == o.direction;
    case Type::All:
    case Type::Any:
    case Type::Not: return children == o.children;
  }
  return false;
}

Error query_error(std::string message) { return Error::other("query", message); }

std::string quote_text(std::string_view s) {
  return text::quoted(s, {text::Letters::LinesAndNul, text::Hidden::Controls});
}

void TableSpec::validate() const {
  // The limit is unsigned, so the lower check catches just 0; 10000 passes and 10001 throws.
  if (limit < 1 || limit > kMaxLimit)
    throw query_error(fmt::format("limit must be between 1 and {} (got {})", kMaxLimit, limit));
  // The map iterates in name order, so among several bad relations the same one is reported each
  // time.
  for (const auto& [name, rel] : relations) {
    if (name.empty() || name.find('.') != std::string::npos)
      throw query_error(fmt::format("relation name {} must be a single identifier without a dot", quote_text(name)));
    // An absent `prop` is accepted; only one that is present but empty is refused.
    if (rel.prop && rel.prop->empty()) throw query_error(fmt::format("relation {} has an empty `prop`", quote_text(name)));
  }
  if ((view == TableView::Board || view == TableView::Calendar) && !group)
    throw query_error(
        fmt::format("a {} view needs `group` to say which property forms its columns", table_view_name(view)));
}

std::string TableSpec::to_yaml() const { return serde::spec_to_yaml(*this); }

}  // namespace norv::query
