// Command errors and vault paths.
#include "cli/runtime/errors.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <vector>

#include "cli/runtime/internal.hpp"

namespace norv::cli::runtime {

Error io_error_at(std::string_view path, int os_error) { return Error::io(path, os_error_text(os_error)); }
Error invalid_error(std::string_view what, std::string_view detail) { return Error::invalid(what, detail); }
Error patch_target_not_found(std::string what) { return Error::invalid(what, "patch target not found in this note"); }
Error refusal_error(std::string_view refusal, std::string_view message) { return Error::other(refusal, message); }

std::string nfc(std::string_view s) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
  if (U_FAILURE(st)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (n->isNormalized(u, st) && U_SUCCESS(st)) return std::string(s);
  st = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(u, st);
  if (U_FAILURE(st)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

namespace {
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}
}  // namespace

std::string vault_relative_path(std::string_view root, std::string_view path) {
  const auto empty = [] { return Error::invalid("path", "empty vault path"); };
  if (path.empty()) throw empty();
  std::vector<std::string_view> parts = components(path);
  size_t start = 0;
  if (path.front() == '/') {
    // Compared component by component and as given: /vault2/a is not under /vault.
    std::vector<std::string_view> r = components(root);
    if (r.size() > parts.size()) throw Error::not_in_vault(path);
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] != parts[i]) throw Error::not_in_vault(path);
    start = r.size();
  }
  std::vector<std::string> kept;
  for (size_t i = start; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (kept.empty()) throw Error::not_in_vault(path);
      kept.pop_back();
      continue;
    }
    kept.push_back(nfc(parts[i]));
  }
  if (kept.empty()) throw empty();
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

}  // namespace norv::cli::runtime
