// The model of a .base file (its views, filters, formulas, summaries and property settings),
// the reader that builds it from YAML text, and the splicing writer that turns it back into text
// keeping every untouched byte. Column ids name where a column's values come from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/types/diagnostic.hpp"
#include "core/types/kind.hpp"
#include "core/yaml/reader.hpp"

namespace norv::bases::file {

// ---- column ids ----

enum class ColumnKind { Note, File, Formula };
enum class SummaryKind { number, date, boolean, other };

std::pair<ColumnKind, std::string_view> split_column_id(std::string_view id);
std::string canonical_column_id(std::string_view id);
std::string denormalize_column_id(std::string_view id);
// The expression text of a built-in summary, or nothing.
std::optional<std::string_view> builtin_summary(std::string_view name, SummaryKind kind);

// ---- filters ----

struct Filter {
  enum class Kind { And, Or, Not, Leaf };
  Kind kind = Kind::Leaf;
  std::vector<Filter> children;
  std::string leaf;  // the expression text of a Leaf

  // `leaf_test` answers a leaf's expression text; and/or/not short-circuit from the first child.
  bool test(const std::function<bool(const std::string&)>& leaf_test) const;
  void leaves(std::vector<std::string>& out) const;
};

// Filter trees deeper than this are refused, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxFilterDepth = 64;

// The structured reading of a leaf of one simple shape, for describing filters in results.
enum class LeafOp { eq, ne, contains, notContains, isEmpty, isNotEmpty, gt, ge, lt, le, startsWith, endsWith, anyOf, noneOf,
                    hasTag, inFolder, checked, unchecked };
struct LeafSpec {
  std::string property;  // canonical column id
  LeafOp op = LeafOp::eq;
  std::vector<std::string> values;
  bool operator==(const LeafSpec&) const = default;
};

namespace filter {
std::string_view op_name(LeafOp op);
std::optional<LeafSpec> parse_leaf(std::string_view text);
std::optional<LeafSpec> parse_leaf_body(std::string_view text);
std::optional<std::string> property_path(std::string_view text);
std::vector<std::string> split_args(std::string_view text);
bool balanced(std::string_view text);
std::optional<std::string> unquote(std::string_view text);
std::optional<std::string> literal_text(std::string_view text);
}  // namespace filter

// ---- the model ----

enum class SortDirection { Asc, Desc };

struct SortSpec {
  std::string property;  // canonical column id
  SortDirection direction = SortDirection::Asc;
};

using Extra = std::vector<std::pair<std::string, yaml::Node>>;

struct ViewDef {
  std::string name;
  std::string view_type;
  std::optional<Filter> filters;
  std::optional<std::vector<std::string>> order_list;
  std::vector<SortSpec> sort;
  std::optional<SortSpec> group_by;
  uint64_t limit = 0;
  std::vector<std::pair<std::string, std::string>> summaries;  // (canonical column id, summary name)
  Extra extra;
  std::optional<size_t> source_index;

  // The order key's ids, or ["file.name"] when the view has none.
  std::vector<std::string> order() const;
};

struct PropertyConfig {
  std::string id;
  std::optional<std::string> display_name;
  Extra extra;
};

struct KeySpan {
  std::string key;
  size_t start = 0;
  size_t end = 0;
};

struct BaseFile {
  std::optional<Filter> filters;
  std::vector<std::pair<std::string, std::string>> formulas;
  std::vector<std::pair<std::string, std::string>> summaries;
  std::vector<PropertyConfig> properties;
  std::vector<ViewDef> views;
  Extra extra;
  std::string source;
  std::vector<KeySpan> key_spans;
  std::vector<std::string> view_texts;
  std::string views_head;
  std::optional<std::string> new_item_folder;
  std::optional<std::string> new_item_template;
  std::string line_ending = "\n";
  std::set<size_t> dirty_views;
  std::set<std::string> dirty_keys;
  std::set<std::string> removed_keys;
  bool invalid = false;
  bool default_view = false;
};

struct ParsedBase {
  BaseFile base;
  std::vector<types::Diagnostic> warnings;  // path empty: the caller names the file
};

namespace parse {
ParsedBase parse_base(std::string_view text);
// A fence body: the leading tabs of every line become four spaces each.
ParsedBase parse_base_fence(std::string_view body);
// A filter tree, or the error text.
std::variant<Filter, std::string> parse_filter(const yaml::Node& node);
}  // namespace parse

namespace serialize {
std::string serialize_base(const BaseFile& base);
std::optional<std::string> serialize_key(const BaseFile& base, std::string_view key);
std::string quote(std::string_view text);
std::string scalar_text(const yaml::Node& v);
void write_filter(std::string& out, const Filter& f, int indent, std::string_view eol);
void write_entry(std::string& out, std::string_view key, const yaml::Node& v, int indent, std::string_view eol);
void write_item(std::string& out, const yaml::Node& v, int indent, std::string_view eol);
}  // namespace serialize

}  // namespace norv::bases::file
