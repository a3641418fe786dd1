// A file's rows in the index.
#include "core/index/rows.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <variant>

#include "sqlite3.h"

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/json/write.hpp"
#include "core/platform/clock.hpp"
#include "core/time/day.hpp"
#include "core/uuid/v7.hpp"

namespace norv::index {

namespace {

using types::FmValue;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::clock::now().time_since_epoch())
      .count();
}

bool has_full_text(types::Kind k) { return k != types::Kind::Asset && k != types::Kind::Config; }

// One cell of a child row, typed as it is bound and as SQLite hands it back.
using Cell = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::vector<Cell>;

Cell text_cell(const std::optional<std::string>& v) { return v ? Cell(*v) : Cell(); }

void bind_cell(Stmt& s, int i, const Cell& c) {
  switch (c.index()) {
    case 0: s.bind(i, nullptr); break;
    case 1: s.bind(i, std::get<int64_t>(c)); break;
    case 2: s.bind(i, std::get<double>(c)); break;
    default: s.bind(i, std::string_view(std::get<std::string>(c))); break;
  }
}

Cell read_cell(const Stmt& s, int col) {
  switch (s.col_type(col)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return s.col_int(col);
    case SQLITE_FLOAT: return s.col_double(col);
    default: return s.col_text(col);
  }
}

// A child table of files: its key column and the columns written from the parse (for links,
// dst_file is left out: it is resolved afterwards).
struct ChildTable {
  const char* table;
  const char* owner;
  const char* columns;
  int width;
  bool rowid = true;  // WITHOUT ROWID tables are read in key order
  // For rowid tables: how many leading columns an index of the table reads (besides the
  // owner); the columns after them may be updated in place without touching any index.
  int indexed = 0;
};

constexpr ChildTable kLinks{"links", "src", "dst_path, anchor, alias, kind, b_start, b_end", 6, true, 1};
constexpr ChildTable kHeadings{"headings", "file_id", "level, text, slug, b_start, b_end", 5, true, 0};
constexpr ChildTable kBlocks{"blocks", "file_id", "block_id, b_start, b_end, line_start, line_end", 5, true, 1};
constexpr ChildTable kDates{"dates", "file_id", "day, at, source, key, b_start, b_end", 6, true, 1};
constexpr ChildTable kProps{"props", "file_id", "key, idx, v_text, v_num, v_bool, v_date", 6, false};
constexpr ChildTable kTags{"tags", "file_id", "tag", 1, false};

// The names of a table's columns, in order.
std::vector<std::string> column_names(const ChildTable& t) {
  std::vector<std::string> out;
  std::string_view cols(t.columns);
  for (size_t i = 0; i <= cols.size();) {
    size_t comma = cols.find(',', i);
    if (comma == std::string_view::npos) comma = cols.size();
    std::string_view name = cols.substr(i, comma - i);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    out.emplace_back(name);
    i = comma + 1;
  }
  return out;
}

void insert_rows(Connection& db, const ChildTable& t, int64_t fid, const std::vector<Row>& rows,
                 const char* verb = "INSERT") {
  if (rows.empty()) return;
  std::string sql = std::string(verb) + " INTO " + t.table + "(" + t.owner + ", " + t.columns + ") VALUES(?1";
  for (int i = 0; i < t.width; ++i) sql += ", ?" + std::to_string(i + 2);
  sql += ")";
  Stmt s = db.prepare(sql);
  for (const auto& r : rows) {
    s.bind(1, fid);
    for (int i = 0; i < t.width; ++i) bind_cell(s, i + 2, r[size_t(i)]);
    s.run();
    s.reset();
  }
}

// The stored rows of one file, in the order they were written; `rowids`, when given, gets each
// row's rowid (rowid tables only).
std::vector<Row> stored_rows(Connection& db, const ChildTable& t, int64_t fid,
                             std::vector<int64_t>* rowids = nullptr) {
  std::vector<Row> out;
  Stmt s = db.prepare(std::string("SELECT ") + t.columns + (t.rowid ? ", rowid" : "") + " FROM " + t.table +
                      " WHERE " + t.owner + " = ?1" + (t.rowid ? " ORDER BY rowid" : ""));
  s.bind(1, fid);
  while (s.step()) {
    Row r;
    r.reserve(size_t(t.width));
    for (int i = 0; i < t.width; ++i) r.push_back(read_cell(s, i));
    if (rowids) rowids->push_back(s.col_int(t.width));
    out.push_back(std::move(r));
  }
  return out;
}

// Rewrites a rowid table's rows of one file only when they differ from the stored ones: an edit
// of the frontmatter leaves the body's links, headings and blocks as they were. When the rows
// differ only past their indexed columns (an edit above them moved their byte offsets), each
// changed row is updated in place, which leaves the same rows in the same order without
// rewriting an index entry for every one of them.
void replace_rows(Connection& db, const ChildTable& t, int64_t fid, const std::vector<Row>& rows) {
  std::vector<int64_t> rowids;
  const std::vector<Row> stored = stored_rows(db, t, fid, &rowids);
  if (stored == rows) return;
  bool in_place = stored.size() == rows.size();
  for (size_t i = 0; in_place && i < rows.size(); ++i)
    in_place = std::equal(rows[i].begin(), rows[i].begin() + t.indexed, stored[i].begin());
  if (!in_place) {
    db.prepare(std::string("DELETE FROM ") + t.table + " WHERE " + t.owner + " = ?1").bind(1, fid).run();
    insert_rows(db, t, fid, rows);
    return;
  }
  const std::vector<std::string> names = column_names(t);
  std::string sql = std::string("UPDATE ") + t.table + " SET ";
  for (int i = t.indexed; i < t.width; ++i) {
    if (i > t.indexed) sql += ", ";
    sql += names[size_t(i)] + " = ?" + std::to_string(i + 2);
  }
  sql += " WHERE rowid = ?1";
  Stmt s = db.prepare(sql);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r] == stored[r]) continue;
    s.bind(1, rowids[r]);
    for (int i = t.indexed; i < t.width; ++i) bind_cell(s, i + 2, rows[r][size_t(i)]);
    s.run();
    s.reset();
  }
}

// Keyed tables (props by key and index, tags by name): only the rows that differ are written.
void replace_keyed(Connection& db, const ChildTable& t, int64_t fid, const std::vector<Row>& rows, size_t key_width,
                   const char* where_key) {
  std::map<Row, Row> old;
  for (auto& r : stored_rows(db, t, fid)) {
    Row key(r.begin(), r.begin() + std::ptrdiff_t(key_width));
    old.emplace(std::move(key), std::move(r));
  }
  std::vector<Row> write;
  for (const auto& r : rows) {
    Row key(r.begin(), r.begin() + std::ptrdiff_t(key_width));
    auto it = old.find(key);
    if (it == old.end()) {
      write.push_back(r);
      continue;
    }
    if (it->second != r) write.push_back(r);
    old.erase(it);
  }
  if (!old.empty()) {
    Stmt s = db.prepare(std::string("DELETE FROM ") + t.table + " WHERE " + t.owner + " = ?1 AND " + where_key);
    for (const auto& [key, _] : old) {
      s.bind(1, fid);
      for (size_t i = 0; i < key_width; ++i) bind_cell(s, int(i) + 2, key[i]);
      s.run();
      s.reset();
    }
  }
  insert_rows(db, t, fid, write, "INSERT OR REPLACE");
}

// One props row for a single value (a list item, or a value that is not a list).
Row prop_row(const std::string& key, int64_t idx, const FmValue& v) {
  Row r{key, idx, Cell(), Cell(), Cell(), Cell()};
  switch (v.type()) {
    case FmValue::Type::Text: r[2] = v.str(); break;
    case FmValue::Type::Number:
      r[2] = v.to_search_text();
      r[3] = v.num();
      break;
    case FmValue::Type::Bool: r[4] = int64_t{v.b() ? 1 : 0}; break;
    case FmValue::Type::Date:
    case FmValue::Type::Datetime:
      r[2] = v.str();
      r[5] = v.str();
      break;
    case FmValue::Type::List:
    case FmValue::Type::Object: r[2] = v.to_search_text(); break;
    case FmValue::Type::Null: break;
  }
  return r;
}

void add_prop_date(std::vector<Row>& out, const std::string& key, const FmValue& v) {
  if (!v.is_date() && !v.is_datetime()) return;
  auto dt = time::split_day_time(v.str());
  if (!dt) return;
  out.push_back(Row{dt->day, text_cell(dt->at), std::string("prop"), key, Cell(), Cell()});
}

// Every child row of a parsed file, as upsert writes them.
struct ChildRows {
  std::vector<Row> props, tags, links, headings, blocks, dates;
};

ChildRows child_rows(const types::ParsedNote& parsed) {
  ChildRows c;
  for (const auto& [k, v] : parsed.fm) {
    if (v.is_list()) {
      int64_t i = 0;
      for (const auto& item : v.items()) c.props.push_back(prop_row(k, i++, item));
    } else {
      c.props.push_back(prop_row(k, 0, v));
    }
  }
  // Tags are a set per file: a repeated tag is written once.
  std::set<std::string_view> seen;
  for (const auto& t : parsed.tags)
    if (seen.insert(t).second) c.tags.push_back(Row{t});
  for (const auto& l : parsed.links)
    c.links.push_back(Row{l.dst_path, text_cell(l.anchor), text_cell(l.alias), std::string(types::link_kind_name(l.kind)),
                          int64_t(l.b_start), int64_t(l.b_end)});
  for (const auto& h : parsed.headings)
    c.headings.push_back(Row{int64_t{h.level}, h.text, h.slug, int64_t(h.b_start), int64_t(h.b_end)});
  for (const auto& b : parsed.blocks)
    c.blocks.push_back(
        Row{b.block_id, int64_t(b.b_start), int64_t(b.b_end), int64_t{b.line_start}, int64_t{b.line_end}});
  for (const auto& [k, v] : parsed.fm) {
    if (v.is_list()) {
      for (const auto& item : v.items()) add_prop_date(c.dates, k, item);
    } else {
      add_prop_date(c.dates, k, v);
    }
  }
  for (const auto& d : parsed.dates)
    c.dates.push_back(Row{d.day, text_cell(d.at), std::string("body"), Cell(), int64_t(d.b_start), int64_t(d.b_end)});
  return c;
}

// The full-text tables' automerge and crisismerge when their settings hold none, and the highest
// crisismerge they take (the level at which a flush merges whatever automerge says).
constexpr int64_t kDefaultAutomerge = 4;
constexpr int64_t kDefaultCrisismerge = 16;
constexpr int64_t kMaxCrisismerge = 1999;

void set_text_setting(Connection& db, const char* table, const char* key, int64_t value) {
  db.prepare(std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES(?1, ?2)")
      .bind(1, std::string_view(key))
      .bind(2, value)
      .run();
}

// SQLite's varint, as the full-text tables store their sizes and totals: big-endian groups of 7
// bits, high bit set on all but the last; a ninth byte counts all 8 bits.
bool get_varint(std::string_view b, size_t& pos, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (pos >= b.size()) return false;
    const auto c = static_cast<uint8_t>(b[pos++]);
    if (i == 8) {
      v = (v << 8) | c;
      return true;
    }
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) return true;
  }
  return true;
}

void put_varint(std::string& out, uint64_t v) {
  char buf[9];
  int n = 0;
  if (v >> 56) {
    buf[8] = char(v & 0xff);
    v >>= 8;
    for (int i = 7; i >= 0; --i, v >>= 7) buf[i] = char((v & 0x7f) | 0x80);
    out.append(buf, 9);
    return;
  }
  char rev[9];
  do {
    rev[n++] = char((v & 0x7f) | 0x80);
    v >>= 7;
  } while (v);
  rev[0] = char(rev[0] & 0x7f);
  for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
  out.append(buf, size_t(n));
}

// A row count and the token count of each column, as a table's averages record or a row's
// docsize record holds them (the latter without the count).
struct Totals {
  uint64_t rows = 0;
  std::vector<uint64_t> tokens;
  void add_sizes(std::string_view sz) {
    size_t pos = 0;
    uint64_t v;
    for (size_t col = 0; pos < sz.size() && get_varint(sz, pos, v); ++col) {
      if (col >= tokens.size()) tokens.resize(col + 1, 0);
      tokens[col] += v;
    }
    ++rows;
  }
};

// A table's totals live in its data row 1. Reading them first has the table write out the totals
// it holds for this transaction, and read them anew at its next write.
std::optional<Totals> read_totals(Connection& db, const std::string& table) {
  db.prepare("INSERT INTO " + table + "(" + table + ") VALUES('flush')").run();
  Stmt s = db.prepare("SELECT block FROM " + table + "_data WHERE id = 1");
  if (!s.step()) return std::nullopt;
  const std::string_view rec = s.col_view(0);
  Totals t;
  size_t pos = 0;
  if (!get_varint(rec, pos, t.rows)) return std::nullopt;
  for (uint64_t v; pos < rec.size();) {
    if (!get_varint(rec, pos, v)) return std::nullopt;
    t.tokens.push_back(v);
  }
  return t;
}

void write_totals(Connection& db, const std::string& table, const Totals& t) {
  std::string rec;
  put_varint(rec, t.rows);
  for (uint64_t n : t.tokens) put_varint(rec, n);
  db.prepare("UPDATE " + table + "_data SET block = ?1 WHERE id = 1").bind_blob(1, rec).run();
}

}  // namespace

void delete_text_rows(Connection& db, const char* table, const std::vector<int64_t>& rowids) {
  const std::string t = table;
  Totals gone;
  for (int64_t id : rowids) {
    Stmt s = db.prepare("SELECT sz FROM " + t + "_docsize WHERE id = ?1");
    s.bind(1, id);
    if (s.step()) gone.add_sizes(s.col_view(0));
  }
  // A record that cannot be read is left alone: a rebuild counts it anew.
  if (gone.rows > 0)
    if (std::optional<Totals> now = read_totals(db, t)) {
      now->rows -= std::min(now->rows, gone.rows);
      for (size_t c = 0; c < now->tokens.size() && c < gone.tokens.size(); ++c)
        now->tokens[c] -= std::min(now->tokens[c], gone.tokens[c]);
      write_totals(db, t, *now);
    }
  for (int64_t id : rowids) db.prepare("DELETE FROM " + t + " WHERE rowid = ?1").bind(1, id).run();
}

void recount_text_totals(Connection& db) {
  for (const char* table : kTextTables) {
    const std::string t = table;
    std::optional<Totals> now = read_totals(db, t);
    if (!now) continue;  // no row was ever written
    Totals sum;
    Stmt s = db.prepare("SELECT sz FROM " + t + "_docsize");
    while (s.step()) sum.add_sizes(s.col_view(0));
    sum.tokens.resize(std::max(now->tokens.size(), sum.tokens.size()), 0);
    if (sum.rows != now->rows || sum.tokens != now->tokens) write_totals(db, t, sum);
  }
}

std::optional<std::string> rows::fm_json(const types::PropMap& fm) {
  if (fm.empty()) return std::nullopt;
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : fm) {
    if (!first) out += ',';
    first = false;
    json::write_string_unchecked(out, k);
    out += ':';
    v.serialize(out);
  }
  out += '}';
  return out;
}

std::string rows::headings_text(const std::vector<types::Heading>& headings) {
  std::string out;
  for (size_t i = 0; i < headings.size(); ++i) {
    if (i) out += " \xE2\x80\xA2 ";
    out += headings[i].text;
  }
  return out;
}

std::string rows::props_text(const types::PropMap& fm) {
  std::string out;
  bool first = true;
  for (const auto& [k, v] : fm) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ' ';
    out += v.to_search_text();
  }
  return out;
}

int64_t Index::upsert(Tx& tx, std::string_view path, types::Kind kind, int64_t size, int64_t mtime_ms,
                      int64_t ctime_ms, std::string_view hash, const types::ParsedNote& parsed,
                      std::string_view file_text) {
  Connection& db = tx.db();
  std::optional<int64_t> id;
  std::string path_id;
  bool same_kind = false;
  {
    Stmt s = db.prepare("SELECT id, path_id, kind FROM files WHERE path = ?1");
    s.bind(1, path);
    if (s.step()) {
      id = s.col_int(0);
      path_id = s.col_text(1);
      same_kind = s.col_text(2) == types::kind_name(kind);
    }
  }
  std::optional<std::string> fm = rows::fm_json(parsed.fm);
  const ChildRows rows = child_rows(parsed);
  if (id && same_kind) {
    // The same file parsed anew: its row is updated in place and only the child rows that
    // changed are written, which leaves the same rows a delete and insert would.
    db.prepare(
          "UPDATE files SET size = ?2, mtime_ms = ?3, ctime_ms = ?4, hash = ?5, title = ?6, fm_json = ?7, "
          "fm_ok = ?8, tasks_total = ?9, tasks_done = ?10, indexed_at = ?11 WHERE id = ?1")
        .bind(1, *id)
        .bind(2, size)
        .bind(3, mtime_ms)
        .bind(4, ctime_ms)
        .bind(5, hash)
        .bind(6, parsed.title)
        .bind(7, fm)
        .bind(8, int64_t{parsed.fm_ok ? 1 : 0})
        .bind(9, int64_t{parsed.tasks_total})
        .bind(10, int64_t{parsed.tasks_done})
        .bind(11, now_seconds())
        .run();
    replace_keyed(db, kProps, *id, rows.props, 2, "key = ?2 AND idx = ?3");
    replace_keyed(db, kTags, *id, rows.tags, 1, "tag = ?2");
    replace_rows(db, kLinks, *id, rows.links);
    replace_rows(db, kHeadings, *id, rows.headings);
    replace_rows(db, kBlocks, *id, rows.blocks);
    replace_rows(db, kDates, *id, rows.dates);
    tx.delete_text(*id);
    if (has_full_text(kind))
      tx.insert_text(*id, parsed.title.value_or(""), rows::headings_text(parsed.headings), parsed.body,
                     rows::props_text(parsed.fm), std::string(file_text));
    return *id;
  }
  if (id) {
    db.prepare("DELETE FROM files WHERE id = ?1").bind(1, *id).run();
    tx.delete_text(*id);
  } else {
    path_id = uuid::v7().to_text();
  }
  {
    Stmt s = db.prepare(
        "INSERT INTO files(id, path, path_id, kind, size, mtime_ms, ctime_ms, hash, title, fm_json, fm_ok, "
        "tasks_total, tasks_done, indexed_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (id) s.bind(1, *id);
    else s.bind(1, nullptr);
    s.bind(2, path).bind(3, path_id).bind(4, types::kind_name(kind)).bind(5, size).bind(6, mtime_ms);
    s.bind(7, ctime_ms).bind(8, hash).bind(9, parsed.title).bind(10, fm).bind(11, int64_t{parsed.fm_ok ? 1 : 0});
    s.bind(12, parsed.tasks_total).bind(13, parsed.tasks_done).bind(14, now_seconds());
    s.run();
  }
  const int64_t fid = id ? *id : db.last_insert_rowid();
  insert_rows(db, kProps, fid, rows.props, "INSERT OR REPLACE");
  insert_rows(db, kTags, fid, rows.tags);
  insert_rows(db, kLinks, fid, rows.links);
  insert_rows(db, kHeadings, fid, rows.headings);
  insert_rows(db, kBlocks, fid, rows.blocks);
  insert_rows(db, kDates, fid, rows.dates);
  if (has_full_text(kind))
    tx.insert_text(fid, parsed.title.value_or(""), rows::headings_text(parsed.headings), parsed.body,
                   rows::props_text(parsed.fm), std::string(file_text));
  return fid;
}

void Tx::delete_text(int64_t rowid) { text_.push_back(TextRow{rowid, false, {}, {}, {}, {}, {}}); }

void Tx::insert_text(int64_t rowid, std::string title, std::string headings, std::string body, std::string props,
                     std::string file_text) {
  text_.push_back(TextRow{rowid, true, std::move(title), std::move(headings), std::move(body), std::move(props),
                          std::move(file_text)});
}

void Tx::flush_text() {
  if (text_.empty()) return;
  std::vector<TextRow> ops = std::move(text_);
  text_.clear();
  // The net effect per row id: whether the row stored before this transaction goes, and the
  // last text inserted. Deletes first, then inserts in ascending id order: the full-text tables
  // flush their pending terms whenever an id arrives out of order.
  struct Net {
    bool stored = true;  // the row from before the transaction is still there
    bool remove = false;
    const TextRow* insert = nullptr;
  };
  std::map<int64_t, Net> net;
  for (const auto& op : ops) {
    Net& n = net[op.rowid];
    if (op.insert) {
      n.insert = &op;
      n.stored = false;
    } else if (n.insert) {
      n.insert = nullptr;
    } else if (n.stored) {
      n.stored = false;
      n.remove = true;
    }
  }
  // A handle that merges in the background keeps each small commit from merging segments: the
  // tables' automerge is off while their rows are written and flushed, then set back to the
  // stored value, so that the stored settings (which other writers read) never change. A build
  // that merges at its end also lifts the level at which a flush merges anyway.
  struct Setting {
    const char* key;
    int64_t off;
    int64_t fallback;  // the tables' own value when none is stored
  };
  constexpr Setting kAutomerge{"automerge", 0, kDefaultAutomerge};
  constexpr Setting kCrisismerge{"crisismerge", kMaxCrisismerge, kDefaultCrisismerge};
  std::vector<Setting> off;
  if (merge_at_end_) off = {kAutomerge, kCrisismerge};
  else if (defer_merge_ && net.size() <= kDeferredMergeRows) off = {kAutomerge};
  // Per table and setting: the stored value, none when not stored; unset when it is no integer.
  std::vector<std::optional<std::optional<int64_t>>> saved(off.size() * 2);
  for (size_t k = 0; k < off.size(); ++k)
    for (size_t i = 0; i < 2; ++i) {
      Stmt s = db_.prepare(std::string("SELECT v FROM ") + kTextTables[i] + "_config WHERE k = ?1");
      s.bind(1, std::string_view(off[k].key));
      if (!s.step()) saved[k * 2 + i].emplace(std::nullopt);
      else if (s.col_type(0) == SQLITE_INTEGER) saved[k * 2 + i].emplace(s.col_int(0));
      // Any other stored value is left alone, and so is merging in this commit.
    }
  bool deferred = !off.empty();
  for (const auto& v : saved) deferred = deferred && v.has_value();
  if (deferred)
    for (const Setting& k : off)
      for (const char* t : kTextTables) set_text_setting(db_, t, k.key, k.off);
  std::vector<int64_t> removed;
  for (const auto& [rowid, n] : net)
    if (n.remove) removed.push_back(rowid);
  if (!removed.empty())
    for (const char* t : kTextTables) delete_text_rows(db_, t, removed);
  for (const auto& [rowid, n] : net) {
    if (!n.insert) continue;
    const TextRow& r = *n.insert;
    db_.prepare("INSERT INTO notes_fts(rowid, title, headings, body, props) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, rowid)
        .bind_static(2, r.title)
        .bind_static(3, r.headings)
        .bind_static(4, r.body)
        .bind_static(5, r.props)
        .run();
  }
  // One table at a time: each keeps its own pending terms warm.
  for (const auto& [rowid, n] : net)
    if (n.insert)
      db_.prepare("INSERT INTO notes_tri(rowid, body) VALUES(?1, ?2)")
          .bind(1, rowid)
          .bind_static(2, n.insert->file_text)
          .run();
  if (!deferred) return;
  for (const char* t : kTextTables) db_.prepare(std::string("INSERT INTO ") + t + "(" + t + ") VALUES('flush')").run();
  for (size_t k = 0; k < off.size(); ++k)
    for (size_t i = 0; i < 2; ++i) {
      const char* t = kTextTables[i];
      if (const auto& stored = *saved[k * 2 + i]) {
        set_text_setting(db_, t, off[k].key, *stored);
        continue;
      }
      // Not stored before: the row the setting leaves goes again. The value set is the tables'
      // own, which this connection keeps, as a reload of the settings would give it.
      set_text_setting(db_, t, off[k].key, off[k].fallback);
      db_.prepare(std::string("DELETE FROM ") + t + "_config WHERE k = ?1").bind(1, std::string_view(off[k].key)).run();
    }
  wrote_text_ = true;
}

void Index::restamp(Tx& tx, std::string_view path, int64_t size, int64_t mtime_ms, int64_t ctime_ms) {
  tx.db()
      .prepare("UPDATE files SET size = ?2, mtime_ms = ?3, ctime_ms = ?4, indexed_at = ?5 WHERE path = ?1")
      .bind_all(path, size, mtime_ms, ctime_ms, now_seconds())
      .run();
}

bool Index::remove_path(Tx& tx, std::string_view path, bool resolve_links) {
  Connection& db = tx.db();
  int64_t id;
  {
    Stmt s = db.prepare("SELECT id FROM files WHERE path = ?1");
    s.bind(1, path);
    if (!s.step()) return false;
    id = s.col_int(0);
  }
  db.prepare("DELETE FROM files WHERE id = ?1").bind(1, id).run();
  tx.delete_text(id);
  // SQLite hands a freed id to the next new file; links still holding it would silently point
  // there, so they go back to unresolved now.
  db.prepare("UPDATE links SET dst_file = NULL WHERE dst_file = ?1").bind(1, id).run();
  if (resolve_links) links::resolve_links_touching_path(tx, path, links::kUniqueSuffix);
  return true;
}

std::vector<std::string> Index::paths_under(Tx& tx, std::string_view folder) {
  std::vector<std::string> out;
  Stmt s = tx.db().prepare("SELECT path FROM files WHERE substr(path, 1, length(?1) + 1) = ?1 || '/' ORDER BY path");
  s.bind(1, folder);
  while (s.step()) out.push_back(s.col_text(0));
  return out;
}

}  // namespace norv::index
