// The Excel 97-2003 reader: a compound-file reader that finds the workbook stream, and the BIFF8
// (and BIFF5) records of its sheets: strings, numbers, booleans, errors, formulas (BIFF8 tokens
// turned back into text, shared formulas and references into other sheets included) and their
// stored results,
// with ICU for the code pages of BIFF5 text. Every offset is checked against the bytes
// and every sector chain is bounded, so a damaged file fails instead of reading out of bounds.
#include <unicode/ucnv.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/sheet/readers.hpp"
#include "core/text/unicode.hpp"

namespace norv::sheet::readers {

using book_file::CellValue;
using book_file::SheetCells;

namespace {

uint16_t u16(std::string_view b, size_t at) {
  if (at + 2 > b.size()) throw SheetReadError{"the file is cut short"};
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t u32(std::string_view b, size_t at) {
  if (at + 4 > b.size()) throw SheetReadError{"the file is cut short"};
  return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}
double f64(std::string_view b, size_t at) {
  if (at + 8 > b.size()) throw SheetReadError{"the file is cut short"};
  double d;
  std::memcpy(&d, b.data() + at, 8);
  return d;
}

// Names in a compound file are compared without regard to case ("WORKBOOK" is "Workbook"); the
// directory's names are read as ASCII, so folding ASCII letters is enough.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The named stream of a compound file.
std::string cfb_stream(std::string_view f, const std::vector<std::string>& names) {
  static const unsigned char sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (f.size() < 512 || std::memcmp(f.data(), sig, 8) != 0) throw SheetReadError{"not an Excel 97-2003 file (no compound-file header)"};
  const uint16_t shift = u16(f, 0x1E), mini_shift = u16(f, 0x20);
  if (shift != 9 && shift != 12) throw SheetReadError{"the compound file has an unknown sector size"};
  if (mini_shift != 6) throw SheetReadError{"the compound file has an unknown mini sector size"};
  const size_t ss = size_t(1) << shift;
  // Writers may leave the last sector's unused tail out of the file: a sector is there when it
  // begins inside the file, and what a stream needs past the end is found missing below.
  const size_t sectors = (f.size() + ss - 1) / ss;
  auto sector = [&](uint32_t n) -> std::string_view {
    size_t off = (size_t(n) + 1) * ss;
    if (off >= f.size()) throw SheetReadError{"the compound file points past its end"};
    return f.substr(off, ss);
  };
  // The FAT, from the header's DIFAT entries and the DIFAT chain.
  std::vector<uint32_t> fat_sectors;
  for (size_t i = 0; i < 109; ++i) {
    uint32_t s = u32(f, 0x4C + i * 4);
    if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
  }
  uint32_t difat = u32(f, 0x44);
  for (size_t guard = 0; difat < 0xFFFFFFFA && guard <= sectors; ++guard) {
    std::string_view d = sector(difat);
    if (d.size() < ss) throw SheetReadError{"the compound file's allocation table is cut short"};
    for (size_t i = 0; i + 1 < ss / 4; ++i) {
      uint32_t s = u32(d, i * 4);
      if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
    }
    difat = u32(d, ss - 4);
  }
  if (fat_sectors.size() > sectors) throw SheetReadError{"the compound file's allocation table is damaged"};
  std::vector<uint32_t> fat;
  for (uint32_t s : fat_sectors) {
    std::string_view d = sector(s);
    for (size_t i = 0; i + 4 <= d.size(); i += 4) fat.push_back(u32(d, i));
  }
  auto chain = [&](uint32_t start, const std::vector<uint32_t>& table, const std::function<std::string_view(uint32_t)>& get,
                   size_t limit) {
    std::string out;
    size_t steps = 0;
    for (uint32_t s = start; s < 0xFFFFFFFA; s = s < table.size() ? table[s] : 0xFFFFFFFE) {
      if (++steps > table.size() + 1) throw SheetReadError{"the compound file has a looping sector chain"};
      out.append(get(s));
      if (out.size() >= limit) break;
    }
    return out;
  };
  std::string dir = chain(u32(f, 0x30), fat, sector, SIZE_MAX);
  struct Entry {
    std::string name;
    uint8_t type;
    uint32_t start;
    uint64_t size;
  };
  std::vector<Entry> entries;
  for (size_t off = 0; off + 128 <= dir.size(); off += 128) {
    uint16_t len = u16(dir, off + 64);
    std::string name;
    for (size_t i = 0; i + 2 <= len && i < 64; i += 2) {
      uint16_t ch = u16(dir, off + i);
      if (ch == 0) break;
      name += ch < 0x80 ? char(ch) : '?';
    }
    entries.push_back({name, uint8_t(dir[off + 66]), u32(dir, off + 116), u32(dir, off + 120)});
  }
  if (entries.empty() || entries[0].type != 5) throw SheetReadError{"the compound file has no root entry"};
  for (const auto& want : names)
    for (const auto& e : entries) {
      if (e.type != 2 || !same_name(e.name, want)) continue;
      if (e.size > (512ull << 20)) throw SheetReadError{"the workbook stream is larger than this program reads"};
      if (e.size >= u32(f, 0x38)) {
        std::string s = chain(e.start, fat, sector, e.size);
        if (s.size() < e.size) throw SheetReadError{"the workbook stream is cut short"};
        s.resize(e.size);
        return s;
      }
      // Small streams live in the mini stream, allocated by the mini FAT.
      std::string mini_stream = chain(entries[0].start, fat, sector, entries[0].size);
      std::string minifat_bytes = chain(u32(f, 0x3C), fat, sector, SIZE_MAX);
      std::vector<uint32_t> minifat;
      for (size_t i = 0; i + 4 <= minifat_bytes.size(); i += 4) minifat.push_back(u32(minifat_bytes, i));
      // A mini stream shorter than a stream in it needs, or a chain that ends early, leaves the
      // stream the bytes that are there, as other readers take it: its records are read as far
      // as they go, and a stream without even its first record is refused where they are read.
      auto mini = [&](uint32_t n) -> std::string_view {
        size_t off = size_t(n) * 64;
        if (off >= mini_stream.size()) return {};
        return std::string_view(mini_stream).substr(off, 64);
      };
      std::string s = chain(e.start, minifat, mini, e.size);
      if (s.size() > e.size) s.resize(e.size);
      return s;
    }
  throw SheetReadError{"the file holds no workbook stream"};
}

struct Record {
  uint16_t type;
  std::string_view data;
};

std::string latin1(std::string_view b) {
  std::string out;
  for (unsigned char c : b) {
    if (c < 0x80) out += char(c);
    else out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  }
  return out;
}

std::string utf16le(std::string_view b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t c = uint8_t(b[i]) | uint8_t(b[i + 1]) << 8;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      uint32_t d = uint8_t(b[i + 2]) | uint8_t(b[i + 3]) << 8;
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    text::append_utf8(out, c);
  }
  return out;
}

std::string codepage_text(std::string_view b, uint16_t cp) {
  if (cp == 1200 || cp == 0) return latin1(b);
  std::string name = cp == 10000 ? "macintosh" : fmt::format("windows-{}", cp);
  UErrorCode err = U_ZERO_ERROR;
  std::string out(b.size() * 4 + 4, '\0');
  int32_t n = ucnv_convert("UTF-8", name.c_str(), out.data(), int32_t(out.size()), b.data(), int32_t(b.size()), &err);
  if (U_FAILURE(err)) return latin1(b);
  out.resize(size_t(n));
  return out;
}

// Reads a BIFF8 unicode string of `cch` characters at `at`, continuing across CONTINUE records:
// `parts` are the record and its continuations; at each boundary a new flags byte begins.
struct Reader {
  std::vector<std::string_view> parts;
  size_t part = 0, pos = 0;
  size_t left() const { return part < parts.size() ? parts[part].size() - pos : 0; }
  void next_part() {
    ++part;
    pos = 0;
    if (part >= parts.size()) throw SheetReadError{"a string runs past its record"};
  }
  // Whether nothing is left in this record nor in a continuation after it.
  bool at_end() const { return left() == 0 && part + 1 >= parts.size(); }
  uint8_t byte() {
    while (left() == 0) next_part();
    return uint8_t(parts[part][pos++]);
  }
  uint16_t word() {
    uint16_t a = byte();
    return uint16_t(a | byte() << 8);
  }
  uint32_t dword() {
    uint32_t a = word();
    return a | uint32_t(word()) << 16;
  }
  void skip(size_t n) {
    while (n) {
      while (left() == 0) next_part();
      size_t k = std::min(n, left());
      pos += k;
      n -= k;
    }
  }
  // A string that runs past its record and its continuations keeps the characters that are
  // there, as other readers read it.
  std::string unicode(size_t cch) {
    if (at_end()) return {};
    uint8_t flags = byte();
    bool wide = flags & 1;
    size_t runs = 0, ext = 0;
    if ((flags & 8) && !at_end()) runs = word();
    if ((flags & 4) && !at_end()) ext = dword();
    std::string out;
    while (cch) {
      if (at_end()) return out;
      if (left() == 0) {
        next_part();
        wide = byte() & 1;  // the continuation restates the width
      }
      size_t unit = wide ? 2 : 1;
      size_t k = std::min(cch, left() / unit);
      if (k == 0) {
        // A continuation may hold its flags byte alone, or a record end half a character: the
        // characters go on in the next continuation, behind its own flags byte.
        if (part + 1 >= parts.size()) return out;  // half a character at the very end
        pos += left();
        continue;
      }
      std::string_view chunk = parts[part].substr(pos, k * unit);
      out += wide ? utf16le(chunk) : latin1(chunk);
      pos += k * unit;
      cch -= k;
    }
    for (size_t n = runs * 4 + ext; n && !at_end();) {
      while (left() == 0) next_part();
      const size_t k = std::min(n, left());
      pos += k;
      n -= k;
    }
    return out;
  }
};

std::string short_string(std::string_view d, size_t at, bool biff8, uint16_t cp, bool cch16) {
  size_t cch = cch16 ? u16(d, at) : uint8_t(at < d.size() ? d[at] : 0);
  size_t p = at + (cch16 ? 2 : 1);
  if (!biff8) return codepage_text(d.substr(std::min(p, d.size()), cch), cp);  // what the record holds of it
  Reader r;
  r.parts = {d.substr(std::min(p, d.size()))};
  return r.unicode(cch);
}

// Whether an external name's options mark it as an item of a DDE or OLE link, which a formula
// cannot name the way it names a function or another workbook's defined name.
bool dde_or_ole_name(uint16_t options) { return !(options & 1) && (options & 0xFFFE) != 0; }

// A BIFF5 link record: one sheet, of this workbook or of another, or the add-in functions. Its
// first byte says which; another workbook's path keeps its file name in brackets, the sheet
// name after them.
BiffBook::Link biff5_link(std::string_view raw, uint16_t cp) {
  BiffBook::Link link;
  if (raw.empty() || raw == ":") return link;  // ":" holds the add-in functions
  const uint8_t kind = uint8_t(raw[0]);
  if (kind == 0x04) {
    link.self = true;
    return link;
  }
  if (kind == 0x02 || kind == 0x03) {
    link.self = true;
    if (raw.size() > 1) link.sheets.push_back(codepage_text(raw.substr(1), cp));
    return link;
  }
  std::string_view url = kind == 0x01 ? raw.substr(1) : raw;
  const size_t open = url.find('[');
  const size_t close = open == std::string_view::npos ? open : url.find(']', open);
  if (close != std::string_view::npos) {
    link.book = codepage_text(url.substr(open + 1, close - open - 1), cp);
    if (close + 1 < url.size()) link.sheets.push_back(codepage_text(url.substr(close + 1), cp));
  } else {
    link.book = link_file_name(codepage_text(url, cp));  // the whole workbook, for its names
  }
  return link;
}

// The records of the workbook stream, and where each begins in it.
struct Stream {
  std::vector<Record> recs;
  std::map<size_t, size_t> rec_at;  // stream offset -> record index
};

Stream stream_records(std::string_view s) {
  Stream st;
  for (size_t off = 0; off + 4 <= s.size();) {
    uint16_t type = u16(s, off), len = u16(s, off + 2);
    if (off + 4 + len > s.size()) break;
    st.recs.push_back({type, s.substr(off + 4, len)});
    off += 4 + size_t(len);
  }
  size_t off = 0;
  for (size_t i = 0; i < st.recs.size(); ++i) {
    st.rec_at[off] = i;
    off += 4 + st.recs[i].data.size();
  }
  return st;
}

// A sheet as the workbook globals list it: its name, the stream offset of its BOF, its type.
struct SheetEntry {
  std::string name;
  uint32_t pos;
  uint8_t type;
};

// What the workbook globals (the records before the first EOF) give every sheet.
struct Globals {
  bool biff8 = false;
  uint16_t codepage = 1252;
  bool date1904 = false;
  std::vector<std::string> sst;
  std::vector<SheetEntry> sheets;
  std::vector<DateFormat> xf_dates;  // per XF: whether its number format shows a date
  BiffBook book;
};

// A SUPBOOK: this workbook itself, an add-in or another file.
BiffBook::Link supbook_link(std::string_view data) {
  BiffBook::Link link;
  link.self = data.size() >= 4 && u16(data, 2) == 0x0401;
  if (!link.self && data.size() >= 5 && u16(data, 2) != 0x3A01) {
    // Another workbook: its path, then the names of its sheets.
    try {
      Reader rd;
      rd.parts = {data};
      const uint16_t tabs = rd.word();
      const uint16_t cch = rd.word();
      link.book = link_file_name(rd.unicode(cch));
      for (uint16_t k = 0; k < tabs; ++k) {
        const uint16_t n = rd.word();
        link.sheets.push_back(rd.unicode(n));
      }
    } catch (const SheetReadError&) {
      // A damaged list of names leaves the names read so far.
    }
  }
  return link;
}

// A NAME record's name: defined names, and the names of functions newer than the format.
std::string defined_name(std::string_view data, bool biff8, uint16_t codepage) {
  if (biff8 && data.size() >= 15) {
    uint16_t flags = u16(data, 0);
    size_t cch = uint8_t(data[3]);
    if (flags & 0x20) {
      static const char* builtin[] = {"Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database",
                                      "Criteria", "Print_Area", "Print_Titles", "Recorder", "Data_Form",
                                      "Auto_Activate", "Auto_Deactivate", "Sheet_Title", "_FilterDatabase"};
      uint8_t code = data.size() > 15 ? uint8_t(data[15]) : 0xFF;
      return code < std::size(builtin) ? builtin[code] : "";
    }
    Reader rd;
    rd.parts = {data.substr(14)};
    return rd.unicode(cch);
  }
  if (!biff8 && data.size() >= 14) {
    uint16_t flags = u16(data, 0);
    size_t cch = uint8_t(data[3]);
    if (!(flags & 0x20) && 14 + cch <= data.size()) return codepage_text(data.substr(14, cch), codepage);
  }
  return {};
}

// The shared string table of the SST record at `i` and the CONTINUE records after it.
void shared_strings(const std::vector<Record>& recs, size_t i, std::vector<std::string>& sst) {
  Reader rd;
  rd.parts = {recs[i].data};
  for (size_t k = i + 1; k < recs.size() && recs[k].type == 0x003C; ++k) rd.parts.push_back(recs[k].data);
  rd.skip(4);
  uint32_t unique = rd.dword();
  try {
    for (uint32_t k = 0; k < unique && !rd.at_end(); ++k) {
      uint16_t cch = rd.word();
      sst.push_back(rd.unicode(cch));
    }
  } catch (const SheetReadError&) {
    if (!rd.at_end()) throw;  // a table cut inside a string's header keeps the strings before it
  }
}

Globals workbook_globals(const std::vector<Record>& recs) {
  Globals g;
  const bool biff8 = g.biff8 = u16(recs[0].data, 0) == 0x0600;
  std::map<int, std::string> formats;
  std::vector<uint16_t> xf_formats;
  BiffBook& book = g.book;
  for (size_t i = 1; i < recs.size() && recs[i].type != 0x000A; ++i) {
    const Record& r = recs[i];
    switch (r.type) {
      case 0x002F: throw SheetReadError{"the workbook is protected with a password"};
      case 0x0042: g.codepage = u16(r.data, 0); break;
      case 0x0022: g.date1904 = r.data.size() >= 2 && u16(r.data, 0) == 1; break;  // DATEMODE
      case 0x0085: {
        SheetEntry sh{short_string(r.data, 6, biff8, g.codepage, false), u32(r.data, 0), uint8_t(r.data.size() > 5 ? r.data[5] : 0)};
        g.sheets.push_back(std::move(sh));
        break;
      }
      case 0x041E: {
        int id = u16(r.data, 0);
        formats[id] = short_string(r.data, 2, biff8, g.codepage, biff8);
        break;
      }
      case 0x00E0: xf_formats.push_back(u16(r.data, 2)); break;
      case 0x01AE: book.links.push_back(supbook_link(r.data)); break;
      case 0x0023:  // EXTERNNAME, of the link before it
        if (biff8 && !book.links.empty() && r.data.size() > 6)
          book.links.back().names.push_back(dde_or_ole_name(u16(r.data, 0)) ? std::string()
                                                                              : short_string(r.data, 6, biff8, g.codepage, false));
        break;
      case 0x0017:  // EXTERNSHEET (in BIFF5 the links of each sheet are its own, read with the sheet)
        if (biff8) {
          size_t n = u16(r.data, 0);
          for (size_t k = 0; k < n && 2 + k * 6 + 6 <= r.data.size(); ++k)
            book.xti.push_back({u16(r.data, 2 + k * 6), int16_t(u16(r.data, 4 + k * 6)), int16_t(u16(r.data, 6 + k * 6))});
        }
        break;
      case 0x0018: book.names.push_back(defined_name(r.data, biff8, g.codepage)); break;
      case 0x00FC: shared_strings(recs, i, g.sst); break;
      default: break;
    }
  }
  for (const auto& sh : g.sheets) book.sheets.push_back(sh.name);
  book.biff5 = !biff8;
  book.narrow = [codepage = g.codepage](std::string_view b) { return codepage_text(b, codepage); };
  for (uint16_t f : xf_formats) {
    auto it = formats.find(f);
    g.xf_dates.push_back(classify_format(f, it == formats.end() ? std::string_view() : std::string_view(it->second)));
  }
  return g;
}

// A BOF inside a sheet begins a substream of its own (an embedded chart, with the cached values
// of its series) that ends with its own EOF: its records are not the sheet's. Gives the index
// of that EOF.
size_t substream_end(const std::vector<Record>& recs, size_t k) {
  size_t depth = 0;
  for (; k < recs.size(); ++k) {
    if (recs[k].type == 0x0809) ++depth;
    else if (recs[k].type == 0x000A && --depth == 0) return k;
  }
  return recs.size();
}

// A cell's text of the record at `k`, 16-bit length at `at`: in BIFF8 a long text goes on in the
// CONTINUE records after it.
std::string long_string(const std::vector<Record>& recs, size_t k, size_t at, const Globals& g) {
  const std::string_view d = recs[k].data;
  if (!g.biff8) return short_string(d, at, false, g.codepage, true);
  Reader rd;
  rd.parts = {d.substr(std::min(at, d.size()))};
  for (size_t c = k + 1; c < recs.size() && recs[c].type == 0x003C; ++c) rd.parts.push_back(recs[c].data);
  return rd.unicode(rd.word());
}

// Shared formulas follow the first cell that uses them, so they are gathered before the cells,
// and so are a BIFF5 sheet's links: the other workbooks' sheets and the add-in functions its
// formulas name. `first` is the index of the sheet's BOF.
void sheet_shared_formulas_and_links(const std::vector<Record>& recs, size_t first, Globals& g) {
  BiffBook& book = g.book;
  const bool biff8 = g.biff8;
  book.shared.clear();
  if (!biff8) book.links.clear();
  for (size_t k = first + 1; k < recs.size() && recs[k].type != 0x000A; ++k) {
    if (recs[k].type == 0x0809) {
      k = substream_end(recs, k);
      continue;
    }
    const auto d = recs[k].data;
    if (!biff8 && recs[k].type == 0x0017 && !d.empty()) {
      book.links.push_back(biff5_link(d.substr(1, std::min<size_t>(uint8_t(d[0]), d.size() - 1)), g.codepage));
    } else if (!biff8 && recs[k].type == 0x0023 && !book.links.empty() && d.size() > 6) {
      // A name cut short is left empty, so the formulas that use it keep their stored results.
      const size_t n = uint8_t(d[6]);
      const bool usable = n > 0 && 7 + n <= d.size() && !dde_or_ole_name(u16(d, 0));
      book.links.back().names.push_back(usable ? codepage_text(d.substr(7, n), g.codepage) : std::string());
    }
    if (recs[k].type == 0x04BC && d.size() >= 10) {
      size_t cce = std::min<size_t>(u16(d, 8), d.size() - 10);
      book.shared[{u16(d, 0), uint8_t(d[4])}] = {u16(d, 2), uint8_t(d[5]), std::string(d.substr(10, cce)),
                                                 std::string(d.substr(10 + cce))};
    }
  }
}

// The cells of the sheet whose BOF is the record at `first`: values, and formulas with their
// stored results.
void sheet_cells(const std::vector<Record>& recs, size_t first, const Globals& g, SheetCells& cells) {
  auto number = [&](uint16_t xf, double d) {
    CellValue v = CellValue::number(d);
    if (xf < g.xf_dates.size() && g.xf_dates[xf].date) {
      v.kind = CellValue::Kind::DateTime;
      v.duration = g.xf_dates[xf].duration;
      v.date1904 = g.date1904;
    }
    return v;
  };
  auto text_of = [&](std::string_view d, uint16_t row, uint16_t col) -> std::string {
    if (d.size() < 22) return {};
    size_t cce = std::min<size_t>(u16(d, 20), d.size() - 22);
    return biff_formula_text(d.substr(22, cce), d.substr(22 + cce), g.book, row, col).value_or("");
  };
  // A formula whose text result follows in STRING.
  bool pending = false;
  CellPos pending_string{};
  std::string pending_formula;
  for (size_t k = first + 1; k < recs.size() && recs[k].type != 0x000A; ++k) {
    const Record& r = recs[k];
    auto d = r.data;
    switch (r.type) {
      case 0x0809: k = substream_end(recs, k); break;
      case 0x0203: cells.put(u16(d, 0), u16(d, 2), number(u16(d, 4), f64(d, 6))); break;
      case 0x027E: cells.put(u16(d, 0), u16(d, 2), number(u16(d, 4), rk(u32(d, 6)))); break;
      case 0x00BD: {
        if (d.size() < 6) break;
        uint16_t row = u16(d, 0), col = u16(d, 2);
        for (size_t p = 4; p + 6 <= d.size() - 2; p += 6, ++col) cells.put(row, col, number(u16(d, p), rk(u32(d, p + 2))));
        break;
      }
      case 0x00FD: {
        uint32_t idx = u32(d, 6);
        cells.put(u16(d, 0), u16(d, 2), CellValue::string(idx < g.sst.size() ? g.sst[idx] : std::string()));
        break;
      }
      case 0x0204:
      case 0x00D6: cells.put(u16(d, 0), u16(d, 2), CellValue::string(long_string(recs, k, 6, g))); break;
      case 0x0205: {
        CellValue v;
        if (d.size() >= 8 && d[7]) v.kind = CellValue::Kind::Error, v.error = error_kind(uint8_t(d[6]));
        else v.kind = CellValue::Kind::Bool, v.b = d.size() >= 7 && d[6];
        cells.put(u16(d, 0), u16(d, 2), v);
        break;
      }
      case 0x0406:  // a BIFF4 formula's type, which some writers give BIFF8 formulas
        if (!g.biff8) break;
        [[fallthrough]];
      case 0x0006: {
        uint16_t row = u16(d, 0), col = u16(d, 2);
        CellValue v;
        if (d.size() >= 14 && uint8_t(d[12]) == 0xFF && uint8_t(d[13]) == 0xFF) {
          switch (uint8_t(d[6])) {
            case 0: {
              pending = true;
              pending_string = CellPos{row, col};
              pending_formula = text_of(d, row, col);
              continue;
            }
            case 1: v.kind = CellValue::Kind::Bool, v.b = d[8]; break;
            case 2: v.kind = CellValue::Kind::Error, v.error = error_kind(uint8_t(d[8])); break;
            default: v = CellValue::string(""); break;
          }
        } else {
          v = number(u16(d, 4), f64(d, 6));
        }
        cells.put(row, col, v, text_of(d, row, col));
        break;
      }
      case 0x0207:
        if (pending) {
          cells.put(pending_string.first, pending_string.second, CellValue::string(long_string(recs, k, 0, g)), pending_formula);
          pending = false;
        }
        break;
      default: break;
    }
  }
}

}  // namespace

void refuse_encrypted_package(std::string_view bytes) {
  static const unsigned char sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < 512 || std::memcmp(bytes.data(), sig, 8) != 0) return;
  try {
    cfb_stream(bytes, {"EncryptedPackage"});
  } catch (const SheetReadError&) {
    return;  // some other compound file: the package reader says what it is not
  }
  throw SheetReadError{"the workbook is protected with a password"};
}

Sheets read_xls(std::string_view bytes) {
  std::string stream = cfb_stream(bytes, {"Workbook", "Book"});
  const Stream st = stream_records(stream);
  const std::vector<Record>& recs = st.recs;
  if (recs.empty() || recs[0].type != 0x0809)
    throw SheetReadError{"the workbook stream does not begin with a BOF record"};
  Globals g = workbook_globals(recs);
  Sheets out;
  for (const auto& sh : g.sheets) {
    SheetCells cells;
    auto at = st.rec_at.find(sh.pos);
    if (sh.type == 0 && at != st.rec_at.end()) {
      sheet_shared_formulas_and_links(recs, at->second, g);
      sheet_cells(recs, at->second, g, cells);
    }
    cells.date1904 = g.date1904;
    out.emplace_back(sh.name, std::move(cells));
  }
  return out;
}

}  // namespace norv::sheet::readers
