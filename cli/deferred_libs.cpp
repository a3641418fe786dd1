// Libraries the norv program loads when a command first uses them, instead of at every start:
// - the workbook libraries (libzip, libxlsxwriter), which exist only as shared libraries and each
//   bring the shared libcrypto;
// - libargon2, which only deriving a key from a password uses; a forwarder of its own also keeps
//   the call from libsodium's copy of the Argon2 core (in libsodium's archive, with the same name
//   and another layout of the context);
// - OpenSSL (libcrypto, libssl), which only the service commands and sealed files use: linked in,
//   its pointer tables cost every start a copy-on-write fault per page as they are relocated, and
//   its initialisers run whatever the command.
// - libm, whose functions only some commands call (`--version` calls none): loaded at every
//   start it costs a dozen page faults and its own relocation, about a tenth of a small
//   command's time. The compiler links it whatever the command line says, so a libm function
//   missing here does not fail the link: it makes libm needed at start again (`ldd` shows it).
//   The natural logarithm, which every search calls (the full-text ranking's), is libm's own
//   machine code taken from its archive where the processor runs it (see log below), so that a
//   search loads no library.
// Each function here has the library's own declaration (the headers below check it) and forwards
// to the library's function. Only the program links this file: tests link the libraries themselves.
// A function the program starts to use that is missing here fails the program's link.
#include <argon2.h>
#include <dlfcn.h>
#include <fenv.h>
#include <math.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace {

// dlerror's words for a library that could not be mapped for want of memory (under an
// address-space cap, say).
bool for_want_of_memory(const char* why) {
  return why && (std::strstr(why, "failed to map segment") || std::strstr(why, "cannot map zero-fill") ||
                 std::strstr(why, "annot allocate memory"));
}

// A library that cannot be loaded ends the process as the loader ends a program whose library
// is missing. One that could not be mapped for want of memory is out of memory, told as every
// other: thrown where the caller can take it (the command's own report, an MCP call's error),
// else said on standard error with the status of an error.
[[noreturn]] void load_failed(bool may_throw = false) {
  const char* why = ::dlerror();
  if (for_want_of_memory(why)) {
    if (may_throw) throw std::bad_alloc();
    static constexpr char kLine[] = "norv: out of memory\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
    ::_exit(1);
  }
  std::string line = std::string("norv: error while loading shared libraries: ") + (why ? why : "unknown error") + "\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(127);
}

void* library(const char* soname, bool may_throw) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) load_failed(may_throw);
  return lib;
}

// The library of `soname`, loaded on the first call of `fn`; `may_throw` false for the
// libraries whose functions are declared to throw nothing.
#define NORV_LIBRARY(fn, soname, may_throw)              \
  void* fn() {                                           \
    static void* const lib = library(soname, may_throw); \
    return lib;                                          \
  }

NORV_LIBRARY(libzip, "libzip.so.4", true)
NORV_LIBRARY(libxlsxwriter, "libxlsxwriter.so.4", true)
NORV_LIBRARY(libargon2, "libargon2.so.1", true)
NORV_LIBRARY(libcrypto, "libcrypto.so.3", true)
// libssl brings libcrypto with it (the same copy as libcrypto() above, by its soname).
NORV_LIBRARY(libssl, "libssl.so.3", true)
NORV_LIBRARY(libm, "libm.so.6", false)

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

// The same for libm, whose headers overload the names for other types and declare the functions
// as throwing nothing: the type is spelled out.
#define NORV_FORWARD_MATH(ret, name, params, args)                   \
  extern "C" ret name params noexcept {                               \
    static auto* const forward = resolve<ret params noexcept>(libm(), #name); \
    return forward args;                                              \
  }

NORV_FORWARD_MATH(double, atan2, (double y, double x), (y, x))
NORV_FORWARD_MATH(double, ceil, (double x), (x))
NORV_FORWARD_MATH(int, fegetround, (void), ())
NORV_FORWARD_MATH(int, fesetround, (int mode), (mode))
NORV_FORWARD_MATH(double, floor, (double x), (x))
NORV_FORWARD_MATH(double, fmax, (double x, double y), (x, y))
NORV_FORWARD_MATH(double, fmin, (double x, double y), (x, y))
NORV_FORWARD_MATH(double, fmod, (double x, double y), (x, y))
NORV_FORWARD_MATH(double, hypot, (double x, double y), (x, y))
#if NORV_LOG_FROM_ARCHIVE
// libm picks one of several builds of its logarithm for the processor when it is loaded. The one
// it picks on processors with FMA and AVX2 is linked here from libm's archive (the same glibc
// build, so the same bits for every argument); the archive's selector itself needs the C
// library's internals, so the test is made here, on what the C library reports as usable (its
// tunables included), as libm's own selector makes it. Other processors call libm.
// The header is C: its inline functions return _Bool, which clang's C++ does not know.
#ifdef __clang__
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

#include <cerrno>
#include <cstdint>

extern "C" double __ieee754_log_fma(double x);

// The archive's logarithm reports a pole and a domain error through these two; the archive's own
// set errno through a symbol private to the C library, these through the public errno.
extern "C" double __math_divzero(uint32_t sign) {
  volatile double one = sign ? -1.0 : 1.0;  // divided at run time, so that the division flag is raised
  double y = one / 0.0;
  errno = ERANGE;
  return y;
}
extern "C" double __math_invalid(double x) {
  double y = (x - x) / (x - x);
  if (!std::isnan(x)) errno = EDOM;
  return y;
}

extern "C" double log(double x) noexcept {
  static const bool archived = CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(AVX2);
  if (!archived) {
    static auto* const forward = resolve<double(double) noexcept>(libm(), "log");
    return forward(x);
  }
  // libm's wrapper around the function: errno for a zero and a negative argument.
  if (std::islessequal(x, 0.0)) errno = x == 0 ? ERANGE : EDOM;
  return __ieee754_log_fma(x);
}
#else
NORV_FORWARD_MATH(double, log, (double x), (x))
#endif
NORV_FORWARD_MATH(long long, llround, (double x), (x))
NORV_FORWARD_MATH(double, log10, (double x), (x))
NORV_FORWARD_MATH(double, modf, (double x, double* whole), (x, whole))
NORV_FORWARD_MATH(double, nearbyint, (double x), (x))
NORV_FORWARD_MATH(double, pow, (double x, double y), (x, y))
NORV_FORWARD_MATH(double, round, (double x), (x))
NORV_FORWARD_MATH(double, sin, (double x), (x))
NORV_FORWARD_MATH(void, sincos, (double x, double* s, double* c), (x, s, c))
NORV_FORWARD_MATH(double, sqrt, (double x), (x))
NORV_FORWARD_MATH(double, trunc, (double x), (x))

NORV_FORWARD(libzip, int, zip_close, (zip_t* z), (z))
NORV_FORWARD(libzip, void, zip_discard, (zip_t* z), (z))
NORV_FORWARD(libzip, int, zip_error_code_zip, (const zip_error_t* e), (e))
NORV_FORWARD(libzip, void, zip_error_fini, (zip_error_t* e), (e))
NORV_FORWARD(libzip, void, zip_error_init, (zip_error_t* e), (e))
NORV_FORWARD(libzip, const char*, zip_error_strerror, (zip_error_t* e), (e))
NORV_FORWARD(libzip, int, zip_fclose, (zip_file_t* f), (f))
NORV_FORWARD(libzip, zip_int64_t, zip_file_add, (zip_t* z, const char* name, zip_source_t* s, zip_flags_t fl),
             (z, name, s, fl))
NORV_FORWARD(libzip, zip_error_t*, zip_file_get_error, (zip_file_t* f), (f))
NORV_FORWARD(libzip, const char*, zip_file_strerror, (zip_file_t* f), (f))
NORV_FORWARD(libzip, zip_file_t*, zip_fopen_index, (zip_t* z, zip_uint64_t i, zip_flags_t fl), (z, i, fl))
NORV_FORWARD(libzip, zip_int64_t, zip_fread, (zip_file_t* f, void* buf, zip_uint64_t n), (f, buf, n))
NORV_FORWARD(libzip, zip_error_t*, zip_get_error, (zip_t* z), (z))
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

NORV_FORWARD(libargon2, int, argon2_ctx, (argon2_context* context, argon2_type type), (context, type))
NORV_FORWARD(libargon2, const char*, argon2_error_message, (int error_code), (error_code))

// OpenSSL: the functions the program calls, no variadic ones and no data. Macros such as
// SSL_CTX_set_mode or BIO_get_mem_data expand to the *_ctrl functions.
NORV_FORWARD(libcrypto, void, BIO_clear_flags, (BIO* b, int flags), (b, flags))
NORV_FORWARD(libcrypto, long, BIO_ctrl, (BIO* bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
NORV_FORWARD(libcrypto, size_t, BIO_ctrl_pending, (BIO* b), (b))
NORV_FORWARD(libcrypto, const BIO_METHOD*, BIO_f_buffer, (void), ())
NORV_FORWARD(libcrypto, int, BIO_free, (BIO* a), (a))
NORV_FORWARD(libcrypto, void*, BIO_get_data, (BIO* a), (a))
NORV_FORWARD(libcrypto, int, BIO_get_new_index, (void), ())
NORV_FORWARD(libcrypto, long, BIO_int_ctrl, (BIO* bp, int cmd, long larg, int iarg), (bp, cmd, larg, iarg))
NORV_FORWARD(libcrypto, BIO_METHOD*, BIO_meth_new, (int type, const char* name), (type, name))
NORV_FORWARD(libcrypto, int, BIO_meth_set_ctrl, (BIO_METHOD* biom, long (*ctrl)(BIO*, int, long, void*)),
             (biom, ctrl))
NORV_FORWARD(libcrypto, int, BIO_meth_set_puts, (BIO_METHOD* biom, int (*puts)(BIO*, const char*)), (biom, puts))
NORV_FORWARD(libcrypto, int, BIO_meth_set_read, (BIO_METHOD* biom, int (*read)(BIO*, char*, int)), (biom, read))
NORV_FORWARD(libcrypto, int, BIO_meth_set_write, (BIO_METHOD* biom, int (*write)(BIO*, const char*, int)),
             (biom, write))
NORV_FORWARD(libcrypto, BIO*, BIO_new, (const BIO_METHOD* type), (type))
NORV_FORWARD(libcrypto, int, BIO_new_bio_pair, (BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
             (bio1, writebuf1, bio2, writebuf2))
NORV_FORWARD(libcrypto, BIO*, BIO_new_file, (const char* filename, const char* mode), (filename, mode))
NORV_FORWARD(libcrypto, BIO*, BIO_push, (BIO* b, BIO* append), (b, append))
NORV_FORWARD(libcrypto, int, BIO_read, (BIO* b, void* data, int dlen), (b, data, dlen))
NORV_FORWARD(libcrypto, void, BIO_set_data, (BIO* a, void* ptr), (a, ptr))
NORV_FORWARD(libcrypto, void, BIO_set_flags, (BIO* b, int flags), (b, flags))
NORV_FORWARD(libcrypto, void, BIO_set_init, (BIO* a, int init), (a, init))
NORV_FORWARD(libcrypto, int, BIO_test_flags, (const BIO* b, int flags), (b, flags))
NORV_FORWARD(libcrypto, int, BIO_write, (BIO* b, const void* data, int dlen), (b, data, dlen))

NORV_FORWARD(libcrypto, void, ERR_clear_error, (void), ())
NORV_FORWARD(libcrypto, void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
NORV_FORWARD(libcrypto, unsigned long, ERR_get_error, (void), ())
NORV_FORWARD(libcrypto, unsigned long, ERR_peek_last_error, (void), ())
NORV_FORWARD(libcrypto, const char*, ERR_reason_error_string, (unsigned long e), (e))

NORV_FORWARD(libcrypto, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr),
             (ctx, type, arg, ptr))
NORV_FORWARD(libcrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX* c), (c))
NORV_FORWARD(libcrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
NORV_FORWARD(libcrypto, EVP_CIPHER*, EVP_CIPHER_fetch,
             (OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties), (ctx, algorithm, properties))
NORV_FORWARD(libcrypto, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl),
             (ctx, outm, outl))
NORV_FORWARD(libcrypto, int, EVP_DecryptInit_ex2,
             (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
              const OSSL_PARAM params[]),
             (ctx, cipher, key, iv, params))
NORV_FORWARD(libcrypto, int, EVP_DecryptUpdate,
             (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
NORV_FORWARD(libcrypto, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl),
             (ctx, out, outl))
NORV_FORWARD(libcrypto, int, EVP_EncryptInit_ex2,
             (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
              const OSSL_PARAM params[]),
             (ctx, cipher, key, iv, params))
NORV_FORWARD(libcrypto, int, EVP_EncryptUpdate,
             (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
NORV_FORWARD(libcrypto, const EVP_MD*, EVP_sha256, (void), ())
NORV_FORWARD(libcrypto, unsigned char*, HMAC,
             (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
              unsigned char* md, unsigned int* md_len),
             (evp_md, key, key_len, data, data_len, md, md_len))
NORV_FORWARD(libcrypto, unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))

NORV_FORWARD(libcrypto, X509*, PEM_read_bio_X509, (BIO* bp, X509** x, pem_password_cb* cb, void* u), (bp, x, cb, u))
NORV_FORWARD(libcrypto, void, X509_free, (X509* a), (a))
NORV_FORWARD(libcrypto, int, X509_STORE_add_cert, (X509_STORE* ctx, X509* x), (ctx, x))
NORV_FORWARD(libcrypto, void, X509_STORE_free, (X509_STORE* v), (v))
NORV_FORWARD(libcrypto, X509_STORE*, X509_STORE_new, (void), ())
NORV_FORWARD(libcrypto, int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM* param, const char* name, size_t namelen),
             (param, name, namelen))
NORV_FORWARD(libcrypto, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM* param, const char* ipasc),
             (param, ipasc))
NORV_FORWARD(libcrypto, void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM* param, unsigned int flags),
             (param, flags))

NORV_FORWARD(libssl, long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
NORV_FORWARD(libssl, void, SSL_CTX_free, (SSL_CTX* ctx), (ctx))
NORV_FORWARD(libssl, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* ctx), (ctx))
NORV_FORWARD(libssl, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
NORV_FORWARD(libssl, SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
NORV_FORWARD(libssl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
NORV_FORWARD(libssl, void, SSL_CTX_set_cert_store, (SSL_CTX* ctx, X509_STORE* store), (ctx, store))
NORV_FORWARD(libssl, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* ctx, void* u), (ctx, u))
NORV_FORWARD(libssl, int, SSL_CTX_set_ex_data, (SSL_CTX* ssl, int idx, void* data), (ssl, idx, data))
NORV_FORWARD(libssl, uint64_t, SSL_CTX_set_options, (SSL_CTX* ctx, uint64_t op), (ctx, op))
NORV_FORWARD(libssl, void, SSL_CTX_set_verify, (SSL_CTX* ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
NORV_FORWARD(libssl, int, SSL_accept, (SSL* ssl), (ssl))
NORV_FORWARD(libssl, int, SSL_connect, (SSL* ssl), (ssl))
NORV_FORWARD(libssl, long, SSL_ctrl, (SSL* ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
NORV_FORWARD(libssl, void, SSL_free, (SSL* ssl), (ssl))
NORV_FORWARD(libssl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL* ssl), (ssl))
NORV_FORWARD(libssl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
NORV_FORWARD(libssl, void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
NORV_FORWARD(libssl, int, SSL_get_shutdown, (const SSL* ssl), (ssl))
NORV_FORWARD(libssl, BIO*, SSL_get_wbio, (const SSL* s), (s))
NORV_FORWARD(libssl, int, SSL_in_init, (const SSL* s), (s))
NORV_FORWARD(libssl, SSL*, SSL_new, (SSL_CTX* ctx), (ctx))
NORV_FORWARD(libssl, int, SSL_read, (SSL* ssl, void* buf, int num), (ssl, buf, num))
NORV_FORWARD(libssl, int, SSL_read_ex, (SSL* ssl, void* buf, size_t num, size_t* readbytes), (ssl, buf, num, readbytes))
NORV_FORWARD(libssl, void, SSL_set_bio, (SSL* s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
NORV_FORWARD(libssl, void, SSL_set_default_read_buffer_len, (SSL* s, size_t len), (s, len))
NORV_FORWARD(libssl, int, SSL_set_ex_data, (SSL* ssl, int idx, void* data), (ssl, idx, data))
NORV_FORWARD(libssl, void, SSL_set_read_ahead, (SSL* s, int yes), (s, yes))
NORV_FORWARD(libssl, void, SSL_set_verify, (SSL* s, int mode, SSL_verify_cb callback), (s, mode, callback))
NORV_FORWARD(libssl, int, SSL_shutdown, (SSL* s), (s))
NORV_FORWARD(libssl, int, SSL_write, (SSL* ssl, const void* buf, int num), (ssl, buf, num))
NORV_FORWARD(libssl, int, SSL_write_ex, (SSL* s, const void* buf, size_t num, size_t* written), (s, buf, num, written))
NORV_FORWARD(libssl, const SSL_METHOD*, TLS_client_method, (void), ())
NORV_FORWARD(libssl, const SSL_METHOD*, TLS_method, (void), ())
NORV_FORWARD(libssl, const SSL_METHOD*, TLS_server_method, (void), ())
