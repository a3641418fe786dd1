// The table-query plan: turns the fields, predicates and sort keys of a spec into the pieces
// of one SELECT (select list, joins, conditions with bound parameters), deciding each
// property's kind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/fm/schema.hpp"
#include "core/index/db.hpp"
#include "core/json/write.hpp"
#include "core/query/spec.hpp"
#include "core/time/offset.hpp"
#include "core/types/kind.hpp"
#include "core/types/prop_type.hpp"
#include "core/vault/inferred_types.hpp"

namespace norv::query::plan {

using types::PropType;
using Date = time::Date;

// ---- building blocks ------------------------------------------------------------------------

// A bound parameter: null, integer, float or text.
using Param = std::variant<std::monostate, int64_t, double, std::string>;

struct Condition {
  std::string sql;
  std::vector<Param> params;
  bool operator==(const Condition&) const = default;
};

struct Join {
  std::string sql;
  std::vector<Param> params;
};

// The SQL expression and kind of a `file.` pseudo-property on a files alias (file.tags excluded).
std::optional<std::pair<std::string, PropType>> file_pseudo_sql(std::string_view name, std::string_view alias,
                                                                 int32_t offset_seconds);
std::string_view value_column(PropType t);
// Files carrying the tag or a tag nested under it; leading "#" dropped.
Condition tag_predicate_sql(std::string_view tag);

// ---- comparisons ----------------------------------------------------------------------------

// What a field is compared with: one parameter, or a whole day.
struct Operand {
  std::optional<Date> day;
  Param value;
};

Operand operand(const time::UtcOffset& offset, const json::Value& value, PropType kind, std::string_view field);
Condition compare(const time::UtcOffset& offset, std::string_view column, PropType kind, CmpOp op, const json::Value& value,
                  std::string_view field);

// ---- the plan ---------------------------------------------------------------------------------

// Inferred property kinds shared by every plan of one vault, valid for one index generation.
using InferredTypes = vault::InferredTypes;

struct FieldRef {
  enum class Kind : uint8_t { Expr, Prop, Tags };
  Kind kind = Kind::Expr;
  std::string expr;   // Expr
  std::string owner;  // Prop, Tags
  std::string key;    // Prop
  PropType type = PropType::Text;
};

struct Cell {
  enum class Kind : uint8_t { Expr, Prop, Tags };
  Kind kind = Kind::Expr;
  size_t position = 0;  // Expr, Tags
  PropType type = PropType::Text;  // Expr
  std::string key;      // Prop
  size_t source = 0;    // Prop
};

struct PropJoin {
  std::string alias, owner, key;
};

using Relations = std::map<std::string, Relation>;

class Plan {
 public:
  // `schema` and `cache` may be null; `generation` reads the index generation the cache keys on.
  Plan(index::Connection& conn, const fm::schema::PropertySchema* schema, InferredTypes* cache,
       std::function<uint64_t()> generation, time::UtcOffset offset);

  FieldRef field(const Relations& relations, std::string_view name);
  Cell cell(const Relations& relations, std::string_view name);
  size_t select(std::string_view expr);
  std::string prop_join(std::string_view owner, std::string_view key);
  PropType prop_type(std::string_view key);
  Condition predicate(const TableSpec& spec, const Predicate& p);
  Condition combine(const TableSpec& spec, const std::vector<Predicate>& children, std::string_view word,
                    std::string_view empty);

  std::vector<Join> joins;
  std::vector<PropJoin> prop_joins;
  std::vector<std::string> select_list;
  std::unordered_map<std::string, size_t> positions;
  std::vector<size_t> fm_sources;
  std::map<std::string, size_t> source_of;
  std::map<std::string, std::string> relation_aliases;
  std::unordered_map<std::string, PropType> local_types;
  uint64_t alias_counter = 0;
  time::UtcOffset offset;
  int32_t offset_seconds = 0;

 private:
  std::string join_relation(const Relations& relations, const std::string& name);
  index::Connection& conn_;
  const fm::schema::PropertySchema* schema_;
  InferredTypes* cache_;
  std::function<uint64_t()> generation_;
};

// The ten pseudo-property names, in the order messages list them.
extern const char* const kPseudoNames;

}  // namespace norv::query::plan
