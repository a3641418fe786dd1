// Scanning the design folder's .html components for their custom element and slots.
#include "core/design/components.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/read.hpp"

namespace norv::design {

namespace {

bool ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool html_ext(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".html" itself does not count.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = text::ascii_lower(name.substr(dot + 1));
  return ext == "html" || ext == "htm";
}

}  // namespace

// Returns the vault-relative folder and its absolute path, in that order. Throws when the folder
// does not resolve inside the vault, before an absolute path is handed out.
std::pair<std::string, std::string> components_folder(const Vault& vault) {
  std::string d = design_folder(vault);
  std::string p = d.empty() ? "components" : d + "/components";
  if (!resolves_inside(vault, p)) throw Error::not_in_vault(p);
  return {p, vault.abs_path(p)};
}

// Finds the element name by plain text search, without parsing the script: the first
// customElements.define, the next "(", then a quoted first argument.
// customElements.define('x-card', XCard) gives x-card. The result is empty when there is no such
// call, the argument is not a quoted literal, or its quote never closes.
std::string tag_of(std::string_view t) {
  size_t at = t.find("customElements.define");
  if (at == std::string_view::npos) return {};
  size_t open = t.find('(', at);
  if (open == std::string_view::npos) return {};
  std::string_view rest = t.substr(open + 1);
  while (!rest.empty()) {
    size_t n = text::ws_prefix_len(rest);
    if (n == 0) break;
    rest.remove_prefix(n);
  }
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'' && rest[0] != '`')) return {};
  char q = rest[0];
  size_t close = rest.find(q, 1);
  if (close == std::string_view::npos) return {};
  return std::string(text::trim_unicode_ws(rest.substr(1, close - 1)));
}

// Collects slot names in order of first appearance, each once. An unnamed slot is recorded as an
// empty string, so <slot name="title"></slot><slot></slot> gives "title" and "".
std::vector<std::string> slots_of(std::string_view t) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t at = t.find("<slot", pos);
    if (at == std::string_view::npos) break;
    size_t after = at + 5;
    // The character after "<slot" must end the tag name, or a tag such as <slotted> would match.
    if (after >= t.size() || !(ascii_ws(t[after]) || t[after] == '/' || t[after] == '>')) {
      pos = after;
      continue;
    }
    size_t gt = t.find('>', after);
    if (gt == std::string_view::npos) break;
    std::string_view attrs = t.substr(after, gt - after);
    std::string name;
    for (size_t i = 0; (i = attrs.find("name", i)) != std::string_view::npos; i += 4) {
      // "data-name" is not a name attribute: white space must come right before it.
      if (i == 0 || !ascii_ws(attrs[i - 1])) continue;
      size_t j = i + 4;
      while (j < attrs.size() && ascii_ws(attrs[j])) ++j;
      // The word without "=" carries no value, so the search goes on to a later name attribute.
      if (j >= attrs.size() || attrs[j] != '=') continue;
      ++j;
      while (j < attrs.size() && ascii_ws(attrs[j])) ++j;
      if (j < attrs.size() && (attrs[j] == '"' || attrs[j] == '\'')) {
        size_t close = attrs.find(attrs[j], j + 1);
        name = close == std::string_view::npos ? "" : std::string(attrs.substr(j + 1, close - j - 1));
      } else {
        size_t e = j;
        while (e < attrs.size() && !ascii_ws(attrs[e])) ++e;
        name = std::string(attrs.substr(j, e - j));
      }
      break;
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    pos = gt + 1;
  }
  return out;
}

// Reads each .html or .htm file directly in the folder and derives its tag and slots from the
// text. One file that cannot be read fails the whole scan with an exception instead of being left
// out.
std::vector<Component> scan_components(const Vault& vault, const std::string& abs) {
  std::vector<Component> out;
  const platform::fs::DirListing listed = platform::fs::list_dir(abs);
  if (listed.err) {
    // A folder that does not exist simply means no components; the same error after the folder was
    // opened is still thrown.
    if (listed.err == ENOENT && !listed.opened) return out;
    throw Error::io_errno(abs, listed.err);
  }
  for (const auto& [name, type] : listed.entries) {
    if (!html_ext(name)) continue;
    std::string path = abs + "/" + name;
    struct stat st;
    if (platform::fs::link_status(path, st) != 0) throw Error::io_errno(path, errno);
    // Entries that are not regular files, such as a directory named x.html, are passed over.
    if (!S_ISREG(st.st_mode)) continue;
    write::FileBytes r = write::read_whole(path);
    // Falls back to EIO when the open failed without an error code, so the exception always
    // carries a nonzero one.
    if (!r.opened) throw Error::io_errno(path, r.err ? r.err : EIO);
    if (r.err) throw Error::io_errno(path, EIO);
    // Malformed bytes are replaced, not refused, so tag_of and slots_of can still search the rest.
    std::string text = text::lossy_utf8(r.bytes, text::Replace::MaximalSubpart);
    Component c;
    c.tag = tag_of(text);
    if (c.tag.empty()) {
      // Without a registered element the file name stands in: card.html gets the tag "card". A
      // stem that is not valid UTF-8 leaves the tag empty.
      std::string stem = name.substr(0, name.rfind('.'));
      c.tag = text::valid_utf8(stem) ? stem : "";
    }
    c.file = vault::vault_relative_path(vault.root(), path);
    c.slots = slots_of(text);
    // The size on disk, not that of the converted text, whose length can differ after
    // replacements.
    c.bytes = static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(c));
  }
  // Ties on the tag are settled by file path, so the order does not depend on how the directory
  // lists its entries.
  std::sort(out.begin(), out.end(),
            [](const Component& a, const Component& b) { return a.tag != b.tag ? a.tag < b.tag : a.file < b.file; });
  return out;
}

}  // namespace norv::design
