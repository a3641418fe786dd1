// Chart data: each kind of source fetched as a table, then resolved into categories and series.
#include "core/chart/data.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/bases/datetime.hpp"
#include "core/bases/view.hpp"
#include "core/chart/format.hpp"
#include "core/error.hpp"
#include "core/fm/extent.hpp"
#include "core/markdown/parser.hpp"
#include "core/parse/text.hpp"
#include "core/query/cell.hpp"
#include "core/query/run.hpp"
#include "core/query/serde.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/time/civil.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv::chart::data {

namespace {

using Row = std::vector<json::Value>;

// A null that outlives each call, so that code returning or binding a reference to a cell has
// something to point at.
const json::Value kNull = nullptr;

// A row shorter than the column list reads as if filled up with nulls.
const json::Value& cell(const Row& r, size_t i) { return i < r.size() ? r[i] : kNull; }

void bound(ChartData& d) {
  if (d.rows.size() > kMaxSourceRows) {
    // Counted before the resize, while the full number of rows is still known.
    d.cut = d.rows.size() - kMaxSourceRows;
    d.rows.resize(kMaxSourceRows);
  }
}

ChartData from_query(const std::vector<std::string>& columns, std::vector<query::QueryRow>& rows) {
  ChartData d;
  // The file path becomes the first column, so each row below also gets its path before its cells.
  // Names and cells would be off by one if only one side had it.
  d.columns.push_back("file.path");
  d.columns.insert(d.columns.end(), columns.begin(), columns.end());
  size_t take = std::min(rows.size(), kMaxSourceRows);
  d.cut = rows.size() - take;
  d.rows.reserve(take);
  for (size_t i = 0; i < take; ++i) {
    Row r;
    r.reserve(rows[i].cells.size() + 1);
    r.push_back(json::Value(rows[i].path));
    // The cells are moved out, so the caller's rows are used up after this.
    for (auto& c : rows[i].cells) r.push_back(std::move(c));
    d.rows.push_back(std::move(r));
  }
  return d;
}

ChartData table_data(Vault& vault, const source::Table& t) {
  std::string text = t.table;
  // Text with a line break is taken as the spec itself; a single line is the path of a file in the
  // vault that holds it.
  if (text.find('\n') == std::string::npos) text = vault.read_to_string(vault::normalize_path(vault.root(), t.table));
  query::TableSpec spec = query::serde::parse_spec(text);
  query::QueryResult res = query::run(vault, spec);
  return from_query(res.columns, res.rows);
}

DataResult base_data(Vault& vault, const source::Base& b) {
  // The same rule as in table_data: a line break means an inline source, a single line means a
  // path.
  bases::view::BaseRun run =
      b.base.find('\n') != std::string::npos
          ? bases::view::run_source(vault, "(inline)", b.base, bases::view::ThisPath::base())
          : bases::view::run(vault, vault::normalize_path(vault.root(), b.base), bases::view::ThisPath::base());
  bases::view::BaseView* view = nullptr;
  if (!b.view) {
    if (run.views.empty()) return fmt::format("{} defines no views", run.path);
    view = &run.views.front();
  } else {
    // When several views share the name, the first one wins, just as the first view is the default
    // when no name is given.
    for (auto& v : run.views)
      if (v.name == *b.view) {
        view = &v;
        break;
      }
    if (!view) return fmt::format("no view named {} in {}", spec::quoted_text(*b.view), run.path);
  }
  std::vector<std::string> columns;
  for (const auto& c : view->columns) columns.push_back(c.id);
  return from_query(columns, view->rows);
}

json::Value sheet_cell(const sheet::Value& v) {
  using T = sheet::Kind;
  switch (v.kind()) {
    case T::Null: return nullptr;
    case T::Boolean: return *v.get<bool>();
    case T::Number: {
      double d = *v.get<double>();
      // JSON has no form for infinity or NaN, so such a result becomes null, which to_f64 then
      // reads as no value.
      return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
    }
    default: {
      std::string s = v.display();
      return s.empty() ? json::Value(nullptr) : json::Value(s);
    }
  }
}

DataResult sheet_data(Vault& vault, const source::Sheet& s) {
  sheet::Workbook wb = sheet::read(vault, vault::normalize_path(vault.root(), s.path));
  size_t tab = wb.tab(s.tab);
  if (tab >= wb.tabs.size()) return std::string("no such tab");
  const sheet::Grid& grid = wb.tabs[tab].grid;
  auto [used_row, used_col] = grid.used();
  size_t r0 = 0, c0 = 0, r1 = used_row, c1 = used_col;
  if (s.range) {
    std::string_view range = *s.range;
    size_t colon = range.find(':');
    auto a = cell_ref(range.substr(0, colon));
    // A range without a colon is a single cell, which serves as both corners.
    auto b = colon == std::string_view::npos ? a : cell_ref(range.substr(colon + 1));
    if (!a || !b) return fmt::format("{} is not an A1 range", spec::quoted_text(range));
    // The corners may come in any order, and the far side is clipped to the used area. On a large
    // sheet "C5:A1" gives rows 0 to 4 and columns 0 to 2.
    r0 = std::min(a->first, b->first);
    c0 = std::min(a->second, b->second);
    r1 = std::min(std::max(a->first, b->first), used_row);
    c1 = std::min(std::max(a->second, b->second), used_col);
  }
  ChartData d;
  // A range wholly outside the used area gives no columns, which resolve reports as an error text.
  if (r1 < r0 || c1 < c0) return d;
  // A block past the bound is never converted: its rows only count as cut.
  size_t last = std::min(r1, r0 + kMaxSourceRows);
  sheet::formula::eval::Computed computed = wb.computed(tab);
  std::vector<Row> rows;
  // The end is inclusive, so one row more than kMaxSourceRows may be read: the first may turn out
  // to be a header.
  for (size_t r = r0; r <= last; ++r) {
    Row row;
    for (size_t c = c0; c <= c1; ++c) row.push_back(sheet_cell(wb.display_value(tab, computed, r, c)));
    rows.push_back(std::move(row));
  }
  // One non-empty text cell is enough to make the first row a header. A first row of only numbers
  // or blanks is data.
  bool header = !rows.empty() && std::any_of(rows[0].begin(), rows[0].end(), [](const json::Value& v) {
    return v.is_string() && !v.get_ref<const std::string&>().empty();
  });
  for (size_t c = c0; c <= c1; ++c) {
    // A header cell that is blank or not text falls back to the column letters. For a block
    // starting at B with the header cells "Month" and blank, the names are "Month" and "C".
    const json::Value& h = rows.empty() ? kNull : rows[0][c - c0];
    if (header && h.is_string() && !h.get_ref<const std::string&>().empty()) d.columns.push_back(h.get<std::string>());
    else d.columns.push_back(column_name(c));
  }
  if (header) rows.erase(rows.begin());
  d.rows = std::move(rows);
  // Counted from the range and not from the rows read, so the rows that were never converted are
  // included. Rows 0 to 9 with a header give 9 - 0 + 1 - 1 = 9.
  uint64_t total = r1 - r0 + 1 - (header ? 1 : 0);
  bound(d);
  // Replaces the count set by bound, which saw only the converted rows.
  d.cut = total - d.rows.size();
  return d;
}

// Null becomes the empty label, so null and empty text fall into the same category or series.
std::string label_of(const json::Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return query::display_cell(v);
}

std::optional<time::Date> date_of(const json::Value& v) {
  // Only text can be a date, so a JSON number such as 2024 stays a number on the axis and in
  // sorting.
  if (!v.is_string()) return std::nullopt;
  auto d = bases::parse_date_str_in(v.get_ref<const std::string&>(), bases::local_offset_seconds());
  if (!d) return std::nullopt;
  // The time of day is dropped: two moments on the same day compare as equal.
  return time::Date{d->year, d->month, d->day};
}

// The text and inline code of the events start .. end, trimmed.
std::string inline_text(const markdown::Document& doc, size_t start, size_t end) {
  std::string s;
  for (size_t i = start; i < end; ++i) {
    const auto& e = doc.events[i];
    // Start and end events carry no text here, so bold or linked words count by their plain text.
    if (e.kind == markdown::EventKind::Text || e.kind == markdown::EventKind::Code) s += e.text;
  }
  return std::string(text::trim_unicode_ws(s));
}

struct FoundTable {
  // Offset in the note's source, which note_table compares with the offsets of headings and lines.
  uint32_t start = 0;
  std::optional<ChartData> data;  // none: no header cells
};

// One pass over the events, with the inner loop reading a table up to its end. Cells met inside
// the head become column names, the others become row cells.
std::vector<FoundTable> tables_of(const markdown::Document& doc) {
  using markdown::EventKind;
  using markdown::Tag;
  std::vector<FoundTable> out;
  const auto& ev = doc.events;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (!(ev[i].kind == EventKind::Start && ev[i].tag == Tag::Table)) continue;
    FoundTable t;
    t.start = ev[i].start;
    ChartData d;
    bool in_head = false;
    Row row;
    size_t cell_start = 0;
    size_t j = i + 1;
    for (; j < ev.size(); ++j) {
      const auto& e = ev[j];
      if (e.kind == EventKind::End && e.tag == Tag::Table) break;
      if (e.kind == EventKind::Start && e.tag == Tag::TableHead) in_head = true;
      else if (e.kind == EventKind::End && e.tag == Tag::TableHead) in_head = false;
      else if (e.kind == EventKind::Start && e.tag == Tag::TableRow) row.clear();
      else if (e.kind == EventKind::End && e.tag == Tag::TableRow) {
        // Each row is padded with nulls or cut to the number of header cells, so its cells line up
        // with the columns.
        row.resize(d.columns.size(), json::Value(nullptr));
        d.rows.push_back(std::move(row));
        row = {};
      } else if (e.kind == EventKind::Start && e.tag == Tag::TableCell) cell_start = j + 1;
      else if (e.kind == EventKind::End && e.tag == Tag::TableCell) {
        std::string s = inline_text(doc, cell_start, j);
        if (in_head) d.columns.push_back(std::move(s));
        else row.push_back(json::Value(std::move(s)));
      }
    }
    if (!d.columns.empty()) t.data = std::move(d);
    out.push_back(std::move(t));
    // Continues after the table's end event, since its inner events have been read already.
    i = j;
  }
  return out;
}

}  // namespace

// Reads an A1 reference into a row and column counted from 0; dollar signs before either part are
// ignored. "$B$3" gives row 2, column 1.
std::optional<std::pair<size_t, size_t>> cell_ref(std::string_view text) {
  std::string_view s = text::trim_unicode_ws(text);
  size_t i = 0;
  while (i < s.size() && s[i] == '$') ++i;
  uint64_t col = 0;
  size_t letters = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && static_cast<unsigned char>(s[i]) < 128) {
    // Letters are digits from 1 to 26. For "AA" this is 1, then 1 * 26 + 1 = 27, which becomes
    // column 26 once 1 is taken off at the end.
    col = col * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 1);
    // Checked after each letter, so the next multiplication cannot overflow 64 bits. The row
    // digits have the same limit.
    if (col > (uint64_t(1) << 40)) return std::nullopt;
    ++i, ++letters;
  }
  while (i < s.size() && s[i] == '$') ++i;
  if (letters == 0 || i >= s.size()) return std::nullopt;
  uint64_t row = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(s[i] - '0');
    if (row > (uint64_t(1) << 40)) return std::nullopt;
  }
  // Rows are written from 1, and taking 1 from 0 would wrap round to a huge index.
  if (row == 0) return std::nullopt;
  return std::pair<size_t, size_t>{row - 1, col - 1};
}

std::string column_name(size_t n) {
  std::string s;
  while (true) {
    s.insert(s.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    // The letters have no zero, so each step up takes one off. For 27 the last letter is B (27 %
    // 26 = 1), then 27 / 26 - 1 = 0 adds A in front: "AB".
    n = n / 26 - 1;
  }
  return s;
}

// Reads a cell as a number the way people write them: "$1,250" is 1250 and "12.5%" is 0.125.
// Booleans count as 1 and 0; null and other kinds give no value.
std::optional<double> to_f64(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = text::trim_unicode_ws(v.get_ref<const std::string&>());
  bool percent = false;
  // The percent sign comes off before the text is parsed, and the division by 100 waits until the
  // number is known.
  if (!s.empty() && s.back() == '%') {
    s.remove_suffix(1);
    s = text::trim_unicode_ws(s);
    percent = true;
  }
  if (s.empty()) return std::nullopt;
  static constexpr std::string_view kSigns[] = {"$", "\u00A3", "\u00A5", "\u20AC", "\u20B9"};
  // Repeats until no sign matches, so several signs in a row are all removed. They are compared as
  // strings because most take more than one byte in UTF-8.
  for (bool again = true; again;) {
    again = false;
    for (auto sign : kSigns)
      if (s.substr(0, sign.size()) == sign) {
        s.remove_prefix(sign.size());
        again = true;
      }
  }
  if (s.empty()) return std::nullopt;
  std::string rest;
  for (size_t i = 0; i < s.size(); ++i) {
    // Commas and no-break spaces are taken as digit grouping wherever they stand.
    if (s[i] == ',') continue;
    if (s.substr(i, 2) == "\u00A0") {
      // A no-break space is two bytes in UTF-8, so its second byte has to be skipped as well.
      ++i;
      continue;
    }
    rest += s[i];
  }
  auto d = spec::parse_decimal(text::trim_unicode_ws(rest));
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return percent ? *d / 100 : *d;
}

void sort_rows(std::vector<Row>& rows, size_t column, bool descending) {
  auto cmp = [&](const Row& ra, const Row& rb) {
    const json::Value& a = cell(ra, column);
    const json::Value& b = cell(rb, column);
    int c;
    // A pair is compared as dates only if both cells are dates, then as numbers only if both are
    // numbers, else by label. As numbers "9" comes before "10"; as text it would come after.
    auto da = date_of(a), db = da ? date_of(b) : std::nullopt;
    if (da && db) {
      c = *da < *db ? -1 : *db < *da ? 1 : 0;
    } else {
      auto na = to_f64(a), nb = na ? to_f64(b) : std::nullopt;
      if (na && nb) c = *na < *nb ? -1 : *nb < *na ? 1 : 0;
      else {
        std::string ta = label_of(a), tb = label_of(b);
        c = ta < tb ? -1 : tb < ta ? 1 : 0;
      }
    }
    // Descending flips the test rather than reversing the result, so rows that compare equal keep
    // their source order in both directions.
    return descending ? c > 0 : c < 0;
  };
  std::stable_sort(rows.begin(), rows.end(), cmp);
}

// Finds a table in the note by "#heading" or "^block id"; other names give nothing. With a heading
// it is the first table in that section, with a block id the last table starting before the marked
// line.
std::optional<ChartData> note_table(std::string_view src, std::string_view name_in) {
  std::string_view name = text::trim_unicode_ws(name_in);
  if (name.empty()) return std::nullopt;
  if (name[0] != '#' && name[0] != '^') return std::nullopt;
  markdown::Document doc = markdown::parse(src, fm::with_frontmatter(markdown::render_options(), src));
  std::vector<FoundTable> tables = tables_of(doc);
  if (name[0] == '#') {
    // Both sides are slugified, so the name only has to match the heading's slug and not its exact
    // text.
    std::string want = parse::slugify(name.substr(1));
    using markdown::EventKind;
    using markdown::Tag;
    const auto& ev = doc.events;
    std::optional<uint32_t> from, to;
    uint8_t level = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
      if (!(ev[i].kind == EventKind::Start && ev[i].tag == Tag::Heading)) continue;
      if (from) {
        // The section runs to the next heading of the same or a higher rank. Under a level 2
        // heading a level 3 one stays inside, while the next level 2 or level 1 one ends it.
        if (ev[i].level <= level) {
          to = ev[i].start;
          break;
        }
        continue;
      }
      size_t j = i + 1;
      while (j < ev.size() && !(ev[j].kind == EventKind::End && ev[j].tag == Tag::Heading)) ++j;
      if (parse::slugify(inline_text(doc, i + 1, j)) == want) {
        from = j < ev.size() ? ev[j].end : ev[i].end;
        level = ev[i].level;
      }
      i = j;
    }
    if (!from) return std::nullopt;
    // The last section of the note has no heading after it and runs to the end of the source.
    uint32_t end = to.value_or(static_cast<uint32_t>(src.size()));
    for (auto& t : tables)
      if (t.start >= *from && t.start < end && t.data) return std::move(t.data);
    return std::nullopt;
  }
  std::string_view id = name.substr(1);
  size_t pos = 0;
  std::optional<size_t> line_start;
  while (pos <= src.size()) {
    size_t nl = src.find('\n', pos);
    std::string_view line = src.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string_view t = text::trim_end_unicode_ws(line);
    std::string tail = "^" + std::string(id);
    if (t.size() >= tail.size() && t.substr(t.size() - tail.size()) == tail) {
      size_t caret = t.size() - tail.size();
      // The caret must open the line or follow white space, so the same characters at the end of a
      // word are not taken for a block id.
      if (caret == 0 || text::ws_prefix_len(t.substr(caret - 1)) > 0 || std::isspace(static_cast<unsigned char>(t[caret - 1]))) {
        line_start = pos;
        break;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!line_start) return std::nullopt;
  // Searched from the back to get the table nearest to the marker. Tables without header cells are
  // passed over.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    if (it->start < *line_start && it->data) return std::move(it->data);
  return std::nullopt;
}

DataResult data_for(Vault& vault, const ChartSource& source) {
  // Errors thrown while reading or querying come back as the text side of the result, which the
  // caller can show as it is.
  try {
    if (auto* v = std::get_if<source::Values>(&source)) return ChartData{v->columns, v->rows, 0};
    // Only the vault is at hand here, not the note's text; render_fence calls note_table for this
    // kind itself.
    if (std::holds_alternative<source::Note>(source)) return std::string("a note table is resolved from the note itself");
    if (auto* t = std::get_if<source::Table>(&source)) return table_data(vault, *t);
    if (auto* b = std::get_if<source::Base>(&source)) return base_data(vault, *b);
    return sheet_data(vault, std::get<source::Sheet>(source));
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

namespace {

// The columns a spec names, as indexes into the source's columns.
struct Columns {
  size_t x = 0;
  // In the order of the spec's y list, which series_of relies on when it takes the names straight
  // from spec.y.
  std::vector<size_t> y;
  std::optional<size_t> series;
};

// The columns the spec names, or the text naming the first one the source lacks.
std::variant<Columns, std::string> find_columns(const ChartSpec& spec, const ChartData& data) {
  std::string missing;
  auto col = [&](const std::string& name) -> size_t {
    for (size_t i = 0; i < data.columns.size(); ++i)
      if (data.columns[i] == name) return i;
    // Only the first missing name is kept. The lookups run x, y, series, so a spec lacking both x
    // and a y column is told about x.
    if (missing.empty()) missing = name;
    return 0;
  };
  Columns c;
  c.x = col(spec.x);
  for (const auto& y : spec.y) c.y.push_back(col(y));
  if (spec.series) c.series = col(*spec.series);
  if (missing.empty()) return c;
  std::string cols;
  for (size_t i = 0; i < data.columns.size(); ++i) cols += (i ? ", " : "") + data.columns[i];
  // With columns month and sales, asking for cost gives "no column `cost`; available columns:
  // month, sales".
  return fmt::format("no column `{}`; {}", missing, fmt::format("available columns: {}", cols));
}

// Sorts the rows as the spec asks, then keeps the first `limit`; the rows cut are counted.
void sort_and_limit(const ChartSpec& spec, const Columns& c, std::vector<Row>& rows, ResolvedChart& out) {
  if (rows.size() >= 2 && spec.sort != ChartSort::None) {
    bool by_x = spec.sort == ChartSort::XAsc || spec.sort == ChartSort::XDesc;
    // Sorting by y uses the first y column and the raw cells, since folding happens later. The
    // order of the categories follows from this one.
    sort_rows(rows, by_x ? c.x : c.y[0], spec.sort == ChartSort::XDesc || spec.sort == ChartSort::YDesc);
  }
  // The limit counts rows, not categories or folded points. With 10 rows already cut at the source
  // and 120 rows against a limit of 100, dropped becomes 10 + 20 = 30.
  if (rows.size() > spec.limit) {
    out.dropped += rows.size() - spec.limit;
    rows.resize(spec.limit);
  }
}

// The x categories in first-seen order and the category of each row. Grouped charts fold rows
// with the same x label into one category; the others keep one category per row.
struct Categories {
  std::vector<std::string> labels;
  // Pointers into the rows, one per category, so the rows must not be changed or moved while these
  // are in use.
  std::vector<const json::Value*> cells;
  std::vector<size_t> of_row;
};

Categories categories_of(const std::vector<Row>& rows, size_t xc, bool grouped) {
  Categories cats;
  std::map<std::string, size_t> index;
  cats.of_row.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const json::Value& xv = cell(rows[i], xc);
    std::string l = label_of(xv);
    if (grouped) {
      // A label seen for the first time gets the next free index; the map only finds it again, so
      // its own sorting does not affect the order. Rows Jan, Feb, Jan give labels Jan, Feb and
      // of_row 0, 1, 0; ungrouped they give 0, 1, 2.
      auto [it, fresh] = index.emplace(l, cats.labels.size());
      if (fresh) {
        cats.labels.push_back(l);
        cats.cells.push_back(&xv);
      }
      cats.of_row[i] = it->second;
    } else {
      cats.of_row[i] = cats.labels.size();
      cats.labels.push_back(l);
      cats.cells.push_back(&xv);
    }
  }
  return cats;
}

// The series names and the series of each row: the y columns, or with a series column its
// values in first-seen order, at most kMaxY of them (the rows of the others are not drawn).
struct SeriesIndex {
  std::vector<std::string> names;
  // Without a series column these stay empty and fold_series does not read them. With one, empty
  // marks a row whose series is past the limit.
  std::vector<std::optional<size_t>> of_row;
};

SeriesIndex series_of(const ChartSpec& spec, const std::vector<Row>& rows, const Columns& c, ResolvedChart& out) {
  SeriesIndex si;
  si.of_row.resize(rows.size());
  if (!c.series) {
    si.names = spec.y;
    return si;
  }
  std::map<std::string, size_t> index;
  uint64_t not_drawn = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string l = label_of(cell(rows[i], *c.series));
    auto it = index.find(l);
    if (it != index.end()) si.of_row[i] = it->second;
    else if (si.names.size() < kMaxY) {
      index.emplace(l, si.names.size());
      si.of_row[i] = si.names.size();
      si.names.push_back(l);
    } else {
      ++not_drawn;
    }
  }
  if (not_drawn)
    out.notes.push_back(fmt::format("`{}` has more than {} values; {} row(s) are not drawn", *spec.series, kMaxY, not_drawn));
  return si;
}

// One point from the cells that fell on it: its value and the cell shown for it.
std::pair<std::optional<double>, json::Value> fold_point(Aggregate aggregate, const std::vector<const json::Value*>& b) {
  std::optional<double> v;
  json::Value c = nullptr;
  if (aggregate == Aggregate::None) {
    if (!b.empty()) {
      // Without folding the last cell wins. Its text is kept as the shown cell even when it does
      // not read as a number and the point has no value.
      v = to_f64(*b.back());
      c = *b.back();
    }
  } else if (aggregate == Aggregate::Count) {
    uint64_t k = 0;
    // Counts cells that are not null, text included. A category with no rows in this series gets 0
    // here, where the other aggregates leave a gap.
    for (auto* x : b) k += !x->is_null();
    v = static_cast<double>(k);
    c = k;
  } else {
    std::vector<double> nums;
    for (auto* x : b)
      if (auto d = to_f64(*x)) nums.push_back(*d);
    if (!nums.empty()) {
      double r = 0;
      if (aggregate == Aggregate::Sum || aggregate == Aggregate::Mean) {
        for (double d : nums) r += d;
        if (aggregate == Aggregate::Mean) r /= static_cast<double>(nums.size());
      } else if (aggregate == Aggregate::Min) r = *std::min_element(nums.begin(), nums.end());
      else r = *std::max_element(nums.begin(), nums.end());
      v = r;
      // Large sums can overflow to infinity, which JSON cannot hold, so the shown cell is null
      // then.
      c = std::isfinite(r) ? json::Value(r) : json::Value(nullptr);
    }
  }
  return {v, std::move(c)};
}

// Each series' points, one per category, from the y cells of its rows; notes repeated x values
// left unfolded.
void fold_series(const ChartSpec& spec, const std::vector<Row>& rows, const Columns& c, const Categories& cats,
                 const SeriesIndex& si, ResolvedChart& out) {
  const size_t n = cats.labels.size();
  // Indexed by series, then category, each slot holding the cells of that point in row order. It
  // must have the same number of series as si.names.
  std::vector<std::vector<std::vector<const json::Value*>>> buckets(si.names.size(),
                                                                   std::vector<std::vector<const json::Value*>>(n));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (c.series) {
      // With a series column the values come from the first y column alone, since the series names
      // are taken from the rows.
      if (si.of_row[i]) buckets[*si.of_row[i]][cats.of_row[i]].push_back(&cell(rows[i], c.y[0]));
    } else {
      for (size_t s = 0; s < c.y.size(); ++s) buckets[s][cats.of_row[i]].push_back(&cell(rows[i], c.y[s]));
    }
  }
  bool repeats = false;
  for (size_t s = 0; s < si.names.size(); ++s) {
    Series se;
    se.name = si.names[s];
    for (size_t j = 0; j < n; ++j) {
      const auto& b = buckets[s][j];
      // Only reported when nothing folds the values, because then fold_point shows the last cell
      // and the others go unseen.
      if (b.size() > 1) repeats = true;
      auto [v, cell_shown] = fold_point(spec.aggregate, b);
      se.values.push_back(v);
      se.cells.push_back(std::move(cell_shown));
    }
    out.series.push_back(std::move(se));
  }
  if (spec.aggregate == Aggregate::None && repeats) out.notes.push_back("x values repeat; set aggregate: to fold them");
}

// The x axis: days when every category is a date, numbers when every one is a number, else the
// category labels as they are.
void set_x_axis(const Categories& cats, ResolvedChart& out) {
  const size_t n = cats.labels.size();
  // Both start false when there are no categories, as "all of them are dates" would otherwise hold
  // for an empty chart.
  bool days = n > 0, numbers = n > 0;
  std::vector<int64_t> dv;
  std::vector<double> nv;
  for (size_t j = 0; j < n && days; ++j) {
    auto d = date_of(*cats.cells[j]);
    // One cell that is not a date ends the attempt, and the days gathered so far are not used.
    if (!d) days = false;
    else dv.push_back(time::days_from_civil(*d));
  }
  if (days) {
    out.x.kind = XKind::Kind::Days;
    out.x.days = dv;
    // The labels are written from the day, so dates typed in different forms look alike on the
    // axis.
    for (int64_t d : dv) out.labels.push_back(format::iso(d));
    return;
  }
  for (size_t j = 0; j < n && numbers; ++j) {
    auto d = to_f64(*cats.cells[j]);
    if (!d) numbers = false;
    else nv.push_back(*d);
  }
  if (numbers) {
    out.x.kind = XKind::Kind::Numbers;
    out.x.numbers = nv;
    // Numbers set the position, but the label keeps the source text: "$5" stands at 5 and still
    // reads "$5".
    out.labels = cats.labels;
    return;
  }
  out.x.kind = XKind::Kind::Categories;
  out.x.categories = cats.labels;
  out.labels = cats.labels;
}

}  // namespace

// Turns a fetched table into a drawable chart: find the columns, sort and cut the rows, build
// categories and series, fold the cells into points, then choose the axis. Sorting must come
// first, as categories and series are numbered in the order their rows appear.
ResolveResult resolve(const ChartSpec& spec, ChartData data) {
  if (data.columns.empty()) return std::string("the source returned no columns");
  auto found = find_columns(spec, data);
  if (auto* e = std::get_if<std::string>(&found)) return std::move(*e);
  const Columns& c = std::get<Columns>(found);
  auto& rows = data.rows;
  ResolvedChart out;
  // Starts from the rows cut at the source; sort_and_limit adds its own.
  out.dropped = data.cut;
  sort_and_limit(spec, c, rows, out);
  // These charts give one place to each x label, so rows sharing it are folded together. The other
  // kinds keep repeated x values as separate points.
  bool grouped = spec.series || spec.aggregate != Aggregate::None || spec.kind == ChartType::Bar ||
                 spec.kind == ChartType::Pie || spec.kind == ChartType::Donut;
  // From here on the rows stay as they are, because cats points into them until set_x_axis is
  // done.
  const Categories cats = categories_of(rows, c.x, grouped);
  const SeriesIndex si = series_of(spec, rows, c, out);
  fold_series(spec, rows, c, cats, si, out);
  set_x_axis(cats, out);
  return out;
}

}  // namespace norv::chart::data
