// Link resolution statements.
#include "core/index/links.hpp"

#include "core/index/index.hpp"
#include "core/text/unicode.hpp"
#include "core/types/note.hpp"

namespace norv::index {

namespace {

// D escaped for LIKE: the escape character first, then the two wildcards.
#define NORV_ESC(d) "replace(replace(replace(" d ", '\\', '\\\\'), '%', '\\%'), '_', '\\_')"
// The candidate f passes the suffix test for the link target d.
#define NORV_SUFFIX(d)                                            \
  "(f.path LIKE '%/' || " NORV_ESC(d) " ESCAPE '\\' OR f.path LIKE '%/' || " NORV_ESC(d) " || '.md' ESCAPE '\\')"
#define NORV_CANDIDATE "f.kind <> 'config'"
// The text after the last "/" of d (all of d without one).
#define NORV_LEAF(d) "replace(" d ", rtrim(" d ", replace(" d ", '/', '')), '')"
// The links a change at the path ?1 can alter: its own, and every link whose target could name
// it. A target that passes the exact or the suffix test for P has P's leaf, or P's leaf without
// ".md", as its own leaf (ASCII case folded), so ?2 and ?3 carry those two leaves. Selecting on
// the written name forms alone would miss "Note" or "projects/note" for x/projects/note.md, and
// the per-path answer would differ from a rebuild's.
#define NORV_TOUCHED \
  "(links.src = (SELECT id FROM files WHERE path = ?1) OR lower(" NORV_LEAF("links.dst_path") ") IN (lower(?2), lower(?3)))"


// With a file at D and another at D plus ".md", the shorter (D itself) wins, on every road alike.
#define NORV_EXACT_VALUE                                                                                 \
  "(SELECT f.id FROM files f WHERE " NORV_CANDIDATE                                                      \
  " AND (f.path = links.dst_path OR f.path = links.dst_path || '.md') ORDER BY length(f.path) LIMIT 1)"

// A link of links row L that names its file relative to its note's folder. The statements
// above never resolve one: no vault path holds a "." or ".." segment. relative_target() and
// folder_target() are links::relative_target and links::folder_target, registered on every
// connection.
#define NORV_IS_RELATIVE(l)                                                                      \
  "(" l ".kind IN ('md', 'embed', 'wiki', 'fm') AND (substr(" l ".dst_path, 1, 2) = './' OR substr(" l \
  ".dst_path, 1, 3) = '../'))"
#define NORV_SRC_PATH(l) "(SELECT s.path FROM files s WHERE s.id = " l ".src)"
#define NORV_RELATIVE_PATH "relative_target(" NORV_SRC_PATH("links") ", links.dst_path)"
// The file at the folder path P, else at P plus ".md"; without one of those bytes, the file whose
// path is P (or P plus ".md") with A to Z folded, as the suffix test folds them. The folded
// candidates come through files_leaf.
#define NORV_IN_FOLDER(p)                                                                                     \
  "(SELECT id FROM (SELECT f.id, f.path, 0 AS folded FROM files f WHERE " NORV_CANDIDATE " AND f.path IN (" p  \
  ", " p " || '.md') UNION ALL SELECT f.id, f.path, 1 FROM files f WHERE " NORV_CANDIDATE " AND lower(" NORV_LEAF( \
      "f.path") ") IN (lower(leaf_name(" p ")), lower(leaf_name(" p ")) || '.md') AND lower(f.path) IN (lower(" p   \
  "), lower(" p ") || '.md')) ORDER BY folded, length(path), id LIMIT 1)"
#define NORV_RELATIVE_VALUE NORV_IN_FOLDER(NORV_RELATIVE_PATH)
// Any other Markdown link or image of row L looks in its note's folder first: a file there wins
// over the vault-wide answer, which stays when there is none.
#define NORV_IS_FOLDER_FIRST(l) "(" l ".kind IN ('md', 'embed') AND NOT " NORV_IS_RELATIVE(l) ")"
#define NORV_FOLDER_PATH "folder_target(" NORV_SRC_PATH("links") ", links.dst_path)"
#define NORV_FOLDER_VALUE NORV_IN_FOLDER(NORV_FOLDER_PATH)
// Sets the folder's answer of the folder-first links among the rows `rows` selects, where it
// differs from the one they hold.
#define NORV_FOLDER_UPDATE(rows)                                                                  \
  "UPDATE links SET dst_file = " NORV_FOLDER_VALUE " WHERE " rows " AND " NORV_IS_FOLDER_FIRST("links") \
  " AND " NORV_FOLDER_VALUE " IS NOT NULL AND dst_file IS NOT " NORV_FOLDER_VALUE

// The per-path statements below test "+dst_file IS NULL": the plus keeps the planner off the
// dst_file index, which would visit every unresolved link of the vault for each touched path
// (most links, while a first sync brings files in), instead of the few rows the touched-path
// test finds through links_src and links_dst_leaf.
constexpr const char* kClearTouched = "UPDATE links SET dst_file = NULL WHERE " NORV_TOUCHED;
constexpr const char* kExactTouched =
    "UPDATE links SET dst_file = " NORV_EXACT_VALUE " WHERE +dst_file IS NULL AND " NORV_TOUCHED;

// The candidates of a suffix match for the link target D, through files_leaf (kLeafIndex): with
// "%" and "_" taken literally, a file passing the suffix test always has the target's leaf (or
// the leaf plus ".md") as its own, so the pattern test runs on a handful of rows instead of on
// every file for every link. The file's side is the index's own expression, which the planner
// knows it by; the target's leaf comes from leaf_name(), registered on every connection, which
// gives the same text in one pass (the expression's rtrim test grows with the square of a long
// target's length, and a vault of changelogs holds tens of thousands of distinct URLs).
#define NORV_LEAF_CANDIDATES(d)                                                                       \
  "FROM files f WHERE " NORV_CANDIDATE " AND lower(" NORV_LEAF("f.path") ") IN (lower(leaf_name(" d \
  ")), lower(leaf_name(" d ")) || '.md') AND " NORV_SUFFIX(d)
#define NORV_LEAF_ROWS NORV_LEAF_CANDIDATES("links.dst_path")

// The exact test, else the unique suffix match, of the link target D (an SQL expression).
#define NORV_RESOLVE(d)                                                                                   \
  "coalesce((SELECT f.id FROM files f WHERE " NORV_CANDIDATE " AND (f.path = " d " OR f.path = " d        \
  " || '.md') ORDER BY length(f.path) LIMIT 1), (SELECT CASE WHEN count(*) = 1 THEN min(f.id) END "         \
  NORV_LEAF_CANDIDATES(d) "))"

// Each distinct target is resolved once (a vault links the same notes many times over), then
// every link takes its target's answer in a single pass over the table. The index on the answers
// is made afresh after that pass: kept, every link would move its entry to a page of its own.
constexpr const char* kWholeIndex =
    "CREATE TEMP TABLE IF NOT EXISTS targets(dst_path TEXT PRIMARY KEY, id INTEGER) WITHOUT ROWID;"
    "DELETE FROM temp.targets;"
    "INSERT INTO temp.targets(dst_path, id) SELECT d, " NORV_RESOLVE("d") " FROM (SELECT DISTINCT dst_path AS d FROM links);"
    "DROP INDEX IF EXISTS links_dst_file;"
    "UPDATE links SET dst_file = (SELECT t.id FROM temp.targets t WHERE t.dst_path = links.dst_path);"
    "UPDATE links SET dst_file = " NORV_RELATIVE_VALUE " WHERE " NORV_IS_RELATIVE("links") ";"
    NORV_FOLDER_UPDATE("1") ";"
    "CREATE INDEX IF NOT EXISTS links_dst_file ON links(dst_file);"
    "DELETE FROM temp.targets;";

constexpr const char* kRelativeTouched = "UPDATE links SET dst_file = " NORV_RELATIVE_VALUE
                                         " WHERE +dst_file IS NULL AND " NORV_TOUCHED " AND " NORV_IS_RELATIVE("links");
constexpr const char* kFolderTouched = NORV_FOLDER_UPDATE(NORV_TOUCHED);

}  // namespace

const char* const links::kUniqueSuffix =
    "UPDATE links SET dst_file = (SELECT f.id " NORV_LEAF_ROWS " LIMIT 1) WHERE +dst_file IS NULL AND " NORV_TOUCHED
    " AND (SELECT count(*) " NORV_LEAF_ROWS ") = 1";

// The links the file at ?1 holds, for a row replaced in place: they were inserted unresolved.
#define NORV_OWN "links.src = (SELECT id FROM files WHERE path = ?1)"
// A link that stays unresolved is left as it is: writing its NULL again would rewrite its row
// and its dst_file index entry in every edit of a note that holds one.
constexpr const char* kExactOwn = "UPDATE links SET dst_file = " NORV_EXACT_VALUE " WHERE +dst_file IS NULL AND " NORV_OWN
                                  " AND " NORV_EXACT_VALUE " IS NOT NULL";
constexpr const char* kUniqueSuffixOwn = "UPDATE links SET dst_file = (SELECT f.id " NORV_LEAF_ROWS
                                         " LIMIT 1) WHERE +dst_file IS NULL AND " NORV_OWN
                                         " AND (SELECT count(*) " NORV_LEAF_ROWS ") = 1";
constexpr const char* kRelativeOwn = "UPDATE links SET dst_file = " NORV_RELATIVE_VALUE " WHERE +dst_file IS NULL AND " NORV_OWN
                                     " AND " NORV_IS_RELATIVE("links") " AND " NORV_RELATIVE_VALUE " IS NOT NULL";
constexpr const char* kFolderOwn = NORV_FOLDER_UPDATE(NORV_OWN);

// The lower-cased leaf name of each file, where every suffix match looks its candidates up
// (NORV_LEAF_CANDIDATES), and of each link target, where per-path runs find the links a path
// can change. An index kept by every write costs a change a few entries, where a table of leaf
// names built per process cost each first write a pass over every file.
const char* const links::kLeafIndex =
    "CREATE INDEX IF NOT EXISTS files_leaf ON files(lower(" NORV_LEAF("path") "));"
    "CREATE INDEX IF NOT EXISTS links_dst_leaf ON links(lower(" NORV_LEAF("dst_path") "));";

// ?1 the target, ?2 the target escaped for LIKE, ?3 its leaf. Exact names and the folder note
// come through the path index, suffix matches through files_leaf (a file passing the suffix
// test has the target's leaf, or the leaf plus ".md", as its own). The shortest path wins; among
// equally long ones the oldest row, the order a scan of the table meets them in.
const char* const links::kResolveTarget =
    "SELECT path FROM ("
    "SELECT id, path FROM files WHERE kind <> 'config' AND path IN (?1, ?1 || '.md', ?1 || '/' || ?3 || '.md') "
    "UNION ALL "
    "SELECT id, path FROM files WHERE kind <> 'config' AND lower(" NORV_LEAF("path") ") IN (lower(?3), lower(?3) || '.md') "
    "AND (path LIKE '%/' || ?2 ESCAPE '\\' OR path LIKE '%/' || ?2 || '.md' ESCAPE '\\')"
    ") ORDER BY length(path), id LIMIT 1";

const char* const links::kStoredAnswer =
    "SELECT f.path FROM links l LEFT JOIN files f ON f.id = l.dst_file "
    "WHERE l.src = (SELECT id FROM files WHERE path = ?1) AND l.kind = ?2 AND l.dst_path = ?3 LIMIT 1";

std::array<std::string, 4> links::name_forms(std::string_view path) {
  auto strip_md = [](std::string_view s) {
    return s.size() >= 3 && s.substr(s.size() - 3) == ".md" ? s.substr(0, s.size() - 3) : s;
  };
  auto slash = path.rfind('/');
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return {std::string(path), std::string(strip_md(path)), std::string(leaf), std::string(strip_md(leaf))};
}

std::optional<std::string> links::folder_target(std::string_view src, std::string_view target) {
  if (target.empty() || types::is_external_target(target) || !text::valid_utf8(target)) return std::nullopt;
  std::vector<std::string> segs;
  auto split = [](std::string_view s, auto&& each) {
    for (size_t at = 0; at <= s.size();) {
      size_t slash = s.find('/', at);
      if (slash == std::string_view::npos) slash = s.size();
      if (!each(s.substr(at, slash - at))) return false;
      at = slash + 1;
    }
    return true;
  };
  if (size_t slash = src.rfind('/'); slash != std::string_view::npos)
    split(src.substr(0, slash), [&](std::string_view seg) {
      segs.emplace_back(seg);
      return true;
    });
  const bool inside = split(target, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return true;
    if (seg == "..") {
      if (segs.empty()) return false;
      segs.pop_back();
      return true;
    }
    segs.push_back(text::nfc(seg));
    return true;
  });
  if (!inside || segs.empty()) return std::nullopt;
  std::string out;
  for (const auto& seg : segs) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::optional<std::string> links::relative_target(std::string_view src, std::string_view target) {
  if (!target.starts_with("./") && !target.starts_with("../")) return std::nullopt;
  return folder_target(src, target);
}

bool links::reads_relative(std::string_view kind) { return kind == "md" || kind == "embed"; }

std::string links::like_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// The leaf without ".md" as the suffix test folds it: ".MD" counts too.
std::string_view without_md(std::string_view leaf) {
  if (leaf.size() >= 3) {
    std::string_view ext = leaf.substr(leaf.size() - 3);
    if (ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'd') leaf.remove_suffix(3);
  }
  return leaf;
}

}  // namespace

void links::resolve_links_touching_path(Tx& tx, std::string_view path, const char* last_step) {
  auto forms = name_forms(path);
  std::string_view leaf = forms[2];
  std::string_view bare = without_md(leaf);
  for (const char* sql : {kClearTouched, kExactTouched, last_step, kRelativeTouched, kFolderTouched})
    tx.db().prepare(sql).bind_all(path, leaf, bare).run();
}

void links::resolve_own_links(Tx& tx, std::string_view path) {
  for (const char* sql : {kExactOwn, kUniqueSuffixOwn, kRelativeOwn, kFolderOwn}) tx.db().prepare(sql).bind(1, path).run();
}

namespace {

// The links any of the touched paths can alter, gathered once (the union of the per-path
// selections). Each distinct target among them gets its answer once (a wave of new notes
// touches the many links to a popular name), and only links whose answer changes are written.
#define NORV_IN_TOUCHED "links.rowid IN (SELECT id FROM temp.touched_links)"
constexpr const char* kTouchedTables =
    "CREATE TEMP TABLE IF NOT EXISTS touched_paths(path TEXT PRIMARY KEY) WITHOUT ROWID;"
    // No type on the leaf: a TEXT affinity would keep the planner off links_dst_leaf.
    "CREATE TEMP TABLE IF NOT EXISTS touched_leaves(name PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE IF NOT EXISTS touched_links(id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS touched_targets(dst_path TEXT PRIMARY KEY, id INTEGER) WITHOUT ROWID;"
    "DELETE FROM temp.touched_paths; DELETE FROM temp.touched_leaves; DELETE FROM temp.touched_links;"
    "DELETE FROM temp.touched_targets;";
constexpr const char* kAddTouchedPath = "INSERT OR IGNORE INTO temp.touched_paths(path) VALUES(?1)";
constexpr const char* kAddTouchedLeaf = "INSERT OR IGNORE INTO temp.touched_leaves(name) VALUES(lower(?1))";
constexpr const char* kGatherTouched =
    "INSERT OR IGNORE INTO temp.touched_links(id) SELECT links.rowid FROM temp.touched_paths t "
    "CROSS JOIN files f ON f.path = t.path CROSS JOIN links ON links.src = f.id;"
    "INSERT OR IGNORE INTO temp.touched_links(id) SELECT links.rowid FROM links WHERE lower(" NORV_LEAF("links.dst_path")
    ") IN (SELECT name FROM temp.touched_leaves);"
    // A target held by a link outside the touched ones keeps that link's answer: every link to
    // a target of a touched path's leaf is among the touched, so none of the files such a
    // target can name changed, and an untouched link holds what a rebuild gives it.
    // Relative links answer by their note's folder, not by target alone: they take no part in
    // this, and get their answers of their own after it. Folder-first links take the target's
    // answer, then their folder's where it has one; neither gives its answer to another link.
    "INSERT INTO temp.touched_targets(dst_path, id) SELECT d, CASE WHEN kept IS NOT NULL THEN "
    "(SELECT k.dst_file FROM links k WHERE k.rowid = kept) ELSE " NORV_RESOLVE("d") " END FROM ("
    "SELECT d, (SELECT k.rowid FROM links k WHERE k.dst_path = d AND NOT " NORV_IS_RELATIVE("k")
    " AND NOT " NORV_IS_FOLDER_FIRST("k") " AND k.rowid NOT IN (SELECT id FROM temp.touched_links) "
    "LIMIT 1) AS kept FROM (SELECT DISTINCT links.dst_path AS d FROM temp.touched_links t CROSS JOIN links ON "
    "links.rowid = t.id WHERE NOT " NORV_IS_RELATIVE("links") "));"
    "UPDATE links SET dst_file = (SELECT t.id FROM temp.touched_targets t WHERE t.dst_path = links.dst_path) WHERE "
    NORV_IN_TOUCHED " AND NOT " NORV_IS_RELATIVE("links")
    " AND dst_file IS NOT (SELECT t.id FROM temp.touched_targets t WHERE t.dst_path = links.dst_path);"
    "UPDATE links SET dst_file = " NORV_RELATIVE_VALUE " WHERE " NORV_IN_TOUCHED " AND " NORV_IS_RELATIVE("links")
    " AND dst_file IS NOT " NORV_RELATIVE_VALUE ";"
    NORV_FOLDER_UPDATE(NORV_IN_TOUCHED) ";"
    "DELETE FROM temp.touched_paths; DELETE FROM temp.touched_leaves; DELETE FROM temp.touched_links;"
    "DELETE FROM temp.touched_targets;";

}  // namespace

void links::resolve_links_touching_batch_tx(Tx& tx, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  Connection& db = tx.db();
  db.exec(kTouchedTables);
  Stmt add_path = db.prepare(kAddTouchedPath);
  Stmt add_leaf = db.prepare(kAddTouchedLeaf);
  for (const auto& path : paths) {
    auto forms = name_forms(path);
    std::string_view leaf = forms[2];
    std::string_view bare = without_md(leaf);
    add_path.bind_all(path).run();
    add_path.reset();
    for (std::string_view l : {leaf, bare}) {
      add_leaf.bind_all(l).run();
      add_leaf.reset();
    }
  }
  db.exec(kGatherTouched);
}

void links::resolve_all_links(Connection& db) { db.exec(kWholeIndex); }

void Index::resolve_links() {
  write_tx([](Tx& tx) { links::resolve_all_links(tx.db()); });
}

void Index::resolve_links_touching(std::string_view path) {
  write_tx([&](Tx& tx) { links::resolve_links_touching_path(tx, path, links::kUniqueSuffix); });
}

std::optional<std::string> Index::resolve_target(std::string_view target) {
  auto slash = target.rfind('/');
  std::string leaf(slash == std::string_view::npos ? target : target.substr(slash + 1));
  std::string esc = links::like_escape(target);
  return with_reader([&](Connection& db) -> std::optional<std::string> {
    Stmt s = db.prepare(links::kResolveTarget);
    s.bind(1, target).bind(2, esc).bind(3, leaf);
    if (s.step()) return s.col_text(0);
    return std::nullopt;
  });
}

std::optional<std::string> Index::resolve_link(std::string_view src, types::LinkKind kind, std::string_view target) {
  // A link the note holds has its answer stored: what backlinks, `check` and the map read.
  auto stored = with_reader([&](Connection& db) -> std::optional<std::optional<std::string>> {
    Stmt s = db.prepare(links::kStoredAnswer);
    s.bind(1, src).bind(2, types::link_kind_name(kind)).bind(3, target);
    if (s.step()) return s.col_opt_text(0);
    return std::nullopt;
  });
  if (stored) return *stored;
  const bool relative = target.starts_with("./") || target.starts_with("../");
  if (!links::reads_relative(types::link_kind_name(kind)) && !relative) return resolve_target(target);
  std::optional<std::string> path = links::folder_target(src, target);
  if (!path) return relative ? std::nullopt : resolve_target(target);  // above the root, or external
  auto here = with_reader([&](Connection& db) -> std::optional<std::string> {
    Stmt s = db.prepare("SELECT f.path FROM files f WHERE f.id = " NORV_IN_FOLDER("?1"));
    s.bind(1, *path);
    if (s.step()) return s.col_text(0);
    return std::nullopt;
  });
  if (here || relative) return here;
  return resolve_target(target);
}

}  // namespace norv::index
