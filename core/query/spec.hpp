// A `.table` query in memory: which files, which predicates, which columns, relations, sort,
// group, view and limit. Shared by the reader and writer (serde), the plan and the run; this
// module holds the records, their checks and the operator keywords.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/write.hpp"
#include "core/types/kind.hpp"

namespace norv::query {

enum class CmpOp : uint8_t { Eq, Ne, Gt, Gte, Lt, Lte, In, Nin, Contains, Starts, Ends, Empty, NotEmpty };

// The keyword of the operator ("eq" ... "notempty").
std::string_view cmp_op_keyword(CmpOp op);
// The operator whose keyword equals the text byte for byte.
std::optional<CmpOp> cmp_op_parse(std::string_view text);

enum class LinkDirection : uint8_t { To, From };
enum class TableView : uint8_t { Table, Board, Calendar, List };
std::string_view table_view_name(TableView v);

// One node of a `where` tree.
struct Predicate {
  enum class Type : uint8_t { Prop, Search, Link, Tag, All, Any, Not };
  Type type = Type::Prop;
  std::string text;  // Prop: the field; Search: the query; Link: the target; Tag: the tag
  CmpOp op = CmpOp::Eq;
  json::Value value;  // Prop only; null when absent
  LinkDirection direction = LinkDirection::To;
  std::vector<Predicate> children;  // All, Any; Not holds exactly one

  static Predicate prop(std::string field, CmpOp op, json::Value value = nullptr);
  static Predicate search(std::string text);
  static Predicate link(std::string target, LinkDirection d);
  static Predicate tag(std::string tag);
  static Predicate all(std::vector<Predicate> children);
  static Predicate any(std::vector<Predicate> children);
  static Predicate negate(Predicate child);

  bool operator==(const Predicate& o) const;
};

struct SpecFrom {
  std::optional<types::Kind> kind;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  bool operator==(const SpecFrom&) const = default;
};

struct Relation {
  std::optional<std::string> prop;
  bool operator==(const Relation&) const = default;
};

struct SortKey {
  std::string prop;
  bool desc = false;
  bool operator==(const SortKey&) const = default;
};

struct TableSpec {
  static constexpr uint64_t kDefaultLimit = 500;
  static constexpr uint64_t kMaxLimit = 10000;

  std::optional<std::string> name;
  SpecFrom from;
  std::vector<Predicate> where;
  std::vector<std::string> select;
  std::map<std::string, Relation> relations;  // byte order of the names
  std::vector<SortKey> sort;
  std::optional<std::string> group;
  TableView view = TableView::Table;
  uint64_t limit = kDefaultLimit;

  // Throws Error (query) on the first failing check: limit, relations, board/calendar group.
  void validate() const;
  // The canonical `.table` text; never fails.
  std::string to_yaml() const;

  bool operator==(const TableSpec&) const = default;
};

// The error of a `.table` spec, the plan or a view: one finished message shown alone.
Error query_error(std::string message);

// A text in double quotes with backslash escapes, as messages show user texts.
std::string quote_text(std::string_view text);

}  // namespace norv::query
