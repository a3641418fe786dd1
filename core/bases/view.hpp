// Running a base: every view of a parsed .base file over the vault's rows, with its filters,
// columns, order, limit, groups, summaries and the extras its kind needs. Nothing in a base fails
// a run; problems become diagnostics. Only reading the file and the index can fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bases/base_file.hpp"
#include "core/bases/parser.hpp"
#include "core/bases/universe.hpp"
#include "core/json/write.hpp"
#include "core/query/run.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/kind.hpp"

namespace norv {
class Vault;
}

namespace norv::bases::view {

struct ViewKind {
  enum class Type { Table, Cards, List, Gallery, Kanban, Calendar, Chart, Plugin };
  Type type = Type::Table;
  std::string spec;  // Chart
  std::string id;    // Plugin
  std::optional<std::string> owner;
  std::optional<Type> approximate_as;

  static ViewKind parse(std::string_view type_text);
  // The core kind it renders as: itself, or what a plugin kind approximates.
  Type effective() const { return type == Type::Plugin && approximate_as ? *approximate_as : type; }
};
std::string_view kind_name(ViewKind::Type t);

struct ViewColumn {
  std::string id;
  std::string display_name;
  std::optional<json::Value> summary;
  std::optional<uint32_t> width;
};

struct BaseView {
  std::string name;
  ViewKind kind;
  std::vector<ViewColumn> columns;
  std::vector<query::QueryRow> rows;
  std::vector<query::QueryGroup> groups;
  uint64_t total = 0;
  std::optional<std::string> image;
  bool image_contain = false;
  std::vector<std::optional<json::Value>> images;
  std::optional<std::string> date;
  std::vector<std::optional<std::string>> dates;
  std::vector<types::Diagnostic> diagnostics;
};

struct ViewTab {
  std::string name;
  std::string type_raw;
  ViewKind kind;
  std::optional<file::Filter> filters;
  std::optional<std::vector<std::string>> order;
  std::vector<file::SortSpec> sort;
  std::optional<file::SortSpec> group_by;
  uint64_t limit = 0;
  std::vector<std::pair<std::string, std::string>> summaries;
  std::vector<std::pair<std::string, uint32_t>> column_size;
  std::optional<std::string> image;
  bool image_contain = false;
  std::optional<std::string> date_property;
  std::optional<std::string> row_height;
  std::optional<uint32_t> card_size;
  std::optional<double> image_aspect_ratio;
  std::optional<std::string> markers;
  std::optional<std::string> separator;
  bool indent_properties = false;
  std::optional<uint32_t> column_width;
  bool hide_empty_columns = false;
  std::optional<std::vector<std::string>> column_order;
};

struct BaseRun {
  std::string path;
  std::vector<BaseView> views;
  std::vector<ViewTab> tabs;
  std::optional<file::Filter> file_filters;
  std::vector<std::string> formulas;
  std::vector<std::pair<std::string, std::string>> formula_exprs;
  std::vector<types::Diagnostic> diagnostics;
};

// What `this` names: the base itself (its path or label), another file, or nothing.
struct ThisPath {
  enum class Kind { Base, Given, Nothing };
  Kind kind = Kind::Base;
  std::string path;  // Given
  static ThisPath base() { return {}; }
  static ThisPath given(std::string p) { return {Kind::Given, std::move(p)}; }
  static ThisPath nothing() { return {Kind::Nothing, {}}; }
};

// Without an index every view runs; with one, only that view (the last when past the end).
BaseRun run(const Vault& vault, std::string_view path, const ThisPath& this_path, std::optional<size_t> view = {});
BaseRun run_source(const Vault& vault, std::string_view run_path, std::string_view text, const ThisPath& this_path,
                   std::optional<size_t> view = {});
// The same over an index and schema directly, for callers without a vault handle.
BaseRun run_source(index::Index& ix, const fm::schema::PropertySchema& schema, UniverseSlot& slot,
                   std::string_view run_path, std::string_view text, const ThisPath& this_path,
                   std::optional<size_t> view = {});
ViewTab tab_of(const file::ViewDef& v);

std::optional<std::string> calendar_date_id(const file::Extra& options);
std::map<std::string, uint32_t> column_widths(const file::Extra& options);

// The JSON record of a run (pretty form: members in their fixed order).
void base_run_to_pretty(json::PrettyWriter& w, const BaseRun& run);
void filter_to_pretty(json::PrettyWriter& w, const file::Filter& f);

}  // namespace norv::bases::view
