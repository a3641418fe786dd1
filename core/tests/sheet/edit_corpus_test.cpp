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
#include <sstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/xlsx.hpp"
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
    } else if (!name.ends_with("_rels/workbook.xml.rels") && name != "[Content_Types].xml") {
      out.push_back("part changed: " + name);
    }
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back("part added: " + name);
  Workbook x = xlsx::read_bytes("x.xlsx", before), y = xlsx::read_bytes("x.xlsx", after);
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
    const std::string name = "w." + xlsx::extension(path.filename().string());
    const std::string bytes = slurp(path);
    Workbook wb;
    try {
      if (!xlsx::roundtrip_report(bytes).lost().empty()) continue;  // the editor would lose parts of it
      wb = xlsx::read_bytes(name, bytes);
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
    const std::string own = *wb.tabs[tab].grid.at(cell.first, cell.second);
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
        ADD_FAILURE() << path.filename() << ": setting " << formula::a1_of(cell.first, cell.second) << " failed: "
                      << e.message();
        break;
      }
      const std::string after = v.get(name);
      if (kept && text != own) {
        const std::string out = std::to_string(edited) + "." + xlsx::extension(path.filename().string());
        std::ofstream(*kept / out, std::ios::binary) << after;
        std::ofstream(*kept / "manifest", std::ios::app)
            << path.string() << "\t" << out << "\t" << wb.tabs[tab].name << "\t" << formula::a1_of(cell.first, cell.second) << "\n";
      }
      const Workbook again = xlsx::read_bytes(name, after);
      // Its own text reads back as it was: then not a byte may change.
      if (text == own && *again.tabs[tab].grid.at(cell.first, cell.second) == own)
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
      std::string ext = xlsx::extension(e.path().filename().string());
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
    std::string ext = xlsx::extension(e.path().filename().string());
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
