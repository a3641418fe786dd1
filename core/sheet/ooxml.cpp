// The Office Open XML reader (xlsx, xlsm): workbook, relationships, shared strings, number formats
// and worksheets, each part through the bounded ZIP reader and the DTD-refusing XML parser.
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/sheet/readers.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"

namespace norv::sheet::readers {

using book_file::CellValue;
using book_file::SheetCells;

std::optional<CellPos> parse_cell_name(std::string_view s) {
  size_t i = 0;
  uint64_t col = 0;
  while (i < s.size() && s[i] == '$') ++i;
  size_t letters = 0;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
    col = col * 26 + uint64_t((s[i] | 0x20) - 'a' + 1);
    if (col > formula::kMaxCols) return std::nullopt;
    ++i, ++letters;
  }
  if (!letters) return std::nullopt;
  if (i < s.size() && s[i] == '$') ++i;
  uint64_t row = 0;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    row = row * 10 + uint64_t(s[i] - '0');
    if (row > formula::kMaxRows) return std::nullopt;
    ++i, ++digits;
  }
  if (!digits || row == 0 || i != s.size()) return std::nullopt;
  return CellPos{size_t(row - 1), size_t(col - 1)};
}

DateFormat classify_format(int id, std::string_view code) {
  DateFormat f;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)) {
    f.date = true;
    f.duration = id == 46;
    return f;
  }
  if (code.empty()) return f;
  // Quoted literals, escaped characters and colour or condition brackets say nothing of dates;
  // [h], [m] and [s] are elapsed time.
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == ';') break;  // the first section decides
    if (c == '[') {
      size_t close = code.find(']', i);
      if (close == std::string_view::npos) break;
      std::string_view in = code.substr(i + 1, close - i - 1);
      if (!in.empty() && (in[0] == 'h' || in[0] == 'H' || in[0] == 'm' || in[0] == 'M' || in[0] == 's' || in[0] == 'S')) {
        bool all = true;
        for (char k : in) all &= (k | 0x20) == (in[0] | 0x20);
        if (all) f.date = f.duration = true;
      }
      i = close;
      continue;
    }
    char l = char(c | 0x20);
    if (l == 'y' || l == 'd' || l == 'h' || l == 's' || l == 'm') {
      // "General" holds no date letters after lower-casing except in its own word.
      if (code.substr(i).size() >= 7) {
        std::string w(code.substr(i, 7));
        for (char& k : w) k = char(k | 0x20);
        if (w == "general") {
          i += 6;
          continue;
        }
      }
      f.date = true;
    }
  }
  return f;
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One reference word ($A$1, A1) moved by (dr, dc) where it is relative; nothing when it is none.
std::optional<std::string> shift_ref(std::string_view w, long long dr, long long dc) {
  size_t i = 0;
  bool cabs = false, rabs = false;
  if (i < w.size() && w[i] == '$') cabs = true, ++i;
  size_t ls = i;
  long long col = 0;
  while (i < w.size() && is_letter(w[i])) {
    col = col * 26 + ((w[i] | 0x20) - 'a' + 1);
    if (col > 1'000'000) return std::nullopt;
    ++i;
  }
  if (i == ls) return std::nullopt;
  if (i < w.size() && w[i] == '$') rabs = true, ++i;
  size_t ds = i;
  long long row = 0;
  while (i < w.size() && is_digit(w[i])) {
    row = row * 10 + (w[i] - '0');
    if (row > 10'000'000) return std::nullopt;
    ++i;
  }
  if (i == ds || i != w.size() || row == 0) return std::nullopt;
  if (!cabs) col += dc;
  if (!rabs) row += dr;
  if (col < 1 || row < 1) return std::string("#REF!");
  return fmt::format("{}{}{}{}", cabs ? "$" : "", formula::col_to_letters(uint64_t(col - 1)), rabs ? "$" : "", row);
}

// A whole-column (B:B, $A:C) or whole-row (2:2, $3:5) range at the start of `f`: its length, or 0.
size_t line_range(std::string_view f, bool columns) {
  auto part = [&](size_t i) {
    size_t j = i < f.size() && f[i] == '$' ? i + 1 : i, k = j;
    while (k < f.size() && (columns ? is_letter(f[k]) : is_digit(f[k]))) ++k;
    return k == j || k - j > (columns ? 3 : 7) ? size_t(0) : k;
  };
  size_t a = part(0);
  if (!a || a >= f.size() || f[a] != ':') return 0;
  size_t b = part(a + 1);
  if (!b) return 0;
  if (b < f.size() && (is_letter(f[b]) || is_digit(f[b]) || f[b] == '_' || f[b] == '.' || f[b] == '(' || f[b] == '!')) return 0;
  return b;
}

// The range of line_range moved by `by` columns or rows where it is relative.
std::string shift_line_range(std::string_view r, bool columns, long long by) {
  std::string out;
  size_t colon = r.find(':');
  for (std::string_view p : {r.substr(0, colon), r.substr(colon + 1)}) {
    if (!out.empty()) out += ':';
    bool abs = p[0] == '$';
    std::string_view body = abs ? p.substr(1) : p;
    long long n = 0;
    for (char c : body) n = columns ? n * 26 + ((c | 0x20) - 'a' + 1) : n * 10 + (c - '0');
    if (!abs) n += by;
    if (n < 1 || n > (columns ? (long long)formula::kMaxCols : (long long)formula::kMaxRows)) return "#REF!";
    out += abs ? "$" : "";
    out += columns ? formula::col_to_letters(uint64_t(n - 1)) : std::to_string(n);
  }
  return out;
}

}  // namespace

std::string shift_formula(std::string_view f, long long dr, long long dc) {
  if (dr == 0 && dc == 0) return std::string(f);
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < f.size()) {
        if (f[j] == '"' && j + 1 < f.size() && f[j + 1] == '"') j += 2;
        else if (f[j] == '"') break;
        else ++j;
      }
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '\'') {
      size_t j = f.find('\'', i + 1);
      j = j == std::string_view::npos ? f.size() : j + 1;
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (is_letter(c) || c == '$' || c == '_') {
      size_t j = i;
      while (j < f.size() && (is_letter(f[j]) || is_digit(f[j]) || f[j] == '$' || f[j] == '_' || f[j] == '.' || f[j] == '!'))
        ++j;
      std::string_view w = f.substr(i, j - i);
      size_t bang = w.rfind('!');
      std::string_view prefix = bang == std::string_view::npos ? std::string_view() : w.substr(0, bang + 1);
      std::string_view ref = bang == std::string_view::npos ? w : w.substr(bang + 1);
      const size_t ref_at = i + (bang == std::string_view::npos ? 0 : bang + 1);
      bool handled = false;
      for (bool columns : {true, false})
        if (size_t n = handled ? 0 : line_range(f.substr(ref_at), columns)) {
          out.append(prefix);
          out += shift_line_range(f.substr(ref_at, n), columns, columns ? dc : dr);
          i = ref_at + n;
          handled = true;
        }
      if (handled) continue;
      bool call = j < f.size() && f[j] == '(';
      auto moved = call ? std::nullopt : shift_ref(ref, dr, dc);
      out.append(prefix);
      out.append(moved ? std::string_view(*moved) : ref);
      i = j;
      continue;
    }
    if (is_digit(c) || c == '.') {
      if (size_t n = is_digit(c) ? line_range(f.substr(i), false) : 0) {
        out += shift_line_range(f.substr(i, n), false, dr);
        i += n;
        continue;
      }
      // Numbers stay as they are.
      size_t j = i;
      while (j < f.size() && (is_digit(f[j]) || f[j] == '.' || f[j] == 'e' || f[j] == 'E')) ++j;
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string join_part_path(std::string_view base_dir, std::string_view target) {
  std::string p;
  if (!target.empty() && target[0] == '/') p = std::string(target.substr(1));
  else p = std::string(base_dir) + std::string(target);
  // Resolve "." and ".." segments.
  std::vector<std::string> parts;
  size_t s = 0;
  while (s <= p.size()) {
    size_t e = p.find('/', s);
    if (e == std::string::npos) e = p.size();
    std::string seg = p.substr(s, e - s);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    s = e + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::optional<CellValue::ErrorKind> error_kind_from_text(std::string_view t) {
  for (uint8_t k = 0; k <= uint8_t(CellValue::ErrorKind::GettingData); ++k)
    if (t == book_file::error_text(CellValue::ErrorKind(k))) return CellValue::ErrorKind(k);
  return std::nullopt;
}

std::string part_dir(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string rels_of(std::string_view part) {
  std::string d = part_dir(part);
  return d + "_rels/" + std::string(part.substr(d.size())) + ".rels";
}

namespace {

struct Rel {
  std::string type, target;
};

std::map<std::string, Rel> read_rels(zip::Archive& z, std::string_view part) {
  std::map<std::string, Rel> out;
  auto bytes = z.read(rels_of(part));
  if (!bytes) return out;
  std::string base = part_dir(part);
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>& a) {
    if (name != "Relationship") return;
    auto id = xml::find(a, "Id"), target = xml::find(a, "Target"), type = xml::find(a, "Type"), mode = xml::find(a, "TargetMode");
    if (!id || !target) return;
    if (mode && *mode == "External") return;
    out[std::string(*id)] = Rel{type ? std::string(*type) : "", join_part_path(base, *target)};
  };
  std::string e = xml::parse(*bytes, h);
  if (!e.empty()) throw SheetReadError{fmt::format("{}: {}", rels_of(part), e)};
  return out;
}

std::string part_or_fail(zip::Archive& z, std::string_view name) {
  auto b = z.read(name);
  if (!b) throw SheetReadError{fmt::format("the package has no part {}", name)};
  return std::move(*b);
}

void check_xml(std::string_view part, const std::string& err) {
  if (!err.empty()) throw SheetReadError{fmt::format("{}: {}", part, err)};
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The escapes of workbook strings decoded: "_xHHHH_" is the UTF-16 unit HHHH (characters XML
// cannot hold, and "_x005F_" a "_" that keeps a following "_xHHHH_" literal). A NUL stays escaped,
// a lone surrogate becomes U+FFFD.
std::string decode_escapes(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  auto unit = [&](size_t i) -> std::optional<uint32_t> {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return std::nullopt;
    uint32_t v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + uint32_t(d);
    }
    return v;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto u = unit(i);
    if (!u || *u == 0) {
      out += s[i++];
      continue;
    }
    i += 7;
    uint32_t cp = *u;
    if (cp >= 0xD800 && cp < 0xDC00) {
      auto lo = unit(i);
      if (lo && *lo >= 0xDC00 && *lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

struct SharedFormula {
  CellPos at;
  std::string text;
};

SheetCells read_worksheet(std::string_view bytes, std::string_view part, const std::vector<std::string>& strings,
                          const std::vector<DateFormat>& styles, bool date1904) {
  SheetCells cells;
  std::map<std::string, SharedFormula> shared;
  // Without `r`, a row is the one after the previous row and a cell the column after the
  // previous cell.
  bool any_row = false;
  size_t row_at = 0, next_col = 0;
  // State of the cell being read.
  bool in_cell = false, in_v = false, in_f = false, in_is_t = false, in_rph = false;
  CellPos pos{};
  std::string type, v, ftext, inline_text, ftype, fsi, fref;
  bool has_f = false, has_v = false;
  int style = 0;
  std::string bad;
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>& a) {
    if (!bad.empty() || !xml::in_main(h)) return;
    if (name == "row") {
      if (auto r = xml::find(a, "r")) {
        size_t n = 0;
        auto [p, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
        if (ec != std::errc() || n == 0 || n > formula::kMaxRows) {
          bad = fmt::format("row number {} is outside the sheet", *r);
          return;
        }
        row_at = n - 1;
      } else if (any_row && row_at + 1 >= formula::kMaxRows) {
        bad = "a row without a number follows the last row of the sheet";
        return;
      } else {
        row_at = any_row ? row_at + 1 : 0;
      }
      any_row = true;
      next_col = 0;
    } else if (name == "c") {
      in_cell = true;
      type.clear(), v.clear(), ftext.clear(), inline_text.clear(), ftype.clear(), fsi.clear(), fref.clear();
      has_f = has_v = false;
      style = 0;
      if (auto r = xml::find(a, "r")) {
        auto p = parse_cell_name(*r);
        if (!p) {
          bad = fmt::format("cell reference {} is outside the sheet", *r);
          return;
        }
        pos = *p;
      } else if (next_col >= formula::kMaxCols) {
        bad = "a cell without a reference follows the last column of the sheet";
        return;
      } else {
        pos = {row_at, next_col};
      }
      any_row = true;
      row_at = pos.first;
      next_col = pos.second + 1;
      if (auto t = xml::find(a, "t")) type = std::string(*t);
      if (auto s = xml::find(a, "s")) std::from_chars(s->data(), s->data() + s->size(), style);
    } else if (in_cell && name == "v") {
      in_v = true;
      has_v = true;
    } else if (in_cell && name == "f") {
      in_f = true;
      has_f = true;
      if (auto t = xml::find(a, "t")) ftype = std::string(*t);
      if (auto si = xml::find(a, "si")) fsi = std::string(*si);
      if (auto ref = xml::find(a, "ref"); ref && ftype == "array") fref = std::string(*ref);
    } else if (in_cell && name == "rPh") {
      in_rph = true;
    } else if (in_cell && name == "t" && !in_rph) {
      in_is_t = true;
    }
  };
  h.text = [&](std::string_view t) {
    if (in_v) v.append(t);
    else if (in_f) ftext.append(t);
    else if (in_is_t) inline_text.append(t);
  };
  h.end = [&](std::string_view name) {
    if (!bad.empty()) return;
    if (name == "v") in_v = false;
    else if (name == "f") in_f = false;
    else if (name == "rPh") in_rph = false;
    else if (name == "t") in_is_t = false;
    else if (name == "c" && in_cell) {
      in_cell = false;
      std::string formula;
      if (has_f) {
        if (ftype == "shared" && !fsi.empty()) {
          if (!ftext.empty()) {
            shared[fsi] = SharedFormula{pos, ftext};
            formula = ftext;
          } else if (auto it = shared.find(fsi); it != shared.end()) {
            formula = shift_formula(it->second.text, (long long)pos.first - (long long)it->second.at.first,
                                    (long long)pos.second - (long long)it->second.at.second);
          }
        } else {
          formula = ftext;
        }
        if (ftype == "array" && !formula.empty()) {
          // The array's cells: "C1:C3", or one cell.
          std::string_view ref = fref;
          auto last = parse_cell_name(ref.substr(ref.find(':') == std::string_view::npos ? 0 : ref.find(':') + 1));
          cells.arrays[pos] = last && last->first >= pos.first && last->second >= pos.second ? *last : pos;
        }
      }
      CellValue cv;
      if (type == "s") {
        size_t idx = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), idx);
        if (has_v && ec == std::errc() && idx < strings.size()) cv = CellValue::string(strings[idx]);
      } else if (type == "str") {
        if (has_v) cv = CellValue::string(v);
      } else if (type == "inlineStr") {
        cv = CellValue::string(decode_escapes(std::move(inline_text)));
      } else if (type == "b") {
        if (has_v) {
          cv.kind = CellValue::Kind::Bool;
          cv.b = v == "1" || v == "true";
        }
      } else if (type == "e") {
        if (has_v) {
          cv.kind = CellValue::Kind::Error;
          cv.error = error_kind_from_text(v).value_or(CellValue::ErrorKind::Value);
        }
      } else if (type == "d") {
        if (has_v) {
          cv.kind = CellValue::Kind::IsoDateTime;
          cv.text = v;
        }
      } else if (has_v && !v.empty()) {
        double d = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (ec == std::errc()) {
          DateFormat df = style >= 0 && size_t(style) < styles.size() ? styles[size_t(style)] : DateFormat{};
          if (df.date) {
            cv.kind = CellValue::Kind::DateTime;
            cv.f = d;
            cv.duration = df.duration;
            cv.date1904 = date1904;
          } else {
            cv = CellValue::number(d);
          }
        } else {
          cv = CellValue::string(v);
        }
      }
      cells.put(pos.first, pos.second, std::move(cv), std::move(formula));
    }
  };
  check_xml(part, xml::parse(bytes, h));
  if (!bad.empty()) throw SheetReadError{fmt::format("{}: {}", part, bad)};
  return cells;
}

std::vector<std::string> read_shared_strings(std::string_view bytes) {
  std::vector<std::string> out;
  bool in_si = false, in_t = false, in_rph = false;
  std::string cur;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>&) {
    if (!xml::in_main(h)) return;
    if (n == "si") in_si = true, cur.clear();
    else if (n == "rPh") in_rph = true;
    else if (n == "t" && in_si && !in_rph) in_t = true;
  };
  h.text = [&](std::string_view t) {
    if (in_t) cur.append(t);
  };
  h.end = [&](std::string_view n) {
    if (n == "t") in_t = false;
    else if (n == "rPh") in_rph = false;
    else if (n == "si") in_si = false, out.push_back(decode_escapes(std::move(cur))), cur.clear();
  };
  check_xml("xl/sharedStrings.xml", xml::parse(bytes, h));
  return out;
}

std::vector<DateFormat> read_styles(std::string_view bytes, std::string_view part) {
  std::map<int, std::string> codes;
  std::vector<DateFormat> out;
  // Number formats of cells are the numFmts list's; the formats of conditional formats (dxf, also
  // in extensions) have ids of their own.
  bool in_xfs = false, in_fmts = false;
  std::vector<int> xf_ids;
  xml::Handler h;
  h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
    if (!xml::in_main(h)) return;
    if (n == "numFmts") {
      in_fmts = true;
    } else if (n == "numFmt" && in_fmts) {
      auto id = xml::find(a, "numFmtId"), code = xml::find(a, "formatCode");
      int i = 0;
      if (id && code && std::from_chars(id->data(), id->data() + id->size(), i).ec == std::errc()) codes[i] = std::string(*code);
    } else if (n == "cellXfs") {
      in_xfs = true;
    } else if (n == "xf" && in_xfs) {
      int i = 0;
      if (auto id = xml::find(a, "numFmtId")) std::from_chars(id->data(), id->data() + id->size(), i);
      xf_ids.push_back(i);
    }
  };
  h.end = [&](std::string_view n) {
    if (n == "cellXfs") in_xfs = false;
    else if (n == "numFmts") in_fmts = false;
  };
  check_xml(part, xml::parse(bytes, h));
  for (int id : xf_ids) {
    auto it = codes.find(id);
    out.push_back(classify_format(id, it == codes.end() ? std::string_view() : std::string_view(it->second)));
  }
  return out;
}

}  // namespace

Sheets read_ooxml(std::string_view bytes) {
  try {
    refuse_encrypted_package(bytes);
    zip::Archive z(bytes);
    std::string workbook = "xl/workbook.xml";
    for (const auto& [id, rel] : read_rels(z, ""))
      if (rel.type.ends_with("/officeDocument")) workbook = rel.target;
    std::string wb = part_or_fail(z, workbook);
    struct SheetRef {
      std::string name, rid;
    };
    std::vector<SheetRef> refs;
    bool date1904 = false, recalc = false, iterate = false;
    xml::Handler h;
    // An extension repeats local names of the main namespace (x15:workbookPr, without the date
    // system): only the main namespace's elements count.
    h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
      if (!xml::in_main(h)) return;
      if (n == "workbookPr") {
        auto v = xml::find(a, "date1904");
        date1904 = v && (*v == "1" || *v == "true");
      } else if (n == "calcPr") {
        auto v = xml::find(a, "fullCalcOnLoad");
        recalc = v && (*v == "1" || *v == "true");
        auto it = xml::find(a, "iterate");
        iterate = it && (*it == "1" || *it == "true");
      }
      if (n != "sheet") return;
      auto name = xml::find(a, "name"), rid = xml::find(a, "id");
      if (name) refs.push_back({std::string(*name), rid ? std::string(*rid) : ""});
    };
    check_xml(workbook, xml::parse(wb, h));
    auto rels = read_rels(z, workbook);
    std::vector<std::string> strings;
    std::vector<DateFormat> styles;
    for (const auto& [id, rel] : rels) {
      if (rel.type.ends_with("/sharedStrings")) {
        if (auto b = z.read(rel.target)) strings = read_shared_strings(*b);
      } else if (rel.type.ends_with("/styles")) {
        if (auto b = z.read(rel.target)) styles = read_styles(*b, rel.target);
      }
    }
    Sheets out;
    for (const auto& r : refs) {
      auto it = rels.find(r.rid);
      SheetCells cells;
      // Worksheets and macro sheets hold cells; chart and dialog sheets become empty tabs at
      // their place.
      if (it != rels.end() && (it->second.type.ends_with("/worksheet") || it->second.type.ends_with("/xlMacrosheet"))) {
        auto b = z.read(it->second.target);
        if (!b) throw SheetReadError{fmt::format("sheet `{}` names the missing part {}", r.name, it->second.target)};
        cells = read_worksheet(*b, it->second.target, strings, styles, date1904);
      }
      cells.date1904 = date1904;
      cells.recalc_on_open = recalc;
      cells.iterate = iterate;
      out.emplace_back(r.name, std::move(cells));
    }
    return out;
  } catch (const zip::ZipError& e) {
    throw SheetReadError{e.what};
  }
}

}  // namespace norv::sheet::readers
