// Chart data: fetching a source as a plain table (inline values, a table of the note itself, a
// .table query, a .base view, a sheet range) and resolving it against the spec into categories,
// x positions and series. Failures are texts the chart shows in its failure box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/chart/spec.hpp"
#include "core/json/write.hpp"

namespace norv {
class Vault;
}

namespace norv::chart {

struct ChartData {
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
  // Rows a source held beyond what a chart reads (kMaxSourceRows); counted with the rows
  // `limit` cuts.
  uint64_t cut = 0;
};

// At most this many rows are taken from a table, base or sheet source: ten times the largest
// `limit`, so a huge source costs bounded time and memory.
inline constexpr size_t kMaxSourceRows = 50'000;

// Data, or the text of why there is none.
using DataResult = std::variant<ChartData, std::string>;

struct XKind {
  enum class Kind { Categories, Numbers, Days };
  Kind kind = Kind::Categories;
  std::vector<std::string> categories;
  std::vector<double> numbers;
  std::vector<int64_t> days;
  size_t size() const {
    return kind == Kind::Categories ? categories.size() : kind == Kind::Numbers ? numbers.size() : days.size();
  }
};

struct Series {
  std::string name;
  std::vector<std::optional<double>> values;
  std::vector<json::Value> cells;
};

struct ResolvedChart {
  XKind x;
  std::vector<std::string> labels;
  std::vector<Series> series;
  std::vector<std::string> notes;
  uint64_t dropped = 0;
};

using ResolveResult = std::variant<ResolvedChart, std::string>;

namespace data {

DataResult data_for(Vault& vault, const ChartSource& source);
std::optional<ChartData> note_table(std::string_view note_source, std::string_view name);
ResolveResult resolve(const ChartSpec& spec, ChartData data);
std::optional<double> to_f64(const json::Value& v);
void sort_rows(std::vector<std::vector<json::Value>>& rows, size_t column, bool descending);
// "B3" -> (row 2, column 1); none when it is not one A1 cell reference.
std::optional<std::pair<size_t, size_t>> cell_ref(std::string_view text);
std::string column_name(size_t index);

}  // namespace data
}  // namespace norv::chart
