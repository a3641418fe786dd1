// The workbook libraries, loaded by the norv program when a workbook is first read or written.
// Both exist only as shared libraries, and each brings the shared libcrypto, whose relocation
// cost more than the rest of a process start; most commands never touch a workbook. Each
// function here has the library's own declaration and forwards to the library's function.
// Only the program links this file: tests link the libraries themselves.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <xlsxwriter.h>
#include <zip.h>

namespace {

// A library that cannot be loaded ends the process as the loader ends a program whose library
// is missing.
[[noreturn]] void load_failed() {
  const char* why = ::dlerror();
  std::string line = std::string("norv: error while loading shared libraries: ") + (why ? why : "unknown error") + "\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(127);
}

void* library(const char* soname) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) load_failed();
  return lib;
}

void* libzip() {
  static void* const lib = library("libzip.so.4");
  return lib;
}

void* libxlsxwriter() {
  static void* const lib = library("libxlsxwriter.so.4");
  return lib;
}

template <class Fn>
Fn* resolve(void* lib, const char* name) {
  void* f = ::dlsym(lib, name);
  if (!f) load_failed();
  return reinterpret_cast<Fn*>(f);
}

}  // namespace

// The function `name` of `lib`, with the parameter list `params` and the argument list `args`.
#define NORV_FORWARD(lib, ret, name, params, args)                         \
  extern "C" ret name params {                                            \
    static auto* const forward = resolve<decltype(name)>(lib(), #name);   \
    return forward args;                                                  \
  }

NORV_FORWARD(libzip, int, zip_close, (zip_t* z), (z))
NORV_FORWARD(libzip, void, zip_discard, (zip_t* z), (z))
NORV_FORWARD(libzip, void, zip_error_fini, (zip_error_t* e), (e))
NORV_FORWARD(libzip, void, zip_error_init, (zip_error_t* e), (e))
NORV_FORWARD(libzip, const char*, zip_error_strerror, (zip_error_t* e), (e))
NORV_FORWARD(libzip, int, zip_fclose, (zip_file_t* f), (f))
NORV_FORWARD(libzip, zip_int64_t, zip_file_add, (zip_t* z, const char* name, zip_source_t* s, zip_flags_t fl),
             (z, name, s, fl))
NORV_FORWARD(libzip, const char*, zip_file_strerror, (zip_file_t* f), (f))
NORV_FORWARD(libzip, zip_file_t*, zip_fopen_index, (zip_t* z, zip_uint64_t i, zip_flags_t fl), (z, i, fl))
NORV_FORWARD(libzip, zip_int64_t, zip_fread, (zip_file_t* f, void* buf, zip_uint64_t n), (f, buf, n))
NORV_FORWARD(libzip, const char*, zip_get_name, (zip_t* z, zip_uint64_t i, zip_flags_t fl), (z, i, fl))
NORV_FORWARD(libzip, zip_int64_t, zip_get_num_entries, (zip_t* z, zip_flags_t fl), (z, fl))
NORV_FORWARD(libzip, zip_t*, zip_open_from_source, (zip_source_t* s, int fl, zip_error_t* e), (s, fl, e))
NORV_FORWARD(libzip, int, zip_set_file_compression, (zip_t* z, zip_uint64_t i, zip_int32_t m, zip_uint32_t level),
             (z, i, m, level))
NORV_FORWARD(libzip, zip_source_t*, zip_source_buffer, (zip_t* z, const void* data, zip_uint64_t n, int freep),
             (z, data, n, freep))
NORV_FORWARD(libzip, zip_source_t*, zip_source_buffer_create,
             (const void* data, zip_uint64_t n, int freep, zip_error_t* e), (data, n, freep, e))
NORV_FORWARD(libzip, int, zip_source_close, (zip_source_t* s), (s))
NORV_FORWARD(libzip, void, zip_source_free, (zip_source_t* s), (s))
NORV_FORWARD(libzip, void, zip_source_keep, (zip_source_t* s), (s))
NORV_FORWARD(libzip, int, zip_source_open, (zip_source_t* s), (s))
NORV_FORWARD(libzip, zip_int64_t, zip_source_read, (zip_source_t* s, void* buf, zip_uint64_t n), (s, buf, n))
NORV_FORWARD(libzip, zip_source_t*, zip_source_zip,
             (zip_t* z, zip_t* src, zip_uint64_t i, zip_flags_t fl, zip_uint64_t start, zip_int64_t len),
             (z, src, i, fl, start, len))
NORV_FORWARD(libzip, int, zip_stat_index, (zip_t* z, zip_uint64_t i, zip_flags_t fl, zip_stat_t* st), (z, i, fl, st))
NORV_FORWARD(libzip, void, zip_stat_init, (zip_stat_t* st), (st))
NORV_FORWARD(libzip, const char*, zip_strerror, (zip_t* z), (z))

NORV_FORWARD(libxlsxwriter, char*, lxw_strerror, (lxw_error e), (e))
NORV_FORWARD(libxlsxwriter, lxw_worksheet*, workbook_add_worksheet, (lxw_workbook* wb, const char* name), (wb, name))
NORV_FORWARD(libxlsxwriter, lxw_error, workbook_close, (lxw_workbook* wb), (wb))
NORV_FORWARD(libxlsxwriter, lxw_workbook*, workbook_new, (const char* filename), (filename))
NORV_FORWARD(libxlsxwriter, lxw_error, workbook_validate_sheet_name, (lxw_workbook* wb, const char* name), (wb, name))
NORV_FORWARD(libxlsxwriter, lxw_error, worksheet_write_boolean,
             (lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, int value, lxw_format* fmt), (ws, row, col, value, fmt))
NORV_FORWARD(libxlsxwriter, lxw_error, worksheet_write_formula_str,
             (lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const char* formula, lxw_format* fmt,
              const char* result),
             (ws, row, col, formula, fmt, result))
NORV_FORWARD(libxlsxwriter, lxw_error, worksheet_write_number,
             (lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, double number, lxw_format* fmt),
             (ws, row, col, number, fmt))
NORV_FORWARD(libxlsxwriter, lxw_error, worksheet_write_string,
             (lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const char* text, lxw_format* fmt),
             (ws, row, col, text, fmt))
