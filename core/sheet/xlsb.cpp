// The Excel binary workbook (xlsb) reader: the BIFF12 records of the workbook, shared strings,
// styles and sheets inside the bounded ZIP package. Formula cells keep both their stored result
// and their tokens turned into text (shared formulas, references into other sheets and other
// workbooks, and table references by the names in the table parts, included).
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/sheet/readers.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

namespace norv::sheet::readers {

using book_file::CellValue;
using book_file::SheetCells;

namespace {

struct Rec {
  uint32_t type;
  std::string_view data;
};

std::vector<Rec> records(std::string_view b) {
  std::vector<Rec> out;
  size_t i = 0;
  while (i < b.size()) {
    uint32_t type = 0, size = 0;
    for (int k = 0; k < 2; ++k) {
      if (i >= b.size()) throw SheetReadError{"a record runs past the end of its part"};
      uint8_t c = uint8_t(b[i++]);
      type |= uint32_t(c & 0x7F) << (7 * k);
      if (!(c & 0x80)) break;
    }
    for (int k = 0; k < 4; ++k) {
      if (i >= b.size()) throw SheetReadError{"a record runs past the end of its part"};
      uint8_t c = uint8_t(b[i++]);
      size |= uint32_t(c & 0x7F) << (7 * k);
      if (!(c & 0x80)) break;
    }
    if (size > b.size() - i) throw SheetReadError{"a record runs past the end of its part"};
    out.push_back({type, b.substr(i, size)});
    i += size;
  }
  return out;
}

uint32_t u32(std::string_view d, size_t at) {
  if (at + 4 > d.size()) throw SheetReadError{"a record is cut short"};
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}

double f64(std::string_view d, size_t at) {
  if (at + 8 > d.size()) throw SheetReadError{"a record is cut short"};
  double v;
  std::memcpy(&v, d.data() + at, 8);
  return v;
}

// An XLWideString at `at` (32-bit count of UTF-16 units); `at` moves past it.
std::string wide(std::string_view d, size_t& at) {
  uint32_t n = u32(d, at);
  at += 4;
  if (n > (d.size() - at) / 2) throw SheetReadError{"a string runs past its record"};
  std::string out;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t c = uint8_t(d[at + 2 * k]) | uint8_t(d[at + 2 * k + 1]) << 8;
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < n) {
      uint32_t e = uint8_t(d[at + 2 * k + 2]) | uint8_t(d[at + 2 * k + 3]) << 8;
      if (e >= 0xDC00 && e < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (e - 0xDC00), ++k;
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    text::append_utf8(out, c);
  }
  at += size_t(n) * 2;
  return out;
}

// A relationship target of the part `from`, as a part name: relative to the part's folder,
// with ".." steps taken.
std::string resolve_from(std::string_view from, std::string_view target) {
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  std::vector<std::string> parts;
  auto add = [&](std::string_view path, bool last_is_file) {
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = std::min(path.find('/', i), path.size());
      if (last_is_file && j == path.size()) break;
      std::string_view p = path.substr(i, j - i);
      if (p == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!p.empty() && p != ".") {
        parts.emplace_back(p);
      }
      i = j + 1;
    }
  };
  add(from, true);
  add(target, false);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The relationships of a part, id -> (type, target as written).
std::map<std::string, std::pair<std::string, std::string>> part_rels(zip::Archive& z, std::string_view part) {
  std::map<std::string, std::pair<std::string, std::string>> rels;
  const size_t slash = part.rfind('/');
  const std::string name = slash == std::string_view::npos
                               ? "_rels/" + std::string(part) + ".rels"
                               : std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
  if (auto rb = z.read(name)) {
    xml::Handler h;
    h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
      auto id = xml::find(a, "Id"), t = xml::find(a, "Type"), target = xml::find(a, "Target");
      if (n == "Relationship" && id && t && target) rels[std::string(*id)] = {std::string(*t), std::string(*target)};
    };
    std::string e = xml::parse(*rb, h);
    if (!e.empty()) throw SheetReadError{name + ": " + e};
  }
  return rels;
}

// An XLNullableWideString: nothing for the null count.
std::optional<std::string> nullable_wide(std::string_view d, size_t& at) {
  if (u32(d, at) == 0xFFFFFFFF) {
    at += 4;
    return std::nullopt;
  }
  return wide(d, at);
}

// The file name of another workbook from its link target, a URI ("file:///C:/x/my%20book.xlsx").
std::string target_file_name(std::string_view target) {
  std::string name = link_file_name(target), out;
  auto hex = text::hex_digit;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out += char(hex(name[i + 1]) * 16 + hex(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

// An external link part: the other workbook's file name, sheet names and defined names.
void read_external_link(zip::Archive& z, const std::string& part, BiffBook::Link& link) {
  auto b = z.read(part);
  if (!b) return;
  const auto rels = part_rels(z, part);
  for (const auto& r : records(*b)) {
    const auto& d = r.data;
    if (r.type == 360 && d.size() >= 2) {  // BrtBeginSupBook
      if ((uint8_t(d[0]) | uint8_t(d[1]) << 8) != 0) return;  // a DDE or OLE link
      size_t at = 2;
      auto it = rels.find(wide(d, at));
      if (it == rels.end()) return;
      link.book = target_file_name(it->second.second);
    } else if (r.type == 359) {  // BrtSupTabs
      uint32_t n = u32(d, 0);
      size_t at = 4;
      for (uint32_t k = 0; k < n && at < d.size(); ++k) link.sheets.push_back(wide(d, at));
    } else if (r.type == 577) {  // BrtSupNameStart
      size_t at = 0;
      link.names.push_back(wide(d, at));
    }
  }
}

// A table part: its id, name, columns and range.
void read_table(zip::Archive& z, const std::string& part, size_t sheet, BiffBook& book) {
  auto b = z.read(part);
  if (!b) return;
  std::optional<uint32_t> id;
  for (const auto& r : records(*b)) {
    const auto& d = r.data;
    if (r.type == 343 && d.size() >= 68) {  // BrtBeginList
      BiffBook::Table t;
      t.sheet = sheet;
      t.first_row = u32(d, 0), t.last_row = u32(d, 4), t.first_col = u32(d, 8), t.last_col = u32(d, 12);
      size_t at = 64;
      auto name = nullable_wide(d, at);
      auto display = nullable_wide(d, at);
      t.name = display && !display->empty() ? *display : name.value_or("");
      if (t.name.empty()) return;
      id = u32(d, 20);
      book.tables[*id] = std::move(t);
    } else if (r.type == 347 && id && d.size() >= 28) {  // BrtBeginListCol: its name, then its caption
      size_t at = 24;
      auto name = nullable_wide(d, at);
      auto caption = at < d.size() ? nullable_wide(d, at) : std::nullopt;
      book.tables[*id].columns.push_back(caption && !caption->empty() ? *caption : name.value_or(""));
    }
  }
}

// The package's own relationships name the workbook part; producers put it where they like.
std::string workbook_part(zip::Archive& z) {
  std::string workbook = "xl/workbook.bin";
  for (const auto& [id, rel] : part_rels(z, ""))
    if (rel.first.ends_with("/officeDocument")) workbook = resolve_from("", rel.second);
  return workbook;
}

// A sheet of the workbook: its name and the relationship id of its part.
struct SheetRef {
  std::string name, rid;
};

// What the workbook part says: the sheets in tab order, the 1904 date system, and the
// external links whose parts are read next (link index, relationship id).
struct WorkbookPart {
  std::vector<SheetRef> refs;
  std::vector<std::pair<size_t, std::string>> external;
  bool date1904 = false;
};

// BrtBundleSh: state, tab id, relationship id, name. A tab id is never 0: early producers
// wrote four more bytes before it, and their records hold a 0 where the id would be. Their
// layout is taken when its two strings fill the record exactly.
SheetRef bundle_sheet(std::string_view d) {
  auto strings_from = [&](size_t at) -> std::optional<SheetRef> {
    SheetRef ref;
    ref.rid = wide(d, at);
    ref.name = wide(d, at);
    if (at != d.size()) return std::nullopt;
    return ref;
  };
  std::optional<SheetRef> ref;
  if (d.size() >= 16 && u32(d, 4) == 0) {
    try {
      ref = strings_from(12);
    } catch (const SheetReadError&) {
    }
  }
  if (!ref) {
    size_t at = 8;
    ref.emplace();
    ref->rid = wide(d, at);
    ref->name = wide(d, at);
  }
  return std::move(*ref);
}

WorkbookPart read_workbook(std::string_view wb, BiffBook& book) {
  WorkbookPart out;
  for (const auto& r : records(wb)) {
    const auto& d = r.data;
    switch (r.type) {
      case 153:  // BrtWbProp: its first flag is the 1904 date system
        out.date1904 = !d.empty() && (uint8_t(d[0]) & 1);
        break;
      case 156: {  // BrtBundleSh
        SheetRef ref = bundle_sheet(d);
        book.sheets.push_back(ref.name);
        out.refs.push_back(std::move(ref));
        break;
      }
      case 39: {  // BrtName: defined names, and the names of functions newer than the format
        size_t at = 9;
        book.names.push_back(d.size() >= 13 ? wide(d, at) : std::string());
        break;
      }
      case 355: {  // BrtSupBookSrc: another workbook, in the external link part it names
        try {
          size_t at = 0;
          out.external.emplace_back(book.links.size(), wide(d, at));
        } catch (const SheetReadError&) {
          // Without its part the link's references keep their stored results.
        }
        book.links.push_back({});
        break;
      }
      case 667:  // BrtSupAddin
        book.links.push_back({});
        break;
      case 357:  // BrtSupSelf
      case 358: {  // BrtSupSame
        BiffBook::Link self;
        self.self = true;
        book.links.push_back(std::move(self));
        break;
      }
      case 362: {  // BrtExternSheet
        uint32_t n = u32(d, 0);
        for (uint32_t k = 0; k < n && 4 + size_t(k) * 12 + 12 <= d.size(); ++k)
          book.xti.push_back({u32(d, 4 + k * 12), int32_t(u32(d, 8 + k * 12)), int32_t(u32(d, 12 + k * 12))});
        break;
      }
      default: break;
    }
  }
  return out;
}

// The workbook's relationships, id -> (type, part name).
using Rels = std::map<std::string, std::pair<std::string, std::string>>;

// Links and tables only give formulas their text: a damaged part leaves what was read of it,
// and the formulas that need the rest keep their stored results.
void read_links(zip::Archive& z, const Rels& rels, const WorkbookPart& wp, BiffBook& book) {
  for (const auto& [link, rid] : wp.external) {
    auto it = rels.find(rid);
    if (it == rels.end() || !it->second.first.ends_with("/externalLink")) continue;
    try {
      read_external_link(z, it->second.second, book.links[link]);
    } catch (const SheetReadError&) {
    } catch (const zip::ZipError&) {
    }
  }
}

// Tables are found through the relationships of their sheets; a formula may name a table of
// any sheet, so all are read before any sheet's cells.
void read_tables(zip::Archive& z, const Rels& rels, const WorkbookPart& wp, BiffBook& book) {
  for (size_t k = 0; k < wp.refs.size(); ++k) {
    auto it = rels.find(wp.refs[k].rid);
    if (it == rels.end() || !it->second.first.ends_with("/worksheet")) continue;
    try {
      for (const auto& [id, rel] : part_rels(z, it->second.second))
        if (rel.first.ends_with("/table")) read_table(z, resolve_from(it->second.second, rel.second), k, book);
    } catch (const SheetReadError&) {
    } catch (const zip::ZipError&) {
    }
  }
}

void read_shared_strings(std::string_view part, std::vector<std::string>& strings) {
  for (const auto& r : records(part))
    if (r.type == 19) {  // BrtSSTItem
      size_t at = 1;
      strings.push_back(wide(r.data, at));
    }
}

// The date kind of each cell style (BrtXF inside the cell styles), from its number format. Both
// this and the shared strings append: a package may name more than one part of the kind.
void read_styles(std::string_view part, std::vector<DateFormat>& styles) {
  std::map<int, std::string> codes;
  bool in_xfs = false;
  std::vector<int> ids;
  for (const auto& r : records(part)) {
    if (r.type == 44 && r.data.size() >= 2) {  // BrtFmt
      size_t at = 2;
      codes[uint8_t(r.data[0]) | uint8_t(r.data[1]) << 8] = wide(r.data, at);
    } else if (r.type == 617) {
      in_xfs = true;
    } else if (r.type == 618) {
      in_xfs = false;
    } else if (r.type == 47 && in_xfs && r.data.size() >= 4) {
      ids.push_back(uint8_t(r.data[2]) | uint8_t(r.data[3]) << 8);
    }
  }
  for (int i : ids) {
    auto it = codes.find(i);
    styles.push_back(classify_format(i, it == codes.end() ? std::string_view() : std::string_view(it->second)));
  }
}

// What a sheet's cells are read against: the shared strings, the styles and the date system.
struct CellContext {
  std::vector<std::string> strings;
  std::vector<DateFormat> styles;
  bool date1904 = false;
};

// Tokens and, after their size, the data of their array constants, each bounded by the record.
std::string_view array_data(std::string_view rest) {
  return rest.size() >= 4 ? rest.substr(4, std::min<size_t>(u32(rest, 0), rest.size() - 4)) : rest.substr(0, 0);
}

// Shared formulas follow the first cell that uses them, so they are gathered first.
void gather_shared_formulas(const std::vector<Rec>& recs, BiffBook& book) {
  book.shared.clear();
  for (const auto& r : recs)
    if (r.type == 427 && r.data.size() >= 20) {  // BrtShrFmla
      size_t cce = std::min<size_t>(u32(r.data, 16), r.data.size() - 20);
      std::string_view extra = array_data(r.data.substr(20 + cce));
      book.shared[{u32(r.data, 0), u32(r.data, 8)}] = {u32(r.data, 4), u32(r.data, 12), std::string(r.data.substr(20, cce)),
                                                       std::string(extra)};
    }
}

// A cell record's value (types 2 to 11, and 62, a string kept in the cell itself with its runs
// of formatting), and `end`, where a formula cell's flags and tokens begin.
CellValue cell_value(const Rec& r, const CellContext& cx, size_t& end) {
  const auto& d = r.data;
  uint32_t style = u32(d, 4) & 0xFFFFFF;
  auto number = [&](double v) {
    CellValue c = CellValue::number(v);
    if (style < cx.styles.size() && cx.styles[style].date) {
      c.kind = CellValue::Kind::DateTime;
      c.duration = cx.styles[style].duration;
      c.date1904 = cx.date1904;
    }
    return c;
  };
  CellValue v;
  end = 8;
  switch (r.type) {
    case 2: v = number(rk(u32(d, 8))); break;
    case 3:
    case 11:
      v.kind = CellValue::Kind::Error, v.error = error_kind(d.size() > 8 ? uint8_t(d[8]) : 0x0F), end = 9;
      break;
    case 4:
    case 10: v.kind = CellValue::Kind::Bool, v.b = d.size() > 8 && d[8], end = 9; break;
    case 5:
    case 9: v = number(f64(d, 8)), end = 16; break;
    case 6:
    case 8: {
      size_t at = 8;
      v = CellValue::string(wide(d, at));
      end = at;
      break;
    }
    case 7: {
      uint32_t i = u32(d, 8);
      v = CellValue::string(i < cx.strings.size() ? cx.strings[i] : std::string());
      break;
    }
    case 62: {  // a flags byte (formatting runs, phonetic text), then the text; what follows only formats it
      size_t at = 9;
      if (d.size() < at) throw SheetReadError{"a record is cut short"};
      v = CellValue::string(wide(d, at));
      break;
    }
  }
  return v;
}

// The cells of one sheet part, formula cells with their text.
SheetCells read_sheet_cells(std::string_view part, const CellContext& cx, BiffBook& book) {
  SheetCells cells;
  const auto recs = records(part);
  gather_shared_formulas(recs, book);
  size_t row = 0;
  int64_t last_col = -1;  // the column of the row's cell before, for the short records
  std::string widened;
  for (const auto& rec : recs) {
    Rec r = rec;
    if (r.type == 0) {  // BrtRowHdr
      row = u32(r.data, 0);
      if (row >= formula::kMaxRows) throw SheetReadError{fmt::format("row {} is outside the sheet", row + 1)};
      last_col = -1;
      continue;
    }
    // The short cell records (types 12 to 18) leave out the column, the one after the cell before;
    // with it put back each reads as its full record (types 1 to 7).
    if (r.type >= 12 && r.type <= 18) {
      const uint32_t next = uint32_t(last_col + 1);
      widened = std::string{char(next), char(next >> 8), char(next >> 16), char(next >> 24)};
      widened += r.data;
      r = Rec{r.type - 11, widened};
    }
    const auto& d = r.data;
    if (r.type == 1 && d.size() >= 4) last_col = u32(d, 0);  // a blank cell, formatted only
    if ((r.type < 2 || r.type > 11) && r.type != 62) continue;
    if (d.size() < 8) continue;
    uint32_t col = u32(d, 0);
    if (col >= formula::kMaxCols) throw SheetReadError{fmt::format("column {} is outside the sheet", col + 1)};
    last_col = col;
    size_t end = 8;
    CellValue v = cell_value(r, cx, end);
    std::string text;
    if (r.type >= 8 && r.type <= 11 && end + 6 <= d.size()) {  // a formula: flags, then the token count and tokens
      size_t cce = std::min<size_t>(u32(d, end + 2), d.size() - end - 6);
      std::string_view extra = array_data(d.substr(end + 6 + cce));
      text = biff_formula_text(d.substr(end + 6, cce), extra, book, uint32_t(row), col).value_or("");
    }
    cells.put(row, col, std::move(v), std::move(text));
  }
  return cells;
}

}  // namespace

double rk(uint32_t v) {
  double d;
  if (v & 2) {
    d = double(int32_t(v) >> 2);
  } else {
    uint64_t bits = uint64_t(v & 0xFFFFFFFC) << 32;
    std::memcpy(&d, &bits, 8);
  }
  return (v & 1) ? d / 100 : d;
}

CellValue::ErrorKind error_kind(uint8_t code) {
  using K = CellValue::ErrorKind;
  switch (code) {
    case 0x00: return K::Null;
    case 0x07: return K::Div0;
    case 0x17: return K::Ref;
    case 0x1D: return K::Name;
    case 0x24: return K::Num;
    case 0x2A: return K::NA;
    case 0x2B: return K::GettingData;
    default: return K::Value;
  }
}

Sheets read_xlsb(std::string_view bytes) {
  try {
    refuse_encrypted_package(bytes);
    zip::Archive z(bytes);
    const std::string workbook = workbook_part(z);
    auto wb = z.read(workbook);
    if (!wb) throw SheetReadError{fmt::format("the package has no part {}", workbook)};
    BiffBook book;
    book.biff12 = true;
    const WorkbookPart wp = read_workbook(*wb, book);
    Rels rels = part_rels(z, workbook);
    for (auto& [id, rel] : rels) rel.second = resolve_from(workbook, rel.second);
    read_links(z, rels, wp, book);
    read_tables(z, rels, wp, book);
    CellContext cx;
    cx.date1904 = wp.date1904;
    for (const auto& [id, rel] : rels) {
      if (rel.first.ends_with("/sharedStrings")) {
        if (auto b = z.read(rel.second)) read_shared_strings(*b, cx.strings);
      } else if (rel.first.ends_with("/styles")) {
        if (auto b = z.read(rel.second)) read_styles(*b, cx.styles);
      }
    }
    Sheets out;
    for (const auto& ref : wp.refs) {
      book.sheet = out.size();
      SheetCells cells;
      auto it = rels.find(ref.rid);
      if (it != rels.end() && it->second.first.ends_with("/worksheet")) {
        auto b = z.read(it->second.second);
        if (!b) throw SheetReadError{fmt::format("sheet `{}` names the missing part {}", ref.name, it->second.second)};
        cells = read_sheet_cells(*b, cx, book);
      }
      cells.date1904 = wp.date1904;
      out.emplace_back(ref.name, std::move(cells));
    }
    return out;
  } catch (const zip::ZipError& e) {
    throw SheetReadError{e.what};
  }
}

}  // namespace norv::sheet::readers
