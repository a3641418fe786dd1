// A file's rows in the index.
#include "core/index/rows.hpp"

#include <chrono>
#include <map>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/json/write.hpp"
#include "core/time/day.hpp"
#include "core/uuid.hpp"

namespace norv::index {

namespace {

using types::FmValue;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool has_full_text(types::Kind k) { return k != types::Kind::Asset && k != types::Kind::Config; }

// One props row for a single value (a list item, or a value that is not a list).
void insert_prop(Stmt& s, int64_t id, const std::string& key, int64_t idx, const FmValue& v) {
  s.bind(1, id).bind(2, key).bind(3, idx);
  switch (v.type()) {
    case FmValue::Type::Text: s.bind(4, v.str()); break;
    case FmValue::Type::Number: s.bind(4, v.to_search_text()).bind(5, v.num()); break;
    case FmValue::Type::Bool: s.bind(6, int64_t{v.b() ? 1 : 0}); break;
    case FmValue::Type::Date:
    case FmValue::Type::Datetime: s.bind(4, v.str()).bind(7, v.str()); break;
    case FmValue::Type::List:
    case FmValue::Type::Object: s.bind(4, v.to_search_text()); break;
    case FmValue::Type::Null: break;
  }
  s.run();
  s.reset();
}

void insert_prop_date(Stmt& s, int64_t id, const std::string& key, const FmValue& v) {
  if (!v.is_date() && !v.is_datetime()) return;
  auto dt = time::split_day_time(v.str());
  if (!dt) return;
  s.bind(1, id).bind(2, dt->day).bind(3, dt->at).bind(4, "prop").bind(5, key).bind(6, nullptr).bind(7, nullptr);
  s.run();
  s.reset();
}

}  // namespace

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
  {
    Stmt s = db.prepare("SELECT id, path_id FROM files WHERE path = ?1");
    s.bind(1, path);
    if (s.step()) {
      id = s.col_int(0);
      path_id = s.col_text(1);
    }
  }
  if (id) {
    db.prepare("DELETE FROM files WHERE id = ?1").bind(1, *id).run();
    tx.delete_text(*id);
  } else {
    path_id = uuid::v7();
  }
  std::optional<std::string> fm = rows::fm_json(parsed.fm);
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

  if (!parsed.fm.empty()) {
    Stmt s = db.prepare(
        "INSERT OR REPLACE INTO props(file_id, key, idx, v_text, v_num, v_bool, v_date) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& [k, v] : parsed.fm) {
      if (v.is_list()) {
        int64_t i = 0;
        for (const auto& item : v.items()) insert_prop(s, fid, k, i++, item);
      } else {
        insert_prop(s, fid, k, 0, v);
      }
    }
  }
  if (!parsed.tags.empty()) {
    Stmt s = db.prepare("INSERT OR IGNORE INTO tags(file_id, tag) VALUES(?1, ?2)");
    for (const auto& t : parsed.tags) {
      s.bind(1, fid).bind(2, t).run();
      s.reset();
    }
  }
  if (!parsed.links.empty()) {
    Stmt s = db.prepare(
        "INSERT INTO links(src, dst_path, dst_file, anchor, alias, kind, b_start, b_end) "
        "VALUES(?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& l : parsed.links) {
      s.bind(1, fid).bind(2, l.dst_path).bind(3, l.anchor).bind(4, l.alias).bind(5, types::link_kind_name(l.kind));
      s.bind(6, l.b_start).bind(7, l.b_end).run();
      s.reset();
    }
  }
  if (!parsed.headings.empty()) {
    Stmt s = db.prepare(
        "INSERT INTO headings(file_id, level, text, slug, b_start, b_end) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& h : parsed.headings) {
      s.bind(1, fid).bind(2, int64_t{h.level}).bind(3, h.text).bind(4, h.slug).bind(5, h.b_start).bind(6, h.b_end);
      s.run();
      s.reset();
    }
  }
  if (!parsed.blocks.empty()) {
    Stmt s = db.prepare(
        "INSERT INTO blocks(file_id, block_id, b_start, b_end, line_start, line_end) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& b : parsed.blocks) {
      s.bind(1, fid).bind(2, b.block_id).bind(3, b.b_start).bind(4, b.b_end).bind(5, b.line_start);
      s.bind(6, b.line_end).run();
      s.reset();
    }
  }
  {
    Stmt s = db.prepare(
        "INSERT INTO dates(file_id, day, at, source, key, b_start, b_end) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& [k, v] : parsed.fm) {
      if (v.is_list()) {
        for (const auto& item : v.items()) insert_prop_date(s, fid, k, item);
      } else {
        insert_prop_date(s, fid, k, v);
      }
    }
    for (const auto& d : parsed.dates) {
      s.bind(1, fid).bind(2, d.day).bind(3, d.at).bind(4, "body").bind(5, nullptr).bind(6, d.b_start);
      s.bind(7, d.b_end).run();
      s.reset();
    }
  }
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
  for (const auto& [rowid, n] : net) {
    if (!n.remove) continue;
    db_.prepare("DELETE FROM notes_fts WHERE rowid = ?1").bind(1, rowid).run();
    db_.prepare("DELETE FROM notes_tri WHERE rowid = ?1").bind(1, rowid).run();
  }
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
