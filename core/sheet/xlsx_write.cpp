// New xlsx files through the xlsx writer, which needs a file: it writes a private temporary file
// that is read back and removed before the call returns.
#include "core/sheet/xlsx_write.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <xlsxwriter.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/sheet/book_file.hpp"
#include "core/sheet/formula/eval.hpp"
#include "core/text/trim.hpp"
#include "core/write/read.hpp"

namespace norv::sheet::xlsx {

namespace {

std::string worksheet_name(std::string_view tab) {
  std::string s;
  size_t chars = 0;
  for (size_t i = 0; i < tab.size() && chars < 31;) {
    unsigned char c = static_cast<unsigned char>(tab[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::string_view ch = tab.substr(i, len);
    if (ch.size() == 1 && std::string_view("*/:?[\\]").find(ch[0]) != std::string_view::npos) s += '-';
    else s += ch;
    i += len;
    ++chars;
  }
  if (text::trim_unicode_ws(s).empty()) return "Sheet1";
  return s;
}

struct TempFile {
  std::string path;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/norv-xlsx-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw Error::io_errno(tmpl, errno);
    ::close(fd);
    path = tmpl;
  }
  ~TempFile() { platform::fs::remove_file(path); }
};

}  // namespace

std::string write_new(const SheetTab& tab, const std::map<CellPos, Value>& values) {
  TempFile tmp;
  lxw_workbook* wb = workbook_new(tmp.path.c_str());
  if (!wb) throw Error::invalid("export", "cannot serialise: the xlsx writer did not start");
  std::string name = worksheet_name(tab.name);
  lxw_worksheet* ws =
      workbook_add_worksheet(wb, workbook_validate_sheet_name(wb, name.c_str()) == LXW_NO_ERROR ? name.c_str() : nullptr);
  auto fail = [&](Error e) {
    workbook_close(wb);
    throw e;
  };
  for (size_t r = 0; r < tab.grid.rows; ++r) {
    for (const auto& cell : tab.grid.row(r)) {
      const size_t c = cell.col;
      const std::string& t = cell.text;
      if (c > 65535) fail(Error::invalid("column", fmt::format("column {} is past the xlsx limit", c)));
      lxw_error e = LXW_NO_ERROR;
      lxw_row_t lr = r > 0xFFFFFFFFu ? 0xFFFFFFFFu : lxw_row_t(r);
      lxw_col_t lc = lxw_col_t(c);
      if (is_formula(t)) {
        auto it = values.find({r, c});
        std::string result = it == values.end() ? std::string() : it->second.display();
        e = worksheet_write_formula_str(ws, lr, lc, t.c_str(), nullptr, result.c_str());
      } else {
        Value v = formula::eval::literal(t);
        if (v.kind() == Kind::Boolean) e = worksheet_write_boolean(ws, lr, lc, *v.get<bool>(), nullptr);
        else if (v.kind() == Kind::Number) e = worksheet_write_number(ws, lr, lc, *v.get<double>(), nullptr);
        else e = worksheet_write_string(ws, lr, lc, t.c_str(), nullptr);
      }
      if (e != LXW_NO_ERROR) fail(Error::invalid("export", fmt::format("cell {},{}: {}", r, c, lxw_strerror(e))));
    }
  }
  lxw_error e = workbook_close(wb);
  if (e != LXW_NO_ERROR) throw Error::invalid("export", fmt::format("cannot serialise: {}", lxw_strerror(e)));
  write::FileBytes r = write::read_whole(tmp.path);
  if (r.err) throw Error::invalid("export", "cannot serialise: the written file cannot be read back");
  return std::move(r.bytes);
}

}  // namespace norv::sheet::xlsx
