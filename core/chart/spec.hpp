// The chart fence spec: the YAML body of a `chart` fence read into a ChartSpec, strictly for
// the keys it knows (one accepted shape per value, a message naming the alternatives) and
// leniently for the keys it does not (collected, shown under the chart). Every failure is the
// Invalid error of "chart spec".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/chart/format.hpp"
#include "core/error.hpp"
#include "core/json/write.hpp"
#include "core/yaml/reader.hpp"

namespace norv::chart {

enum class ChartType { Bar, Line, Area, Scatter, Pie, Donut };
enum class Aggregate { None, Sum, Mean, Count, Min, Max };
enum class ChartSort { None, XAsc, XDesc, YAsc, YDesc };
enum class Markers { Auto, Always, Never };
enum class Legend { Auto, Top, Bottom, None };

struct AxisSpec {
  std::optional<std::string> label;
  AxisFormat format = AxisFormat::Auto;
  std::optional<std::string> currency;
  std::optional<double> min, max;
  uint32_t ticks = 5;
  bool zero = true;
  bool grid = true;
  std::optional<uint32_t> rotate;
};

namespace source {
struct Values {
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
};
struct Table {
  std::string table;
};
struct Base {
  std::string base;
  std::optional<std::string> view;
};
struct Note {
  std::string note;
};
struct Sheet {
  std::string path;
  std::optional<std::string> tab, range;
};
}  // namespace source

using ChartSource = std::variant<source::Values, source::Table, source::Base, source::Note, source::Sheet>;

inline constexpr uint32_t kMaxLimit = 5000;
inline constexpr size_t kMaxY = 12;

struct ChartSpec {
  ChartType kind = ChartType::Bar;
  std::optional<std::string> title, caption;
  ChartSource source;
  std::string x;
  std::vector<std::string> y;
  std::optional<std::string> series;
  Aggregate aggregate = Aggregate::None;
  ChartSort sort = ChartSort::None;
  uint32_t limit = 500;
  bool stacked = false, horizontal = false, smooth = false;
  Markers markers = Markers::Auto;
  bool labels = false;
  Legend legend = Legend::Auto;
  uint32_t height = 260;
  std::optional<std::vector<std::string>> palette;
  AxisSpec axis_x, axis_y;
  std::vector<std::string> unrecognised;
};

std::string_view type_word(ChartType t);

namespace spec {

// Throws the Invalid error of "chart spec".
ChartSpec parse(std::string_view text);
Error invalid_spec(std::string detail);
Error invalid_spec_str(std::string_view detail);
json::Value yaml_to_json(const yaml::Node& n);
// The value in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quoted_text(std::string_view s);
// A decimal float (optional sign, digits, fraction, exponent) and nothing else; an overflow is infinite.
std::optional<double> parse_decimal(std::string_view s);

std::string expect_str(const yaml::Node& n, std::string_view what);
int64_t expect_int(const yaml::Node& n, std::string_view what);
bool expect_bool(const yaml::Node& n, std::string_view what);
std::optional<double> number_or_auto(const yaml::Node& n, std::string_view what);
std::vector<std::string> string_list(const yaml::Node& n, std::string_view what);
std::optional<std::string> scalar_text(const yaml::Node& n);

}  // namespace spec
}  // namespace norv::chart
