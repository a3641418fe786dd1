// Text table, CSV and JSON record of a table-query result. Widths count Unicode scalar values so
// columns line up for non-ASCII text in a monospace terminal as far as characters go.
#include "cli/commands/query_print.hpp"

#include <string_view>
#include <vector>

#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/query/cell.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::commands::query {

namespace {

using norv::query::QueryResult;

bool is_white_space(uint32_t c) { return norv::text::is_white_space(c); }

// Drops trailing Unicode white space; the text is UTF-8, so a character ends where a
// non-continuation byte begins.
void trim_end(std::string& s) {
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character, so a
    // multi-byte character is judged and removed whole.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
    size_t len = s.size() - start;
    uint32_t c = b(start);
    // Joins the payload bits into a code point: the bytes E3 80 80 give 3 << 12 = U+3000, a wide
    // space, which is cut. A four-byte character ends the trim undecoded, since no Unicode white
    // space lies above U+FFFF.
    if (len == 2) c = ((c & 0x1F) << 6) | (b(start + 1) & 0x3F);
    else if (len == 3) c = ((c & 0x0F) << 12) | ((b(start + 1) & 0x3F) << 6) | (b(start + 2) & 0x3F);
    else if (len != 1) return;
    if (!is_white_space(c)) return;
    s.resize(start);
  }
}

void append_line(std::string& out, const std::vector<std::string>& texts, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += "  ";
    // A cell past the last measured column is given width 0 instead of reading beyond the end of
    // `widths`.
    line += output::pad_to_width(texts[i], i < widths.size() ? widths[i] : 0);
  }
  // The line is trimmed before it joins `out`: padding after the last column goes, and a row of
  // blank cells becomes an empty line without eating the line feed written before it.
  trim_end(line);
  out += line;
  out += '\n';
}

// Writes the column names and under them a rule of dashes as wide as each column. The two-space
// gap must match the one in append_line, or the rule drifts away from the columns.
void append_header(std::string& out, const QueryResult& r, const std::vector<size_t>& widths) {
  append_line(out, r.columns, widths);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += "  ";
    out.append(widths[i], '-');
  }
  out += '\n';
}

std::string count_text(uint64_t n) { return n == 1 ? "1 note" : std::to_string(n) + " notes"; }

// Quotes a field that holds a comma, a quote or a line break and doubles the quotes inside it:
// `a"b` becomes `"a""b"`. Other text, the empty string included, passes unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

}  // namespace

// Works in two passes, as no line can be padded before the widest cell of its column is known: the
// first turns the cells into text and measures them, the second lays out those same texts. The
// widths cover the whole result, so all group blocks line up with one another.
std::string table_text(const std::optional<std::string>& title, const std::optional<std::string>& group_label,
                       uint64_t limit, const QueryResult& r) {
  std::string out;
  if (title) out += *title + "\n\n";
  // An empty result ends here, after the title, with neither header nor footer.
  if (r.rows.empty()) {
    out += "no matching notes\n";
    return out;
  }
  std::vector<std::vector<std::string>> texts;
  texts.reserve(r.rows.size());
  std::vector<size_t> widths;
  for (const auto& c : r.columns) widths.push_back(output::char_count(c));
  for (const auto& row : r.rows) {
    auto& t = texts.emplace_back();
    for (size_t i = 0; i < row.cells.size(); ++i) {
      t.push_back(norv::query::display_cell(row.cells[i]));
      if (i < widths.size()) widths[i] = std::max(widths[i], output::char_count(t.back()));
    }
  }
  if (!r.groups.empty()) {
    for (size_t g = 0; g < r.groups.size(); ++g) {
      const auto& group = r.groups[g];
      if (g > 0) out += '\n';
      std::string key = norv::query::display_cell(group.key);
      if (key.empty()) key = "(empty)";
      if (group_label) out += *group_label + " = ";
      out += key + "  (" + count_text(group.count) + ")\n";
      append_header(out, r, widths);
      // The indices point into `r.rows`, which `texts` follows position by position; an index past
      // the end is skipped.
      for (uint64_t i : group.row_indices) {
        if (i < texts.size()) append_line(out, texts[i], widths);
      }
    }
  } else {
    append_header(out, r, widths);
    for (const auto& t : texts) append_line(out, t, widths);
  }
  out += '\n';
  uint64_t shown = r.rows.size();
  // The sign is tested before the cast, since a negative total would become a huge unsigned
  // number. With 10 rows out of 25 and a limit of 10 the footer reads `10 of 25 notes (limit 10)`.
  if (r.total > 0 && static_cast<uint64_t>(r.total) > shown) {
    out += std::to_string(shown) + " of " + std::to_string(r.total) + " notes (limit " + std::to_string(limit) + ")\n";
  } else {
    out += count_text(shown) + "\n";
  }
  return out;
}

std::string csv_text(const QueryResult& r) {
  std::string out;
  auto line = [&](const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      out += csv_field(fields[i]);
    }
    out += '\n';
  };
  // The header line is written even when there are no rows.
  line(r.columns);
  for (const auto& row : r.rows) {
    std::vector<std::string> fields;
    for (const auto& c : row.cells) fields.push_back(norv::query::display_cell(c));
    line(fields);
  }
  return out;
}

void print_table(const std::optional<std::string>& title, const std::optional<std::string>& group_label,
                 uint64_t limit, const QueryResult& result) {
  output::write_stdout(table_text(title, group_label, limit, result));
}

// CSV is data for other programs, like JSON: its cells keep their exact text.
void print_csv(const QueryResult& result) { output::write_stdout_exact(csv_text(result)); }

void print_spec_table(const norv::query::TableSpec& spec, const QueryResult& result) {
  print_table(spec.name, spec.group, spec.limit, result);
}

void print_view_result(const norv::query::TableSpec& spec, const QueryResult& r) {
  output::print_record([&](json::PrettyWriter& w) {
    // A total below zero is reported as 0, which also keeps `truncated` false.
    uint64_t total = r.total > 0 ? static_cast<uint64_t>(r.total) : 0;
    w.begin_object();
    w.field_opt_str("name", spec.name);
    w.field_str("view", norv::query::table_view_name(spec.view));
    w.field_str_list("columns", r.columns);
    w.field_u64("total", total);
    w.field_u64("returned", r.rows.size());
    w.field_bool("truncated", total > r.rows.size());
    w.field("rows");
    w.begin_array();
    for (const auto& row : r.rows) {
      w.begin_item();
      w.begin_object();
      w.field_str("path", row.path);
      w.field("cells");
      w.begin_array();
      for (const auto& c : row.cells) {
        w.begin_item();
        w.value(c);
      }
      w.end_array();
      w.end_object();
    }
    w.end_array();
    w.field("groups");
    w.begin_array();
    for (const auto& g : r.groups) {
      w.begin_item();
      w.begin_object();
      w.field_value("key", g.key);
      w.field_u64("count", g.count);
      w.field("row_indices");
      w.begin_array();
      // Positions in the `rows` array above, so a group refers to its rows without repeating them.
      for (uint64_t i : g.row_indices) {
        w.begin_item();
        w.u64(i);
      }
      w.end_array();
      // Left out when the group carries none.
      if (!g.summaries.empty()) w.field_opt_values("summaries", g.summaries);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  });
}

}  // namespace norv::cli::commands::query
