// The sheet readers on a second corpus of real workbooks, the ones people sent in with bug reports
// (odd producers, damaged files, embedded charts, files without optional attributes), found beside
// the project's root when it is there. Every file reads or is refused clearly, each run of norv
// bounded in processor time and memory; and the constants and stored formula results agree with
// an independent reader's (tests/sheet_oracle.py: openpyxl for xlsx and xlsm, xlrd for xls) but
// for a short list of judged differences. Set NORV_SHEET_CORPUS2 to the corpus folder to run them
// from a checkout elsewhere. The third corpus (workbooks from two spreadsheet libraries' test
// suites, NORV_SHEET_CORPUS3) is checked the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "core/error.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/formula/expr.hpp"
#include "core/sheet/workbook.hpp"
#include "tests/child_exit.hpp"
#include "tests/support.hpp"

using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

fs::path corpus_dir() {
  if (const char* env = std::getenv("NORV_SHEET_CORPUS2")) return env;
  return fs::path(norv::test_paths::source_dir).parent_path() / "shared" / "corpora" / "sheets-poi";
}

fs::path third_corpus_dir() {
  if (const char* env = std::getenv("NORV_SHEET_CORPUS3")) return env;
  return fs::path(norv::test_paths::source_dir).parent_path() / "shared" / "corpora" / "sheets-writers";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What each file may take: processor time (past it the kernel ends the run) and peak memory.
constexpr int kCpuSeconds = 30;
constexpr long long kPeakBytes = 200ll << 20;

struct Child {
  int status = -1;     // exit status, or 128 + the signal
  long long peak = 0;  // peak resident memory, bytes
  double cpu = 0;      // processor seconds
  std::string err;
};

// One run of norv under the limits; a run that still goes on after two minutes (a hang, not
// work) is killed.
Child run_bounded(const std::string& dir, const std::vector<std::string>& args) {
  const std::string err_path = dir + "/.child.err";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    struct rlimit cpu {kCpuSeconds, kCpuSeconds + 1}, as {2ull << 30, 2ull << 30};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_AS, &as);
    int null = ::open("/dev/null", O_RDWR);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(null, 1);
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
  int st = pid > 0 ? 0 : W_EXITCODE(127, 0);
  struct rusage ru {};
  if (pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::wait4(pid, &st, WNOHANG, &ru) == 0)
      if (!norv::test_support::exits_by(pid, deadline) && std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &st, 0, &ru);
        break;
      }
  }
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.peak = (long long)ru.ru_maxrss * 1024;
  c.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  c.err = slurp(err_path);
  return c;
}

// The corpus is checked in slices that run side by side: one format, every `parts`-th file of
// it in name order from `part` on, written "EXT K of N" (K from 1), or "FOLDER/EXT K of N" for the
// files of one folder of the third corpus.
const char* const kSlices[] = {"xls 1 of 3", "xls 2 of 3", "xls 3 of 3", "xlsx 1 of 2", "xlsx 2 of 2", "xlsm 1 of 1",
                               "xlsb 1 of 1"};

const char* const kThirdSlices[] = {"xlsxwriter/xlsx 1 of 4",     "xlsxwriter/xlsx 2 of 4",     "xlsxwriter/xlsx 3 of 4",
                                    "xlsxwriter/xlsx 4 of 4",     "xlsxwriter/xlsm 1 of 1",     "phpspreadsheet/xlsx 1 of 2",
                                    "phpspreadsheet/xlsx 2 of 2", "phpspreadsheet/xlsm 1 of 1", "phpspreadsheet/xls 1 of 1",
                                    "phpspreadsheet/ods 1 of 1"};

struct Slice {
  std::string folder;
  std::string ext;
  size_t part = 0, parts = 1;
};

Slice slice_of(const std::string& text) {
  std::istringstream in(text);
  Slice s;
  std::string of;
  in >> s.ext >> s.part >> of >> s.parts;
  if (size_t slash = s.ext.find('/'); slash != std::string::npos) s.folder = s.ext.substr(0, slash), s.ext.erase(0, slash + 1);
  --s.part;
  return s;
}

std::string slice_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), ' ', '_');
  std::replace(n.begin(), n.end(), '/', '_');
  return n;
}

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

// The numbers of a date or date-time text, whatever its separators: year, month, day, hours,
// minutes, seconds (the fraction of a second left out).
std::vector<long long> date_parts(std::string_view s) {
  std::vector<long long> out;
  size_t i = 0;
  while (i < s.size() && out.size() < 6) {
    if (s[i] >= '0' && s[i] <= '9') {
      long long n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
      out.push_back(n);
      if (out.size() == 6) break;
      if (i < s.size() && s[i] == '.' && out.size() == 6) break;
    } else {
      ++i;
    }
  }
  out.resize(6, 0);
  return out;
}

long long seconds_of(const std::vector<long long>& p) {
  // Days from a civil date, for comparing two readings to the second.
  long long y = p[0], m = p[1], d = p[2];
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return days * 86400 + p[3] * 3600 + p[4] * 60 + p[5];
}

std::optional<double> number_of(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// A date's reading agrees with the other reader's serial to the second. Serials are compared, not
// texts: before 1900-03-01 the readers count days from different starts (the spreadsheet
// program's day 60 is a 1900-02-29 that never was, and this program shows it so), while a serial
// is what the file holds.
bool same_date(std::string_view mine, const nlohmann::json& theirs) {
  static const long long day0 = seconds_of({1899, 12, 30, 0, 0, 0});
  const std::vector<long long> p = date_parts(mine);
  const long long early = p[0] == 1900 && p[1] <= 2 ? 86400 : 0;  // the days before that 1900-02-29
  if (!theirs[0].is_null())
    return std::fabs(double(seconds_of(p) - day0 - early) - theirs[0].get<double>() * 86400) <= 1;
  return !theirs[1].is_null() && std::llabs(seconds_of(date_parts(mine)) - seconds_of(date_parts(theirs[1].get<std::string>()))) <= 1;
}

// Whether this program's reading of a cell (its constant's text, or its stored result) agrees with
// the other reader's typed value.
bool agrees(const nlohmann::json& theirs_type, const nlohmann::json& theirs, const std::string& text,
            const norv::sheet::Value* stored) {
  const std::string t = theirs_type.get<std::string>();
  if (t == "n" && theirs.is_string()) return (stored ? stored->display() : text) == theirs.get<std::string>();
  if (stored) {
    if (t == "n") return stored->is_number() && near(*stored->get<double>(), theirs.get<double>());
    if (t == "s") return stored->is_string() && *stored->get<std::string>() == theirs.get<std::string>();
    if (t == "b") return stored->get<bool>() && *stored->get<bool>() == theirs.get<bool>();
    if (t == "e") return stored->is_error() && stored->display() == theirs.get<std::string>();
    if (t == "d") {
      if (stored->is_number() && !theirs[0].is_null()) return near(*stored->get<double>(), theirs[0].get<double>());
      return stored->kind() == norv::bases::Kind::Date && same_date(stored->display(), theirs);
    }
    return false;
  }
  if (t == "s" || t == "e") return text == theirs.get<std::string>();
  if (t == "b") return text == (theirs.get<bool>() ? "true" : "false");
  if (t == "n") {
    auto n = number_of(text);
    return n && near(*n, theirs.get<double>());
  }
  if (t == "d") {
    if (auto n = number_of(text)) return !theirs[0].is_null() && near(*n, theirs[0].get<double>());
    return same_date(text, theirs);
  }
  return false;
}

// Known, judged differences: where the other reader is wrong, or the two read a damaged file
// each its own sound way.
struct Known {
  const char* file;
  const char* sheet;  // "*" for every sheet
  const char* cell;   // A1 form; "*" for every cell
  const char* why;
};
const std::vector<Known> kKnown = {
    // A package with two entries of one name is ambiguous (readers may take either); it is refused.
    {"duplicate-filename.xlsx", "*", "*", "the package holds two entries of one name"},
    // The other reader leaves "_x000d_" (a carriage return, escaped) as it is.
    {"60289.xlsx", "TABLE", "B2", "an escaped carriage return"},
    // The third corpus. The other reader gives a formula cell that holds no stored result the
    // text of the cell's hyperlink; the file stores no value there.
    {"tests_data_Reader_XLSX_issue.3720.xlsx", "*", "*", "a hyperlink's text taken for a missing stored result"},
    // The other reader drops the values of cells under a merged cell's top-left one; the file
    // holds them.
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "H1", "a value under a merged cell"},
    {"tests_data_Reader_XLSX_issue.3654c.xlsx", "Data", "H1", "a value under a merged cell"},
    {"tests_data_Reader_XLSX_HiddenMergeCellsTest.xlsx", "Sheet1", "B2", "a formula under a merged cell"},
    {"tests_data_Reader_XLSX_HiddenMergeCellsTest.xlsx", "Sheet1", "C2", "a formula under a merged cell"},
    // Strings escape characters as "_xHHHH_" and a "_" before such a text as "_x005F_". The
    // other reader leaves the escapes of control characters, of U+FFFE and U+FFFF and in inline
    // strings as they are, and decodes "_x005F_x005F_" twice; the writer of these files meant
    // the strings this program reads ("_x005F_" for the last).
    {"xlsxwriter_test_comparison_xlsx_files_escapes09.xlsx", "*", "*", "escapes of control characters"},
    {"xlsxwriter_test_comparison_xlsx_files_shared_strings01.xlsx", "*", "*", "escapes of control characters"},
    {"xlsxwriter_test_comparison_xlsx_files_shared_strings02.xlsx", "Sheet1", "A8", "an escaped \"_\" decoded twice"},
    {"xlsxwriter_test_comparison_xlsx_files_shared_strings03.xlsx", "*", "*", "escapes of U+FFFE and U+FFFF"},
    {"xlsxwriter_test_comparison_xlsx_files_optimize06.xlsx", "*", "*", "escapes of control characters, inline"},
    {"xlsxwriter_test_comparison_xlsx_files_optimize07.xlsx", "*", "*", "escapes of \"_\", inline"},
    // Number format 58 is one of the East Asian built-in date formats (50 to 58), which the
    // other reader does not know: it reads the serials as plain numbers.
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J4", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J5", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J6", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J7", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J8", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J9", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J10", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J11", "built-in date format 58"},
    {"tests_data_Reader_XLSX_issue.3654.xlsx", "Data", "J12", "built-in date format 58"},
};

const Known* known(const std::string& file, const std::string& sheet, const std::string& cell) {
  for (const auto& k : kKnown)
    if (file == k.file && (std::string(k.sheet) == "*" || sheet == k.sheet) && (std::string(k.cell) == "*" || cell == k.cell))
      return &k;
  return nullptr;
}

std::string shown(const nlohmann::json& type, const nlohmann::json& value) { return type.get<std::string>() + " " + value.dump(); }

}  // namespace

// Every file of one slice of a corpus read within bounds, and compared with the other reader.
void check_slice(const fs::path& corpus, const char* param);

struct SheetOracleCorpus : ::testing::TestWithParam<const char*> {};

TEST_P(SheetOracleCorpus, ReadsWithinBoundsAndAgreesWithAnotherReader) {
  const fs::path corpus = corpus_dir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no second sheet corpus at " << corpus << " (set NORV_SHEET_CORPUS2)";
  check_slice(corpus, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Slices, SheetOracleCorpus, ::testing::ValuesIn(kSlices), slice_name);

struct SheetOracleThirdCorpus : ::testing::TestWithParam<const char*> {};

TEST_P(SheetOracleThirdCorpus, ReadsWithinBoundsAndAgreesWithAnotherReader) {
  const fs::path root = third_corpus_dir();
  if (!fs::is_directory(root)) GTEST_SKIP() << "no third sheet corpus at " << root << " (set NORV_SHEET_CORPUS3)";
  check_slice(root / slice_of(GetParam()).folder, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Slices, SheetOracleThirdCorpus, ::testing::ValuesIn(kThirdSlices), slice_name);

void check_slice(const fs::path& corpus, const char* param) {
  const std::vector<std::string> files = slice_files(corpus, slice_of(param));
  ASSERT_FALSE(files.empty());
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // First every file under limits while this process is still small: a child starts as a copy
  // of it, and its peak memory counts that copy.
  std::set<std::string> readable;
  size_t refused = 0;
  long long peak = 0;
  double cpu = 0;
  std::string peak_file, cpu_file;
  for (const auto& name : files) {
    fs::copy_file(corpus / name, t.path / name, fs::copy_options::overwrite_existing);
    std::vector<std::vector<std::string>> runs = {{"sheet", "show", name, "--json", "--range", "A1"}};
    Child first = run_bounded(t.str(), runs[0]);
    long long file_peak = first.peak;
    double file_cpu = first.cpu;
    bool ok = true;
    if (first.status == 1 && first.err.starts_with("norv: invalid workbook: " + name + ": ")) {
      ++refused;
    } else if (first.status != 0) {
      ADD_FAILURE() << name << ": status " << first.status << ": " << first.err;
      ok = false;
    } else {
      // Each tab shown whole, its formulas computed.
      norv::sheet::Workbook wb = norv::sheet::book_file::read_bytes(name, read_file(corpus / name));
      for (const auto& tab : wb.tabs) {
        Child c = run_bounded(t.str(), {"sheet", "show", name, "--tab", tab.name, "--json"});
        file_peak = std::max(file_peak, c.peak);
        file_cpu += c.cpu;
        if (c.status != 0) ADD_FAILURE() << name << " tab " << tab.name << ": status " << c.status << ": " << c.err;
        ok &= c.status == 0;
      }
      if (ok) readable.insert(name);
    }
    EXPECT_LE(file_peak, kPeakBytes) << name;
    EXPECT_LE(file_cpu, double(kCpuSeconds)) << name;
    if (file_peak > peak) peak = file_peak, peak_file = name;
    if (file_cpu > cpu) cpu = file_cpu, cpu_file = name;
    fs::remove(t.path / name);
  }
  std::cout << "sheet corpus " << corpus.filename().string() << ", " << param << ": " << files.size() << " files, " << readable.size() << " read, "
            << refused << " refused; most processor time " << cpu_file << " " << cpu << " s; largest peak " << peak_file
            << " " << (peak >> 20) << " MB\n";

  // Then the other reader's values, when it is installed.
  const std::string script = std::string(norv::test_paths::source_dir) + "/tests/sheet_oracle.py";
  const std::string out = t.str() + "/.oracle.jsonl";
  std::string cmd = "cd '" + corpus.string() + "' && /usr/bin/python3 '" + script + "'";
  for (const auto& n : files) cmd += " '" + n + "'";
  cmd += " > '" + out + "' 2> '" + t.str() + "/.oracle.err'";
  const int rc = fs::exists("/usr/bin/python3") ? std::system(cmd.c_str()) : -1;
  if (rc != 0) {
    std::cout << "no independent reader ran (install python3-openpyxl and python3-xlrd): " << slurp(t.str() + "/.oracle.err")
              << "\n";
    return;
  }
  size_t compared_files = 0, cells = 0, agreeing = 0, known_cells = 0, theirs_failed = 0;
  std::vector<std::string> differences;
  std::istringstream lines(slurp(out));
  for (std::string line; std::getline(lines, line);) {
    const auto o = nlohmann::json::parse(line);
    const std::string name = o["file"];
    if (o["reader"].is_null()) {
      if (!o["error"].is_null()) ++theirs_failed;
      continue;
    }
    if (!readable.count(name)) {
      // A refusal of a file the other reader reads is a difference of its own.
      if (known(name, "*", "*")) ++known_cells;
      else differences.push_back(name + ": refused, but " + o["reader"].get<std::string>() + " reads it");
      continue;
    }
    ++compared_files;
    norv::sheet::Workbook wb = norv::sheet::book_file::read_bytes(name, read_file(corpus / name));
    auto note = [&](const std::string& sheet, size_t r, size_t c, const std::string& what) {
      const std::string cell = norv::sheet::formula::a1_of(r, c);
      if (known(name, sheet, cell)) {
        ++known_cells;
        return;
      }
      differences.push_back(name + " `" + sheet + "` " + cell + ": " + what);
    };
    for (const auto& s : o["sheets"]) {
      const std::string sheet = s["name"];
      auto tab = std::find_if(wb.tabs.begin(), wb.tabs.end(), [&](const auto& x) { return x.name == sheet; });
      if (tab == wb.tabs.end()) {
        differences.push_back(name + ": no tab `" + sheet + "`");
        continue;
      }
      const auto& g = tab->grid;
      std::set<std::pair<size_t, size_t>> seen;
      for (const auto& cell : s["cells"]) {
        const size_t r = cell[0], c = cell[1];
        if (g.truncated && (r >= g.rows || c >= g.cols)) continue;  // past the loaded window, by design
        seen.insert({r, c});
        ++cells;
        const std::string* text = g.at(r, c);
        const std::string mine = text ? *text : "";
        const norv::sheet::Value* stored = norv::sheet::is_formula(mine) ? tab->stored_result({r, c}) : nullptr;
        if (agrees(cell[2], cell[3], mine, stored)) {
          ++agreeing;
          continue;
        }
        note(sheet, r, c, "the other reader reads " + shown(cell[2], cell[3]) + ", norv '" + mine + "'" +
                              (stored ? " stored " + stored->display() : ""));
      }
      // Cells only this program finds, empty stored results aside.
      for (size_t r = 0; r < g.rows; ++r)
        for (const auto& cell : g.row(r)) {
          if (cell.text.empty() || seen.count({r, cell.col})) continue;
          if (norv::sheet::is_formula(cell.text)) {
            const norv::sheet::Value* stored = tab->stored_result({r, size_t(cell.col)});
            if (!stored || stored->is_null() || (stored->is_string() && stored->get<std::string>()->empty())) continue;
          }
          ++cells;
          note(sheet, r, cell.col, "norv finds '" + cell.text + "', the other reader nothing");
        }
    }
  }
  std::cout << "  against the other reader: " << compared_files << " files, " << cells << " cells, " << agreeing
            << " agreeing, " << known_cells << " known differences (refused files among them); it fails on " << theirs_failed << " files\n";
  for (const auto& d : differences) ADD_FAILURE() << d;
}
