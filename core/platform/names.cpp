// Names on disk (see names.hpp). Linux compares names byte for byte, so a vault path whose bytes
// name no file is looked for among its folder's entries by their NFC form.
#include "core/platform/names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "core/text/unicode.hpp"

namespace norv::platform::names {

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void append_name(std::string& out, std::string_view name) {
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
}

// Whether something is at `path` (a link itself counts). A failure other than a missing part
// counts too: the name as given is kept, and the call that uses it tells the error.
bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Calls `each` with every segment of the "/"-separated path, in order.
template <class F>
void segments(std::string_view path, F each) {
  for (size_t i = 0;;) {
    size_t slash = path.find('/', i);
    each(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) return;
    i = slash + 1;
  }
}

}  // namespace

bool only_itself(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80 || c == 'K' || c == ';' || c == '`') return false;
  return true;
}

std::vector<std::string> others_in(const std::string& dir, std::string_view nfc_name) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return out;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    // A name in NFC already is its own form (most names, ASCII ones first of all), and a name
    // that is not UTF-8 has none: only the rest are normalised.
    if (name == nfc_name || ascii(name) || !text::valid_utf8(name) || text::is_nfc(name)) continue;
    if (text::nfc(name) == nfc_name) out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string on_disk(std::string_view root, std::string_view vault_path) {
  std::string out(root);
  out.reserve(root.size() + vault_path.size() + 1);
  bool plain = true;
  segments(vault_path, [&](std::string_view seg) {
    append_name(out, seg);
    plain = plain && only_itself(seg);
  });
  // The common case costs nothing: names that stand for themselves, or a file of those bytes.
  if (plain || present(out)) return out;
  std::string path(root);
  bool missing = false;
  segments(vault_path, [&](std::string_view seg) {
    if (missing) {
      append_name(path, seg);
      return;
    }
    const size_t before = path.size();
    append_name(path, seg);
    if (present(path)) return;
    if (!only_itself(seg)) {
      path.resize(before);
      std::vector<std::string> others = others_in(path.empty() ? std::string("/") : path, seg);
      if (!others.empty()) {
        append_name(path, others.front());
        return;
      }
      append_name(path, seg);
    }
    missing = true;  // nothing below a missing folder exists either
  });
  return path;
}

std::vector<std::pair<std::string, std::vector<std::string>>> same_nfc(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> by_form;
  for (const auto& n : names)
    if (!only_itself(n) && text::valid_utf8(n)) by_form[text::is_nfc(n) ? n : text::nfc(n)].push_back(n);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (auto& [form, group] : by_form)
    if (group.size() > 1) {
      std::sort(group.begin(), group.end());
      out.emplace_back(form, std::move(group));
    }
  return out;
}

}  // namespace norv::platform::names
