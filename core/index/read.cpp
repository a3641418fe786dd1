// Read queries of the index: note records, backlinks, unresolved links, listings and stamps.
#include "core/index/read.hpp"

#include "core/types/diagnostic.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"

namespace norv::index {

// Text that matches none of the three names reads as a wiki link, so a new kind stored in the
// table needs its own branch here.
types::LinkKind read::link_kind_of(std::string_view k) {
  if (k == "md") return types::LinkKind::Md;
  if (k == "embed") return types::LinkKind::Embed;
  if (k == "fm") return types::LinkKind::Fm;
  return types::LinkKind::Wiki;
}

std::string read::tag_row(const Stmt& s) { return s.col_text(0); }

// Reads columns by position: the SELECT must give level, text, slug, b_start, b_end in this order,
// as the headings query in note_meta does.
types::Heading read::heading_row(const Stmt& s) {
  types::Heading h;
  h.level = static_cast<uint8_t>(s.col_int(0));
  h.text = s.col_text(1);
  h.slug = s.col_text(2);
  h.b_start = static_cast<uint64_t>(s.col_int(3));
  h.b_end = static_cast<uint64_t>(s.col_int(4));
  return h;
}

// Expects dst_path, anchor, alias, kind, b_start, b_end in this order; a SELECT with its columns
// moved would still compile and fill the wrong fields.
types::LinkRef read::link_row(const Stmt& s) {
  types::LinkRef l;
  l.dst_path = s.col_text(0);
  l.anchor = s.col_opt_text(1);
  l.alias = s.col_opt_text(2);
  l.kind = link_kind_of(s.col_text(3));
  l.b_start = static_cast<uint64_t>(s.col_int(4));
  l.b_end = static_cast<uint64_t>(s.col_int(5));
  return l;
}

types::BlockRef read::block_row(const Stmt& s) {
  types::BlockRef b;
  b.block_id = s.col_text(0);
  b.b_start = static_cast<uint64_t>(s.col_int(1));
  b.b_end = static_cast<uint64_t>(s.col_int(2));
  b.line_start = static_cast<uint32_t>(s.col_int(3));
  b.line_end = static_cast<uint32_t>(s.col_int(4));
  return b;
}

namespace {

// A stored frontmatter object; nothing when it is not an object of FmValue forms.
std::optional<types::PropMap> parse_fm(const std::string& text) {
  try {
    return types::fm_map_from_json(text);
  } catch (const json::JsonReadError&) {
    // Text that cannot be read costs the note only its frontmatter, not the whole lookup; other
    // exceptions pass on to the caller.
    return std::nullopt;
  }
}

}  // namespace

// Reads the files row first, then uses its id to collect tags, headings, links and blocks. A path
// that is not indexed, or that belongs to a config file, gives nothing.
std::optional<NoteMeta> Index::note_meta(std::string_view path) {
  return with_reader([&](Connection& db) -> std::optional<NoteMeta> {
    // One read transaction, so that the statements below see one committed state.
    ReadSnapshot snapshot(db);
    NoteMeta m;
    int64_t id;
    {
      Stmt s = db.prepare(
          "SELECT id, path, path_id, kind, size, mtime_ms, ctime_ms, hash, title, fm_json, fm_ok, tasks_total, "
          "tasks_done FROM files WHERE path = ?1 AND kind <> 'config'");
      s.bind(1, path);
      if (!s.step()) return std::nullopt;
      id = s.col_int(0);
      m.path = s.col_text(1);
      m.path_id = s.col_text(2);
      // A kind this build does not know is reported as an asset instead of failing the read.
      m.kind = types::kind_parse_str(s.col_text(3)).value_or(types::Kind::Asset);
      m.size = s.col_int(4);
      m.mtime_ms = s.col_int(5);
      m.ctime_ms = s.col_int(6);
      m.hash = s.col_text(7);
      m.title = s.col_opt_text(8);
      // A NULL column and unreadable text both leave frontmatter unset; fm_ok comes from its own
      // column and is not changed by the parse here.
      if (!s.is_null(9)) m.frontmatter = parse_fm(s.col_text(9));
      m.fm_ok = s.col_int(10) != 0;
      m.tasks_total = static_cast<uint32_t>(s.col_int(11));
      m.tasks_done = static_cast<uint32_t>(s.col_int(12));
    }
    {
      Stmt s = db.prepare("SELECT tag FROM tags WHERE file_id = ?1 ORDER BY tag");
      s.bind(1, id);
      while (s.step()) m.tags.push_back(read::tag_row(s));
    }
    {
      Stmt s = db.prepare(
          "SELECT level, text, slug, b_start, b_end FROM headings WHERE file_id = ?1 ORDER BY b_start");
      s.bind(1, id);
      while (s.step()) m.headings.push_back(read::heading_row(s));
    }
    {
      Stmt s = db.prepare(
          "SELECT dst_path, anchor, alias, kind, b_start, b_end FROM links WHERE src = ?1 ORDER BY b_start");
      s.bind(1, id);
      while (s.step()) m.links.push_back(read::link_row(s));
    }
    {
      Stmt s = db.prepare(
          "SELECT block_id, b_start, b_end, line_start, line_end FROM blocks WHERE file_id = ?1 ORDER BY b_start");
      s.bind(1, id);
      while (s.step()) m.blocks.push_back(read::block_row(s));
    }
    return m;
  });
}

// Gives one entry per link, not per note: a note linking here twice appears twice, and a note's
// links to itself count. The join on dst_file admits resolved links only, so an unknown path gives
// an empty list.
std::vector<Backlink> Index::backlinks(std::string_view path) {
  return with_reader([&](Connection& db) {
    std::vector<Backlink> out;
    Stmt s = db.prepare(
        "SELECT src.path, src.title, l.kind, l.anchor, l.b_start, l.b_end FROM links l "
        "JOIN files dst ON dst.id = l.dst_file JOIN files src ON src.id = l.src "
        "WHERE dst.path = ?1 ORDER BY src.path, l.b_start");
    s.bind(1, path);
    while (s.step()) {
      Backlink b;
      b.from = s.col_text(0);
      b.title = s.col_opt_text(1);
      b.kind = read::link_kind_of(s.col_text(2));
      b.anchor = s.col_opt_text(3);
      b.b_start = s.col_int(4);
      b.b_end = s.col_int(5);
      out.push_back(std::move(b));
    }
    return out;
  });
}

// Unlike note_meta, this finds config files too.
std::optional<int64_t> Index::file_id(std::string_view path) {
  return with_reader([&](Connection& db) -> std::optional<int64_t> {
    Stmt s = db.prepare("SELECT id FROM files WHERE path = ?1");
    s.bind(1, path);
    if (s.step()) return s.col_int(0);
    return std::nullopt;
  });
}

// One pair of source path and written target per link, so a target repeated in a note is repeated
// here, in the order of the text.
std::vector<std::pair<std::string, std::string>> Index::unresolved() {
  return with_reader([&](Connection& db) {
    std::vector<std::pair<std::string, std::string>> out;
    Stmt s = db.prepare(
        "SELECT f.path, l.dst_path FROM links l JOIN files f ON f.id = l.src "
        "WHERE " NORV_UNRESOLVED_LINK("l") " ORDER BY f.path, l.b_start");
    while (s.step()) out.emplace_back(s.col_text(0), s.col_text(1));
    return out;
  });
}

// Counts notes per tag, with spellings that differ in case merged under the commonest one. If
// notes 1 and 2 carry "Work" and note 2 also "work", spelt counts 2 and 1, so "Work" is chosen,
// and the distinct count gives 2 notes, not 3. Equal counts go to the spelling that sorts first. A
// left_out path that is not indexed leaves nothing out.
std::vector<std::pair<std::string, int64_t>> Index::tags(std::string_view left_out) {
  return with_reader([&](Connection& db) {
    std::vector<std::pair<std::string, int64_t>> out;
    // lower() folds A to Z, as the search's tag test does on the index's side.
    Stmt s = db.prepare(
        "WITH kept AS (SELECT file_id, tag FROM tags WHERE file_id NOT IN (SELECT id FROM files WHERE path = ?1)), "
        "spelt AS (SELECT tag, lower(tag) AS k, count(*) AS c FROM kept GROUP BY tag), "
        "chosen AS (SELECT k, tag, row_number() OVER (PARTITION BY k ORDER BY c DESC, tag) AS r FROM spelt), "
        "notes AS (SELECT lower(tag) AS k, count(DISTINCT file_id) AS n FROM kept GROUP BY lower(tag)) "
        "SELECT chosen.tag, notes.n FROM chosen JOIN notes ON notes.k = chosen.k WHERE chosen.r = 1 "
        "ORDER BY notes.n DESC, chosen.tag");
    s.bind(1, left_out);
    while (s.step()) out.emplace_back(s.col_text(0), s.col_int(1));
    return out;
  });
}

std::pair<int64_t, int64_t> Index::counts() {
  return with_reader([&](Connection& db) {
    // sum() over no rows is NULL in SQL; coalesce turns it into 0 for a vault without notes.
    Stmt s = db.prepare("SELECT count(*), coalesce(sum(size), 0) FROM files WHERE kind = 'md'");
    if (!s.step()) return std::pair<int64_t, int64_t>{0, 0};
    return std::pair<int64_t, int64_t>{s.col_int(0), s.col_int(1)};
  });
}

namespace {
// The statement must be bound already and select path, mtime_ms, size, hash in this order.
std::unordered_map<std::string, FileStamp> load_stamps(Stmt& s) {
  std::unordered_map<std::string, FileStamp> out;
  while (s.step()) out.emplace(s.col_text(0), FileStamp{s.col_int(1), s.col_int(2), s.col_text(3)});
  return out;
}
}  // namespace

std::unordered_map<std::string, FileStamp> Index::stamps() {
  return with_reader([&](Connection& db) {
    Stmt s = db.prepare("SELECT path, mtime_ms, size, hash FROM files");
    return load_stamps(s);
  });
}

// rows and bytes are only size hints: the table still grows when they are too low. Each path is a
// view into the current row, which add copies before the next step.
StampTable Index::stamps_without_hashes(size_t rows, size_t bytes) {
  return with_reader([&](Connection& db) {
    StampTable out;
    out.reserve(rows, bytes);
    Stmt s = db.prepare("SELECT path, mtime_ms, size FROM files");
    while (s.step()) out.add(s.col_view(0), {s.col_int(1), s.col_int(2)});
    return out;
  });
}

// Answers stand in the order of paths, one for each, so a caller can pair them by position; a path
// that is not indexed gets an empty entry, and a repeated one is looked up again.
std::vector<std::optional<std::string>> Index::hashes(const std::vector<std::string_view>& paths) {
  if (paths.empty()) return {};
  return with_reader([&](Connection& db) {
    std::vector<std::optional<std::string>> out;
    out.reserve(paths.size());
    Stmt s = db.prepare("SELECT hash FROM files WHERE path = ?1");
    for (auto p : paths) {
      // SQLite refuses to bind to a statement that has been stepped and not reset.
      s.reset();
      s.bind(1, p);
      out.push_back(s.step() ? std::optional<std::string>(s.col_text(0)) : std::nullopt);
    }
    return out;
  });
}

std::unordered_map<std::string, FileStamp> Index::stamps_under(std::string_view folder) {
  // The root has no "/" prefix to compare, so it takes the whole table.
  if (folder.empty()) return stamps();
  return with_reader([&](Connection& db) {
    // Compares the path's start with the folder plus "/": for "a" the first two characters must be
    // "a/", which takes "a/x.md" and leaves "ab.md". Unlike LIKE, this keeps case and treats "%"
    // and "_" as ordinary characters. The folder must come without a trailing slash.
    Stmt s = db.prepare(
        "SELECT path, mtime_ms, size, hash FROM files WHERE substr(path, 1, length(?1) + 1) = ?1 || '/'");
    s.bind(1, folder);
    return load_stamps(s);
  });
}

// Every path of a colliding group gets its own diagnostic: "Note.md" and "note.md" give two, next
// to each other in the result.
std::vector<types::Diagnostic> Index::path_collisions() {
  return with_reader([&](Connection& db) {
    std::vector<types::Diagnostic> out;
    Stmt s = db.prepare(
        "SELECT path FROM files WHERE kind <> 'config' AND lower(path) IN "
        "(SELECT lower(path) FROM files WHERE kind <> 'config' GROUP BY lower(path) HAVING count(*) > 1) "
        "ORDER BY lower(path), path");
    while (s.step()) {
      types::Diagnostic d;
      d.path = s.col_text(0);
      d.message = d.path + " collides with another path that differs only by case";
      d.code = types::DiagnosticCode::PathCollision;
      out.push_back(std::move(d));
    }
    return out;
  });
}

namespace read {

// Rebuilds the open-addressing table from rows_. slots must be a power of two, for the mask to
// work, and greater than the number of rows, or a probe would find no free slot and never end. A
// slot holds the row's index plus 1, since 0 marks it free.
void StampTable::rehash(size_t slots) {
  slots_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t r = 0; r < rows_.size(); ++r) {
    size_t at = std::hash<std::string_view>{}(path_of(rows_[r])) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = uint32_t(r + 1);
  }
}

void StampTable::reserve(size_t rows, size_t bytes) {
  if (rows == 0) return;
  rows_.reserve(rows);
  text_.reserve(bytes);
  // Doubles from 64 until at most half the slots would be used: 100 rows need 200, so 64 and 128
  // are passed over for 256. A table that is already as large stays as it is.
  size_t slots = 64;
  while (slots < rows * 2) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

// Does not look for an equal path: adding one twice makes two rows, which two calls of take hand
// out in turn.
void StampTable::add(std::string_view path, Stamp stamp) {
  rows_.push_back(Row{text_.size(), uint32_t(path.size()), false, stamp});
  text_.append(path);
  // At most half full, so that a probe ends soon.
  if (rows_.size() * 2 > slots_.size()) {
    // The new row is already in rows_, so rehash places it too; going on below would enter it
    // twice. The first row makes 64 slots, the 33rd makes 128.
    rehash(std::max<size_t>(64, slots_.size() * 2));
    return;
  }
  const size_t mask = slots_.size() - 1;
  size_t at = std::hash<std::string_view>{}(path) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = uint32_t(rows_.size());
}

// Hands out each row once: a second take of the same path finds nothing. What is never taken
// remains for left.
std::optional<StampTable::Stamp> StampTable::take(std::string_view path) {
  // With no slots the mask would wrap to the largest size_t and the first probe would read outside
  // the vector.
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t at = std::hash<std::string_view>{}(path) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    Row& r = rows_[slots_[at] - 1];
    // A taken row is stepped over, not treated as free: its slot stays filled so that paths placed
    // after it in the same probe run can still be found.
    if (r.taken || path_of(r) != path) continue;
    r.taken = true;
    return r.stamp;
  }
  return std::nullopt;
}

// Gives the paths not yet taken, in the order they were added, and changes nothing, so it is
// complete only after the last take.
std::vector<std::string> StampTable::left() const {
  std::vector<std::string> out;
  for (const Row& r : rows_)
    if (!r.taken) out.emplace_back(path_of(r));
  return out;
}

}  // namespace read

}  // namespace norv::index
