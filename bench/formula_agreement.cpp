// How often the formula engine agrees with the program that wrote a workbook: over folders of
// workbook files, the share of formula cells with a stored result whose computed value equals that
// result, per file format. A cell the engine could not compute itself (it shows the stored result
// instead) counts as a disagreement, and is also counted on its own.
// Usage: bench_formula_agreement [--list] FOLDER...   (--list prints every disagreeing cell)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"

using namespace norv::sheet;
namespace fs = std::filesystem;

namespace {

struct Tally {
  size_t files = 0, cells = 0, agree = 0, fallback = 0;
};

bool same(const Value& got, const Value& want) {
  if (want.is_null()) return got.is_null() || (got.kind() == Kind::String && got.get<std::string>()->empty());
  if (got.is_null()) return want.kind() == Kind::String && want.get<std::string>()->empty();
  auto numeric = [](const Value& v) { return v.kind() == Kind::Number || v.kind() == Kind::Date; };
  if (numeric(got) && numeric(want)) {
    double a = *formula::eval::to_number(got).get<double>(), b = *formula::eval::to_number(want).get<double>();
    // A date read back from a file holds whole seconds.
    if (got.kind() == Kind::Date || want.kind() == Kind::Date) return std::fabs(a - b) <= 0.5 / 86400;
    return a == b || std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
  }
  if (got.kind() != want.kind()) return false;
  return got.display() == want.display();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NORV_TZ_OFFSET_MINUTES", "0", 1);
  bool list = false;
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") list = true;
    else dirs.emplace_back(a);
  }
  std::map<std::string, Tally> by_format;
  for (const auto& dir : dirs) {
    if (!fs::is_directory(dir)) {
      std::fprintf(stderr, "%s: not a folder, skipped\n", dir.c_str());
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
      std::string ext = book_file::extension(p.filename().string());
      if (ext == "xlsm") ext = "xlsx";
      if (ext != "xlsx" && ext != "xls" && ext != "xlsb" && ext != "ods") continue;
      Workbook wb;
      try {
        wb = book_file::read_bytes(p.filename().string(), slurp(p));
      } catch (const norv::Error&) {
        continue;
      }
      Tally& t = by_format[ext];
      ++t.files;
      const SheetSet set = wb.sheet_set();
      for (size_t i = 0; i < wb.tabs.size(); ++i) {
        const SheetTab& tab = wb.tabs[i];
        Computed c = wb.computed_in(i, set);
        for (const auto& [pos, v] : c.values) {
          const Value* want = tab.stored_result(pos);
          // The other cells of an array formula hold their member of the stored array.
          Value member;
          const std::string* text = tab.grid.at(pos.first, pos.second);
          if (!want && text && !is_formula(*text)) {
            member = formula::eval::literal_at(tab, pos.first, pos.second);
            want = &member;
          }
          if (!want) continue;
          ++t.cells;
          bool fell_back = c.stored.count(pos) > 0;
          t.fallback += fell_back;
          bool ok = !fell_back && same(v, *want);
          t.agree += ok;
          if (list && !ok)
            std::printf("%s\t%s!%s\t%s\t%s\t%s%s\n", p.filename().c_str(), tab.name.c_str(),
                        formula::a1_of(pos.first, pos.second).c_str(), text ? text->c_str() : "",
                        v.display().c_str(), want->display().c_str(), fell_back ? "\t(stored shown)" : "");
        }
      }
    }
  }
  for (const auto& [ext, t] : by_format)
    std::printf("%-5s %4zu files %7zu formula cells with a stored result: %7zu agree (%.2f%%); %zu not computed, %zu "
                "computed otherwise\n",
                ext.c_str(), t.files, t.cells, t.agree, t.cells ? 100.0 * double(t.agree) / double(t.cells) : 0.0,
                t.fallback, t.cells - t.fallback - t.agree);
  return 0;
}
