// In-place edits of xlsx and xlsm files, made surgically: the edited worksheet's XML is spliced
// where the cells change, the parts that point at its cells (other worksheets' formulas, defined
// names, tables, comments, drawings, charts) where a row or column edit moves them, the
// calculation chain (which would name stale formula cells) is dropped with its relationship and
// content type, and every other ZIP entry is copied as stored. A part-by-part comparison of
// element counts guards the result before anything is written.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/formula/parse.hpp"
#include "core/sheet/readers.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"
#include "core/vault/vault.hpp"

namespace norv::sheet::xlsx {

size_t tag_count(std::string_view b) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == '<' && b[i + 1] != '!' && b[i + 1] != '/' && b[i + 1] != '?') ++n;
  return n;
}

std::map<std::string, size_t> package_tag_counts(std::string_view bytes) {
  std::map<std::string, size_t> out;
  try {
    zip::Archive z(bytes);
    for (size_t i = 0; i < z.names().size(); ++i) {
      try {
        out[z.names()[i]] = tag_count(z.read_index(i));
      } catch (const zip::ZipError& e) {
        throw Error::invalid("workbook", fmt::format("unreadable part: {}", e.what));
      }
    }
  } catch (const zip::ZipError& e) {
    throw Error::invalid("workbook", fmt::format("not a readable package: {}", e.what));
  }
  return out;
}

bool is_regenerated_part(std::string_view name) {
  for (std::string_view p : {"xl/worksheets/", "xl/sharedStrings.xml", "xl/calcChain.xml", "xl/styles.xml",
                             "xl/workbook.xml", "xl/theme/", "xl/_rels/", "_rels/", "docProps/", "[Content_Types].xml"})
    if (name.starts_with(p)) return true;
  return false;
}

std::vector<std::string> RoundtripReport::lost() const {
  std::vector<std::string> out;
  for (const auto& d : dropped)
    if (!is_regenerated_part(d)) out.push_back(d);
  for (const auto& [name, before, after] : kept)
    if (!is_regenerated_part(name) && after < before) out.push_back(name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

RoundtripReport compare_packages(std::string_view before, std::string_view after) {
  auto a = package_tag_counts(before), b = package_tag_counts(after);
  RoundtripReport r;
  for (const auto& [name, count] : a) {
    auto it = b.find(name);
    if (it == b.end()) r.dropped.push_back(name);
    else r.kept.emplace_back(name, count, it->second);
  }
  return r;
}

namespace {

void parse_or_invalid(std::string_view bytes, std::string_view part, const xml::Handler& h) {
  std::string e = xml::parse(bytes, h);
  if (!e.empty()) throw Error::invalid("workbook", fmt::format("{}: {}", part, e));
}

std::string unsafe_detail(const std::vector<std::string>& lost) {
  std::string names;
  for (size_t i = 0; i < lost.size(); ++i) names += (i ? ", " : "") + lost[i];
  return fmt::format(
      "an in-place edit would not preserve {}; run `norv sheet convert` to get editable .csv sheets, or export a copy "
      "instead",
      names);
}

// One cell of the worksheet as it lies in the bytes.
struct CellSpan {
  size_t start = 0, end = 0;
  CellPos pos;
  std::vector<std::pair<std::string, std::string>> attrs;  // as written (qualified names), unescaped
  size_t f_start = 0, f_end = 0;                             // the <f> element's bytes, when there is one
  bool has_f = false;
  std::string array_ref;  // the cells of the array formula this cell holds ("A1:C3"), if any
  // The <f> element's type ("shared", "dataTable", ...), group and range, and its text unescaped.
  std::string f_type, f_si, f_ref, f_text;
};

struct RowSpan {
  size_t start = 0, tag_end = 0, end = 0;  // the <row> start tag, and the end of the element
  size_t close = 0;                        // where its end tag starts
  bool self_closing = false;
  size_t number = 0;  // 0-based
  std::vector<CellSpan> cells;
};

struct SheetSpans {
  size_t data_open_end = 0;  // just past <sheetData>
  size_t data_close = 0;     // start of </sheetData>
  bool data_self_closing = false;
  size_t data_start = 0, data_end = 0;
  bool has_data = false;
  std::vector<RowSpan> rows;
  // The prefix the part writes the main namespace's elements with ("x:" of <x:sheetData>, often
  // ""): new elements take it, or they would be in no namespace and other programs drop them.
  std::string prefix;
};

// Elements written by the editor, unprefixed, given the part's prefix. Texts and attribute values
// in them are escaped, so every "<" starts a tag.
std::string in_ns(std::string xml, std::string_view prefix) {
  if (prefix.empty()) return xml;
  std::string out;
  out.reserve(xml.size() + 16 * prefix.size());
  for (size_t i = 0; i < xml.size(); ++i) {
    out += xml[i];
    if (xml[i] != '<') continue;
    if (i + 1 < xml.size() && xml[i + 1] == '/') out += xml[++i];
    out += prefix;
  }
  return out;
}

SheetSpans scan_sheet(std::string_view bytes, std::string_view part) {
  // The editor splices UTF-8 into the bytes; a UTF-16 part would be corrupted.
  if (xml::is_utf16(bytes))
    throw Error::unsafe_edit(part, "the worksheet is encoded in UTF-16, which this program does not write; export a copy "
                                   "and edit that instead");
  SheetSpans s;
  RowSpan* row = nullptr;
  CellSpan* cell = nullptr;
  size_t next_row = 0, next_col = 0;
  bool in_f = false;
  std::string bad;
  xml::Handler h;
  // The qualified names of attributes are needed to write them back as they were.
  h.start = [&](std::string_view name, const std::vector<xml::Attr>& a) {
    if (!bad.empty()) return;
    if (name == "sheetData") {
      s.has_data = true;
      s.data_start = h.at;
      s.data_open_end = h.at + h.len;
      std::string_view q = bytes.substr(h.at + 1, h.len > 1 ? h.len - 1 : 0);
      q = q.substr(0, q.find_first_of(" \t\r\n/>"));
      if (size_t colon = q.find(':'); colon != std::string_view::npos) s.prefix = std::string(q.substr(0, colon + 1));
    } else if (name == "row") {
      s.rows.emplace_back();
      row = &s.rows.back();
      row->start = h.at;
      row->tag_end = h.at + h.len;
      if (auto r = xml::find(a, "r")) {
        size_t n = 0;
        std::from_chars(r->data(), r->data() + r->size(), n);
        if (n == 0 || n > formula::kMaxRows) bad = fmt::format("row number {} is outside the sheet", *r);
        next_row = n ? n - 1 : 0;
      }
      row->number = next_row;
      next_col = 0;
    } else if (name == "c" && row) {
      row->cells.emplace_back();
      cell = &row->cells.back();
      cell->start = h.at;
      CellPos p{next_row, next_col};
      if (auto r = xml::find(a, "r")) {
        auto q = readers::parse_cell_name(*r);
        if (!q) bad = fmt::format("cell reference {} is outside the sheet", *r);
        else p = *q;
      }
      cell->pos = p;
      next_col = p.second + 1;
    } else if (name == "f" && cell) {
      cell->has_f = true;
      cell->f_start = h.at;
      auto t = xml::find(a, "t");
      auto ref = xml::find(a, "ref");
      if (t && *t == "array" && ref) cell->array_ref = std::string(*ref);
      if (t) cell->f_type = std::string(*t);
      if (auto si = xml::find(a, "si")) cell->f_si = std::string(*si);
      if (ref) cell->f_ref = std::string(*ref);
      in_f = true;
    }
  };
  h.text = [&](std::string_view t) {
    if (in_f && cell) cell->f_text.append(t);
  };
  h.end = [&](std::string_view name) {
    size_t end = h.at + h.len;
    if (name == "sheetData") {
      if (h.len == 0) {
        s.data_self_closing = true;
        s.data_close = s.data_open_end;
        s.data_end = s.data_open_end;
      } else {
        s.data_close = h.at;
        s.data_end = end;
      }
    } else if (name == "row" && row) {
      row->self_closing = h.len == 0;
      row->end = h.len == 0 ? row->tag_end : end;
      row->close = h.len == 0 ? row->tag_end : h.at;
      ++next_row;
      row = nullptr;
    } else if (name == "c" && cell) {
      cell->end = h.len == 0 ? h.at + (h.at == cell->start ? 0 : 0) : end;
      cell = nullptr;
    } else if (name == "f" && cell) {
      cell->f_end = h.len == 0 ? 0 : end;
      in_f = false;
    }
  };
  std::string err = xml::parse(bytes, h);
  if (!err.empty()) throw Error::invalid("workbook", fmt::format("{}: {}", part, err));
  if (!bad.empty()) throw Error::invalid("workbook", fmt::format("{}: {}", part, bad));
  return s;
}

// Attributes of start tags, with their qualified names, read from the tag's own bytes.
std::vector<std::pair<std::string, std::string>> tag_attrs(std::string_view tag) {
  std::vector<std::pair<std::string, std::string>> out;
  xml::Handler h;
  bool first = true;
  // Parse the tag alone as a tiny document, keeping names as written.
  std::string doc(tag);
  if (doc.size() >= 2 && doc[doc.size() - 2] != '/') doc.insert(doc.size() - 1, "/");
  size_t sp = doc.find_first_of(" \t\r\n");
  if (sp == std::string::npos) return out;
  size_t i = sp;
  while (i < doc.size()) {
    while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t' || doc[i] == '\r' || doc[i] == '\n')) ++i;
    size_t eq = doc.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = doc.substr(i, eq - i);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t q = eq + 1;
    while (q < doc.size() && doc[q] != '"' && doc[q] != '\'') ++q;
    if (q >= doc.size()) break;
    size_t close = doc.find(doc[q], q + 1);
    if (close == std::string::npos) break;
    out.emplace_back(name, doc.substr(q + 1, close - q - 1));  // kept escaped as written
    i = close + 1;
  }
  (void)h;
  (void)first;
  return out;
}

// Element text as the parser would give it (the five entities and character references).
std::string unescape_text(std::string_view t) {
  std::string out;
  xml::Handler h;
  h.text = [&](std::string_view x) { out.append(x); };
  std::string doc = "<x>" + std::string(t) + "</x>";
  if (!xml::parse(doc, h).empty()) return std::string(t);
  return out;
}

std::string element_name(std::string_view tag) {
  size_t e = tag.find_first_of(" \t\r\n/>", 1);
  return std::string(tag.substr(1, e - 1));
}

std::string build_tag(std::string_view tag, const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::string out = "<" + element_name(tag);
  for (const auto& [n, v] : attrs) out += fmt::format(" {}=\"{}\"", n, v);
  out += tag.ends_with("/>") ? "/>" : ">";
  return out;
}

std::string start_tag_of(std::string_view bytes, size_t at) {
  size_t gt = bytes.find('>', at);
  return std::string(bytes.substr(at, gt == std::string_view::npos ? 0 : gt - at + 1));
}

// The attributes of a cell's start tag except r, t and the given others, as written.
std::string kept_attrs(std::string_view tag) {
  std::string out;
  for (const auto& [n, v] : tag_attrs(tag)) {
    if (n == "r" || n == "t") continue;
    out += fmt::format(" {}=\"{}\"", n, v);
  }
  return out;
}

const char* error_literal(std::string_view text) {
  static const char* lits[] = {"#DIV/0!", "#NAME?", "#N/A", "#NUM!", "#VALUE!", "#REF!", "#NULL!", "#DATA!"};
  for (const char* l : lits) {
    std::string_view lv(l);
    if (lv.size() != text.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < lv.size(); ++i) {
      char a = text[i], b = lv[i];
      if (a >= 'a' && a <= 'z') a = char(a - 32);
      eq &= a == b;
    }
    if (eq) return l;
  }
  return nullptr;
}

bool ieq(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

std::optional<double> whole_number(std::string_view t) {
  if (t.empty() || ieq(t, "nan") || ieq(t, "+nan") || ieq(t, "-nan")) return std::nullopt;
  std::string s(t);
  if (s.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string number_xml(double d) { return types::number_search_text(d); }

// A text as a workbook string holds it: a "_xHHHH_" in it would read as the escape of one
// character, so its "_" is escaped itself; characters XML cannot hold (control characters,
// U+FFFE and U+FFFF) are written as such escapes.
std::string string_escaped(std::string_view t) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); };
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(t[i]);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
      out += fmt::format("_x{:04X}_", unsigned(u));
      continue;
    }
    if (u == 0xEF && i + 2 < t.size() && t[i + 1] == '\xBF' && (t[i + 2] == '\xBE' || t[i + 2] == '\xBF')) {
      out += t[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      i += 2;
      continue;
    }
    if (t[i] == '_' && i + 6 < t.size() && t[i + 1] == 'x' && hex(t[i + 2]) && hex(t[i + 3]) && hex(t[i + 4]) &&
        hex(t[i + 5]) && t[i + 6] == '_') {
      out += "_x005F_";
      continue;
    }
    out += t[i];
  }
  return out;
}

// A cell holding text as it is, whatever it looks like.
std::string text_cell(const std::string& ref, const std::string& attrs, std::string_view text) {
  if (text.empty()) return fmt::format("<c r=\"{}\"{}/>", ref, attrs);
  return fmt::format("<c r=\"{}\"{} t=\"inlineStr\"><is><t xml:space=\"preserve\">{}</t></is></c>", ref, attrs,
                     xml::escape(string_escaped(text)));
}

// A cell with a plain value, typed as the editor types plain text. A leading apostrophe keeps
// the rest text, as spreadsheet programs read it: "'0597" is the text 0597, not the number 597.
std::string plain_cell(const std::string& ref, const std::string& attrs, std::string_view text) {
  if (text.empty()) return fmt::format("<c r=\"{}\"{}/>", ref, attrs);
  if (text.front() == '\'') return text_cell(ref, attrs, text.substr(1));
  if (auto d = whole_number(text)) return fmt::format("<c r=\"{}\"{}><v>{}</v></c>", ref, attrs, number_xml(*d));
  if (ieq(text, "true") || ieq(text, "false"))
    return fmt::format("<c r=\"{}\"{} t=\"b\"><v>{}</v></c>", ref, attrs, ieq(text, "true") ? 1 : 0);
  if (const char* e = error_literal(text)) return fmt::format("<c r=\"{}\"{} t=\"e\"><v>{}</v></c>", ref, attrs, xml::escape(e));
  return text_cell(ref, attrs, text);
}

// The cached-value part of a formula cell: the t attribute and the <v> element.
std::pair<std::string, std::string> cached_xml(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return {"", ""};
    case Kind::Boolean: return {" t=\"b\"", fmt::format("<v>{}</v>", *v.get<bool>() ? 1 : 0)};
    case Kind::Number: return {"", fmt::format("<v>{}</v>", number_xml(*v.get<double>()))};
    case Kind::Error:
      // The spreadsheet errors are stored as errors; the engine's own ("#CYCLE!") have no such
      // form and stay text.
      if (readers::error_kind_from_text(v.display())) return {" t=\"e\"", "<v>" + v.display() + "</v>"};
      [[fallthrough]];
    default: return {" t=\"str\"", "<v>" + xml::escape(v.display()) + "</v>"};
  }
}

struct Splice {
  size_t start, end;
  std::string text;
};

// Splices applied from the end of the bytes; of those at one place the later one first, so that
// insertions there keep the order they were made in and come before a replacement from there.
std::string apply(std::string_view bytes, std::vector<Splice> sp) {
  std::reverse(sp.begin(), sp.end());
  std::stable_sort(sp.begin(), sp.end(), [](const Splice& a, const Splice& b) { return a.start > b.start; });
  std::string out(bytes);
  for (const auto& s : sp) out.replace(s.start, s.end - s.start, s.text);
  return out;
}

// The first and last cells of a range ("A1:C3", or one cell).
std::optional<std::pair<CellPos, CellPos>> range_cells(std::string_view ref) {
  size_t colon = ref.find(':');
  auto first = readers::parse_cell_name(ref.substr(0, colon));
  auto last = colon == std::string_view::npos ? first : readers::parse_cell_name(ref.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return std::pair{*first, *last};
}

bool inside(const CellPos& p, const std::pair<CellPos, CellPos>& r) {
  return p.first >= r.first.first && p.first <= r.second.first && p.second >= r.first.second && p.second <= r.second.second;
}

// The cells of the chosen shared-formula groups, each given its own formula text as the reader
// works it out: a group whose first cell (the one holding the text) goes or changes would
// otherwise leave its other cells with no text to share.
std::string write_out_shared(std::string_view bytes, std::string_view part, const std::set<std::string>& groups) {
  if (groups.empty()) return std::string(bytes);
  SheetSpans s = scan_sheet(bytes, part);
  std::map<std::string, std::pair<CellPos, std::string>> master;
  std::vector<Splice> sp;
  for (const auto& row : s.rows)
    for (const auto& c : row.cells) {
      if (!c.has_f || c.f_type != "shared" || c.f_si.empty() || !groups.count(c.f_si)) continue;
      std::string text;
      if (!c.f_text.empty()) {
        master[c.f_si] = {c.pos, c.f_text};
        text = c.f_text;
      } else if (auto it = master.find(c.f_si); it != master.end()) {
        text = readers::shift_formula(it->second.second, (long long)c.pos.first - (long long)it->second.first.first,
                                      (long long)c.pos.second - (long long)it->second.first.second);
      } else {
        continue;  // nothing to share: the reader finds no formula here either
      }
      std::string tag = start_tag_of(bytes, c.f_start);
      std::string name = element_name(tag);
      std::string out = "<" + name;
      for (const auto& [n, v] : tag_attrs(tag))
        if (n != "t" && n != "si" && n != "ref") out += fmt::format(" {}=\"{}\"", n, v);
      out += ">" + xml::escape(text) + "</" + name + ">";
      sp.push_back({c.f_start, c.f_end ? c.f_end : c.f_start + tag.size(), out});
    }
  return apply(bytes, std::move(sp));
}

std::string with_cells(std::string_view original, std::string_view part, const std::vector<CellEdit>& edits) {
  // Later edits of the same cell win.
  std::map<CellPos, const CellEdit*> wanted;
  for (const auto& e : edits) wanted[{e.row, e.col}] = &e;
  SheetSpans s = scan_sheet(original, part);
  if (!s.has_data) throw Error::invalid("workbook", fmt::format("{}: the worksheet has no cell data", part));
  std::set<std::string> groups;
  for (const auto& row : s.rows)
    for (const auto& c : row.cells) {
      if (c.f_type == "shared" && !c.f_si.empty() && !c.f_text.empty() && wanted.count(c.pos)) groups.insert(c.f_si);
      auto range = range_cells(c.f_type == "dataTable" ? c.f_ref : c.array_ref);
      if (!range) continue;
      // A spreadsheet program changes an array formula's cells only all together, and a data
      // table's only through its input cells.
      const bool table = c.f_type == "dataTable";
      if (!table && range->first == range->second) continue;
      for (const auto& [pos, e] : wanted)
        if (inside(pos, *range))
          throw Error::invalid("cell", table ? fmt::format("{} is part of the data table over {}, whose cells its "
                                                           "formula computes from its input cells; it cannot be set "
                                                           "on its own",
                                                           formula::a1_of(pos.first, pos.second), c.f_ref)
                                             : fmt::format("{} is part of the array formula over {}, whose cells "
                                                           "change only all together; it cannot be set on its own",
                                                           formula::a1_of(pos.first, pos.second), c.array_ref));
    }
  const std::string written_out = write_out_shared(original, part, groups);
  std::string_view bytes = written_out;
  if (!groups.empty()) s = scan_sheet(bytes, part);
  std::vector<Splice> sp;
  std::map<size_t, std::string> new_rows;  // 0-based row -> cells XML, for rows the sheet lacks
  for (const auto& [pos, e] : wanted) {
    const std::string& text = e->text;
    const std::string ref = formula::a1_of(pos.first, pos.second);
    RowSpan* row = nullptr;
    for (auto& r : s.rows)
      if (r.number == pos.first) row = &r;
    CellSpan* cell = nullptr;
    if (row)
      for (auto& c : row->cells)
        if (c.pos == pos) cell = &c;
    std::string tag = cell ? start_tag_of(bytes, cell->start) : std::string();
    std::string attrs = cell ? kept_attrs(tag) : std::string();
    std::string xml;
    if (e->as_text) {
      xml = in_ns(text_cell(ref, attrs, text), s.prefix);
    } else if (is_formula(text)) {
      // The formula changes; the cached value stays until the results are stored again.
      std::string t_attr, v;
      if (cell) {
        bool text_cell = false;
        for (const auto& [n, val] : tag_attrs(tag)) {
          if (n == "t" && (val == "inlineStr" || val == "s")) text_cell = true;
          else if (n == "t") t_attr = fmt::format(" t=\"{}\"", val);
        }
        // A shared-string index or inline text is no formula result, so only real results stay.
        std::string_view el = bytes.substr(cell->start, cell->end - cell->start);
        const std::string open_v = "<" + s.prefix + "v>", close_v = "</" + s.prefix + "v>";
        size_t vs = el.find(open_v), ve = el.find(close_v);
        if (!text_cell && vs != std::string_view::npos && ve != std::string_view::npos && ve > vs)
          v = std::string(el.substr(vs, ve + close_v.size() - vs));
        if (v.empty()) t_attr.clear();
      }
      xml = in_ns(fmt::format("<c r=\"{}\"{}{}><f>{}</f>", ref, attrs, t_attr, xml::escape(std::string_view(text).substr(1))),
                  s.prefix) +
            v + in_ns("</c>", s.prefix);
    } else {
      xml = in_ns(plain_cell(ref, attrs, text), s.prefix);
    }
    if (cell) {
      sp.push_back({cell->start, cell->end, xml});
    } else if (row) {
      size_t at = row->close;  // before </row>
      for (const auto& c : row->cells)
        if (c.pos.second > pos.second) {
          at = c.start;
          break;
        }
      if (row->self_closing) {
        std::string open = std::string(bytes.substr(row->start, row->tag_end - row->start));
        open.erase(open.size() - 2, 1);  // "/>" to ">"
        sp.push_back({row->start, row->end, open + xml + in_ns("</row>", s.prefix)});
        row->self_closing = false;  // a second edit in it now appends to this splice's row
      } else {
        sp.push_back({at, at, xml});
      }
    } else {
      new_rows[pos.first] += xml;
    }
  }
  std::string into_empty;  // the new rows of a sheet whose data is one empty element
  for (const auto& [r, cells] : new_rows) {
    std::string xml = in_ns(fmt::format("<row r=\"{}\">", r + 1), s.prefix) + cells + in_ns("</row>", s.prefix);
    if (s.data_self_closing) {
      into_empty += xml;
      continue;
    }
    size_t at = s.data_close;
    for (const auto& row : s.rows)
      if (row.number > r) {
        at = row.start;
        break;
      }
    sp.push_back({at, at, xml});
  }
  if (!into_empty.empty()) {
    std::string open = std::string(bytes.substr(s.data_start, s.data_end - s.data_start));
    open.erase(open.size() - 2, 1);  // "/>" to ">", its attributes kept
    sp.push_back({s.data_start, s.data_end, open + into_empty + in_ns("</sheetData>", s.prefix)});
  }
  return apply(bytes, std::move(sp));
}

}  // namespace

std::string store_cached(std::string_view sheet_bytes, std::string_view part, const SheetTab& tab, const Computed& c,
                         const std::set<CellPos>* only) {
  SheetSpans s = scan_sheet(sheet_bytes, part);
  std::vector<Splice> sp;
  for (const auto& row : s.rows)
    for (const auto& cell : row.cells) {
      if (only && !only->count(cell.pos)) continue;
      auto it = c.values.find(cell.pos);
      if (it == c.values.end()) continue;
      // Only what the engine computed itself replaces a stored result.
      if (is_error(it->second, "#UNSUPPORTED") || c.uncertain.count(cell.pos)) continue;
      const std::string* text = tab.grid.at(cell.pos.first, cell.pos.second);
      std::string tag = start_tag_of(sheet_bytes, cell.start);
      if (!cell.has_f) {
        // A cell of a multi-cell array formula, named in `only`: its member of the array.
        if (!only || (text && is_formula(*text))) continue;
        auto [t, v] = cached_xml(it->second);
        sp.push_back({cell.start, cell.end,
                      in_ns(fmt::format("<c r=\"{}\"{}{}>{}</c>", formula::a1_of(cell.pos.first, cell.pos.second),
                                        kept_attrs(tag), t, v),
                            s.prefix)});
        continue;
      }
      if (!text || !is_formula(*text)) continue;
      if (tag.ends_with("/>")) continue;
      std::string f = cell.f_end ? std::string(sheet_bytes.substr(cell.f_start, cell.f_end - cell.f_start))
                                 : start_tag_of(sheet_bytes, cell.f_start);
      auto [t, v] = cached_xml(it->second);
      sp.push_back({cell.start, cell.end,
                    in_ns(fmt::format("<c r=\"{}\"{}{}>", formula::a1_of(cell.pos.first, cell.pos.second), kept_attrs(tag), t),
                          s.prefix) +
                        f + in_ns(v + "</c>", s.prefix)});
    }
  return apply(sheet_bytes, std::move(sp));
}

std::string with_full_calc_on_load(std::string_view bytes, std::string_view part) {
  // calcPr comes after these siblings and before the others of the workbook element.
  static const std::set<std::string_view> later = {"oleSize",       "customWorkbookViews", "pivotCaches",
                                                   "smartTagPr",    "smartTagTypes",       "webPublishing",
                                                   "fileRecoveryPr", "webPublishObjects",  "extLst"};
  std::optional<std::pair<size_t, size_t>> calc;  // the calcPr start tag
  std::optional<size_t> before;                     // where a new one goes
  std::string prefix;
  size_t depth = 0;
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>&) {
    if (depth == 0) {
      std::string_view tag = bytes.substr(h.at + 1, h.len - 1);
      std::string_view q = tag.substr(0, tag.find_first_of(" \t\r\n/>"));
      if (size_t c = q.find(':'); c != std::string_view::npos) prefix = std::string(q.substr(0, c + 1));
    } else if (depth == 1) {
      if (name == "calcPr" && !calc) calc = std::pair{h.at, h.len};
      else if (!before && later.count(name)) before = h.at;
    }
    ++depth;
  };
  h.end = [&](std::string_view) {
    if (--depth == 0 && !before) before = h.len ? h.at : std::string_view::npos;
  };
  parse_or_invalid(bytes, part, h);
  std::string out(bytes);
  if (calc) {
    std::string tag(bytes.substr(calc->first, calc->second));
    size_t at = tag.find("fullCalcOnLoad");
    if (at != std::string::npos) {
      size_t q = tag.find_first_of("\"'", at);
      size_t e = q == std::string::npos ? q : tag.find(tag[q], q + 1);
      if (e == std::string::npos) return out;
      tag.replace(q + 1, e - q - 1, "1");
    } else {
      size_t end = tag.ends_with("/>") ? tag.size() - 2 : tag.size() - 1;
      tag.insert(end, " fullCalcOnLoad=\"1\"");
    }
    out.replace(calc->first, calc->second, tag);
    return out;
  }
  if (!before || *before == std::string_view::npos) return out;
  out.insert(*before, "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>");
  return out;
}

namespace {

// A rectangle of cells a formula reads, on one tab.
struct Reads {
  size_t tab;
  uint64_t r0, r1, c0, c1;
  bool has(size_t t, const CellPos& p) const {
    return t == tab && p.first >= r0 && p.first <= r1 && p.second >= c0 && p.second <= c1;
  }
};

// The cells a formula reads, as far as its text names them; `opaque` when it may read others.
void reads_of(std::string_view text, size_t self, const SheetSet& set, const std::map<const SheetTab*, size_t>& index,
              std::vector<Reads>& out, bool& opaque) {
  auto parsed = formula::parse::parse(text.substr(1));
  if (!std::holds_alternative<formula::Expr>(parsed)) return;  // never computed, so never stored
  std::vector<const formula::Expr*> todo{&std::get<formula::Expr>(parsed)};
  while (!todo.empty()) {
    const formula::Expr* x = todo.back();
    todo.pop_back();
    using K = formula::Expr::Kind;
    if (x->kind == K::Ref || x->kind == K::Range) {
      const formula::CellRef& a = x->ref;
      const formula::CellRef& b = x->kind == K::Range ? x->ref2 : x->ref;
      const auto& sheet = a.sheet ? a.sheet : b.sheet;
      std::vector<size_t> tabs;
      if (!sheet) tabs.push_back(self);
      else
        for (const SheetTab* t : formula::eval::tabs_named(set, *sheet)) tabs.push_back(index.at(t));
      bool all_rows = a.whole_column || b.whole_column, all_cols = a.whole_row || b.whole_row;
      for (size_t t : tabs)
        out.push_back({t, all_rows ? 0 : std::min(a.row, b.row), all_rows ? UINT64_MAX : std::max(a.row, b.row),
                       all_cols ? 0 : std::min(a.col, b.col), all_cols ? UINT64_MAX : std::max(a.col, b.col)});
      continue;
    }
    if (x->kind == K::Name) opaque = true;
    if (x->kind == K::Call && (x->text == "INDIRECT" || x->text == "OFFSET")) opaque = true;
    for (const auto& arg : x->args) todo.push_back(&arg);
  }
}

}  // namespace

std::set<std::pair<size_t, CellPos>> dependants(const Workbook& wb, size_t tab, const std::vector<CellPos>& cells,
                                                bool& unknown) {
  struct Formula {
    size_t tab;
    CellPos pos;
    std::vector<Reads> reads;
    bool opaque = false;
  };
  const SheetSet set = wb.sheet_set();
  std::map<const SheetTab*, size_t> index;
  for (size_t i = 0; i < wb.tabs.size(); ++i) index[&wb.tabs[i]] = i;
  std::vector<Formula> formulas;
  for (size_t t = 0; t < wb.tabs.size(); ++t) {
    const Grid& g = wb.tabs[t].grid;
    for (size_t r = 0; r < g.rows; ++r)
      for (const auto& cell : g.row(r)) {
        if (!is_formula(cell.text)) continue;
        Formula f{t, {r, cell.col}, {}, false};
        reads_of(cell.text, t, set, index, f.reads, f.opaque);
        formulas.push_back(std::move(f));
      }
  }
  // The reads indexed by where they lie, so that finding the readers of one cell looks at the
  // reads near it only, not at every formula (a column of running totals is a chain as long as
  // the column): a read of a few rows and columns under each block of rows it meets, a taller
  // one under its columns, a wider one under its tab.
  constexpr uint64_t kBlock = 256, kNarrow = 16;
  std::map<std::tuple<size_t, uint64_t, uint64_t>, std::vector<size_t>> blocks;  // (tab, column, row block)
  std::map<std::pair<size_t, uint64_t>, std::vector<size_t>> tall;               // (tab, column)
  std::map<size_t, std::vector<size_t>> wide;                                     // tab
  std::vector<std::pair<size_t, const Reads*>> reads;                             // (formula, read)
  for (size_t i = 0; i < formulas.size(); ++i)
    for (const auto& r : formulas[i].reads) {
      const size_t k = reads.size();
      reads.emplace_back(i, &r);
      if (r.c1 - r.c0 >= kNarrow) {
        wide[r.tab].push_back(k);
      } else if (r.r1 - r.r0 >= 4 * kBlock) {
        for (uint64_t c = r.c0; c <= r.c1; ++c) tall[{r.tab, c}].push_back(k);
      } else {
        for (uint64_t c = r.c0; c <= r.c1; ++c)
          for (uint64_t b = r.r0 / kBlock; b <= r.r1 / kBlock; ++b) blocks[{r.tab, c, b}].push_back(k);
      }
    }
  std::set<std::pair<size_t, CellPos>> out;
  std::vector<std::pair<size_t, CellPos>> todo;
  for (const auto& c : cells) todo.emplace_back(tab, c);
  std::vector<bool> taken(formulas.size());
  auto visit = [&](const std::vector<size_t>* list, size_t t, const CellPos& p) {
    if (!list) return;
    for (size_t k : *list) {
      const size_t i = reads[k].first;
      if (taken[i] || !reads[k].second->has(t, p)) continue;
      taken[i] = true;
      const size_t ft = formulas[i].tab;
      const CellPos fp = formulas[i].pos;
      out.emplace(ft, fp);
      todo.emplace_back(ft, fp);
      // The other cells of a multi-cell array formula change with it.
      if (auto a = wb.tabs[ft].arrays.find(fp); a != wb.tabs[ft].arrays.end())
        for (size_t row = fp.first; row <= a->second.first; ++row)
          for (size_t col = fp.second; col <= a->second.second; ++col)
            if (CellPos{row, col} != fp) todo.emplace_back(ft, CellPos{row, col});
    }
  };
  auto find = [](const auto& m, const auto& key) -> const std::vector<size_t>* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };
  while (!todo.empty()) {
    auto [t, p] = todo.back();
    todo.pop_back();
    visit(find(blocks, std::tuple{t, uint64_t(p.second), uint64_t(p.first) / kBlock}), t, p);
    visit(find(tall, std::pair{t, uint64_t(p.second)}), t, p);
    visit(find(wide, t), t, p);
  }
  for (size_t i = 0; i < formulas.size(); ++i) unknown = unknown || (formulas[i].opaque && !taken[i]);
  return out;
}

namespace {

struct Located {
  std::string tab;  // the edited tab's name
  std::string workbook_part, sheet_part;
  std::optional<std::string> calc_chain;
};

// What an edit replaces: parts by name (nothing removes one), and those of them it changes in
// ways the package guard would count as losses (elements it removes on purpose).
struct Changes {
  std::map<std::string, std::optional<std::string>> parts;
  std::set<std::string> edited;
};

std::string resolve(std::string_view base_part, std::string_view target) {
  return readers::join_part_path(readers::part_dir(base_part), target);
}

// The worksheet part of a tab, found by the tab's name and its relationship, never by position:
// chart sheets between worksheets would otherwise shift an edit onto another sheet.
Located locate(zip::Archive& z, std::string_view tab_name) {
  Located l;
  l.tab = std::string(tab_name);
  l.workbook_part = "xl/workbook.xml";
  if (auto root = z.read("_rels/.rels")) {
    xml::Handler h;
    h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
      auto type = xml::find(a, "Type"), target = xml::find(a, "Target");
      if (n == "Relationship" && type && target && type->ends_with("/officeDocument")) l.workbook_part = resolve("", *target);
    };
    parse_or_invalid(*root, "_rels/.rels", h);
  }
  auto wb = z.read(l.workbook_part);
  if (!wb) throw Error::invalid("workbook", fmt::format("the package has no part {}", l.workbook_part));
  std::optional<std::string> rid;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    auto name = xml::find(a, "name"), id = xml::find(a, "id");
    if (n == "sheet" && name && id && !rid && *name == tab_name) rid = std::string(*id);
  };
  parse_or_invalid(*wb, l.workbook_part, h);
  if (!rid) throw Error::invalid("tab", fmt::format("no worksheet `{}` in the workbook part", tab_name));
  std::string rels_part = readers::rels_of(l.workbook_part);
  auto rels = z.read(rels_part);
  if (!rels) throw Error::invalid("workbook", fmt::format("the package has no part {}", rels_part));
  std::string type;
  xml::Handler r;
  r.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (n != "Relationship") return;
    auto id = xml::find(a, "Id"), target = xml::find(a, "Target"), t = xml::find(a, "Type");
    if (!id || !target || !t) return;
    if (*id == *rid) {
      l.sheet_part = resolve(l.workbook_part, *target);
      type = std::string(*t);
    }
    if (t->ends_with("/calcChain")) l.calc_chain = resolve(l.workbook_part, *target);
  };
  parse_or_invalid(*rels, rels_part, r);
  if (l.sheet_part.empty() || !type.ends_with("/worksheet"))
    throw Error::invalid("tab", fmt::format("`{}` is not a worksheet, so its cells cannot be edited", tab_name));
  return l;
}

// Removes the elements of `name` whose attribute `attr` satisfies `match`, as bytes.
std::string drop_elements(std::string_view bytes, std::string_view part, std::string_view name, std::string_view attr,
                          const std::function<bool(std::string_view)>& match) {
  std::vector<Splice> sp;
  xml::Handler h;
  size_t start = 0;
  bool hit = false;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (n != name) return;
    auto v = xml::find(a, attr);
    hit = v && match(*v);
    start = h.at;
  };
  h.end = [&](std::string_view n) {
    if (n != name || !hit) return;
    size_t end = h.len == 0 ? bytes.find('>', start) + 1 : h.at + h.len;
    sp.push_back({start, end, ""});
    hit = false;
  };
  parse_or_invalid(bytes, part, h);
  return apply(bytes, std::move(sp));
}

// The elements inside a worksheet's cell data that are not in the namespace of the data element
// itself: a cell there is no cell to other programs (this program's reader goes by local names).
size_t strays(std::string_view bytes) {
  size_t n = 0;
  bool in_data = false;
  std::string data_ns;
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>&) {
    if (in_data) n += h.uri() != data_ns;
    else if (name == "sheetData") in_data = true, data_ns = std::string(h.uri());
  };
  h.end = [&](std::string_view name) {
    if (name == "sheetData") in_data = false;
  };
  xml::parse(bytes, h);
  return n;
}

// A cell of another tab as a formula names it ("Tab!C1", "'My tab'!C1").
std::string qualified(const std::string& tab, const CellPos& p) {
  bool plain = !tab.empty();
  for (char c : tab) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  std::string quoted = tab;
  for (size_t i = 0; i < quoted.size(); ++i)
    if (quoted[i] == '\'') quoted.insert(i++, 1, '\'');
  return (plain ? tab : "'" + quoted + "'") + "!" + formula::a1_of(p.first, p.second);
}

// Whether a cell holds after an edit what it held before.
// `as_text`: the edit asked for text, which a number of the same digits is not.
bool same_cell(const SheetTab& a, const SheetTab& b, const CellPos& p, bool as_text) {
  const std::string* x = a.grid.at(p.first, p.second);
  const std::string* y = b.grid.at(p.first, p.second);
  return (x ? *x : std::string()) == (y ? *y : std::string()) && a.errors.count(p) == b.errors.count(p) &&
         (!as_text || a.texts.count(p) == b.texts.count(p));
}

// `cells`: the cells a cell edit sets, whose dependants alone get new stored results; without
// them (a row or column edit) every formula of the edited tab does.
std::string edit(Vault& vault, std::string_view path, const std::optional<std::string>& tab_name,
                 const std::optional<std::string>& if_match, const std::function<Changes(zip::Archive&, const Located&, std::string_view)>& change,
                 const std::vector<CellPos>* cells = nullptr, std::vector<std::string>* out_of_date = nullptr,
                 const std::set<CellPos>* as_text = nullptr) {
  // The package is read, edited and replaced under the vault's write lock, so no other
  // writer's change is lost.
  return vault.edit(
      path,
      [&](const std::optional<std::string>& current) -> std::optional<std::string> {
        const std::string& bytes = *current;
        book_file::editable_by_format(path);
        Workbook before = book_file::read_bytes(path, bytes);
        size_t index = before.tab(tab_name);
        if (index >= before.tabs.size()) throw Error::invalid("tab", fmt::format("worksheet {}: the workbook has none", index));
        const std::string name = before.tabs[index].name;
        if (cells)
          for (const auto& p : *cells)
            if (!before.tabs[index].grid.in_window(p.first, p.second)) refuse_outside_window(before.tabs[index], p.first, p.second);
        std::string result;
        std::set<std::string> intended;
        std::vector<std::string> stale;
        if (out_of_date) out_of_date->clear();
        try {
          zip::Archive z(bytes);
          Located l = locate(z, name);
          auto sheet = z.read(l.sheet_part);
          if (!sheet) throw Error::invalid("workbook", fmt::format("{}: cannot read: the package has no part {}", path, l.sheet_part));
          Changes changes = change(z, l, *sheet);
          intended = std::move(changes.edited);
          std::map<std::string, std::optional<std::string>> replace = std::move(changes.parts);
          const std::string edited = replace[l.sheet_part].value_or(*sheet);
          replace[l.sheet_part] = edited;
          Workbook after = book_file::read_bytes(path, zip::rewrite(bytes, replace));
          size_t at = after.tab(name);
          const SheetSet set = after.sheet_set();
          if (!cells) {
            // The stored results of the edited worksheet, computed over the edited workbook.
            Computed c = after.computed_in(at, set);
            replace[l.sheet_part] = store_cached(edited, l.sheet_part, after.tabs[at], c);
          } else {
            // A cell set to what it holds changes nothing, not a byte.
            bool same = at == index;
            for (const auto& p : *cells)
              same = same && same_cell(before.tabs[index], after.tabs[at], p, as_text && as_text->count(p));
            if (same) return bytes;
            // Only the cells that read the edited ones get new results: every other stored result
            // is the one the writing program computed, and stays as it is.
            bool recalc = false;
            auto deps = dependants(after, at, *cells, recalc);
            for (const auto& p : *cells)
              if (const std::string* t = after.tabs[at].grid.at(p.first, p.second); t && is_formula(*t)) deps.emplace(at, p);
            std::map<size_t, std::set<CellPos>> by_tab;
            for (const auto& [t, p] : deps) by_tab[t].insert(p);
            for (auto& [t, wanted] : by_tab) {
              const SheetTab& tab = after.tabs[t];
              Computed c = after.computed_in(t, set);
              std::set<CellPos> exact;
              for (const auto& p : wanted) {
                auto v = c.values.find(p);
                auto arr = tab.arrays.find(p);
                // What the engine cannot compute exactly keeps its stored result, and the program
                // that opens the file next recomputes it.
                if (v == c.values.end() || is_error(v->second, "#UNSUPPORTED") || c.uncertain.count(p) ||
                    std::binary_search(c.cycles.begin(), c.cycles.end(), p)) {
                  recalc = true;
                  if (out_of_date) stale.push_back(t == at ? formula::a1_of(p.first, p.second) : qualified(tab.name, p));
                  continue;
                }
                exact.insert(p);
                // A multi-cell array formula stores every member of its array.
                if (arr != tab.arrays.end())
                  for (size_t r = p.first; r <= arr->second.first; ++r)
                    for (size_t col = p.second; col <= arr->second.second; ++col) {
                      if (c.values.count({r, col})) exact.insert({r, col});
                      else if (CellPos{r, col} != p) recalc = true;
                    }
              }
              if (exact.empty()) continue;
              std::string part_name = t == at ? l.sheet_part : locate(z, tab.name).sheet_part;
              std::string sheet_bytes = t == at ? edited : z.read(part_name).value_or("");
              if (sheet_bytes.empty()) {
                recalc = true;
                continue;
              }
              replace[part_name] = store_cached(sheet_bytes, part_name, tab, c, &exact);
            }
            if (recalc)
              if (auto wb = z.read(l.workbook_part)) replace[l.workbook_part] = with_full_calc_on_load(*wb, l.workbook_part);
          }

          if (l.calc_chain && z.has(*l.calc_chain)) {
            const std::string chain = *l.calc_chain;
            replace[chain] = std::nullopt;
            std::string rels_part = readers::rels_of(l.workbook_part);
            replace[rels_part] = drop_elements(*z.read(rels_part), rels_part, "Relationship", "Type",
                                               [](std::string_view t) { return t.ends_with("/calcChain"); });
            if (auto types = z.read("[Content_Types].xml"))
              replace["[Content_Types].xml"] = drop_elements(*types, "[Content_Types].xml", "Override", "PartName",
                                                             [&](std::string_view p) { return p == "/" + chain; });
          }
          // Every element the edit writes is in the namespace of the elements around it.
          for (const auto& [part, edited_bytes] : replace) {
            if (!edited_bytes || part == l.workbook_part) continue;
            auto old = z.read(part);
            if (old && strays(*edited_bytes) > strays(*old))
              throw Error::unsafe_edit(path, fmt::format("the edit would write cells of {} outside the worksheet's "
                                                         "namespace, where other programs do not find them",
                                                         part));
          }
          result = zip::rewrite(bytes, replace);
        } catch (const zip::ZipError& e) {
          throw Error::invalid("workbook", fmt::format("{}: cannot write: {}", path, e.what));
        }
        // The guard: nothing the edit does not regenerate may shrink or go missing.
        auto lost = compare_packages(bytes, result).lost();
        // Parts the edit changed on purpose may shrink: a comment on a removed row goes with it.
        std::erase_if(lost, [&](const std::string& p) { return intended.count(p); });
        if (!lost.empty()) throw Error::unsafe_edit(path, unsafe_detail(lost));
        book_file::read_bytes(path, result);  // the result must read back
        if (out_of_date) *out_of_date = std::move(stale);
        return result;
      },
      if_match, true);
}

struct SheetRel {
  std::string type, target;
};

std::vector<SheetRel> rels_of_part(zip::Archive& z, std::string_view part) {
  std::vector<SheetRel> out;
  const std::string rels_part = readers::rels_of(part);
  auto rels = z.read(rels_part);
  if (!rels) return out;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    auto type = xml::find(a, "Type"), target = xml::find(a, "Target"), mode = xml::find(a, "TargetMode");
    if (n != "Relationship" || !type || !target || (mode && *mode == "External")) return;
    out.push_back({std::string(type->substr(type->rfind('/') + 1)), resolve(part, *target)});
  };
  parse_or_invalid(*rels, rels_part, h);
  return out;
}

// The name a table's column takes from the text set in its header cell, as the cell shows it.
std::string header_name(const CellEdit& e) {
  if (e.as_text) return e.text;
  if (!e.text.empty() && e.text.front() == '\'') return e.text.substr(1);
  if (auto d = whole_number(e.text)) return number_xml(*d);
  if (ieq(e.text, "true") || ieq(e.text, "false")) return ieq(e.text, "true") ? "TRUE" : "FALSE";
  if (const char* lit = error_literal(e.text)) return lit;
  return e.text;
}

// A table part with the columns whose header cells the edits set renamed after them, as the
// spreadsheet programs do: a table whose names disagree with its header row is a damaged file to
// them. Nothing when the edits set no header cell of the table.
std::optional<std::string> renamed_columns(std::string_view bytes, std::string_view part, const std::vector<CellEdit>& edits,
                                           const std::function<bool(std::string_view)>& named_in_formulas,
                                           std::string_view path) {
  struct Column {
    size_t start, len;
    std::string name;
  };
  std::string ref, table;
  bool header = true;
  std::vector<Column> cols;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (n == "table") {
      if (auto r = xml::find(a, "ref")) ref = std::string(*r);
      if (auto d = xml::find(a, "displayName")) table = std::string(*d);
      if (auto hr = xml::find(a, "headerRowCount")) header = *hr != "0";
    } else if (n == "tableColumn") {
      auto name = xml::find(a, "name");
      cols.push_back({h.at, h.len, name ? std::string(*name) : std::string()});
    }
  };
  parse_or_invalid(bytes, part, h);
  auto range = range_cells(ref);
  if (!header || !range) return std::nullopt;
  std::map<size_t, std::string> wanted;  // column index -> new name
  for (const auto& e : edits)
    if (e.row == range->first.first && e.col >= range->first.second && e.col <= range->second.second)
      wanted[e.col - range->first.second] = e.text;
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& c : cols) names.push_back(c.name);
  for (const auto& e : edits) {
    if (!wanted.count(e.col - range->first.second) || e.row != range->first.first) continue;
    const size_t k = e.col - range->first.second;
    if (k >= names.size()) return std::nullopt;  // a table part short of columns: left as it is
    if (!e.as_text && is_formula(e.text))
      throw Error::invalid("cell", fmt::format("{} is the header of the column `{}` of the table `{}`, which holds its "
                                               "name, not a formula",
                                               formula::a1_of(e.row, e.col), names[k], table));
    std::string name = header_name(e);
    if (name.empty()) name = fmt::format("Column{}", k + 1);
    // Column names are unique in a table, letter case aside.
    std::string unique = name;
    for (int n = 2;; ++n) {
      bool taken = false;
      for (size_t j = 0; j < names.size(); ++j) taken |= j != k && ascii_iequal(names[j], unique);
      if (!taken) break;
      unique = name + std::to_string(n);
    }
    if (unique == names[k]) continue;
    if (named_in_formulas(names[k]))
      throw Error::unsafe_edit(path, fmt::format("formulas name the column `{}` of the table `{}` by its header, which "
                                                 "the edit would rename; rename it in a spreadsheet program instead",
                                                 names[k], table));
    names[k] = unique;
  }
  std::vector<Splice> sp;
  for (size_t k = 0; k < cols.size(); ++k) {
    if (names[k] == cols[k].name) continue;
    std::string tag(bytes.substr(cols[k].start, cols[k].len));
    auto attrs = tag_attrs(tag);
    for (auto& [n, v] : attrs)
      if (n == "name") v = xml::escape(string_escaped(names[k]));
    sp.push_back({cols[k].start, cols[k].start + cols[k].len, build_tag(tag, attrs)});
  }
  return apply(bytes, std::move(sp));
}

// The cell edits of one tab, with the tables whose header cells they set renamed.
Changes cell_changes(zip::Archive& z, const Located& l, std::string_view sheet, const std::vector<CellEdit>& edits,
                     std::string_view path) {
  Changes out{{{l.sheet_part, with_cells(sheet, l.sheet_part, edits)}}, {}};
  auto named_in_formulas = [&](std::string_view column) {
    const std::string needle = xml::escape("[" + std::string(column) + "]");
    for (const auto& name : z.names())
      if (name.ends_with(".xml") && (name.find("worksheets/") != std::string::npos || name.find("tables/") != std::string::npos ||
                                     name == l.workbook_part))
        if (auto b = z.read(name); b && b->find(needle) != std::string::npos) return true;
    return false;
  };
  for (const auto& rel : rels_of_part(z, l.sheet_part)) {
    if (rel.type != "table") continue;
    auto bytes = z.read(rel.target);
    if (!bytes) continue;
    if (auto renamed = renamed_columns(*bytes, rel.target, edits, named_in_formulas, path); renamed && *renamed != *bytes)
      out.parts[rel.target] = std::move(*renamed);
  }
  return out;
}

}  // namespace

RoundtripReport roundtrip_report(std::string_view bytes) {
  std::string again;
  try {
    again = zip::rewrite(bytes, {});
  } catch (const zip::ZipError& e) {
    throw Error::invalid("workbook", fmt::format("cannot write: {}", e.what));
  }
  return compare_packages(bytes, again);
}

std::string set_cells(Vault& vault, std::string_view path, const std::optional<std::string>& tab,
                      const std::vector<CellEdit>& edits, const std::optional<std::string>& if_match,
                      std::vector<std::string>* out_of_date) {
  std::vector<CellPos> cells;
  std::set<CellPos> as_text;
  for (const auto& e : edits) {
    check_cell_bounds(e.row, e.col);
    cells.emplace_back(e.row, e.col);
    if (e.as_text || e.text.starts_with('\'')) as_text.emplace(e.row, e.col);
  }
  return edit(
      vault, path, tab, if_match,
      [&](zip::Archive& z, const Located& l, std::string_view sheet) { return cell_changes(z, l, sheet, edits, path); },
      &cells, out_of_date, &as_text);
}

namespace {

// One row or column edit as it moves positions (0-based): nothing for a removed position.
struct Mover {
  Structural e;
  bool rows() const { return e.kind == Structural::Kind::InsertRow || e.kind == Structural::Kind::RemoveRow; }
  bool insert() const { return e.kind == Structural::Kind::InsertRow || e.kind == Structural::Kind::InsertCol; }
  std::optional<uint64_t> move(uint64_t v) const {
    if (insert()) return v >= e.position ? v + 1 : v;
    if (v == e.position) return std::nullopt;
    return v > e.position ? v - 1 : v;
  }
  // The two ends of a range; nothing when the whole range goes.
  std::optional<std::pair<uint64_t, uint64_t>> move_span(uint64_t a, uint64_t b) const {
    if (insert()) return std::pair{*move(a), *move(b)};
    uint64_t p = e.position;
    if (a == p && b == p) return std::nullopt;
    uint64_t na = a > p ? a - 1 : a;
    uint64_t nb = b >= p ? b - 1 : b;
    if (a == p) na = a;  // the next position slides into the start
    return std::pair{na, nb};
  }
};

struct RefParts {
  bool cabs = false, rabs = false;
  uint64_t col = 0, row = 0;
  bool has_col = false, has_row = false;
};

// "B2", "$B$2", a column "B" or a row "2" (the last two only as ends of a range).
std::optional<RefParts> ref_parts(std::string_view w) {
  RefParts r;
  size_t i = 0;
  if (i < w.size() && w[i] == '$') r.cabs = true, ++i;
  size_t ls = i;
  while (i < w.size() && ((w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z'))) {
    r.col = r.col * 26 + uint64_t((w[i] | 0x20) - 'a' + 1);
    if (r.col > formula::kMaxCols) return std::nullopt;
    ++i;
  }
  r.has_col = i > ls;
  if (!r.has_col && r.cabs) r.cabs = false, r.rabs = true;
  else if (i < w.size() && w[i] == '$') r.rabs = true, ++i;
  size_t ds = i;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') {
    r.row = r.row * 10 + uint64_t(w[i] - '0');
    if (r.row > formula::kMaxRows) return std::nullopt;
    ++i;
  }
  r.has_row = i > ds;
  if (i != w.size() || (!r.has_col && !r.has_row) || (r.has_row && r.row == 0)) return std::nullopt;
  if (!r.has_row && r.rabs) return std::nullopt;
  if (r.has_col) r.col -= 1;
  if (r.has_row) r.row -= 1;
  return r;
}

std::string ref_text(const RefParts& r) {
  std::string s;
  if (r.has_col) s = (r.cabs ? "$" : "") + formula::col_to_letters(r.col);
  if (r.has_row) s += (r.rabs ? "$" : "") + std::to_string(r.row + 1);
  return s;
}

// A reference or a range ("B2", "A1:C3", "B:D", "2:4") after the edit; nothing when it goes
// entirely or is pushed off the sheet. A text that is no reference comes back as it is.
std::optional<std::string> move_range(std::string_view text, const Mover& m) {
  size_t colon = text.find(':');
  auto a = ref_parts(text.substr(0, colon));
  if (!a) return std::string(text);
  const uint64_t limit = m.rows() ? formula::kMaxRows : formula::kMaxCols;
  if (colon == std::string_view::npos) {
    if (!a->has_col || !a->has_row) return std::string(text);
    auto v = m.move(m.rows() ? a->row : a->col);
    if (!v || *v >= limit) return std::nullopt;
    (m.rows() ? a->row : a->col) = *v;
    return ref_text(*a);
  }
  auto b = ref_parts(text.substr(colon + 1));
  if (!b || a->has_col != b->has_col || a->has_row != b->has_row) return std::string(text);
  if (m.rows() ? !a->has_row : !a->has_col) return std::string(text);  // whole columns in a row edit
  uint64_t& x = m.rows() ? a->row : a->col;
  uint64_t& y = m.rows() ? b->row : b->col;
  auto span = m.move_span(std::min(x, y), std::max(x, y));
  if (!span || span->second >= limit) return std::nullopt;
  x = span->first;
  y = span->second;
  return ref_text(*a) + ":" + ref_text(*b);
}

// Which references of a formula an edit of one tab moves: those naming that tab, and the
// unqualified ones when the formula stands on it.
struct EditedTab {
  std::string tab;  // the edited tab's name
  bool home = false;
  const std::vector<std::string>* order = nullptr;  // every tab's name, in the workbook's order
  bool names(std::string_view sheet) const { return ascii_iequal(sheet, tab); }
  // Whether a reference through the tabs from `a` to `b` passes the edited one.
  bool spans(std::string_view a, std::string_view b) const {
    if (names(a) || names(b)) return true;
    if (!order) return false;
    std::optional<size_t> i, j, k;
    for (size_t n = 0; n < order->size(); ++n) {
      if (!i && ascii_iequal((*order)[n], a)) i = n;
      if (!j && ascii_iequal((*order)[n], b)) j = n;
      if (!k && names((*order)[n])) k = n;
    }
    return i && j && k && *k >= std::min(*i, *j) && *k <= std::max(*i, *j);
  }
};

bool ref_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_' || c == '.' || c == '\\'; }

// The length of the reference or range at the start of `f` ("A1", "$A$1:B2", "A:C", "1:3"), or 0.
size_t ref_length(std::string_view f) {
  auto part = [&](size_t from) {
    size_t j = from;
    while (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '$')) ++j;
    return j;
  };
  size_t e = part(0);
  auto a = ref_parts(f.substr(0, e));
  if (!a) return 0;
  size_t end = e;
  if (e < f.size() && f[e] == ':') {
    size_t e2 = part(e + 1);
    auto b = ref_parts(f.substr(e + 1, e2 - e - 1));
    if (b && b->has_col == a->has_col && b->has_row == a->has_row) end = e2;
  }
  // A column or a row alone is a name, not a reference.
  if (end == e && (!a->has_col || !a->has_row)) return 0;
  if (end < f.size() && (ref_char(f[end]) || f[end] == '(' || f[end] == '[' || f[end] == '!')) return 0;
  return end;
}

// The references of a formula moved by the edit; references to other tabs and other workbooks
// stay. A reference into removed cells becomes #REF!. A reference through several tabs
// (`A:C!B2`) that starts or ends at the edited one cannot be moved and is refused.
std::string move_formula(std::string_view f, const Mover& m, const EditedTab& sc) {
  std::string out;
  size_t i = 0;
  auto take_ref = [&](size_t at, bool applies, std::string_view prefix) {
    size_t n = ref_length(f.substr(at));
    if (!n) {
      out.append(prefix);
      return at;
    }
    if (!applies) {
      out.append(prefix);
      out.append(f.substr(at, n));
      return at + n;
    }
    auto moved = move_range(f.substr(at, n), m);
    if (moved) {
      out.append(prefix);
      out += *moved;
    } else {
      out += "#REF!";
    }
    return at + n;
  };
  auto check_3d = [&](std::string_view sheet) {
    size_t colon = sheet.find(':');
    if (colon == std::string_view::npos) return;
    if (sc.spans(sheet.substr(0, colon), sheet.substr(colon + 1)))
      throw Error::invalid("edit", fmt::format("the reference through several tabs in `={}` passes `{}`, and the edit "
                                               "cannot move it",
                                               f, sc.tab));
  };
  bool external = false;  // the next reference is into another workbook ("[1]Tab!A1")
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == '"' && !(j + 1 < f.size() && f[j + 1] == '"'))) j += f[j] == '"' ? 2 : 1;
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '[') {
      // A workbook number, or a table's columns after its name: copied whole.
      size_t depth = 0, j = i;
      for (; j < f.size(); ++j) {
        if (f[j] == '[') ++depth;
        else if (f[j] == ']' && --depth == 0) break;
      }
      j = std::min(j + 1, f.size());
      // A workbook number stands right before the tab or name it qualifies.
      external = (i == 0 || !(ref_char(f[i - 1]) || f[i - 1] == ']')) && j < f.size() &&
                 (std::isalpha(static_cast<unsigned char>(f[j])) || f[j] == '_' || f[j] == '!');
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '\'') {
      std::string sheet;
      size_t j = i + 1;
      for (; j < f.size(); ++j) {
        if (f[j] == '\'' && j + 1 < f.size() && f[j + 1] == '\'') sheet += '\'', ++j;
        else if (f[j] == '\'') break;
        else sheet += f[j];
      }
      if (j < f.size() && j + 1 < f.size() && f[j + 1] == '!') {
        std::string_view name = sheet;
        if (size_t b = name.rfind(']'); b != std::string_view::npos) external = true, name = name.substr(b + 1);
        if (!external) check_3d(name);
        i = take_ref(j + 2, !external && sc.names(name), f.substr(i, j + 2 - i));
        external = false;
        continue;
      }
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '$' || c == '_' || c == '\\') {
      size_t j = i;
      while (j < f.size() && ref_char(f[j])) ++j;
      // A tab name: "Tab!A1", or through tabs "A:C!B2".
      size_t k = j;
      if (k < f.size() && f[k] == ':') {
        size_t e = k + 1;
        while (e < f.size() && ref_char(f[e])) ++e;
        if (e < f.size() && f[e] == '!') k = e;
      }
      if (k < f.size() && f[k] == '!') {
        std::string_view name = f.substr(i, k - i);
        if (!external) check_3d(name);
        i = take_ref(k + 1, !external && sc.names(name), f.substr(i, k + 1 - i));
        external = false;
        continue;
      }
      if (j < f.size() && (f[j] == '(' || f[j] == '[')) {
        out.append(f.substr(i, j - i));  // a function or a table
        i = j;
        continue;
      }
      size_t after = take_ref(i, !external && sc.home, "");
      external = false;
      if (after == i) {
        out.append(f.substr(i, j - i));
        i = j;
      } else {
        i = after;
      }
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // A range of whole rows ("2:4"), or a number.
      if (size_t n = ref_length(f.substr(i)); n && (i == 0 || !ref_char(f[i - 1]))) {
        i = take_ref(i, !external && sc.home, "");
        external = false;
        continue;
      }
      size_t j = i;
      while (j < f.size() && (std::isdigit(static_cast<unsigned char>(f[j])) || f[j] == '.' || f[j] == 'e' || f[j] == 'E')) ++j;
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A list of ranges separated by blanks ("A1 C3:D4") after the edit; nothing when all go.
std::optional<std::string> move_list(std::string_view v, const Mover& m) {
  std::string out;
  bool any = false, kept = false;
  size_t i = 0;
  while (i <= v.size()) {
    size_t e = v.find(' ', i);
    if (e == std::string_view::npos) e = v.size();
    std::string_view item = v.substr(i, e - i);
    if (!item.empty()) {
      any = true;
      if (auto moved = move_range(item, m)) out += (kept ? " " : "") + *moved, kept = true;
    }
    i = e + 1;
  }
  if (any && !kept) return std::nullopt;
  return out;
}

// A 0-based position of a drawing's anchor after the edit: one on a removed row or column stays,
// now on the next one.
std::string moved_index(std::string_view text, const Mover& m) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::string(text);
  if (m.insert()) return std::to_string(n >= m.e.position ? n + 1 : n);
  return std::to_string(n > m.e.position ? n - 1 : n);
}

// How one part's references move. `cells`: its own cell positions (cell names, ranges, row
// numbers, anchors) lie on the edited tab; formulas in it move by `scope` in any case.
struct PartMove {
  const Mover& m;
  EditedTab scope;
  bool cells = false;
  std::string_view part, path;
};

// Elements that go with their cells when every cell they name is removed.
bool goes_with_its_cells(std::string_view name) {
  static const std::set<std::string_view> names = {"c",          "mergeCell",      "hyperlink",     "conditionalFormatting",
                                                   "dataValidation", "protectedRange", "ignoredError",  "comment",
                                                   "threadedComment", "autoFilter",   "sortCondition", "cellWatch",
                                                   "sparkline",   "sortState"};
  return names.count(name);
}

// Elements whose text is a formula.
bool formula_element(std::string_view name) {
  return name == "f" || name == "formula" || name == "definedName" || name == "formula1" || name == "formula2" ||
         name == "calculatedColumnFormula" || name == "totalsRowFormula";
}

std::string move_part(std::string_view bytes, const PartMove& pm) {
  const Mover& m = pm.m;
  std::vector<Splice> sp;
  struct Open {
    std::string name;
    size_t start, tag_end;
    bool drop;
    size_t kids = 0, dropped = 0;  // child elements, and those of them that go
    bool lost_sparklines = false;
  };
  std::vector<Open> stack;
  std::string lost;
  // Lists whose items all go go too: the file format wants at least one item in each.
  static const std::set<std::string_view> lists = {"mergeCells",  "hyperlinks", "dataValidations", "conditionalFormattings",
                                                   "sparklines", "sparklineGroups", "cols"};
  auto drop_shape = [&] {
    // A note's shape goes with its cell.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (it->name == "shape") return void(it->drop = true);
    if (lost.empty()) lost = fmt::format("a note's shape in {}", pm.part);
  };
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>&) {
    // What lies inside an element that goes goes with it.
    for (const auto& o : stack)
      if (o.drop) return stack.push_back({std::string(name), h.at, h.at + h.len, false, 0, 0, false});
    std::string tag(bytes.substr(h.at, h.len));
    auto attrs = tag_attrs(tag);
    bool drop = false, changed = false;
    for (auto& [n, v] : attrs) {
      std::string_view local = xml::local(n);
      std::string before = v;
      if (local == "location" && name == "hyperlink") {
        // A link to a place in the workbook: a cell, a range or a name.
        v = xml::escape(move_formula(unescape_text(v), m, pm.scope));
      } else if (name == "worksheetSource" && local == "ref") {
        bool ours = false;
        for (const auto& [an, av] : attrs)
          if (xml::local(an) == "sheet") ours = pm.scope.names(unescape_text(av));
        if (!ours) continue;
        if (auto moved = move_list(v, m)) v = *moved;
        else if (lost.empty()) lost = fmt::format("the source of the pivot cache {} ({})", pm.part, before);
      } else if (!pm.cells) {
        continue;
      } else if (name == "row" && local == "r" && m.rows()) {
        size_t r = 0;
        std::from_chars(v.data(), v.data() + v.size(), r);
        auto moved = r ? m.move(r - 1) : std::nullopt;
        if (!moved) drop = true;
        else v = std::to_string(*moved + 1);
      } else if (name == "col" && (local == "min" || local == "max") && !m.rows()) {
        continue;  // below, as a pair
      } else if ((name == "c" && local == "r") || local == "ref" || local == "sqref" || local == "activeCell" ||
                 local == "topLeftCell" || (name == "f" && (local == "r1" || local == "r2"))) {
        auto moved = move_list(v, m);
        if (!moved) {
          if (goes_with_its_cells(name)) drop = true;
          else if (name == "dimension" || name == "selection" || name == "pane" || name == "sheetView" ||
                   name == "customSheetView")
            continue;
          else if (lost.empty()) lost = fmt::format("`{}` ({})", name, v);
        } else if (name == "mergeCell" && moved->find(':') != std::string::npos &&
                   moved->substr(0, moved->find(':')) == moved->substr(moved->find(':') + 1)) {
          drop = true;  // what is left of the merge is one cell
        } else {
          v = *moved;
        }
      }
      changed |= v != before;
    }
    if (name == "col" && pm.cells && !m.rows()) {
      // Column properties: a span of 1-based columns.
      std::string *lo = nullptr, *hi = nullptr;
      for (auto& [n, v] : attrs) {
        if (xml::local(n) == "min") lo = &v;
        else if (xml::local(n) == "max") hi = &v;
      }
      uint64_t a = 0, b = 0;
      if (lo && hi && std::from_chars(lo->data(), lo->data() + lo->size(), a).ec == std::errc() &&
          std::from_chars(hi->data(), hi->data() + hi->size(), b).ec == std::errc() && a >= 1 && b >= a) {
        if (auto span = m.move_span(a - 1, b - 1); !span) {
          drop = true;
        } else if (span->second < formula::kMaxCols) {
          *lo = std::to_string(span->first + 1), *hi = std::to_string(span->second + 1);
          changed = true;
        }
      }
    }
    stack.push_back({std::string(name), h.at, h.at + h.len, drop, 0, 0, false});
    if (!drop && changed) sp.push_back({h.at, h.at + h.len, build_tag(tag, attrs)});
  };
  h.end = [&](std::string_view name) {
    if (stack.empty()) return;
    Open o = stack.back();
    stack.pop_back();
    size_t end = h.len == 0 ? o.tag_end : h.at + h.len;
    bool inside_dropped = false;
    for (const auto& s : stack) inside_dropped |= s.drop;
    if (inside_dropped) return;
    if (!o.drop && ((lists.count(name) && o.kids && o.kids == o.dropped) || (name == "sparklineGroup" && o.lost_sparklines)))
      o.drop = true;
    if (!stack.empty()) {
      ++stack.back().kids;
      stack.back().dropped += o.drop;
      stack.back().lost_sparklines |= o.drop && name == "sparklines";
    }
    if (o.drop) {
      // Splices inside the dropped element are void.
      sp.erase(std::remove_if(sp.begin(), sp.end(), [&](const Splice& x) { return x.start >= o.start && x.end <= end; }),
               sp.end());
      sp.push_back({o.start, end, ""});
      return;
    }
    if (h.len == 0) return;
    std::string_view text = bytes.substr(o.tag_end, h.at - o.tag_end);
    const std::string parent = stack.empty() ? std::string() : stack.back().name;
    std::string moved(text);
    if (formula_element(name)) {
      moved = xml::escape(move_formula(unescape_text(text), m, pm.scope));
    } else if (!pm.cells) {
      return;
    } else if (name == "sqref") {
      // The cells of an extension's conditional format, data validation or sparkline.
      auto list = move_list(unescape_text(text), m);
      if (list) moved = *list;
      else if (!stack.empty() && goes_with_its_cells(parent)) return void(stack.back().drop = true);
      else if (lost.empty()) lost = fmt::format("`{}` ({})", parent, unescape_text(text));
    } else if ((parent == "from" || parent == "to") && name == (m.rows() ? "row" : "col")) {
      moved = moved_index(text, m);
    } else if (parent == "ClientData" && name == (m.rows() ? "Row" : "Column")) {
      uint64_t n = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc()) return;
      auto v = m.move(n);
      if (!v) return drop_shape();
      moved = std::to_string(*v);
    } else if (parent == "ClientData" && name == "Anchor") {
      // Left column, its offset, top row, its offset, right column, offset, bottom row, offset.
      std::vector<std::string> f;
      std::string t = unescape_text(text);
      for (size_t i = 0; i <= t.size();) {
        size_t e = t.find(',', i);
        if (e == std::string::npos) e = t.size();
        std::string item = t.substr(i, e - i);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        f.push_back(item);
        i = e + 1;
      }
      if (f.size() != 8) return;
      for (size_t k : m.rows() ? std::vector<size_t>{2, 6} : std::vector<size_t>{0, 4}) f[k] = moved_index(f[k], m);
      moved.clear();
      for (size_t k = 0; k < f.size(); ++k) moved += (k ? ", " : "") + f[k];
    }
    if (moved != text) sp.push_back({o.tag_end, h.at, moved});
  };
  std::string e = xml::parse(bytes, h);
  if (!e.empty())
    throw Error::unsafe_edit(pm.path, fmt::format("{} cannot be read ({}), so the references in it cannot be moved; "
                                                  "export a copy and edit that instead",
                                                  pm.part, e));
  if (!lost.empty())
    throw Error::unsafe_edit(pm.path, fmt::format("the edit would remove every cell of {}; export a copy and edit that instead", lost));
  return apply(bytes, std::move(sp));
}

// The shared-formula groups of a worksheet the edit would break: those of which a cell, reading
// the group's moved text by its own offset, would no longer read what its own formula moves to,
// or whose first cell goes.
std::set<std::string> broken_groups(const SheetSpans& s, const Mover& m, const EditedTab& sc) {
  struct First {
    CellPos at;
    std::optional<CellPos> moved_at;
    std::string text, moved;
  };
  std::map<std::string, First> first;
  std::set<std::string> out;
  auto moved_pos = [&](CellPos p) -> std::optional<CellPos> {
    if (!sc.home) return p;
    auto v = m.move(m.rows() ? p.first : p.second);
    if (!v) return std::nullopt;
    (m.rows() ? p.first : p.second) = *v;
    return p;
  };
  for (const auto& row : s.rows)
    for (const auto& c : row.cells) {
      if (c.f_type != "shared" || c.f_si.empty() || out.count(c.f_si)) continue;
      if (!c.f_text.empty()) {
        First f{c.pos, moved_pos(c.pos), c.f_text, move_formula(c.f_text, m, sc)};
        if (!f.moved_at) out.insert(c.f_si);
        first[c.f_si] = std::move(f);
        continue;
      }
      auto it = first.find(c.f_si);
      if (it == first.end() || !it->second.moved_at) continue;
      auto at = moved_pos(c.pos);
      if (!at) continue;
      const First& f = it->second;
      auto offset = [](CellPos a, CellPos b) {
        return std::pair{(long long)a.first - (long long)b.first, (long long)a.second - (long long)b.second};
      };
      auto [dr, dc] = offset(c.pos, f.at);
      auto [nr, nc] = offset(*at, *f.moved_at);
      if (readers::shift_formula(f.moved, nr, nc) != move_formula(readers::shift_formula(f.text, dr, dc), m, sc))
        out.insert(c.f_si);
    }
  return out;
}

// A multi-cell array formula or a data table the edit would cut through (a row or column of it
// removed, or one inserted inside it): a spreadsheet program changes their cells only together.
void refuse_cut_blocks(const SheetSpans& s, const Mover& m, std::string_view path) {
  for (const auto& row : s.rows)
    for (const auto& c : row.cells) {
      const bool table = c.f_type == "dataTable";
      auto range = range_cells(table ? c.f_ref : c.array_ref);
      if (!range || (!table && range->first == range->second)) continue;
      const uint64_t a = m.rows() ? range->first.first : range->first.second;
      const uint64_t b = m.rows() ? range->second.first : range->second.second;
      const uint64_t p = m.e.position;
      if (m.insert() ? (p > a && p <= b) : (p >= a && p <= b))
        throw Error::unsafe_edit(path, fmt::format("the edit would cut through the {} over {}, whose cells change only "
                                                   "all together; edit it in a spreadsheet program instead",
                                                   table ? "data table" : "array formula", table ? c.f_ref : c.array_ref));
    }
}

// A worksheet after the edit: on the edited tab its cells, ranges and formulas move; on another
// its formulas' references to the edited tab do.
std::string moved_sheet(std::string_view original, const PartMove& pm) {
  SheetSpans s = scan_sheet(original, pm.part);
  if (pm.cells) refuse_cut_blocks(s, pm.m, pm.path);
  const std::string bytes = write_out_shared(original, pm.part, broken_groups(s, pm.m, pm.scope));
  return move_part(bytes, pm);
}

// The tables of the edited tab an edit of columns would cut through (their columns are named in
// the table part), or whose header row it would remove.
void refuse_cut_tables(std::string_view table_xml, std::string_view part, const Mover& m, std::string_view path) {
  std::string ref, name;
  bool header = true;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (n != "table") return;
    if (auto r = xml::find(a, "ref")) ref = std::string(*r);
    if (auto d = xml::find(a, "displayName")) name = std::string(*d);
    else if (auto nm = xml::find(a, "name")) name = std::string(*nm);
    if (auto hr = xml::find(a, "headerRowCount")) header = *hr != "0";
  };
  parse_or_invalid(table_xml, part, h);
  auto range = range_cells(ref);
  if (!range) return;
  const uint64_t p = m.e.position;
  if (!m.rows()) {
    const uint64_t a = range->first.second, b = range->second.second;
    if (m.insert() ? (p > a && p <= b) : (p >= a && p <= b))
      throw Error::unsafe_edit(path, fmt::format("the edit would {} a column of the table `{}` ({}), whose columns the "
                                                 "table names; edit it in a spreadsheet program instead",
                                                 m.insert() ? "insert" : "remove", name, ref));
  } else if (!m.insert() && header && p == range->first.first) {
    throw Error::unsafe_edit(path, fmt::format("the edit would remove the header row of the table `{}` ({}); edit it in "
                                               "a spreadsheet program instead",
                                               name, ref));
  }
}

Changes structural_changes(zip::Archive& z, const Located& l, std::string_view sheet, const std::string& tab,
                           const Mover& m, std::string_view path) {
  Changes out;
  auto put = [&](const std::string& part, const std::string& before, std::string after) {
    if (after == before) return;
    out.parts[part] = std::move(after);
    out.edited.insert(part);
  };
  std::vector<std::string> order;
  if (auto wb = z.read(l.workbook_part)) {
    xml::Handler h;
    h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
      if (auto name = xml::find(a, "name"); n == "sheet" && name) order.push_back(std::string(*name));
    };
    parse_or_invalid(*wb, l.workbook_part, h);
  }
  const EditedTab home{tab, true, &order}, away{tab, false, &order};
  // The edited tab and what hangs on it.
  put(l.sheet_part, std::string(sheet), moved_sheet(sheet, {m, home, true, l.sheet_part, path}));
  for (const auto& rel : rels_of_part(z, l.sheet_part)) {
    if (rel.type == "pivotTable" || rel.type == "queryTable")
      throw Error::unsafe_edit(path, fmt::format("the tab holds the {} {}, which the edit cannot move; edit it in a "
                                                 "spreadsheet program instead",
                                                 rel.type == "pivotTable" ? "pivot table" : "query table", rel.target));
    if (rel.type != "table" && rel.type != "comments" && rel.type != "vmlDrawing" && rel.type != "drawing" &&
        rel.type != "threadedComment")
      continue;
    auto bytes = z.read(rel.target);
    if (!bytes) continue;
    if (rel.type == "table") refuse_cut_tables(*bytes, rel.target, m, path);
    put(rel.target, *bytes, move_part(*bytes, {m, home, true, rel.target, path}));
  }
  // Formulas elsewhere that name the edited tab: other worksheets, defined names, charts, the
  // sources of pivot caches.
  std::vector<std::string> sheets;
  for (const auto& rel : rels_of_part(z, l.workbook_part))
    if (rel.type == "worksheet" && rel.target != l.sheet_part) sheets.push_back(rel.target);
  for (const auto& part : sheets) {
    auto bytes = z.read(part);
    if (!bytes) continue;
    put(part, *bytes, moved_sheet(*bytes, {m, away, false, part, path}));
  }
  if (auto wb = z.read(l.workbook_part)) put(l.workbook_part, *wb, move_part(*wb, {m, away, false, l.workbook_part, path}));
  for (const auto& name : z.names()) {
    const bool chart = name.find("charts/chart") != std::string::npos && name.ends_with(".xml");
    const bool cache = name.find("pivotCacheDefinition") != std::string::npos && name.ends_with(".xml");
    if (!chart && !cache) continue;
    if (auto bytes = z.read(name)) put(name, *bytes, move_part(*bytes, {m, away, false, name, path}));
  }
  return out;
}

}  // namespace

std::string structural(Vault& vault, std::string_view path, const std::optional<std::string>& tab, Structural e,
                       const std::optional<std::string>& if_match) {
  Mover m{e};
  return edit(vault, path, tab, if_match, [&](zip::Archive& z, const Located& l, std::string_view sheet) {
    return structural_changes(z, l, sheet, l.tab, m, path);
  });
}

}  // namespace norv::sheet::xlsx
