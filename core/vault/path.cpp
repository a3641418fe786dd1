// Vault paths: lexical normalisation under the root, NFC per segment, and the two file times
// the index keeps.
#include "core/vault/path.hpp"

#include <limits>
#include <vector>

#include "core/error.hpp"
#include "core/platform/names.hpp"
#include "core/text/unicode.hpp"

namespace norv::vault {
namespace {

// Components the way the OS reads a path: separators collapse, "." vanishes.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_segments(std::string_view root, std::string_view input, bool require_utf8) {
  // No file name can hold a NUL: every system call would read the path only up to it and touch
  // another file than the one named.
  if (input.find('\0') != std::string_view::npos) throw Error::invalid("path", "contains a NUL byte");
  std::vector<std::string_view> parts = components(input);
  size_t start = 0;
  if (!input.empty() && input[0] == '/') {
    std::vector<std::string_view> r = components(root);
    if (r.size() > parts.size()) throw Error::not_in_vault(input);
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] != parts[i]) throw Error::not_in_vault(input);
    start = r.size();
  }
  std::vector<std::string_view> segs;
  for (size_t i = start; i < parts.size(); ++i) {
    std::string_view c = parts[i];
    if (c == "..") {
      if (segs.empty()) throw Error::not_in_vault(input);
      segs.pop_back();
      continue;
    }
    if (require_utf8 && !text::valid_utf8(c)) throw Error::invalid("path", "not valid UTF-8");
    segs.push_back(c);
  }
  if (segs.empty()) throw Error::invalid("path", "empty vault path");
  return segs;
}

// Paths named by users and agents may carry bytes that are not UTF-8: they are resolved like any
// vault path and kept as given where they are not normalised.
std::string vault_relative_path(std::string_view root, std::string_view input) {
  std::string out;
  for (std::string_view seg : path_segments(root, input, false)) {
    if (!out.empty()) out += '/';
    out += text::nfc(seg);
  }
  return out;
}

std::string normalize_path(std::string_view root, std::string_view input) {
  std::vector<std::string_view> segs = path_segments(root, input, true);
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += text::nfc(segs[i]);
  }
  return out;
}

std::string abs_path(std::string_view root, std::string_view vault_path) {
  return platform::names::on_disk(root, vault_path);
}

std::optional<int64_t> to_ms(int64_t sec, int64_t nsec) {
  if (sec < 0 || nsec < 0 || nsec >= 1000000000) return std::nullopt;
  if (sec > (std::numeric_limits<int64_t>::max() - 999) / 1000) return std::nullopt;
  return sec * 1000 + nsec / 1000000;
}

int64_t mtime_ms(const struct stat& st) { return to_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).value_or(0); }

int64_t ctime_ms(const struct stat& st, const std::optional<platform::fs::Timestamp>& birth) {
  if (birth)
    if (auto ms = to_ms(birth->sec, birth->nsec)) return *ms;
  return mtime_ms(st);
}

int64_t ctime_ms(const std::string& abs_path, const struct stat& st) {
  return ctime_ms(st, platform::fs::birth_time(abs_path));
}

}  // namespace norv::vault
