// csv and tsv: the parse that keeps every cell's bytes, splicing edits, the delimiter and the writer.
#include "core/sheet/csv.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.hpp"

namespace norv::sheet::csv {

// Scans delimited text into records of cells that carry byte offsets, and turns each edit into
// replacements at those offsets. each_record does the scanning and hands over one record at a
// time; parse collects them into a RawGrid. Each edit parses the text it is given, builds Splices
// from the spans found and passes them to apply, which returns new text. No state is kept between
// calls, so offsets from one parse hold only for that exact text.
ParseEnd each_record(std::string_view t, char delim, const std::function<void(std::vector<RawCell>&, Span)>& take) {
  ParseEnd g;
  if (t.empty()) return g;
  // A UTF-8 byte-order mark (every csv a spreadsheet program saves as UTF-8 starts so) is no part
  // of the first cell; it stays in the bytes, before the first cell's span.
  size_t pos = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const size_t n = t.size();
  if (pos == n) return g;
  while (true) {
    std::vector<RawCell> record;
    bool grid_done = false;
    while (true) {
      RawCell cell;
      cell.start = pos;
      if (pos < n && t[pos] == '"') {
        size_t i = pos + 1;
        bool closed = false;
        while (i < n) {
          if (t[i] == '"') {
            // A doubled quote stands for one, so the text can be shorter than the span: `"a""b"`
            // covers 6 bytes but yields the 3 characters a"b.
            if (i + 1 < n && t[i + 1] == '"') {
              cell.text += '"';
              i += 2;
              continue;
            }
            closed = true;
            ++i;
            break;
          }
          cell.text += t[i++];
        }
        // Here i has reached the end of the text, so the cell has swallowed everything after its
        // opening quote, line breaks included.
        if (!closed) g.unclosed_quote_at = pos;
        // Text after the closing quote belongs to the cell, as spreadsheet programs read it.
        while (i < n && t[i] != delim && t[i] != '\r' && t[i] != '\n') cell.text += t[i++];
        pos = i;
      } else {
        // A quote that is not the cell's first byte is plain text and does not protect delimiters
        // or breaks.
        size_t i = pos;
        while (i < n && t[i] != delim && t[i] != '\r' && t[i] != '\n') ++i;
        cell.text.assign(t.substr(pos, i - pos));
        pos = i;
      }
      cell.end = pos;
      record.push_back(std::move(cell));
      // A trailing delimiter also leads here: "a," ends with a second, empty cell whose span is 2
      // to 2.
      if (pos >= n) {
        grid_done = true;
        g.ends_with_break = false;
        break;
      }
      char c = t[pos];
      if (c == delim) {
        ++pos;
        continue;
      }
      if (c == '\r' || c == '\n') {
        size_t brk = (c == '\r' && pos + 1 < n && t[pos + 1] == '\n') ? 2 : 1;
        // The span is taken before pos moves on, so it leaves out the line break; appending to a
        // record and removing it both rely on that.
        take(record, Span{record.front().start, pos});
        pos += brk;
        // A final break opens no further record: "a\n" is one record, "a\n\n" is two, the second
        // holding one empty cell.
        if (pos >= n) {
          g.ends_with_break = true;
          return g;
        }
        break;
      }
      // Not reached: a cell ends at a delimiter, a line break or the end of the text.
      grid_done = true;
      g.ends_with_break = false;
      break;
    }
    if (grid_done) {
      take(record, Span{record.front().start, record.back().end});
      return g;
    }
  }
}

RawGrid parse(std::string_view t, char delim) {
  RawGrid g;
  g.delimiter = delim;
  ParseEnd end = each_record(t, delim, [&](std::vector<RawCell>& record, Span span) {
    // Both lists grow together, so row_spans[i] always describes rows[i].
    g.row_spans.push_back(span);
    g.rows.push_back(std::move(record));
  });
  g.unclosed_quote_at = end.unclosed_quote_at;
  g.ends_with_break = end.ends_with_break;
  return g;
}

std::vector<std::vector<std::string>> RawGrid::to_cells() const {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  width = std::min(width, kMaxCols);
  size_t keep = rows.size();
  // Whole rows are dropped to stay within the cell limit: at width 512, 15,625 rows remain. The
  // check on width avoids dividing by zero when there are no rows.
  if (width) keep = std::min(keep, kMaxCells / width);
  std::vector<std::vector<std::string>> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    std::vector<std::string> row;
    row.reserve(width);
    for (size_t c = 0; c < width; ++c) row.push_back(c < rows[i].size() ? rows[i][c].text : std::string());
    out.push_back(std::move(row));
  }
  return out;
}

std::string_view first_line(std::string_view t) {
  size_t lf = t.find('\n');
  if (lf == std::string_view::npos) return t;
  std::string_view l = t.substr(0, lf);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

char delimiter_for(std::string_view path, std::string_view sample) {
  char preferred = ',';
  if (path.size() > 3) {
    std::string last(path.substr(path.size() - 4));
    for (char& c : last)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (last == ".tsv") preferred = '\t';
  }
  if (sample.find(preferred) != std::string_view::npos) return preferred;
  // The semicolon is tried only when the preferred delimiter is absent: for a .csv path "a;b"
  // gives ';' but "a;b,c" gives ','.
  if (sample.find(';') != std::string_view::npos) return ';';
  return preferred;
}

std::string csv_field(std::string_view v, char delim) {
  // Quoting depends on the delimiter in use: a,b is quoted in a comma file and left bare in a tab
  // one.
  if (v.find_first_of(std::string{'"', '\r', '\n', delim}) == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string write_cells(const std::vector<std::vector<std::string>>& rows, char delim) {
  std::string out;
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out += delim;
      out += csv_field(r[i], delim);
    }
    out += '\n';
  }
  return out;
}

std::string apply(std::string_view t, std::vector<Splice> sp) {
  // Offsets refer to the original text, so splices run from the last to the first: a replacement
  // shifts only the bytes after it. The ranges must not overlap.
  std::stable_sort(sp.begin(), sp.end(), [](const Splice& a, const Splice& b) { return a.start > b.start; });
  std::string out(t);
  for (const auto& s : sp) out.replace(s.start, s.end - s.start, s.text);
  return out;
}

namespace {

// A single CRLF anywhere selects CRLF for added breaks.
std::string_view line_ending(std::string_view t) { return t.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Where appended records start: after the parsed records and anything the parse left unread.
std::string append_prefix(std::string_view t, const RawGrid& g) {
  return (!t.empty() && !g.ends_with_break) ? std::string(line_ending(t)) : std::string();
}

size_t break_len(std::string_view t, size_t at) {
  if (at >= t.size()) return 0;
  if (t[at] == '\r') return (at + 1 < t.size() && t[at + 1] == '\n') ? 2 : 1;
  return t[at] == '\n' ? 1 : 0;
}

}  // namespace

std::string set_cell(std::string_view t, char delim, size_t row, size_t col, std::string_view value) {
  std::string q = csv_field(value, delim);
  RawGrid g = parse(t, delim);
  Splice s;
  if (row < g.rows.size()) {
    const auto& rec = g.rows[row];
    if (col < rec.size()) {
      s = {rec[col].start, rec[col].end, q};
    } else {
      size_t at = g.row_spans[row].second;
      // The value goes in before the record's break. With 2 cells and col 4, three delimiters are
      // added, leaving cells 2 and 3 empty.
      s = {at, at, std::string(col - rec.size() + 1, delim) + q};
    }
  } else {
    std::string_view le = line_ending(t);
    // With 2 records and row 4, two breaks create the empty records 2 and 3 before the new one.
    std::string add = append_prefix(t, g) + repeat(le, row - g.rows.size()) + std::string(col, delim) + q + std::string(le);
    s = {t.size(), t.size(), std::move(add)};
  }
  return apply(t, {std::move(s)});
}

std::string insert_row(std::string_view t, char delim, size_t row) {
  RawGrid g = parse(t, delim);
  std::string_view le = line_ending(t);
  if (row < g.rows.size()) {
    size_t at = g.row_spans[row].first;
    return apply(t, {{at, at, std::string(le)}});
  }
  std::string add = append_prefix(t, g) + repeat(le, row - g.rows.size()) + std::string(le);
  return apply(t, {{t.size(), t.size(), std::move(add)}});
}

std::string remove_row(std::string_view t, char delim, size_t row) {
  RawGrid g = parse(t, delim);
  if (row >= g.rows.size())
    throw Error::invalid("row", fmt::format("row {} is past the last record ({} rows)", row + 1, g.rows.size()));
  auto [a, b] = g.row_spans[row];
  // The record's own break goes with it; a last record without one leaves the preceding break in
  // place.
  return apply(t, {{a, b + break_len(t, b), ""}});
}

std::string insert_col(std::string_view t, char delim, size_t col) {
  RawGrid g = parse(t, delim);
  std::vector<Splice> sp;
  // Records with no cell at col stay unchanged, so a col equal to a record's size adds nothing to
  // it.
  for (const auto& rec : g.rows)
    if (rec.size() > col) sp.push_back({rec[col].start, rec[col].start, std::string(1, delim)});
  return apply(t, std::move(sp));
}

std::string remove_col(std::string_view t, char delim, size_t col) {
  RawGrid g = parse(t, delim);
  std::vector<Splice> sp;
  for (const auto& rec : g.rows) {
    if (rec.size() <= col) continue;
    if (col >= 1) {
      // The delimiter before the cell goes too: removing col 1 from a,b,c leaves a,c.
      sp.push_back({rec[col - 1].end, rec[col].end, ""});
    } else if (rec.size() == 1) {
      sp.push_back({rec[0].start, rec[0].end, ""});
    } else {
      // The first cell has no delimiter before it, so the one after it is removed instead.
      sp.push_back({rec[0].start, rec[1].start, ""});
    }
  }
  return apply(t, std::move(sp));
}

}  // namespace norv::sheet::csv
