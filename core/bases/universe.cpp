// The rows of every base view: read from the index in two statements, cached until it changes.
#include "core/bases/universe.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"

#include "core/error.hpp"
#include "core/fm/schema.hpp"
#include "core/index/index.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"

namespace norv::bases::view {

namespace {

// Unreadable JSON gives an empty map, so the file keeps its row and merely has no properties.
types::PropMap props_of(const std::string& text) {
  try {
    return types::fm_map_from_json(text);
  } catch (const json::JsonReadError&) {
    return {};
  }
}

// A column of another storage type is a broken index, reported as SQLite would report it.
void want(const index::Stmt& s, int col, int type, const char* name) {
  if (s.col_type(col) != type) throw Error::index(fmt::format("unexpected storage type in files.{}", name));
}

// Builds the rows in path order, then attaches tags and fills the lookups. by_id and by_path hold
// positions in `rows`, not pointers, so they stay right while the vector grows.
std::shared_ptr<const RowUniverse> read_universe(index::Index& ix) {
  auto u = std::make_shared<RowUniverse>();
  ix.with_reader([&](index::Connection& db) {
    index::Stmt s = db.prepare(
        "SELECT id, path, kind, size, mtime_ms, ctime_ms, fm_json\n"
        "FROM files WHERE kind != 'config' ORDER BY path");
    while (s.step()) {
      want(s, 0, SQLITE_INTEGER, "id");
      want(s, 1, SQLITE_TEXT, "path");
      want(s, 2, SQLITE_TEXT, "kind");
      want(s, 3, SQLITE_INTEGER, "size");
      want(s, 4, SQLITE_INTEGER, "mtime_ms");
      want(s, 5, SQLITE_INTEGER, "ctime_ms");
      if (!s.is_null(6)) want(s, 6, SQLITE_TEXT, "fm_json");
      FileRow r;
      // Taken before push_back, so the current size is the position this row is about to get.
      u->by_id[s.col_int(0)] = u->rows.size();
      r.path = s.col_text(1);
      // A kind that does not parse counts as Asset, and so does Config, so no row ever carries
      // Kind::Config.
      r.kind = types::kind_parse_str(s.col_text(2)).value_or(types::Kind::Asset);
      if (r.kind == types::Kind::Config) r.kind = types::Kind::Asset;
      r.size = static_cast<uint64_t>(s.col_int(3));
      r.mtime_ms = s.col_int(4);
      r.ctime_ms = s.col_int(5);
      if (auto fm = s.col_opt_text(6)) r.props = props_of(*fm);
      u->rows.push_back(std::move(r));
    }
  });
  std::vector<std::pair<int64_t, std::string>> tags;
  ix.with_reader([&](index::Connection& db) {
    index::Stmt s = db.prepare("SELECT file_id, tag FROM tags");
    while (s.step()) tags.emplace_back(s.col_int(0), s.col_text(1));
  });
  for (auto& [id, tag] : tags) {
    // Tags of files that have no row, such as those the query above leaves out, are dropped.
    auto it = u->by_id.find(id);
    if (it != u->by_id.end()) u->rows[it->second].tags.push_back(std::move(tag));
  }
  for (size_t i = 0; i < u->rows.size(); ++i) {
    auto& t = u->rows[i].tags;
    // std::unique removes only neighbouring duplicates, hence the sort. The comparison is exact,
    // so "Work" and "work" both stay.
    std::stable_sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    u->by_path.emplace(u->rows[i].path, i);
  }
  return u;
}

std::string_view basename_of(std::string_view name) {
  // Only the last dot counts, and a leading one does not: "a.tar.gz" gives "a.tar", ".env" stays
  // whole.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string file_error(std::string_view field) { return fmt::format("Cannot find \"{}\" on type File", field); }

// Equal ignoring ASCII case, or a nested tag of `q`.
bool tag_hit(std::string_view r, std::string_view q) {
  if (text::ascii_iequal(r, q)) return true;
  // For the query "work", "work/urgent" has "/" at position 4 and matches, while "workshop" has
  // "s" there and does not. The size test comes first so that the index is in range.
  return r.size() > q.size() && r[q.size()] == '/' && text::ascii_iequal(r.substr(0, q.size()), q);
}

}  // namespace

std::optional<std::string> RowUniverse::path_of_id(int64_t id) const {
  auto it = by_id.find(id);
  if (it == by_id.end()) return std::nullopt;
  return rows[it->second].path;
}

// The pointer leads into `rows` and is valid only as long as this universe lives.
const FileRow* RowUniverse::find(std::string_view path) const {
  auto it = by_path.find(std::string(path));
  return it == by_path.end() ? nullptr : &rows[it->second];
}

VaultRows VaultRows::load(index::Index& ix, const fm::schema::PropertySchema& schema, UniverseSlot& slot) {
  // Read first: a commit made while the rows are read leaves the stored universe stale.
  uint64_t g = ix.current_generation();
  std::shared_ptr<const RowUniverse> u;
  {
    // Readers share this lock and copy the shared_ptr, so a universe in use survives being
    // replaced in the slot.
    std::shared_lock lock(slot.lock);
    if (slot.universe && slot.generation == g) u = slot.universe;
  }
  if (!u) {
    // Read without holding the slot's lock, so other threads are not held up. Threads that miss
    // together each read the index, and the last to finish fills the slot; if it stores an older
    // generation, the next load finds a mismatch and reads again.
    u = read_universe(ix);
    std::unique_lock lock(slot.lock);
    slot.generation = g;
    slot.universe = u;
  }
  VaultRows rows(ix, schema, std::move(u));
  // Fetched once per load, so all dates made by this object use the same offset.
  rows.offset_ = time::local_offset();
  return rows;
}

VaultRows VaultRows::load(const Vault& vault) { return load(vault.index(), vault.schema(), vault.row_universe()); }

// Built on first use and kept in graph_, so views that ask nothing about links never pay for it.
// `out` and `backlinks` run parallel to the universe's rows. The links are read later than the
// rows and may name files the universe does not have.
const LinkGraph& VaultRows::link_graph() {
  if (graph_) return *graph_;
  struct Rec {
    std::string src, target;
    std::optional<int64_t> dst;
    std::string kind;
  };
  std::vector<Rec> recs;
  ix_->with_reader([&](index::Connection& db) {
    index::Stmt s = db.prepare(
        "SELECT f.path, l.dst_path, l.dst_file, l.kind\n"
        "FROM links l JOIN files f ON f.id = l.src");
    while (s.step()) recs.push_back(Rec{s.col_text(0), s.col_text(1), s.col_opt_int(2), s.col_text(3)});
  });
  const RowUniverse& u = *universe_;
  LinkGraph g;
  g.out.resize(u.rows.size());
  g.backlinks.resize(u.rows.size());
  for (auto& r : recs) {
    auto src = u.by_path.find(r.src);
    // A link whose source has no row has no place in the graph.
    if (src == u.by_path.end()) continue;
    // A link without a destination id, or with an id unknown to the universe, counts as unresolved
    // and keeps only its written target.
    std::optional<std::string> resolved = r.dst ? u.path_of_id(*r.dst) : std::nullopt;
    if (resolved) {
      auto dst = u.by_path.find(*resolved);
      // Kind is not looked at here, so embeds count as backlinks too.
      if (dst != u.by_path.end()) g.backlinks[dst->second].push_back(r.src);
    }
    // Moves `resolved` away, so it must follow the backlink step that reads it.
    g.out[src->second].push_back(OutLink{std::move(r.target), std::move(resolved), r.kind == "embed"});
  }
  for (auto& b : g.backlinks) {
    // A note that links to the same file several times appears once among its backlinks.
    std::stable_sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
  }
  graph_ = std::move(g);
  return *graph_;
}

// `row` is a position in the universe's rows and is not checked.
Value VaultRows::links_of(size_t row) { return link_list(link_graph().out[row], false); }

// Turns a stored property into an expression value, calling itself for the elements of lists and
// objects. Text written as a wiki link becomes a Link, and a date that parses becomes a date
// value.
Value VaultRows::to_value(const types::FmValue& v) {
  using T = types::FmValue::Type;
  switch (v.type()) {
    case T::Text: {
      std::string_view t = text::trim_unicode_ws(v.str());
      // Requiring four characters keeps `t.size() - 4` from wrapping; "[[]]" is the shortest text
      // that passes.
      if (t.size() >= 4 && t.starts_with("[[") && t.ends_with("]]")) {
        std::string_view inner = t.substr(2, t.size() - 4);
        Link l;
        size_t bar = inner.find('|');
        if (bar != std::string_view::npos) {
          std::string_view target = text::trim_unicode_ws(inner.substr(0, bar));
          // Handles a bar escaped with a backslash: `[[Note\|Alias]]` gives the target "Note" and
          // the display text "Alias".
          if (target.ends_with('\\')) target.remove_suffix(1);
          l.target = std::string(target);
          l.display = std::string(text::trim_unicode_ws(inner.substr(bar + 1)));
        } else {
          l.target = std::string(text::trim_unicode_ws(inner));
        }
        std::string_view base = l.target;
        // Only the part before "#" is looked up, while the target keeps all of it: "Note#Part"
        // resolves as "Note". Without a "#", find gives npos and substr keeps the whole text.
        base = base.substr(0, base.find('#'));
        l.resolved = resolve_link(text::trim_unicode_ws(base));
        return Value(std::move(l));
      }
      // Ordinary text is returned as stored, since trimming served only the link test.
      return Value(v.str());
    }
    case T::Number: return Value(v.num());
    case T::Bool: return Value(v.b());
    case T::Date:
    case T::Datetime: {
      // A date that cannot be parsed stays visible as its text instead of turning into Null.
      if (auto d = parse_date_str_in(v.str(), offset_.total_seconds())) return Value(*d);
      return Value(v.str());
    }
    case T::List: {
      std::vector<Value> items;
      items.reserve(v.items().size());
      for (const auto& e : v.items()) items.push_back(to_value(e));
      return Value::list(std::move(items));
    }
    case T::Object: {
      Object o;
      for (const auto& [k, e] : v.pairs()) o.entries.emplace_back(k, to_value(e));
      return Value(std::move(o));
    }
    case T::Null: break;
  }
  return Value();
}

const types::FmValue* VaultRows::find_prop(std::string_view path, std::string_view name) const {
  const FileRow* r = universe_->find(path);
  if (!r) return nullptr;
  // An exact match wins over one that differs in ASCII case, so with both "Status" and "status"
  // present each can be reached by its own spelling. Otherwise the first match in the map's order
  // is taken.
  auto it = r->props.find(std::string(name));
  if (it != r->props.end()) return &it->second;
  for (const auto& [k, v] : r->props)
    if (text::ascii_iequal(k, name)) return &v;
  return nullptr;
}

std::optional<std::string> VaultRows::prop_text(std::string_view path, std::string_view name) {
  const types::FmValue* v = find_prop(path, name);
  // A property set to null counts as absent, so prop_completed and prop_order give Null for both.
  if (!v || v->is_null()) return std::nullopt;
  return v->to_search_text();
}

Value VaultRows::note_property(std::string_view path, std::string_view name) {
  const types::FmValue* v = find_prop(path, name);
  return v ? to_value(*v) : Value();
}

// Fields that follow from the path alone are answered first and need no row. After that, an
// unknown field is an error even for a path without a row, and a known one is Null there.
Value VaultRows::file_field(std::string_view path, std::string_view field) {
  std::string_view name = text::last_segment(path);
  if (field == "file") return Value(File{std::string(path)});
  if (field == "path") return Value(std::string(path));
  // Only Markdown files lose their extension: "a/b.md" gives "b", "a/b.png" gives "b.png". ext_of
  // lowers the case, so "b.MD" also gives "b".
  if (field == "name") return Value(std::string(ext_of(path) == "md" ? basename_of(name) : name));
  if (field == "fullname") return Value(std::string(name));
  if (field == "basename") return Value(std::string(basename_of(name)));
  if (field == "folder") {
    size_t slash = path.rfind('/');
    // A file at the top level reports "/", and "a/b/c.md" reports "a/b".
    if (slash == std::string_view::npos || slash == 0) return Value("/");
    return Value(std::string(path.substr(0, slash)));
  }
  if (field == "ext") return Value(ext_of(path));
  static constexpr std::string_view kRowFields[] = {"size", "ctime", "mtime", "tags", "links", "embeds", "backlinks", "properties"};
  if (std::find(std::begin(kRowFields), std::end(kRowFields), field) == std::end(kRowFields))
    return Value::error(file_error(field));
  auto it = universe_->by_path.find(std::string(path));
  if (it == universe_->by_path.end()) return Value();
  const FileRow& r = universe_->rows[it->second];
  if (field == "size") return Value(static_cast<double>(r.size));
  if (field == "ctime") return date_of_ms(r.ctime_ms, offset_);
  if (field == "mtime") return date_of_ms(r.mtime_ms, offset_);
  if (field == "tags") return Value::list(tag_list(r.tags));
  if (field == "links") return links_of(it->second);
  if (field == "embeds") return link_list(link_graph().out[it->second], true);
  if (field == "backlinks") {
    std::vector<Value> items;
    // The linking note's path serves as both target and resolved path, so no lookup is needed.
    for (const auto& p : link_graph().backlinks[it->second]) items.push_back(Value(Link{p, p, std::nullopt}));
    return Value::list(std::move(items));
  }
  // Only "properties" gets this far; a field added to kRowFields needs its own branch above, or it
  // would return the properties.
  Object o;
  for (const auto& [k, v] : r.props) o.entries.emplace_back(k, to_value(v));
  return Value(std::move(o));
}

std::optional<std::string> VaultRows::resolve_link(std::string_view target) {
  std::string key(target);
  auto it = link_memo_.find(key);
  // A remembered nullopt is a hit as well, so a target that resolves to nothing is looked up once
  // per object.
  if (it != link_memo_.end()) return it->second;
  // An index error propagates: an unresolvable link must not be what a broken index looks like.
  std::optional<std::string> found = ix_->resolve_target(target);
  link_memo_.emplace(std::move(key), found);
  return found;
}

bool VaultRows::has_link(std::string_view from, std::string_view to) {
  auto it = universe_->by_path.find(std::string(from));
  if (it == universe_->by_path.end()) return false;
  // Links and embeds both count. A resolved link is compared by its path, an unresolved one by its
  // target as written, and both comparisons are exact.
  for (const auto& l : link_graph().out[it->second])
    if ((l.resolved ? *l.resolved : l.target) == to) return true;
  return false;
}

bool VaultRows::has_tag(std::string_view path, const std::vector<std::string>& tags) {
  const FileRow* r = universe_->find(path);
  if (!r) return false;
  for (const auto& t : tags) {
    // Leading "#" signs are removed from the query only; stored tags are compared as they are, and
    // tag_list adds the "#" for display.
    std::string_view q = t;
    while (q.starts_with('#')) q.remove_prefix(1);
    for (const auto& have : r->tags)
      if (tag_hit(have, q)) return true;
  }
  return false;
}

Value VaultRows::prop_completed(std::string_view path, std::string_view prop) {
  auto decl = schema_->resolve(prop, path);
  // Null means the question does not apply: no declaration, no completed values, or no value in
  // the note. A value that is present but not listed gives false.
  if (!decl || !decl->completed || decl->completed->empty()) return Value();
  auto t = prop_text(path, prop);
  if (!t) return Value();
  for (const auto& c : *decl->completed)
    if (text::ascii_iequal(c, *t)) return Value(true);
  return Value(false);
}

Value VaultRows::prop_order(std::string_view path, std::string_view prop) {
  auto decl = schema_->resolve(prop, path);
  if (!decl) return Value();
  auto t = prop_text(path, prop);
  if (!t || !decl->options) return Value();
  for (size_t i = 0; i < decl->options->size(); ++i)
    if (text::ascii_iequal((*decl->options)[i], *t)) return Value(static_cast<double>(i));
  return Value();
}

// The path is ignored and every field gives the unknown-field error.
Value SummaryRows::file_field(std::string_view, std::string_view field) { return Value::error(file_error(field)); }

std::string ext_of(std::string_view path) {
  // Cutting to the last segment first keeps a dot in a folder name from counting. "a.tar.GZ" gives
  // "gz", while ".env" and "name." give an empty text.
  std::string_view name = text::last_segment(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return text::ascii_lower(name.substr(dot + 1));
}

Value date_of_ms(int64_t ms, const time::UtcOffset& offset) {
  int64_t secs = ms / 1000;
  int64_t rem = ms % 1000;
  // Division truncates toward zero, so a time before the epoch needs a borrow to keep the fraction
  // positive: -1500 ms gives -1 and -500, which become -2 seconds and 500 ms.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  // Both bounds are inclusive; a time beyond them gives Null, as does one that at_offset cannot
  // represent.
  if (secs < -377705116800LL || secs > 253402300799LL) return Value();
  auto d = at_offset(Instant{secs, static_cast<int32_t>(rem * 1000000)}, offset.total_seconds());
  if (!d) return Value();
  return Value(*d);
}

Value link_list(const std::vector<OutLink>& links, bool embed) {
  std::vector<Value> items;
  std::vector<std::string_view> seen;
  for (const auto& l : links) {
    if (l.embed != embed) continue;
    // Duplicates are judged by where a link leads, so two spellings of one file give a single item
    // with the first spelling. The views in `seen` point into `links`, which must not change
    // meanwhile.
    std::string_view key = l.resolved ? std::string_view(*l.resolved) : std::string_view(l.target);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    items.push_back(Value(Link{l.target, l.resolved, std::nullopt}));
  }
  return Value::list(std::move(items));
}

std::vector<Value> tag_list(const std::vector<std::string>& tags) {
  std::vector<Value> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(Value("#" + t));
  return out;
}

}  // namespace norv::bases::view

namespace norv {

bases::view::UniverseSlot& Vault::row_universe() const {
  // The slot is created once, by whichever thread asks first, and every load on this vault then
  // shares it.
  std::call_once(row_universe_once_, [this] { row_universe_ = std::make_shared<bases::view::UniverseSlot>(); });
  return *row_universe_;
}

}  // namespace norv
