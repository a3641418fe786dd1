// Cell edits on the real workbooks of the corpora beside the project's root (CI has them; a
// user's clone may not, and the test then skips): for every xlsx and xlsm file that can be edited
// in place, one constant set to what it holds changes no byte, and set to another value changes
// that cell and the stored results of the cells that read it, and nothing else: no other stored
// result, formula, style, defined name or part.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/formula/parse.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/xml.hpp"
#include "core/sheet/zip.hpp"
#include "core/vault/vault.hpp"
#include "tests/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/temp_vault.hpp"

using namespace norv::sheet;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> parts_of(const std::string& pkg) {
  norv::sheet::zip::Archive z(pkg);
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < z.names().size(); ++i) out[z.names()[i]] = z.read_index(i);
  return out;
}

// The style of every cell of a worksheet part that names its cell, by that name.
std::map<std::string, std::string> styles_of(const std::string& sheet) {
  std::map<std::string, std::string> out;
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>& a) {
    if (name != "c") return;
    auto r = xml::find(a, "r");
    auto s = xml::find(a, "s");
    if (r) out[std::string(*r)] = s ? std::string(*s) : "";
  };
  xml::parse(sheet, h);
  return out;
}

// The elements inside a worksheet's cell data that are in another namespace than it.
size_t foreign(const std::string& sheet) {
  size_t n = 0;
  bool in_data = false;
  std::string ns;
  xml::Handler h;
  h.start = [&](std::string_view name, const std::vector<xml::Attr>&) {
    if (in_data) n += h.uri() != ns;
    else if (name == "sheetData") in_data = true, ns = std::string(h.uri());
  };
  h.end = [&](std::string_view name) {
    if (name == "sheetData") in_data = false;
  };
  xml::parse(sheet, h);
  return n;
}

// What changed between two packages besides `cell` of tab `tab` and the stored results of
// `allowed`, as readable lines (empty when nothing did).
std::vector<std::string> changes(const std::string& before, const std::string& after, size_t tab, CellPos cell,
                                 const std::set<std::pair<size_t, CellPos>>& allowed) {
  std::vector<std::string> out;
  auto a = parts_of(before), b = parts_of(after);
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      if (!name.ends_with("calcChain.xml")) out.push_back("part dropped: " + name);
      continue;
    }
    if (it->second == bytes) continue;
    // The package's own layout decides where its parts live ("xl/" is only the usual folder).
    if (name.ends_with("workbook.xml")) {
      if (it->second != xlsx::with_full_calc_on_load(bytes, name)) out.push_back("workbook part changed beyond calcPr");
    } else if (name.find("worksheets/") != std::string::npos) {
      auto s = styles_of(bytes), t = styles_of(it->second);
      for (const auto& [ref, style] : s)
        if (t.count(ref) && t[ref] != style) out.push_back("style of " + ref + " in " + name);
      if (foreign(it->second) > foreign(bytes)) out.push_back("elements outside the cell data's namespace in " + name);
    } else if (name.find("tables/") != std::string::npos) {
      // A table whose header cell was set renames that column, and changes nothing else.
      static const std::regex names("name=\"[^\"]*\"");
      if (std::regex_replace(it->second, names, "") != std::regex_replace(bytes, names, ""))
        out.push_back("part changed beyond its column names: " + name);
    } else if (!name.ends_with("_rels/workbook.xml.rels") && name != "[Content_Types].xml") {
      out.push_back("part changed: " + name);
    }
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back("part added: " + name);
  Workbook x = book_file::read_bytes("x.xlsx", before), y = book_file::read_bytes("x.xlsx", after);
  if (x.tabs.size() != y.tabs.size()) return {"tab count changed"};
  for (size_t t = 0; t < x.tabs.size(); ++t) {
    const SheetTab &p = x.tabs[t], &q = y.tabs[t];
    const size_t rows = std::max(p.grid.rows, q.grid.rows), cols = std::max(p.grid.cols, q.grid.cols);
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < cols; ++c) {
        if (t == tab && CellPos{r, c} == cell) continue;
        const std::string *u = p.grid.at(r, c), *v = q.grid.at(r, c);
        if (allowed.count({t, {r, c}}) && !(u && is_formula(*u))) continue;  // an array's member
        const std::string where = p.name + "!" + formula::a1_of(r, c);
        if ((u ? *u : "") != (v ? *v : "") || p.errors.count({r, c}) != q.errors.count({r, c})) {
          out.push_back("cell " + where + " changed");
          continue;
        }
        if (allowed.count({t, {r, c}})) continue;
        const Value *m = p.stored_result({r, c}), *n = q.stored_result({r, c});
        if (bool(m) != bool(n) || (m && !(*m == *n)))
          out.push_back("stored result of " + where + ": " + (m ? m->display() : "none") + " -> " +
                        (n ? n->display() : "none"));
      }
    if (out.size() > 5) break;
  }
  return out;
}

}  // namespace

namespace {

// One constant of each editable file set to its own value and to another; with `kept`, each file
// edited to another value is written there with a line in its "manifest" (original, copy, tab,
// cell). The number of files edited.
size_t edit_each(std::vector<fs::path> files, const std::optional<fs::path>& kept) {
  std::sort(files.begin(), files.end());
  size_t edited = 0;
  for (const auto& path : files) {
    const std::string name = "w." + book_file::extension(path.filename().string());
    const std::string bytes = slurp(path);
    Workbook wb;
    try {
      if (!xlsx::roundtrip_report(bytes).lost().empty()) continue;  // the editor would lose parts of it
      wb = book_file::read_bytes(name, bytes);
    } catch (const norv::Error&) {
      continue;  // refused, and so never edited
    }
    // The first constant of the first tab that has one (a member of an array formula is none).
    auto in_array = [&](size_t t, size_t r, size_t c) {
      for (const auto& [at, corner] : wb.tabs[t].arrays)
        if (r >= at.first && r <= corner.first && c >= at.second && c <= corner.second) return true;
      return false;
    };
    std::optional<std::pair<size_t, CellPos>> target;
    for (size_t t = 0; t < wb.tabs.size() && !target; ++t)
      for (size_t r = 0; r < wb.tabs[t].grid.rows && !target; ++r)
        for (const auto& c : wb.tabs[t].grid.row(r))
          if (!is_formula(c.text) && !wb.tabs[t].errors.count({r, c.col}) && !in_array(t, r, c.col)) {
            target = std::pair{t, CellPos{r, c.col}};
            break;
          }
    if (!target) continue;
    const auto [tab, cell] = *target;
    // Its text as it is typed back (a text of digits after an apostrophe).
    const std::string own = wb.raw(tab, cell.first, cell.second);
    bool unknown = false;
    auto deps = xlsx::dependants(wb, tab, {cell}, unknown);
    // The other cells of a multi-cell array formula that reads the cell get their members anew.
    for (const auto& [t, p] : std::set<std::pair<size_t, CellPos>>(deps))
      if (auto a = wb.tabs[t].arrays.find(p); a != wb.tabs[t].arrays.end())
        for (size_t r = p.first; r <= a->second.first; ++r)
          for (size_t c = p.second; c <= a->second.second; ++c) deps.emplace(t, CellPos{r, c});
    norv::test_support::TempVault v("norv-edit-corpus");
    for (const std::string& text : {own, std::string("918273.5")}) {
      v.put(name, bytes);
      try {
        xlsx::set_cells(*v.v, name, wb.tabs[tab].name, {{cell.first, cell.second, text}}, std::nullopt);
      } catch (const norv::Error& e) {
        // A refusal that says why (formulas name a table column the edit would rename) is no fault.
        if (e.kind() == norv::error::Kind::UnsafeEdit && text != own) {
          std::printf("%s: refused: %s\n", path.filename().c_str(), e.message().c_str());
          break;
        }
        ADD_FAILURE() << path.filename() << ": setting " << formula::a1_of(cell.first, cell.second) << " failed: "
                      << e.message();
        break;
      }
      const std::string after = v.get(name);
      if (kept && text != own) {
        const std::string out = std::to_string(edited) + "." + book_file::extension(path.filename().string());
        std::ofstream(*kept / out, std::ios::binary) << after;
        std::ofstream(*kept / "manifest", std::ios::app)
            << path.string() << "\t" << out << "\t" << wb.tabs[tab].name << "\t" << formula::a1_of(cell.first, cell.second) << "\n";
      }
      const Workbook again = book_file::read_bytes(name, after);
      // Its own text reads back as it was: then not a byte may change.
      if (text == own && again.raw(tab, cell.first, cell.second) == own)
        EXPECT_TRUE(after == bytes) << path.filename() << ": set to its own value, the file changed";
      for (const auto& line : changes(bytes, after, tab, cell, deps))
        ADD_FAILURE() << path.filename() << " (" << formula::a1_of(cell.first, cell.second) << " set to " << text
                      << "): " << line;
    }
    ++edited;
  }
  std::printf("%zu of %zu workbooks edited\n", edited, files.size());
  return edited;
}

}  // namespace

TEST(XlsxEditCorpus, ASetCellChangesOnlyItsDependants) {
  const fs::path shared = fs::path(NORV_SOURCE_DIR).parent_path() / "shared" / "corpora";
  std::vector<fs::path> files;
  for (const fs::path& dir : {shared / "sheets-poi", shared / "sheets" / "files"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string ext = book_file::extension(e.path().filename().string());
      if (ext == "xlsx" || ext == "xlsm") files.push_back(e.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no workbook corpus at " << shared << ": the corpus edit test did not run";
  edit_each(files, std::nullopt);
}

// The files of the spreadsheet program that a writing library's tests compare with (charts,
// tables, comments, rich strings, VBA projects...): the same, and another reader finds in each
// edited file the new value in its cell and every other cell as it was. In four slices (every
// fourth file in name order) that run side by side.
struct XlsxEditThirdCorpus : ::testing::TestWithParam<int> {};

TEST_P(XlsxEditThirdCorpus, ProgramFilesEditedReadAsBeforeInAnotherReader) {
  const fs::path dir = fs::path(NORV_SOURCE_DIR).parent_path() / "shared" / "corpora" / "sheets-writers" / "xlsxwriter";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no third corpus at " << dir << ": the edit test did not run";
  std::vector<fs::path> all, files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string ext = book_file::extension(e.path().filename().string());
    if (ext == "xlsx" || ext == "xlsm") all.push_back(e.path());
  }
  std::sort(all.begin(), all.end());
  for (size_t i = size_t(GetParam()); i < all.size(); i += 4) files.push_back(all[i]);
  norv::test_support::TempDir kept("norv-edit-corpus-kept");
  const size_t edited = edit_each(files, kept.path());
  EXPECT_GT(edited, files.size() / 2);
  if (!fs::exists("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) {
    std::printf("openpyxl is not installed: the edited files were not read by another reader\n");
    return;
  }
  const std::string script = std::string(NORV_SOURCE_DIR) + "/core/tests/sheet/edit_oracle.py";
  const std::string out = kept.abs("oracle.out");
  const int rc = std::system(("cd '" + kept.str() + "' && /usr/bin/python3 '" + script + "' manifest > '" + out + "' 2>&1").c_str());
  EXPECT_EQ(rc, 0) << slurp(out);
}

INSTANTIATE_TEST_SUITE_P(Slices, XlsxEditThirdCorpus, ::testing::Range(0, 4));

// Row inserts and edits of shared formulas on every real workbook that has formulas: after a
// row is inserted in the middle of the first tab with formulas, every cell of every tab reads
// back where the row moved it, every formula reading the same cells (its references compared
// through the parser, not as text), and the parts that hold no references are byte for byte
// what they were; the first cell of a shared formula that other formulas read, set to a
// constant, leaves every other cell of its group with its formula.
namespace {

using formula::CellRef;

void refs_of(const formula::Expr& x, std::vector<CellRef>& out) {
  using K = formula::Expr::Kind;
  if (x.kind == K::Ref) out.push_back(x.ref);
  if (x.kind == K::Range) {
    // "Tab!A1:B2" names its tab once, for both ends.
    out.push_back(x.ref);
    out.push_back(x.ref2);
    if (!out.back().sheet) out.back().sheet = x.ref.sheet;
  }
  for (const auto& a : x.args) refs_of(a, out);
}

std::optional<std::vector<CellRef>> refs_in(const std::string& text) {
  auto parsed = formula::parse::parse(std::string_view(text).substr(1));
  if (!std::holds_alternative<formula::Expr>(parsed)) return std::nullopt;
  std::vector<CellRef> out;
  refs_of(std::get<formula::Expr>(parsed), out);
  return out;
}

// Parts that name no cells: the edit leaves them as they were, byte for byte.
bool holds_references(const std::string& name) {
  for (const char* p : {"worksheets/", "workbook.xml", "charts/", "tables/", "comments", "drawings/", "pivotCache",
                        "threadedComments", "_rels/", "[Content_Types].xml", "calcChain"})
    if (name.find(p) != std::string::npos) return true;
  return false;
}

std::vector<std::string> after_row_insert(const std::string& before, const std::string& after, size_t tab, size_t at) {
  std::vector<std::string> out;
  auto a = parts_of(before), b = parts_of(after);
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() && !name.ends_with("calcChain.xml")) out.push_back("part dropped: " + name);
    else if (it != b.end() && it->second != bytes && !holds_references(name)) out.push_back("part changed: " + name);
  }
  Workbook x = book_file::read_bytes("x.xlsx", before), y = book_file::read_bytes("x.xlsx", after);
  if (x.tabs.size() != y.tabs.size()) return {"tab count changed"};
  const std::string& edited = x.tabs[tab].name;
  for (size_t t = 0; t < x.tabs.size() && out.size() < 6; ++t) {
    const SheetTab &p = x.tabs[t], &q = y.tabs[t];
    auto moved = [&](CellRef r) {
      const std::string& on = r.sheet ? *r.sheet : p.name;
      if (ascii_iequal(on, edited) && !r.whole_column && r.row >= at) ++r.row;
      return r;
    };
    for (size_t r = 0; r < p.grid.rows && out.size() < 6; ++r)
      for (const auto& cell : p.grid.row(r)) {
        const size_t nr = t == tab && r >= at ? r + 1 : r;
        const std::string where = p.name + "!" + formula::a1_of(r, cell.col);
        const std::string* now = q.grid.at(nr, cell.col);
        if (!now) {
          out.push_back("cell " + where + " lost");
          continue;
        }
        if (!is_formula(cell.text) || p.texts.count({r, cell.col})) {
          if (*now != cell.text || p.errors.count({r, cell.col}) != q.errors.count({nr, cell.col}))
            out.push_back("cell " + where + " changed: " + cell.text + " -> " + *now);
          continue;
        }
        auto u = refs_in(cell.text), v = refs_in(*now);
        if (!u) continue;  // never computed, so only its text could be compared
        bool same = v && u->size() == v->size();
        for (size_t i = 0; same && i < u->size(); ++i) same = moved((*u)[i]) == (*v)[i];
        if (!same) out.push_back("formula " + where + " " + cell.text + " reads other cells as " + *now);
      }
    if (t == tab)
      for (const auto& cell : q.grid.row(at))
        out.push_back("inserted row holds " + formula::a1_of(at, cell.col) + ": " + cell.text);
  }
  return out;
}

// The first cells of shared formulas in a package, as (cell name, formula text).
std::set<std::pair<std::string, std::string>> shared_firsts(const std::string& pkg) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& [name, bytes] : parts_of(pkg)) {
    if (name.find("worksheets/") == std::string::npos || !name.ends_with(".xml")) continue;
    std::string cell, text;
    bool in_f = false, first = false;
    xml::Handler h;
    h.start = [&](std::string_view n, const std::vector<xml::Attr>& a) {
      if (n == "c") {
        auto r = xml::find(a, "r");
        cell = r ? std::string(*r) : std::string();
        text.clear();
      }
      if (n != "f") return;
      auto t = xml::find(a, "t");
      in_f = true;
      first = t && *t == "shared" && xml::find(a, "ref");
    };
    h.text = [&](std::string_view s) {
      if (in_f) text.append(s);
    };
    h.end = [&](std::string_view n) {
      if (n != "f") return;
      in_f = false;
      if (first && !text.empty() && !cell.empty()) out.emplace(cell, "=" + text);
    };
    xml::parse(bytes, h);
  }
  return out;
}

struct Tally {
  size_t inserted = 0, refused = 0, shared = 0;
};

// With `kept`, each workbook with a row inserted is written there with a line in its "manifest"
// (original, copy, tab, the inserted row).
void structural_each(const std::vector<fs::path>& files, Tally& tally, const fs::path& kept) {
  for (const auto& path : files) {
    const std::string name = "w." + book_file::extension(path.filename().string());
    const std::string bytes = slurp(path);
    Workbook wb;
    try {
      if (!xlsx::roundtrip_report(bytes).lost().empty()) continue;
      wb = book_file::read_bytes(name, bytes);
    } catch (const norv::Error&) {
      continue;
    }
    std::optional<size_t> tab;
    for (size_t t = 0; t < wb.tabs.size() && !tab; ++t)
      for (size_t r = 0; r < wb.tabs[t].grid.rows && !tab; ++r)
        for (const auto& c : wb.tabs[t].grid.row(r))
          if (is_formula(c.text) && !wb.tabs[t].texts.count({r, c.col})) tab = t;
    if (!tab) continue;
    norv::test_support::TempVault v("norv-structural-corpus");
    // A row inserted halfway down the tab's cells.
    const size_t at = std::max<size_t>(1, wb.tabs[*tab].grid.rows / 2);
    v.put(name, bytes);
    try {
      xlsx::structural(*v.v, name, wb.tabs[*tab].name, Structural{Structural::Kind::InsertRow, at}, std::nullopt);
      ++tally.inserted;
      const std::string out = std::to_string(tally.inserted) + "." + book_file::extension(path.filename().string());
      std::ofstream(kept / out, std::ios::binary) << v.get(name);
      std::ofstream(kept / "manifest", std::ios::app)
          << path.string() << "\t" << out << "\t" << wb.tabs[*tab].name << "\t" << at + 1 << "\n";
      for (const auto& line : after_row_insert(bytes, v.get(name), *tab, at))
        ADD_FAILURE() << path.filename() << " (row " << at + 1 << " inserted in " << wb.tabs[*tab].name << "): " << line;
    } catch (const norv::Error& e) {
      // A refusal names what the edit cannot move; it changes nothing.
      ++tally.refused;
      std::printf("%s: row insert refused: %s\n", path.filename().c_str(), e.message().c_str());
      EXPECT_EQ(v.get(name), bytes) << path.filename();
    }
    // The first cell of a shared formula that another formula reads, set to a constant.
    const auto firsts = shared_firsts(bytes);
    if (firsts.empty()) continue;
    std::optional<std::pair<size_t, CellPos>> target;
    std::set<std::pair<size_t, CellPos>> deps;
    for (size_t t = 0; t < wb.tabs.size() && !target; ++t)
      for (size_t r = 0; r < wb.tabs[t].grid.rows && !target; ++r)
        for (const auto& c : wb.tabs[t].grid.row(r)) {
          if (!firsts.count({formula::a1_of(r, c.col), c.text})) continue;
          bool unknown = false;
          deps = xlsx::dependants(wb, t, {{r, c.col}}, unknown);
          if (deps.empty()) continue;
          target = std::pair{t, CellPos{r, c.col}};
          break;
        }
    if (!target) continue;
    const auto [t, cell] = *target;
    v.put(name, bytes);
    try {
      xlsx::set_cells(*v.v, name, wb.tabs[t].name, {{cell.first, cell.second, "918273.5"}}, std::nullopt);
    } catch (const norv::Error& e) {
      ADD_FAILURE() << path.filename() << ": setting " << formula::a1_of(cell.first, cell.second) << " failed: " << e.message();
      continue;
    }
    ++tally.shared;
    for (const auto& [dt, p] : std::set<std::pair<size_t, CellPos>>(deps))
      if (auto a = wb.tabs[dt].arrays.find(p); a != wb.tabs[dt].arrays.end())
        for (size_t r = p.first; r <= a->second.first; ++r)
          for (size_t c = p.second; c <= a->second.second; ++c) deps.emplace(dt, CellPos{r, c});
    for (const auto& line : changes(bytes, v.get(name), t, cell, deps))
      ADD_FAILURE() << path.filename() << " (shared formula's first cell " << formula::a1_of(cell.first, cell.second)
                    << " set to a constant): " << line;
  }
}

}  // namespace

// Every workbook of every corpus, in eight slices (every eighth file in name order) that run
// side by side.
struct XlsxStructuralCorpus : ::testing::TestWithParam<int> {};

TEST_P(XlsxStructuralCorpus, RowInsertsAndSharedFormulaEditsKeepEveryReference) {
  const fs::path shared = fs::path(NORV_SOURCE_DIR).parent_path() / "shared" / "corpora";
  if (!fs::is_directory(shared)) GTEST_SKIP() << "no workbook corpus at " << shared << ": the structural edit test did not run";
  std::vector<fs::path> all, files;
  for (const auto& e : fs::recursive_directory_iterator(shared)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = book_file::extension(e.path().filename().string());
    if (ext == "xlsx" || ext == "xlsm") all.push_back(e.path());
  }
  std::sort(all.begin(), all.end());
  for (size_t i = size_t(GetParam()); i < all.size(); i += 8) files.push_back(all[i]);
  Tally tally;
  norv::test_support::TempDir kept("norv-structural-kept");
  structural_each(files, tally, kept.path());
  std::printf("%zu of %zu workbooks had a row inserted (%zu refused), %zu a shared formula's first cell set\n",
              tally.inserted, files.size(), tally.refused, tally.shared);
  if (!tally.inserted) return;
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) {
    std::printf("openpyxl is not installed: the edited files were not read by another reader\n");
    return;
  }
  const std::string script = std::string(NORV_SOURCE_DIR) + "/core/tests/sheet/shift_oracle.py";
  const std::string out = kept.abs("oracle.out");
  const int rc = std::system(("cd '" + kept.str() + "' && /usr/bin/python3 '" + script + "' manifest > '" + out + "' 2>&1").c_str());
  EXPECT_EQ(rc, 0) << slurp(out);
}

INSTANTIATE_TEST_SUITE_P(Slices, XlsxStructuralCorpus, ::testing::Range(0, 8));
