// Reading a chart fence's YAML into a ChartSpec: strict for the keys it knows, lenient for others.
#include "core/chart/spec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/text/quote.hpp"

namespace norv::chart {

// Reads a chart fence's YAML into a ChartSpec. parse walks the top-level mapping once and hands
// each known key to a typed reader, which returns a value or throws; source, palette and axis have
// readers of their own. Keys may come in any order, so rules that span several keys are checked
// after the loops. An unknown key at the top level is collected in unrecognised, while one inside
// source or axis throws.
std::string_view type_word(ChartType t) {
  switch (t) {
    case ChartType::Bar: return "bar";
    case ChartType::Line: return "line";
    case ChartType::Area: return "area";
    case ChartType::Scatter: return "scatter";
    case ChartType::Pie: return "pie";
    case ChartType::Donut: return "donut";
  }
  return "bar";
}

namespace spec {

namespace {

using yaml::Node;
using K = Node::Kind;

// Supplies the "found ..." end of the error messages, so each text carries its own article.
std::string_view kind_text(const Node& n) {
  switch (n.kind) {
    case K::Float: return "a number";
    case K::Int: return "an integer";
    case K::Str: return "a string";
    case K::Bool: return "a boolean";
    case K::Seq: return "a list";
    case K::Map: return "a mapping";
    case K::Null: return "null";
    case K::Invalid: return "nothing";
  }
  return "nothing";
}


// One spelling and the value it stands for. Several spellings may share a value, as "always" and
// "true" do for Markers::Always.
template <class E>
struct Word {
  std::string_view text;
  E value;
};

// The table's size is deduced from the array, so a table can grow without other changes here. The
// match is exact and case-sensitive: "Bar" finds nothing.
template <class E, size_t N>
std::optional<E> pick(std::string_view s, const Word<E> (&words)[N]) {
  for (const auto& w : words)
    if (w.text == s) return w.value;
  return std::nullopt;
}

constexpr Word<ChartType> kTypes[] = {{"bar", ChartType::Bar},         {"line", ChartType::Line},
                                      {"area", ChartType::Area},       {"scatter", ChartType::Scatter},
                                      {"pie", ChartType::Pie},         {"donut", ChartType::Donut}};
constexpr Word<Aggregate> kAggregates[] = {{"none", Aggregate::None}, {"sum", Aggregate::Sum},
                                           {"mean", Aggregate::Mean}, {"count", Aggregate::Count},
                                           {"min", Aggregate::Min},   {"max", Aggregate::Max}};
constexpr Word<ChartSort> kSorts[] = {{"none", ChartSort::None},
                                      {"x-asc", ChartSort::XAsc},
                                      {"x-desc", ChartSort::XDesc},
                                      {"y-asc", ChartSort::YAsc},
                                      {"y-desc", ChartSort::YDesc}};
constexpr Word<Markers> kMarkers[] = {{"auto", Markers::Auto},
                                      {"always", Markers::Always},
                                      {"true", Markers::Always},
                                      {"never", Markers::Never},
                                      {"false", Markers::Never}};
constexpr Word<Legend> kLegends[] = {
    {"auto", Legend::Auto}, {"top", Legend::Top}, {"bottom", Legend::Bottom}, {"none", Legend::None}};
constexpr Word<AxisFormat> kFormats[] = {{"auto", AxisFormat::Auto},         {"number", AxisFormat::Number},
                                         {"percent", AxisFormat::Percent},   {"currency", AxisFormat::Currency},
                                         {"date", AxisFormat::Date},         {"none", AxisFormat::None}};

// Quoted in the error for a missing type. It is separate from the key tests in parse, so a new key
// has to be added in both places.
constexpr std::string_view kKnownKeys =
    "type, title, caption, source, x, y, series, aggregate, sort, limit, stacked, horizontal, smooth, markers, "
    "labels, legend, height, palette, axis";

// Accepts two shapes. Without columns every item is a mapping, and column names are gathered in
// order of first appearance; with columns every item is a list and the names are taken as given.
// For example, {a: 1} followed by {b: 2} gives columns a, b and rows [1, null] and [null, 2].
ChartSource parse_values(const Node& values, const std::optional<std::vector<std::string>>& columns) {
  if (!values.is_seq()) throw invalid_spec(fmt::format("source.values must be a list, found {}", kind_text(values)));
  source::Values out;
  if (!columns) {
    // The shape of all items is checked before any is read, so a wrong item is reported ahead of a
    // bad key in an earlier one.
    for (const Node& item : values.items)
      if (!item.is_map()) throw invalid_spec_str("source.values must be a list of mappings, or a list of lists with `columns:`");
    for (const Node& item : values.items) {
      for (const auto& e : item.entries) {
        std::string k = expect_str(e.key, "a values key");
        if (std::find(out.columns.begin(), out.columns.end(), k) == out.columns.end()) out.columns.push_back(k);
      }
      // Sized to the columns known so far. Keys that first appear in later items make the earlier
      // rows too short, which the resize after the loop evens out with nulls.
      std::vector<json::Value> row(out.columns.size(), json::Value(nullptr));
      for (const auto& e : item.entries) {
        // The search cannot fail, since the loop above has just added every key of this item.
        size_t at = std::find(out.columns.begin(), out.columns.end(), e.key.text) - out.columns.begin();
        row[at] = yaml_to_json(e.value);
      }
      out.rows.push_back(std::move(row));
    }
    for (auto& r : out.rows) r.resize(out.columns.size(), json::Value(nullptr));
    return out;
  }
  for (const Node& item : values.items)
    if (!item.is_seq()) throw invalid_spec_str("source.values with `columns:` must be a list of lists");
  out.columns = *columns;
  for (const Node& item : values.items) {
    std::vector<json::Value> row;
    for (const Node& c : item.items) row.push_back(yaml_to_json(c));
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Collects all the keys first and judges the combination afterwards, so that `view:` may stand
// before `base:` and `columns:` before `values:`.
ChartSource parse_source(const Node& n) {
  if (!n.is_map()) throw invalid_spec(fmt::format("source must be a mapping, found {}", kind_text(n)));
  const Node* values = nullptr;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::string> table, base, view, note, sheet;
  for (const auto& e : n.entries) {
    std::string k = expect_str(e.key, "a source key");
    if (k == "values") values = &e.value;
    else if (k == "columns") columns = string_list(e.value, "source.columns");
    else if (k == "table") table = expect_str(e.value, "source.table");
    else if (k == "base") base = expect_str(e.value, "source.base");
    else if (k == "view") view = scalar_text(e.value);
    else if (k == "note") note = expect_str(e.value, "source.note");
    else if (k == "sheet") sheet = expect_str(e.value, "source.sheet");
    else
      throw invalid_spec(
          fmt::format("unknown source key {}; use values, columns, table, base, view, note or sheet", quoted_text(k)));
  }
  // Each kind of source present adds one. view and columns are left out because they only qualify
  // base and values, and each is tested for its partner below.
  int count = (values != nullptr) + table.has_value() + base.has_value() + note.has_value() + sheet.has_value();
  if (count == 0) throw invalid_spec_str("source needs exactly one of values, table, base, note or sheet");
  if (count > 1) throw invalid_spec_str("source names more than one of values, table, base, note and sheet");
  if (view && !base) throw invalid_spec_str("`view:` selects a view inside `base:` and needs one");
  if (columns && !values) throw invalid_spec_str("`columns:` labels a list-of-lists `values:` and needs one");
  if (values) return parse_values(*values, columns);
  if (table) return source::Table{*table};
  if (base) return source::Base{*base, view};
  if (note) return source::Note{*note};
  // Exactly one source was counted and the other four have returned, so sheet must hold a value
  // here.
  std::string_view s = *sheet;
  source::Sheet out;
  // The form is path!tab!range, with the last two optional: "data/book!Q1!A1:C9" gives all three,
  // and "data/book!!A1:C9" leaves the tab unset. Without a "!" find returns npos, and substr then
  // takes the whole text as the path.
  size_t a = s.find('!');
  out.path = std::string(s.substr(0, a));
  if (out.path.empty()) throw invalid_spec_str("`sheet:` needs a vault path");
  if (a != std::string_view::npos) {
    std::string_view rest = s.substr(a + 1);
    size_t b = rest.find('!');
    std::string_view tab = rest.substr(0, b);
    if (!tab.empty()) out.tab = std::string(tab);
    if (b != std::string_view::npos && b + 1 < rest.size()) out.range = std::string(rest.substr(b + 1));
  }
  return out;
}

// Sets absent when no palette was chosen, which covers the word auto, a null and an empty list.
// The caller then clears the field instead of storing an empty list.
std::vector<std::string> parse_palette(const Node& n, bool& absent) {
  absent = false;
  if (n.is_str() && n.text == "auto") {
    absent = true;
    return {};
  }
  std::vector<std::string> entries = string_list(n, "palette");
  if (entries.empty()) {
    absent = true;
    return {};
  }
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    std::string_view rest = e;
    if (rest.substr(0, 7) == "series-") {
      std::string_view d = rest.substr(7);
      if (!d.empty() && d[0] == '+') d.remove_prefix(1);
      bool digits = !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits) {
        // Leading zeros are dropped before the one-digit test, so "series-03" becomes
        // var(--norv-series-3). An all-zero number is kept as "0", which is outside 1 to 8.
        size_t z = d.find_first_not_of('0');
        std::string_view v = z == std::string_view::npos ? "0" : d.substr(z);
        if (v.size() == 1 && v[0] >= '1' && v[0] <= '8') {
          out.push_back(fmt::format("var(--norv-series-{})", v));
          continue;
        }
      }
    }
    // An entry passes on its length and characters alone: at most 64 bytes of letters, digits,
    // spaces and the listed signs, so a semicolon, colon or quote is refused. The cast to unsigned
    // char is needed because isalnum is undefined for negative values.
    bool literal = !e.empty() && e.size() <= 64;
    for (char c : e)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '#' || c == '%' || c == '(' || c == ')' ||
            c == ',' || c == '-' || c == '.' || c == '/'))
        literal = false;
    if (!literal)
      throw invalid_spec(fmt::format(
          "palette entry {} is not a colour; use series-1..series-8, a #hex or an oklch()/rgb() literal", quoted_text(e)));
    out.push_back(e);
  }
  return out;
}

// Writes straight into the caller's AxisSpec, so a setting whose key is missing keeps the value it
// had. An error part-way leaves the earlier keys applied, but the exception also abandons the spec
// that parse is building.
void parse_axis(const Node& n, AxisSpec& a) {
  if (!n.is_map()) throw invalid_spec(fmt::format("an axis must be a mapping, found {}", kind_text(n)));
  for (const auto& e : n.entries) {
    std::string k = expect_str(e.key, "an axis key");
    const Node& v = e.value;
    if (k == "label") a.label = scalar_text(v);
    else if (k == "currency") a.currency = scalar_text(v);
    else if (k == "min") a.min = number_or_auto(v, "axis.min");
    else if (k == "max") a.max = number_or_auto(v, "axis.max");
    else if (k == "ticks") {
      int64_t t = expect_int(v, "axis.ticks");
      // Tested before the narrowing to uint32_t. The bounds equal the clamp in scale::ticks and
      // scale::time_ticks, so an accepted count passes through either one unchanged.
      if (t < 2 || t > 20) throw invalid_spec_str("axis.ticks must be between 2 and 20");
      a.ticks = static_cast<uint32_t>(t);
    } else if (k == "zero") a.zero = expect_bool(v, "axis.zero");
    else if (k == "grid") a.grid = expect_bool(v, "axis.grid");
    else if (k == "format") {
      std::string f = expect_str(v, "axis.format");
      auto p = pick(f, kFormats);
      if (!p) throw invalid_spec(fmt::format("unknown format {}; use auto, number, percent, currency, date or none", quoted_text(f)));
      a.format = *p;
    } else if (k == "rotate") {
      // Only these three angles are stored; auto is represented by an empty optional.
      if (v.kind == K::Int && (v.i == 0 || v.i == 45 || v.i == 90)) a.rotate = static_cast<uint32_t>(v.i);
      else if (v.is_str() && v.text == "auto") a.rotate.reset();
      else throw invalid_spec_str("axis.rotate must be auto, 0, 45 or 90");
    } else {
      throw invalid_spec(fmt::format(
          "unknown axis key {}; use label, format, currency, min, max, ticks, zero, grid or rotate", quoted_text(k)));
    }
  }
}

void parse_axes(const Node& n, ChartSpec& s) {
  if (!n.is_map()) throw invalid_spec(fmt::format("axis must be a mapping, found {}", kind_text(n)));
  for (const auto& e : n.entries) {
    std::string k = expect_str(e.key, "an axis key");
    if (k == "x") parse_axis(e.value, s.axis_x);
    else if (k == "y") parse_axis(e.value, s.axis_y);
    else throw invalid_spec(fmt::format("unknown axis {}; use x or y", quoted_text(k)));
  }
}

// Reads a string and looks it up in a word table. The tail is the list of choices shown to the
// user and is written by hand at each call, so it must change along with the table.
template <class E, size_t N>
E enum_key(const Node& v, std::string_view what, const Word<E> (&words)[N], std::string_view tail) {
  std::string s = expect_str(v, what);
  auto p = pick(s, words);
  if (!p) throw invalid_spec(fmt::format("unknown {} {}; use {}", what, quoted_text(s), tail));
  return *p;
}

}  // namespace

// A decimal float (optional sign, digits, fraction, exponent) and nothing else.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars takes no leading plus, so one is removed here; a second one is refused on the next
  // line.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  // Without this filter from_chars would also accept words such as "inf" and "nan".
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
      return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be used up: "1.5.2" stops at the second point and is refused.
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  // Out of range: strtod tells an overflow (infinite) from an underflow (zero).
  if (r.ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

// Takes the strings built by fmt::format, while the _str form takes literals. As overloads of one
// name, a literal would be ambiguous between std::string and string_view.
Error invalid_spec(std::string detail) { return Error::invalid("chart spec", detail); }
Error invalid_spec_str(std::string_view detail) { return Error::invalid("chart spec", detail); }

std::string quoted_text(std::string_view s) {
  return text::quoted(s, {text::Letters::LinesAndNul, text::Hidden::AsciiControls});
}

// Does no conversion: a node of kind Int, as for a bare 2024, throws. Keys that should also take
// numbers use scalar_text instead.
std::string expect_str(const Node& n, std::string_view what) {
  if (!n.is_str()) throw invalid_spec(fmt::format("{} must be a string, found {}", what, kind_text(n)));
  return n.text;
}

// Goes by the node's kind and not its value, so a Float node throws even when it holds a whole
// number.
int64_t expect_int(const Node& n, std::string_view what) {
  if (n.kind != K::Int) throw invalid_spec(fmt::format("{} must be an integer, found {}", what, kind_text(n)));
  return n.i;
}

bool expect_bool(const Node& n, std::string_view what) {
  if (n.kind != K::Bool) throw invalid_spec(fmt::format("{} must be true or false, found {}", what, kind_text(n)));
  return n.b;
}

// An empty result means automatic, whether written as auto or left null. A Float node is read from
// its text, and the remaining kinds, like any other string, reach the throw at the end.
std::optional<double> number_or_auto(const Node& n, std::string_view what) {
  switch (n.kind) {
    case K::Float: {
      auto v = parse_decimal(n.text);
      if (!v) throw invalid_spec(fmt::format("{} must be a number", what));
      return v;
    }
    case K::Int: return static_cast<double>(n.i);
    case K::Null: return std::nullopt;
    case K::Str:
      if (n.text == "auto") return std::nullopt;
      break;
    default: break;
  }
  throw invalid_spec(fmt::format("{} must be a number or auto, found {}", what, kind_text(n)));
}

// A single string counts as a list of one, and a null as an empty list. What an empty list means
// is left to the caller: parse refuses it for y, and parse_palette takes it as no palette. List
// items must themselves be strings.
std::vector<std::string> string_list(const Node& n, std::string_view what) {
  if (n.is_str()) return {n.text};
  if (n.is_null()) return {};
  if (n.is_seq()) {
    std::vector<std::string> out;
    for (const Node& i : n.items) out.push_back(expect_str(i, what));
    return out;
  }
  throw invalid_spec(fmt::format("{} must be a string or a list of strings, found {}", what, kind_text(n)));
}

// Float text is returned as it was written, so 1.50 stays "1.50". Nulls, empty strings, booleans,
// lists and mappings give no value instead of an error, so a blank `title:` simply leaves the
// title unset.
std::optional<std::string> scalar_text(const Node& n) {
  if (n.kind == K::Float) return n.text;
  if (n.kind == K::Int) return std::to_string(n.i);
  if (n.is_str() && !n.text.empty()) return n.text;
  return std::nullopt;
}

// Converts cell values recursively, so lists and mappings inside a cell survive as JSON arrays and
// objects.
json::Value yaml_to_json(const Node& n) {
  switch (n.kind) {
    case K::Float: {
      auto v = parse_decimal(n.text);
      // JSON has no infinity or NaN, so a float that overflows, such as 1e999, becomes null, as
      // does one that parse_decimal cannot read.
      return v && std::isfinite(*v) ? json::Value(*v) : json::Value(nullptr);
    }
    case K::Int: return json::Value(n.i);
    case K::Str: return json::Value(n.text);
    case K::Bool: return json::Value(n.b);
    case K::Seq: {
      json::Value a = json::Value::array();
      for (const Node& i : n.items) a.push_back(yaml_to_json(i));
      return a;
    }
    case K::Map: {
      json::Value o = json::Value::object();
      // Entries whose key is not a string are skipped here, whereas parse_values throws for such a
      // key in a row.
      for (const auto& e : n.entries)
        if (e.key.is_str()) o[e.key.text] = yaml_to_json(e.value);
      return o;
    }
    default: return json::Value(nullptr);
  }
}

ChartSpec parse(std::string_view text) {
  yaml::LoadResult r = yaml::load_all(text);
  if (!r.ok)
    throw invalid_spec(fmt::format("invalid YAML at line {}, column {}: {}", r.error.line, r.error.column + 1, r.error.message));
  if (r.documents.size() >= 2) throw invalid_spec_str("a chart fence holds one YAML document");
  // The empty() test must come first, since the others index documents[0].
  if (r.documents.empty() || r.documents[0].is_null() || r.documents[0].kind == K::Invalid)
    throw invalid_spec_str("the fence is empty");
  const Node& doc = r.documents[0];
  if (!doc.is_map()) throw invalid_spec(fmt::format("a chart fence must be a mapping, found {}", kind_text(doc)));

  ChartSpec s;
  // The fields alone cannot tell a missing key from a given one: an enum has no unset state, and
  // an empty x may have been written that way. The flags let a missing `x:` and an empty `x:` get
  // different messages.
  bool have_type = false, have_source = false, have_x = false;
  for (const auto& e : doc.entries) {
    std::string k = expect_str(e.key, "a chart key");
    const Node& v = e.value;
    if (k == "type") {
      std::string t = expect_str(v, "type");
      auto p = pick(t, kTypes);
      if (!p) throw invalid_spec(fmt::format("unknown type {}; use bar, line, area, scatter, pie or donut", quoted_text(t)));
      s.kind = *p;
      have_type = true;
    } else if (k == "title") s.title = scalar_text(v);
    else if (k == "caption") s.caption = scalar_text(v);
    else if (k == "source") {
      s.source = parse_source(v);
      have_source = true;
    } else if (k == "x") {
      s.x = expect_str(v, "x");
      have_x = true;
    } else if (k == "y") s.y = string_list(v, "y");
    else if (k == "series") s.series = scalar_text(v);
    else if (k == "aggregate") s.aggregate = enum_key(v, "aggregate", kAggregates, "none, sum, mean, count, min or max");
    else if (k == "sort") s.sort = enum_key(v, "sort", kSorts, "none, x-asc, x-desc, y-asc or y-desc");
    else if (k == "limit") {
      int64_t l = expect_int(v, "limit");
      // The range is checked on the 64-bit value, so the cast below cannot cut a large or negative
      // number down to an acceptable one.
      if (l < 1 || l > kMaxLimit) throw invalid_spec(fmt::format("limit must be between 1 and {}", kMaxLimit));
      s.limit = static_cast<uint32_t>(l);
    } else if (k == "stacked") s.stacked = expect_bool(v, "stacked");
    else if (k == "horizontal") s.horizontal = expect_bool(v, "horizontal");
    else if (k == "smooth") s.smooth = expect_bool(v, "smooth");
    else if (k == "labels") s.labels = expect_bool(v, "labels");
    else if (k == "markers") s.markers = enum_key(v, "markers", kMarkers, "auto, always or never");
    else if (k == "legend") s.legend = enum_key(v, "legend", kLegends, "auto, top, bottom or none");
    else if (k == "height") {
      int64_t h = expect_int(v, "height");
      if (h < 80 || h > 1200) throw invalid_spec(fmt::format("height must be between {} and {}", 80, 1200));
      s.height = static_cast<uint32_t>(h);
    } else if (k == "palette") {
      // Left uninitialised because parse_palette assigns it before doing anything else.
      bool absent;
      auto p = parse_palette(v, absent);
      if (absent) s.palette.reset();
      else s.palette = std::move(p);
    } else if (k == "axis") parse_axes(v, s);
    else s.unrecognised.push_back(k);
  }
  // The required keys are checked in a fixed order and the first failure is thrown, so a fence
  // lacking both type and source reports only type.
  if (!have_type) throw invalid_spec(fmt::format("`type:` is required; known keys are {}", kKnownKeys));
  if (!have_source) throw invalid_spec_str("`source:` is required");
  if (!have_x) throw invalid_spec_str("`x:` is required \u2014 the column the marks are placed on");
  if (s.x.empty()) throw invalid_spec_str("`x:` must name a column");
  if (s.y.empty()) throw invalid_spec_str("`y:` is required \u2014 one or more value columns");
  if (s.y.size() > kMaxY) throw invalid_spec(fmt::format("`y:` names {} columns; at most {} draw", s.y.size(), kMaxY));
  // Tests the stored series and not the presence of its key: a blank `series:` was read as no
  // value, so it does not conflict with several y columns.
  if (s.y.size() >= 2 && s.series)
    throw invalid_spec_str("`series:` pivots one value column into many, so `y:` must name exactly one");
  return s;
}

}  // namespace spec
}  // namespace norv::chart
