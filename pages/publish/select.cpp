// The vault files one part of a site publishes, from the index, and their visibility.
#include "pages/publish/select.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/json/read.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"
#include "service/error.hpp"

namespace norv::pages::manifest {

using types::FmValue;
using types::Kind;

// Reads one cached JSON object into a map. Any other leading value, and text after the closing
// brace, count as unreadable, and a repeated key keeps its last value. Failures are turned into a
// Protocol error that names the path, because the caller may be walking many rows and the reader's
// own message would not say which one broke.
FmMap cached_frontmatter(std::string_view fm_json, std::string_view path) {
  try {
    json::Reader r(fm_json);
    if (r.peek() != '{') r.fail_here("expected a JSON object");
    FmMap out;
    r.begin_object();
    std::string key;
    while (r.next_key(key)) out.insert_or_assign(key, types::fm_value_from_json(r));
    r.expect_end();
    return out;
  } catch (const service::error::Error&) {
    // A service error leaves unchanged, so its own kind and message are not replaced by the
    // rebuild advice below.
    throw;
  } catch (const std::exception& e) {
    throw service::error::Error::protocol(
        fmt::format("cached frontmatter for {} is unreadable ({}); run `norv index --rebuild`", path, e.what()));
  }
}

bool never_descends_into(std::string_view seg) {
  return seg == ".git" || seg == ".norv" || seg == ".trash" || seg == ".norv-app" || seg == "node_modules";
}

// Walks the path one segment at a time, the file name included, so "a/.env" is caught as well. For
// "docs/.git/x" the second segment matches the name list first and gets the directory reason, not
// the dotfile one. The returned view points at a string literal and so outlives the path passed
// in.
std::optional<std::string_view> folder_rule(std::string_view path) {
  size_t start = 0;
  // The bound is inclusive so that an empty path, or the empty piece after a trailing "/", still
  // takes one harmless turn: the segment is empty, no further slash is found and the loop ends.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!seg.empty()) {
      if (never_descends_into(seg))
        return "inside a directory publishing never descends into";
      if (seg.front() == '.') return "a dotfile or dot-directory";
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

std::string ceiling_reason(uint64_t size) {
  return fmt::format("{} bytes, over the {} MiB per-file ceiling", size, 25);
}

// Escapes the LIKE wildcards and the escape character itself, so root "a_b" gives "a\_b/%" and
// does not match "axb/". It works only in a query that says ESCAPE '\'. The slash before the final
// "%" keeps "notes2/x" out of root "notes".
std::string like_pattern(std::string_view root) {
  // The whole vault: "/%" would match no vault path, since none begins with "/".
  if (root.empty()) return "%";
  std::string out;
  for (char c : root) {
    if (c == '\\') out += "\\\\";
    else if (c == '%' || c == '_') out += '\\', out += c;
    else out += c;
  }
  return out + "/%";
}

namespace {

// SQLite can store a value of another type than the column declares, so the type is tested before
// the value is read. NULL fails the test too, hence the separate null check in fm_of.
void want(const index::Stmt& s, int col, int type, const char* name) {
  if (s.col_type(col) != type) throw norv::Error::index(fmt::format("unexpected storage type in files.{}", name));
}

FmMap fm_of(const index::Stmt& s, int col, const std::string& path) {
  if (s.is_null(col)) return {};
  want(s, col, SQLITE_TEXT, "fm_json");
  return cached_frontmatter(s.col_text(col), path);
}

// A missing key or a value that is not a boolean matches neither true nor false. Such a page
// therefore stays out of select_vault, which wants true, and stays in select_folder, which drops
// only false.
bool publish_is(const FmMap& fm, bool value) {
  auto it = fm.find("publish");
  return it != fm.end() && it->second.is_bool() && it->second.b() == value;
}

// Publishing the whole vault is opt-in: pages without `publish: true` are passed over without an
// entry in `excluded`. The site root is the vault root, so `rel` equals `path`.
void select_vault(index::Connection& db, Selection& out) {
  index::Stmt s = db.prepare(
      "SELECT path, kind, fm_json FROM files\n             WHERE kind IN ('md', 'canvas') AND fm_ok = 1 AND "
      "fm_json IS NOT NULL\n             ORDER BY path");
  while (s.step()) {
    want(s, 0, SQLITE_TEXT, "path");
    want(s, 1, SQLITE_TEXT, "kind");
    want(s, 2, SQLITE_TEXT, "fm_json");
    std::string path = s.col_text(0);
    FmMap fm = cached_frontmatter(s.col_text(2), path);
    if (!publish_is(fm, true)) continue;
    bool board = s.col_text(1) == "canvas";
    SelectedFile f{path, path, std::move(fm)};
    (board ? out.boards : out.notes).push_back(std::move(f));
  }
}

// Publishing a folder is opt-out: rows below the root go to one of the lists or to `excluded` with
// a reason. `rel` is the path with the root and its slash removed.
void select_folder(index::Connection& db, const std::string& root, Selection& out) {
  index::Stmt s = db.prepare(
      "SELECT path, kind, fm_json, size FROM files\n             WHERE (path = ?1 OR path LIKE ?2 ESCAPE '\\') AND "
      "kind != 'config'\n             ORDER BY path");
  s.bind(1, root).bind(2, like_pattern(root));
  while (s.step()) {
    want(s, 0, SQLITE_TEXT, "path");
    want(s, 1, SQLITE_TEXT, "kind");
    want(s, 3, SQLITE_INTEGER, "size");
    std::string path = s.col_text(0);
    std::string rel;
    if (root.empty()) {
      rel = path;
    } else {
      // LIKE ignores ASCII case by default, so root "Docs" also brings back "docs/a.md"; this
      // exact comparison drops it. It also drops a row that equals the root. With root "docs",
      // "docs/a.md" passes because its byte 4 is "/", and `rel` becomes "a.md".
      if (!(path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')) continue;
      rel = path.substr(root.size() + 1);
    }
    if (rel.empty()) continue;
    if (auto rule = folder_rule(rel)) {
      out.excluded.push_back({path, std::string(*rule)});
      continue;
    }
    Kind k = types::kind_from_path(path);
    switch (k) {
      case Kind::Md:
      case Kind::Canvas: {
        FmMap fm = fm_of(s, 2, path);
        if (publish_is(fm, false)) {
          out.excluded.push_back({path, "`publish: false` in its frontmatter"});
          break;
        }
        (k == Kind::Canvas ? out.boards : out.notes).push_back({path, rel, std::move(fm)});
        break;
      }
      case Kind::Html:
        out.html.push_back({path, rel, {}});
        break;
      case Kind::Asset:
      case Kind::Config: {
        // A file of exactly 26,214,400 bytes is still published. A negative stored size would wrap
        // to a huge unsigned number and be excluded.
        auto size = static_cast<uint64_t>(s.col_int(3));
        if (size <= kFileCeiling) out.files.push_back({path, rel, {}});
        else out.excluded.push_back({path, ceiling_reason(size)});
        break;
      }
      default:
        out.excluded.push_back({path, fmt::format("a {} document, which has no served form", types::kind_name(k))});
    }
  }
}

// A single shared file is taken without looking at its `publish` key or the folder rules. A
// missing row is reported under the requested path rather than thrown.
void select_file(index::Connection& db, const std::string& p, Selection& out) {
  index::Stmt s = db.prepare("SELECT path, fm_json FROM files WHERE path = ?1 AND kind != 'config'");
  s.bind(1, p);
  if (!s.step()) {
    out.excluded.push_back({p, "shared by a web link, and no longer in this vault"});
    return;
  }
  want(s, 0, SQLITE_TEXT, "path");
  std::string path = s.col_text(0);
  Kind k = types::kind_from_path(path);
  if (k == Kind::Md || k == Kind::Canvas) {
    FmMap fm = fm_of(s, 1, path);
    (k == Kind::Canvas ? out.boards : out.notes).push_back({path, path, std::move(fm)});
  } else if (k == Kind::Html) {
    out.html.push_back({path, path, {}});
  } else {
    out.excluded.push_back({path, "shared by a web link, but it is not a note, a board or an HTML page"});
  }
}

}  // namespace

// A Links scope names no files of its own and returns before the index is opened. The file case is
// tested first, since the scope is consulted only for other sources.
Selection select_part(index::Index& ix, const PartSource& source) {
  Selection out;
  if (source.kind == PartSource::Kind::Scope && source.scope.kind == PublishScope::Kind::Links) return out;
  ix.writer();
  ix.with_reader([&](index::Connection& db) {
    if (source.kind == PartSource::Kind::File) select_file(db, source.path, out);
    else if (source.scope.kind == PublishScope::Kind::Vault) select_vault(db, out);
    else select_folder(db, source.scope.root, out);
  });
  return out;
}

// A link decides alone: its group, or public when it has none, and the page's `access` is then
// ignored. Otherwise `access` may be one value or a list, trimmed and with blanks dropped; nothing
// left means public.
Readers visibility_of(const FmMap* fm, const std::optional<LinkContext>& link) {
  if (link) {
    if (link->group) return {{*link->group}, service::Visibility::Group};
    return {};
  }
  if (!fm) return {};
  auto it = fm->find("access");
  if (it == fm->end() || it->second.is_null()) return {};
  std::vector<std::string> groups;
  auto add = [&](const FmValue& v) {
    std::string t = v.to_search_text();
    std::string_view g = text::trim_unicode_ws(t);
    if (!g.empty()) groups.emplace_back(g);
  };
  if (it->second.is_list()) {
    for (const auto& v : it->second.items()) add(v);
  } else {
    add(it->second);
  }
  // One "public" in any letter case opens the page whatever else is listed, so ["staff", " Public
  // "] is public while ["staff"] is limited to that group.
  for (const auto& g : groups) {
    if (text::ascii_iequal(g, "public")) return {};
  }
  if (groups.empty()) return {};
  return {std::move(groups), service::Visibility::Group};
}

}  // namespace norv::pages::manifest
