// The sheet readers on a corpus of real workbooks written by real spreadsheet programs, found
// beside the project's root when it is there (CI has it; a user's clone does not). Every file reads
// or is refused clearly, each run of norv bounded in time and memory by limits on the child; the
// values agree with the corpus's own text of each sheet once number formatting is set aside; and
// the formula texts agree with the texts LibreOffice writes for the same cells. Set
// NORV_SHEET_CORPUS to the corpus folder to run them from a checkout elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/csv.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"
#include "tests/child_exit.hpp"
#include "tests/soffice.hpp"
#include "tests/support.hpp"

using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

fs::path corpus_dir() {
  if (const char* env = std::getenv("NORV_SHEET_CORPUS")) return env;
  return fs::path(norv::test_paths::source_dir).parent_path() / "shared" / "corpora" / "sheets";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of norv under limits: 10 s of processor time and 2 GiB of address space; a run still
// going after a minute of wall time is killed.
struct Child {
  int status = -1;      // exit status, or 128 + the signal
  double seconds = 0;   // wall time
  long long peak = 0;   // peak resident memory, bytes
  std::string err;
};

Child run_bounded(const std::string& dir, const std::vector<std::string>& args, const std::string& out_path = "/dev/null") {
  const std::string err_path = dir + "/.child.err";
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    struct rlimit cpu {10, 11}, as {2ull << 30, 2ull << 30};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_AS, &as);
    int null = ::open("/dev/null", O_RDWR);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(NORV_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir;
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), home.data(), const_cast<char*>("NORV_TZ_OFFSET_MINUTES=0"),
                    nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  Child c;
  int st = pid > 0 ? 0 : W_EXITCODE(127, 0);  // no child could be started
  struct rusage ru {};
  // The exit itself is waited for, not polled.
  if (pid > 0) {
    const auto deadline = t0 + std::chrono::seconds(60);
    while (::wait4(pid, &st, WNOHANG, &ru) == 0)
      if (!norv::test_support::exits_by(pid, deadline) && std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &st, 0, &ru);
        break;
      }
  }
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.peak = (long long)ru.ru_maxrss * 1024;
  c.err = slurp(err_path);
  return c;
}

// ---- Values as the corpus's text shows them, with number formatting set aside.

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// The error texts spreadsheets show and the names the readers give stored errors, as one token.
std::optional<std::string> error_token(const std::string& s) {
  static const std::map<std::string, std::string> m = {
      {"#div/0!", "div0"}, {"div0", "div0"}, {"#n/a", "na"},       {"na", "na"},         {"#name?", "name"},
      {"name", "name"},    {"#null!", "null"}, {"null", "null"},   {"#num!", "num"},     {"num", "num"},
      {"#ref!", "ref"},    {"ref", "ref"},   {"#value!", "value"}, {"value", "value"},   {"#getting_data", "gettingdata"},
      {"gettingdata", "gettingdata"}};
  auto it = m.find(lower(s));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// A number as formatted text shows it: currency, thousands separators, a percent sign and
// accounting parentheses removed. Gives the value and the decimals shown (-1 for an exponent form).
std::optional<std::pair<double, int>> formatted_number(std::string s) {
  s = trim(s);
  bool negative = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') negative = true, s = trim(s.substr(1, s.size() - 2));
  std::string t;
  bool percent = false;
  for (char c : s) {
    if (c == '$' || c == ',' || c == ' ') continue;
    if (c == '%') {
      percent = true;
      continue;
    }
    t += c;
  }
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  int decimals = 0;
  if (t.find_first_of("eE") != std::string::npos) decimals = -1;
  else if (size_t dot = t.find('.'); dot != std::string::npos) decimals = int(t.size() - dot - 1);
  if (percent) d /= 100, decimals = decimals < 0 ? -1 : decimals + 2;
  return std::pair{negative ? -d : d, decimals};
}

// A date the corpus shows as m/d/yy or m/d/yyyy.
std::optional<std::tuple<int, int, int>> us_date(const std::string& s) {
  int m = 0, d = 0, y = 0;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%d/%d/%d%c", &m, &d, &y, &tail) < 3) return std::nullopt;
  if (y < 100) y += y < 30 ? 2000 : 1900;
  return std::tuple{y, m, d};
}
std::optional<std::tuple<int, int, int>> iso_date(const std::string& s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::nullopt;
  return std::tuple{y, m, d};
}

// A time of day the corpus shows as h:mm or h:mm:ss, perhaps with AM or PM, as (hour, minute).
std::optional<std::pair<int, int>> shown_time(const std::string& s) {
  int h = 0, m = 0;
  char rest[8] = {0};
  if (std::sscanf(s.c_str(), "%d:%d%*[:0-9] %7s", &h, &m, rest) < 2 && std::sscanf(s.c_str(), "%d:%d %7s", &h, &m, rest) < 2)
    return std::nullopt;
  std::string ampm = lower(rest);
  if (ampm == "pm" && h < 12) h += 12;
  if (ampm == "am" && h == 12) h = 0;
  return std::pair{h, m};
}
// The time of day of a date-time text ("1899-12-30 6:09:23"), an ISO duration ("PT6H9M23S") or
// a duration as hours, minutes and seconds ("6:09:23").
std::optional<std::pair<int, int>> read_time(const std::string& s) {
  int h = 0, m = 0, sec = 0;
  if (s.size() > 11 && iso_date(s) && std::sscanf(s.c_str() + 11, "%d:%d", &h, &m) == 2) return std::pair{h, m};
  if (std::sscanf(s.c_str(), "PT%dH%dM", &h, &m) == 2) return std::pair{h, m};
  if (std::sscanf(s.c_str(), "%d:%d:%d", &h, &m, &sec) == 3 && h >= 0 && h < 24) return std::pair{h, m};
  return std::nullopt;
}

bool agrees(const std::string& want_raw, const std::string& got_raw) {
  std::string want = trim(want_raw), got = trim(got_raw);
  if (want == got) return true;
  if (lower(want) == lower(got) && (lower(want) == "true" || lower(want) == "false")) return true;
  auto we = error_token(want), ge = error_token(got);
  if (we || ge) return we == ge;
  auto wn = formatted_number(want);
  auto gn = formatted_number(got);
  if (wn && gn) {
    auto [w, decimals] = *wn;
    double g = gn->first;
    if (decimals < 0) return std::fabs(w - g) <= 1e-5 * std::fabs(w);
    // General format shows about ten significant digits.
    double tol = 0.5 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(w);
    return std::fabs(w - g) <= tol * 1.000001;
  }
  if (auto wd = us_date(want))
    if (auto gd = iso_date(got)) return *wd == *gd;
  if (auto wt = shown_time(want))
    if (auto gt = read_time(got)) return *wt == *gt;
  return false;
}

// A known, explained difference between the corpus's text and this program's reading.
struct Known {
  const char* stem;  // the workbook in every format
  size_t tab;
  const char* cell;  // A1 form; "*" for every cell of the tab
  const char* why;
};

const std::vector<Known> kKnown = {
    // C11 holds the text "3"; a cell's text reads as its typed value, so the digits are a number.
    {"formula_stress_test", 4, "B11", "a text cell of digits reads as a number"},
    // MATCH and VLOOKUP without a match type look up approximately in sorted data; the engine
    // matches exactly.
    {"formula_stress_test", 6, "B20", "MATCH without a match type matches exactly"},
    {"formula_stress_test", 6, "B21", "VLOOKUP without a match type matches exactly"},
    // INFO tells about the program that computes it: the corpus's program is another.
    {"formula_stress_test", 4, "B3", "INFO describes the program that computed it"},
    // The ods file stores these error results as the number 0 (its text shows the error).
    {"formula_stress_test.ods", 2, "E2", "the file stores 0 as the result of an error"},
    {"formula_stress_test.ods", 4, "C9", "the file stores 0 as the result of an error"},
    {"formula_stress_test.ods", 4, "B16", "the file stores 0 as the result of an error"},
};

// Formulas whose result depends on when they are computed: the corpus holds another day's.
bool volatile_formula(std::string_view raw) {
  for (const char* f : {"NOW(", "TODAY(", "RAND(", "RANDBETWEEN("})
    if (raw.find(f) != std::string_view::npos) return true;
  return false;
}

const Known* known(const std::string& file, size_t tab, const std::string& cell) {
  for (const auto& k : kKnown)
    if ((file == k.stem || fs::path(file).stem() == k.stem) && tab == k.tab && (std::string(k.cell) == "*" || cell == k.cell)) return &k;
  return nullptr;
}

// The corpus is checked in slices that run side by side: one format, every `parts`-th file of
// it in name order from `part` on. The large formats take several slices.
struct Slice {
  std::string ext;
  size_t part = 0, parts = 1;
};
// Written "EXT K of N" (K from 1), so that the tests' names stay the same from build to build.
const char* const kSlices[] = {"ods 1 of 1",  "xlsm 1 of 1", "xls 1 of 3",  "xls 2 of 3",  "xls 3 of 3", "xlsb 1 of 3",
                               "xlsb 2 of 3", "xlsb 3 of 3", "xlsx 1 of 3", "xlsx 2 of 3", "xlsx 3 of 3"};
// The LibreOffice comparison: a run of it starts in about a second on a prepared profile, so the
// formats whose conversion takes longest take two slices (by size, see slice_files_by_size).
const char* const kFormats[] = {"ods 1 of 1",  "xlsm 1 of 1", "xls 1 of 1", "xlsb 1 of 2",
                                "xlsb 2 of 2", "xlsx 1 of 2", "xlsx 2 of 2"};

Slice slice_of(const std::string& text) {
  std::istringstream in(text);
  Slice s;
  std::string of;
  in >> s.ext >> s.part >> of >> s.parts;
  --s.part;
  return s;
}

std::string slice_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), ' ', '_');
  return n;
}

// The slice's files of the corpus, in name order.
std::vector<std::string> slice_files(const fs::path& corpus, const Slice& slice) {
  std::vector<std::string> all;
  for (const auto& e : fs::directory_iterator(corpus)) {
    std::string name = e.path().filename().string();
    if (norv::sheet::book_file::extension(name) == slice.ext) all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  for (size_t i = slice.part; i < all.size(); i += slice.parts) out.push_back(all[i]);
  return out;
}

// The bytes a workbook holds unpacked: a zip package's entries, or the file's own size.
uintmax_t unpacked_size(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!z) return fs::file_size(p);
  uintmax_t total = 0;
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += st.size;
  }
  zip_discard(z);
  return total;
}

// The slice's files for the LibreOffice comparison, whose time goes with the bytes a file holds
// unpacked (one file of the corpus is as long as all the others of its format): the largest
// first, each to the slice with the fewest bytes so far; in name order.
std::vector<std::string> slice_files_by_size(const fs::path& corpus, const Slice& slice) {
  std::vector<std::pair<uintmax_t, std::string>> all;
  for (const auto& name : slice_files(corpus, Slice{slice.ext, 0, 1})) all.emplace_back(unpacked_size(corpus / name), name);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uintmax_t> load(slice.parts);
  std::vector<std::string> out;
  for (const auto& [size, name] : all) {
    size_t to = size_t(std::min_element(load.begin(), load.end()) - load.begin());
    load[to] += size;
    if (to == slice.part) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Tally {
  size_t files = 0, read = 0, refused = 0, compared = 0, agreeing = 0, known = 0, name_with_result = 0;
  double slowest = 0;
  std::string slowest_file;
  long long peak = 0;
  std::string peak_file;
};

}  // namespace

struct SheetCorpus : ::testing::TestWithParam<const char*> {};

TEST_P(SheetCorpus, RealWorkbooksReadAsTheirProgramsShowThem) {
  const fs::path corpus = corpus_dir() / "files";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no sheet corpus at " << corpus_dir() << " (set NORV_SHEET_CORPUS)";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  std::vector<std::string> files = slice_files(corpus, slice_of(GetParam()));
  ASSERT_FALSE(files.empty());
  std::map<std::string, Tally> tallies;
  std::vector<std::string> differences;
  // First every file under limits, each tab shown whole, while this process is still small: a
  // child starts as a copy of it, and its peak memory counts that copy.
  std::vector<std::string> readable;
  for (const auto& name : files) {
    fs::copy_file(corpus / name, t.path / name, fs::copy_options::overwrite_existing);
    Tally& tally = tallies[norv::sheet::book_file::extension(name)];
    ++tally.files;
    auto note = [&](const Child& c) {
      if (c.seconds > tally.slowest) tally.slowest = c.seconds, tally.slowest_file = name;
      if (c.peak > tally.peak) tally.peak = c.peak, tally.peak_file = name;
    };
    const std::string listing = t.str() + "/.tabs.json";
    Child first = run_bounded(t.str(), {"sheet", "show", name, "--json", "--range", "A1"}, listing);
    note(first);
    if (first.status == 1 && first.err.starts_with("norv: invalid workbook: " + name + ": ")) {
      ++tally.refused;
      continue;
    }
    ASSERT_EQ(first.status, 0) << name << ": " << first.err;
    bool ok = true;
    for (const auto& tab : nlohmann::json::parse(slurp(listing))["tabs"]) {
      Child c = run_bounded(t.str(), {"sheet", "show", name, "--tab", tab.get<std::string>(), "--json"});
      note(c);
      EXPECT_EQ(c.status, 0) << name << " tab " << tab << ": " << c.err;
      ok &= c.status == 0;
    }
    if (ok) ++tally.read, readable.push_back(name);
  }
  // Then the values, in-process.
  for (const auto& name : readable) {
    Tally& tally = tallies[norv::sheet::book_file::extension(name)];
    const std::string bytes = read_file(corpus / name);
    norv::sheet::Workbook wb = norv::sheet::book_file::read_bytes(name, bytes);
    for (size_t i = 0; i < wb.tabs.size(); ++i) {
      norv::sheet::Computed computed = wb.computed(i);
      // A stored result that is itself "#NAME?" is what the file's program shows.
      for (const auto& [pos, v] : computed.values)
        if (v.display() == "#NAME?")
          if (const norv::sheet::Value* stored = wb.tabs[i].stored_result(pos); stored && stored->display() != "#NAME?")
            ++tally.name_with_result;
      // A file without a text of its own is compared with that of the same workbook in another
      // format, when the corpus has one.
      fs::path expected = corpus / (name + "." + std::to_string(i) + ".csv");
      for (const char* other : {".xls", ".xlsm", ".xlsb", ".xlsx", ".ods"}) {
        if (fs::exists(expected)) break;
        expected = corpus / (fs::path(name).stem().string() + other + "." + std::to_string(i) + ".csv");
      }
      if (!fs::exists(expected)) continue;
      std::string text = read_file(expected);
      if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      const auto raw = norv::sheet::csv::parse(text, ',');
      const auto& grid = wb.tabs[i].grid;
      auto [ur, uc] = grid.used();
      // The corpus's text starts at the sheet's first used cell, the grid at A1.
      size_t dr = grid.rows, dc = grid.cols;
      for (size_t r = 0; r < grid.rows; ++r)
        if (!grid.row(r).empty()) dr = std::min(dr, r), dc = std::min<size_t>(dc, grid.row(r).front().col);
      if (dr == grid.rows) dr = dc = 0;
      size_t rows = std::max(raw.rows.size() + dr, grid.rows ? ur + 1 : 0);
      for (size_t r = 0; r < rows; ++r) {
        const auto* want_row = r >= dr && r - dr < raw.rows.size() ? &raw.rows[r - dr] : nullptr;
        size_t cols = std::max(want_row ? want_row->size() + dc : 0, grid.cols ? uc + 1 : 0);
        for (size_t col = 0; col < cols; ++col) {
          std::string want = want_row && col >= dc && col - dc < want_row->size() ? (*want_row)[col - dc].text : "";
          std::string got = wb.display_value(i, computed, r, col).display();
          if (trim(want).empty() && trim(got).empty()) continue;
          ++tally.compared;
          if (agrees(want, got)) {
            ++tally.agreeing;
            continue;
          }
          const std::string cell = norv::sheet::formula::a1_of(r, col);
          const std::string* cell_raw = grid.at(r, col);
          if (known(name, i, cell) || (cell_raw && volatile_formula(*cell_raw))) {
            ++tally.known;
            continue;
          }
          differences.push_back(name + " tab " + std::to_string(i) + " " + cell + ": the corpus shows '" + want +
                                "', norv '" + got + "' (raw '" + (cell_raw ? *cell_raw : "") + "')");
        }
      }
    }
  }
  std::string report;
  for (const auto& [ext, x] : tallies)
    report += "  " + ext + ": " + std::to_string(x.files) + " files, " + std::to_string(x.read) + " read, " +
              std::to_string(x.refused) + " refused; " + std::to_string(x.compared) + " cells compared, " +
              std::to_string(x.agreeing) + " agreeing, " + std::to_string(x.known) + " known differences; " +
              std::to_string(x.name_with_result) + " formula cells show #NAME? over a stored result; slowest " +
              x.slowest_file + " " + std::to_string(x.slowest) + " s; largest peak " + x.peak_file + " " +
              std::to_string(x.peak >> 20) + " MB\n";
  std::cout << "sheet corpus:\n" << report;
  for (const auto& d : differences) ADD_FAILURE() << d;
}

namespace {

// A formula's text compared as written: without the "=", the prefixes newer functions carry in
// xlsx files and blanks outside string literals; names in either case, the OpenDocument argument
// separator as a comma, and the logical constants as LibreOffice writes them (TRUE()) as values.
std::string formula_key(std::string_view f) {
  if (!f.empty() && f[0] == '=') f.remove_prefix(1);
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '"') quoted = !quoted;
    if (!quoted) {
      bool skipped = false;
      for (std::string_view p : {"_xlfn.", "_xlws.", "_xludf."})
        if (f.substr(i, p.size()) == p) i += p.size() - 1, skipped = true;
      if (skipped || c == ' ') continue;
      if (c == ';') c = ',';
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    }
    out += c;
    if (!quoted && (out.ends_with("TRUE()") || out.ends_with("FALSE()"))) out.resize(out.size() - 2);
  }
  return out;
}

// LibreOffice writes a typed logical or error constant as a formula (=TRUE(), =#DIV/0!, =NA()).
bool constant_formula(const std::string& theirs, const std::string& ours) {
  const std::string k = formula_key(theirs);
  if (k == "TRUE" || k == "FALSE") return lower(k) == ours;
  if (k == "NA()") return error_token(ours) == std::optional<std::string>("na");
  auto e = error_token(k);
  return e && e == error_token(ours);
}

// Formula texts that differ for a known reason: LibreOffice rewrites or loses what the file
// holds, or this program keeps a text it does not translate or does not read a formula at all.
struct KnownFormula {
  const char* file;  // "*" for every file
  const char* cell;  // A1 form, any tab; "*" for every cell
  const char* ours;  // a part of this program's text that marks the case; "" for any
  const char* why;
};
const std::vector<KnownFormula> kKnownFormulas = {
    // LibreOffice's side.
    {"number_format.xlsb", "*", "", "LibreOffice drops the first argument of the workbook's own functions"},
    {"number_format_russian.xlsb", "*", "", "LibreOffice drops the first argument of the workbook's own functions"},
    {"numfmt_1_russian.xlsb", "*", "", "LibreOffice drops the first argument of the workbook's own functions"},
    {"comments_stress_test.xlsb", "*", "", "LibreOffice drops the first argument of the workbook's own functions"},
    {"formula_stress_test.xlsb", "B17", "", "LibreOffice drops the first argument of ECMA.CEILING, adds WEEKNUM's default"},
    {"formula_stress_test.xlsb", "B48", "JIS(", "LibreOffice drops the argument of JIS"},
    {"formula_stress_test.xlsb", "B49", "YEN(", "LibreOffice drops the argument of YEN"},
    {"formula_stress_test.xls", "B47", "PHONETIC(", "LibreOffice has no PHONETIC"},
    {"formula_stress_test.xls", "B48", "JIS(", "LibreOffice has no JIS"},
    {"formula_stress_test.xls", "B49", "YEN(", "LibreOffice has no YEN"},
    {"named_ranges_2011.xlsb", "*", "", "LibreOffice does not resolve the defined names of an xlsb file"},
    {"named_ranges_2011.xls", "E3", "", "LibreOffice does not resolve one of the defined names"},
    {"named_ranges_2011.xls", "E7", "", "LibreOffice does not resolve one of the defined names"},
    {"named_ranges_2011.xlsx", "*", "[0]!", "the file writes a workbook name as [0]!name; LibreOffice as the name"},
    {"defined_names_simple.xlsx", "B2", "Sheet1!SHEETjs", "LibreOffice drops the sheet scope of a name"},
    {"*", "*", "WEEKNUM(B2)", "LibreOffice writes WEEKNUM's default return type"},
    {"*", "*", "HYPGEOMDIST(", "LibreOffice writes HYPGEOMDIST as HYPGEOM.DIST"},
    {"*", "*", "ERROR.TYPE(#VALUE!)", "LibreOffice loses or wraps the error constant argument"},
    {"*", "*", "AREAS((", "LibreOffice writes the union operator as ~"},
    // This program's side, left as they are: the texts of an OpenDocument file keep its function
    // names and array separators; array formulas, newer functions of binary files and names
    // scoped to a sheet in binary files are read as their stored results.
    {"*", "*", "COM.MICROSOFT.", "OpenDocument function names are kept as the file writes them"},
    {"*", "*", "LEGACY.", "OpenDocument function names are kept as the file writes them"},
    {"formula_stress_test.ods", "*", "FDIST(", "OpenDocument FDIST is LibreOffice's F.DIST"},
    {"formula_stress_test.ods", "*", "FINV(", "OpenDocument FINV is LibreOffice's F.INV"},
    {"formula_stress_test.ods", "*", "LOGNORMDIST(", "OpenDocument LOGNORMDIST is LibreOffice's LOGNORM.DIST"},
    {"formula_stress_test.ods", "*", "{1;2|3;4}", "OpenDocument inline arrays keep their separators"},
    {"formula_stress_test.xls", "B26", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xlsb", "B26", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xls", "D138", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xlsb", "D138", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xls", "H138", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xlsb", "H138", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xls", "D144", "", "an array formula is read as its stored result"},
    {"formula_stress_test.xlsb", "D144", "", "an array formula is read as its stored result"},
    {"formulae_test_simple.xls", "*", "", "its array formulas are read as their stored results"},
    {"formulae_test_simple.xlsb", "*", "", "its array formulas are read as their stored results"},
    {"metadata_2019.xls", "*", "", "formulas of functions newer than the format are read as their stored results"},
    {"metadata_2019.xlsb", "*", "", "formulas of functions newer than the format are read as their stored results"},
    {"named_ranges_2011.xls", "D1", "", "a formula naming a name scoped to a sheet is read as its stored result"},
    {"named_ranges_2011.xls", "E1", "", "a formula naming a name scoped to a sheet is read as its stored result"},
    {"named_ranges_2011.xls", "F1", "", "a formula naming a name scoped to a sheet is read as its stored result"},
    {"defined_names_simple.xls", "B2", "", "a formula naming a name scoped to a sheet is read as its stored result"},
    {"defined_names_simple.xlsb", "B2", "", "a formula naming a name scoped to a sheet is read as its stored result"},
};

const KnownFormula* known_formula(const std::string& file, const std::string& cell, const std::string& ours) {
  for (const auto& k : kKnownFormulas)
    if ((std::string(k.file) == "*" || file == k.file) && (std::string(k.cell) == "*" || cell == k.cell) &&
        ours.find(k.ours) != std::string::npos)
      return &k;
  return nullptr;
}

}  // namespace

// LibreOffice rewrites every workbook of the corpus as xlsx; the formula texts it writes for each
// cell are an independent reading of the same tokens.
struct SheetCorpusAgainstLibreOffice : ::testing::TestWithParam<const char*> {};

TEST_P(SheetCorpusAgainstLibreOffice, FormulaTextsAgree) {
  const fs::path corpus = corpus_dir() / "files";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no sheet corpus at " << corpus_dir() << " (set NORV_SHEET_CORPUS)";
  if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir t;
  std::map<std::string, std::vector<std::string>> by_ext;
  const Slice slice = slice_of(GetParam());
  by_ext[slice.ext] = slice_files_by_size(corpus, slice);
  struct Count {
    size_t files = 0, formulas = 0, agreeing = 0, known = 0, lost = 0;
  };
  std::map<std::string, Count> counts;
  std::vector<std::string> differences;
  for (auto& [ext, names] : by_ext) {
    std::sort(names.begin(), names.end());
    // One LibreOffice run per format; files of one stem would overwrite each other's output.
    const std::string out = t.str() + "/" + ext;
    std::string cmd = "cd '" + corpus.string() + "' && HOME='" + t.str() + "' timeout 600 " + norv::e2e::soffice_in(t.path) +
                      " --convert-to xlsx --outdir '" + out + "'";
    for (const auto& n : names) cmd += " '" + n + "'";
    cmd += " > '" + t.str() + "/convert-" + ext + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "LibreOffice did not convert the ." << ext << " files";
    for (const auto& name : names) {
      const fs::path theirs = fs::path(out) / (fs::path(name).stem().string() + ".xlsx");
      if (!fs::exists(theirs)) continue;  // LibreOffice refuses it too (a password)
      norv::sheet::Workbook mine, lo;
      try {
        mine = norv::sheet::book_file::read_bytes(name, read_file(corpus / name));
        lo = norv::sheet::book_file::read_bytes("lo.xlsx", read_file(theirs));
      } catch (const norv::Error&) {
        continue;  // refusals are the other test's
      }
      Count& c = counts[ext];
      ++c.files;
      for (size_t i = 0; i < mine.tabs.size() && i < lo.tabs.size(); ++i) {
        const auto& g = mine.tabs[i].grid;
        const auto& h = lo.tabs[i].grid;
        std::set<std::pair<size_t, size_t>> cells;
        for (size_t r = 0; r < g.rows; ++r)
          for (const auto& cell : g.row(r))
            if (norv::sheet::is_formula(cell.text)) cells.insert({r, cell.col});
        for (size_t r = 0; r < h.rows; ++r)
          for (const auto& cell : h.row(r))
            if (norv::sheet::is_formula(cell.text)) cells.insert({r, cell.col});
        for (auto [r, col] : cells) {
          const std::string* a = g.at(r, col);
          const std::string* b = h.at(r, col);
          std::string ours = a ? *a : "", their = b ? *b : "";
          if (!norv::sheet::is_formula(ours) && constant_formula(their, ours)) continue;
          ++c.formulas;
          if (norv::sheet::is_formula(ours) && norv::sheet::is_formula(their) && formula_key(ours) == formula_key(their)) {
            ++c.agreeing;
            continue;
          }
          const std::string cell = norv::sheet::formula::a1_of(r, col);
          if (!norv::sheet::is_formula(ours)) ++c.lost;
          if (known_formula(name, cell, ours)) {
            ++c.known;
            continue;
          }
          differences.push_back(name + " tab " + std::to_string(i) + " " + cell +
                                ": norv reads '" + ours + "', LibreOffice '" + their + "'");
        }
      }
    }
  }
  std::string report;
  for (const auto& [ext, c] : counts)
    report += "  " + ext + ": " + std::to_string(c.files) + " files, " + std::to_string(c.formulas) + " formula cells, " +
              std::to_string(c.agreeing) + " agreeing, " + std::to_string(c.known) + " known differences, " +
              std::to_string(c.lost) + " of them read without their formula\n";
  std::cout << "formula texts against LibreOffice:\n" << report;
  for (const auto& d : differences) ADD_FAILURE() << d;
}

INSTANTIATE_TEST_SUITE_P(Slices, SheetCorpus, ::testing::ValuesIn(kSlices), slice_name);
INSTANTIATE_TEST_SUITE_P(Formats, SheetCorpusAgainstLibreOffice, ::testing::ValuesIn(kFormats), slice_name);
