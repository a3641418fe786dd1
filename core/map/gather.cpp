// Gathering the vault map from the index: notes, properties, tags, base views and counts.
#include "core/map/gather.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/design/use.hpp"
#include "core/bases/base_file.hpp"
#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/links.hpp"
#include "core/json/read.hpp"
#include "core/platform/clock.hpp"
#include "core/time/stamp.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/prop_type.hpp"

namespace norv::map {

namespace {

// SipHash-1-3 with an all-zero key: only 64-bit digests of the value texts are kept.
class SipHash13 {
 public:
  void write(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Bytes fill the tail from its low end, so eight of them form one little-endian word. len_
      // runs on across calls, so input split over several writes gives the same digest.
      tail_ |= static_cast<uint64_t>(p[i]) << (8 * (len_ % 8));
      if (++len_ % 8 == 0) {
        absorb(tail_);
        tail_ = 0;
      }
    }
  }
  uint64_t finish() {
    // At most seven bytes are left in the tail here, so its top byte is free for the length modulo
    // 256. Finishing changes the state, so a hasher gives its digest once.
    uint64_t b = tail_ | (static_cast<uint64_t>(len_ & 0xff) << 56);
    absorb(b);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void absorb(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;
  uint64_t len_ = 0;
};

// The closing 0xff is a byte that UTF-8 text cannot contain. It is part of the hashed input, so
// digests compare meaningfully only when both were made with it.
uint64_t text_digest(std::string_view s) {
  SipHash13 h;
  h.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  const uint8_t end = 0xff;
  h.write(&end, 1);
  return h.finish();
}

// Running totals for one property key over the notes that carry it. The distinct count is the size
// of the digest set, so two texts with the same digest would count as one.
struct PropertyTally {
  std::vector<std::pair<types::PropType, uint64_t>> type_counts;  // in the order first met
  std::unordered_set<uint64_t> digests;
  uint64_t notes = 0;
  bool declared = false;
};

struct NoteRow {
  std::string path;
  int64_t size = 0;
  std::optional<std::string> fm_json;
};

// Rows are copied out whole inside the reader callback, so nothing refers to the statement or
// connection once it returns. The path order also fixes the order in which unreadable notes are
// reported.
std::vector<NoteRow> note_rows(index::Index& ix, std::string_view left_out) {
  return ix.with_reader([&](index::Connection& db) {
    std::vector<NoteRow> rows;
    auto s = db.prepare("SELECT path, size, fm_json FROM files WHERE kind IN ('md','html') AND path != ?1 ORDER BY path");
    s.bind(1, left_out);
    while (s.step()) {
      // SQLite lets a column hold values of another storage type than the declared one, so the
      // types are checked instead of letting a wrong value be converted silently. A null
      // frontmatter column is allowed and means the note has none.
      if (s.col_type(0) != SQLITE_TEXT || s.col_type(1) != SQLITE_INTEGER ||
          (!s.is_null(2) && s.col_type(2) != SQLITE_TEXT))
        throw Error::index("unexpected storage type in a files row");
      rows.push_back({s.col_text(0), s.col_int(1), s.col_opt_text(2)});
    }
    return rows;
  });
}

// A count whose query leaves out the file at path ?1.
uint64_t count_of(index::Index& ix, const char* sql, std::string_view left_out) {
  return ix.with_reader([&](index::Connection& db) {
    auto s = db.prepare(sql);
    s.bind(1, left_out);
    // A query without a row counts as 0, and a negative value is raised to 0 before the cast,
    // which would otherwise turn it into a huge unsigned number.
    return s.step() ? static_cast<uint64_t>(std::max<int64_t>(s.col_int(0), 0)) : uint64_t{0};
  });
}

std::vector<std::string> base_paths(index::Index& ix, std::string_view left_out) {
  return ix.with_reader([&](index::Connection& db) {
    std::vector<std::string> paths;
    // SQLite's LIKE ignores ASCII case by default, so a name ending in `.BASE` is matched as well.
    auto s = db.prepare("SELECT path FROM files WHERE path LIKE '%.base' AND kind != 'config' AND path != ?1 ORDER BY path");
    s.bind(1, left_out);
    while (s.step()) paths.push_back(s.col_text(0));
    return paths;
  });
}

// The tags with their note counts, most used first, then by name.
std::vector<std::pair<std::string, int64_t>> tag_counts(index::Index& ix, std::string_view left_out) {
  return ix.tags(left_out);
}

// The result has no trailing slash: `a/b/n.md` gives `a/b`, and `n.md` gives `/`.
std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash));
}

// The note type a "type" value names: a non-empty text, or a list's first element when that is one.
const std::string* note_type_of(const FmValue& v) {
  const FmValue* t = &v;
  // Only the first element of a list is looked at, so a list starting with an empty text names no
  // type even if a later element would. The returned pointer points into the value and lasts no
  // longer than it does.
  if (v.is_list()) {
    if (v.items().empty()) return nullptr;
    t = &v.items().front();
  }
  if (!t->is_text() || t->str().empty()) return nullptr;
  return &t->str();
}

// A base that cannot be read or parsed is kept in the map with its broken flag set and no views,
// so one bad file does not stop the gathering.
MapBase read_base(Vault& vault, const std::string& path) {
  MapBase b{path, false, {}};
  std::string text;
  try {
    text = vault.read_to_string(path);
  } catch (const Error&) {
    b.broken = true;
    return b;
  }
  auto parsed = bases::file::parse::parse_base(text);
  if (parsed.base.invalid) {
    b.broken = true;
    return b;
  }
  // A file without a views key runs with a stand-in table view; it lists none of its own.
  if (parsed.base.default_view) return b;
  for (const auto& v : parsed.base.views) {
    MapView mv{v.name, v.view_type, v.order(), std::nullopt, v.limit};
    if (v.group_by) mv.group_by = v.group_by->property;
    b.views.push_back(std::move(mv));
  }
  return b;
}

std::string generated_now() {
  static constexpr time::StampItem kItems[] = {
      {time::StampItem::Year},   {time::StampItem::Literal, "-"}, {time::StampItem::Month},
      {time::StampItem::Literal, "-"}, {time::StampItem::Day},    {time::StampItem::Literal, "T"},
      {time::StampItem::Hour},   {time::StampItem::Literal, ":"}, {time::StampItem::Minute},
      {time::StampItem::Literal, ":"}, {time::StampItem::Second}, {time::StampItem::Literal, "Z"}};
  return time::format_stamp(platform::clock::now(), kItems);
}

}  // namespace

std::optional<std::map<std::string, FmValue>> read_cached_frontmatter(std::string_view fm_json) {
  try {
    json::Reader r(fm_json);
    std::map<std::string, FmValue> props;
    if (r.peek() != '{') return std::nullopt;
    r.begin_object();
    std::string key;
    while (r.next_key(key)) props.insert_or_assign(key, types::fm_value_from_json(r, true));
    // Text after the closing brace makes the whole cache entry unreadable; the properties already
    // read are dropped with it.
    r.expect_end();
    return props;
  } catch (const json::JsonReadError&) {
    return std::nullopt;
  }
}

// Nested lists are flattened by the recursion: a list of `a` and an inner list of `a` and `b` adds
// two digests. The set is the caller's and only grows, so one set can serve many notes.
void add_distinct_values(const FmValue& value, std::unordered_set<uint64_t>& digests) {
  if (value.is_list()) {
    for (const auto& item : value.items()) add_distinct_values(item, digests);
    return;
  }
  if (value.is_null()) return;
  std::string text = value.to_search_text();
  if (!text.empty()) digests.insert(text_digest(text));
}

uint64_t count_unresolved_links(Vault& vault, std::string_view left_out) {
  // The join is on the link's source file, so `left_out` drops the links written in that file, not
  // the links pointing to it.
  return count_of(vault.index(),
                  "SELECT count(*) FROM links l JOIN files f ON f.id = l.src "
                  "WHERE " NORV_UNRESOLVED_LINK("l") " AND f.path != ?1",
                  left_out);
}

VaultMap collect_map(Vault& vault, const UnreadableNote& unreadable, std::string_view left_out) {
  auto& ix = vault.index();
  // Every read is collected whole and its connection given back before the next one.
  std::vector<NoteRow> rows = note_rows(ix, left_out);
  // Matches names such as `plan.conflict-2.md`, whatever the file's kind in the index.
  uint64_t conflicts = count_of(
      ix,
      "SELECT count(*) FROM files WHERE (path LIKE '%.conflict-%.md' OR path LIKE '%.conflict-%.canvas') AND path != ?1",
      left_out);

  VaultMap m;
  std::map<std::string, MapFolder> folders;
  std::map<std::string, PropertyTally> props;
  std::map<std::string, uint64_t> note_types;
  const auto& schema = vault.schema();
  for (const auto& row : rows) {
    uint64_t size = static_cast<uint64_t>(std::max<int64_t>(row.size, 0));
    m.notes += 1;
    m.bytes += size;
    // The ordered map gives the folders in byte order later without a sort.
    auto& f = folders[folder_of(row.path)];
    f.notes += 1;
    f.bytes += size;
    if (!row.fm_json) continue;
    auto fm = read_cached_frontmatter(*row.fm_json);
    // The note was already added to the totals and its folder above; only its properties are
    // skipped. The callback may be empty, and calling an empty std::function would throw.
    if (!fm) {
      if (unreadable) unreadable(row.path);
      continue;
    }
    for (const auto& [key, value] : *fm) {
      auto [type, declared] = schema.type_of(key, value);
      auto& t = props[key];
      // A key occurs once in the frontmatter map, so this counts notes, not occurrences.
      t.notes += 1;
      t.declared = schema.spec(key) != nullptr;
      // Before C++20 a lambda cannot capture a structured binding by its plain name, hence the
      // initialised capture.
      auto it = std::find_if(t.type_counts.begin(), t.type_counts.end(), [&type = type](const auto& e) { return e.first == type; });
      if (it == t.type_counts.end()) t.type_counts.emplace_back(type, 1);
      else it->second += 1;
      add_distinct_values(value, t.digests);
      if (key == "type")
        if (const std::string* nt = note_type_of(value)) note_types[*nt] += 1;
    }
  }

  for (const auto& [key, t] : props) {
    // The most counted type; on equal counts the name first in byte order.
    std::string_view chosen = "text";
    uint64_t best = 0;
    for (const auto& [type, n] : t.type_counts) {
      std::string_view name = types::prop_type_name(type);
      // With `date` and `text` counted three times each, `date` is chosen whichever was met first,
      // so the result does not depend on note order.
      if (n > best || (n == best && name < chosen)) {
        chosen = name;
        best = n;
      }
    }
    m.properties.push_back({key, std::string(chosen), t.declared, t.notes, t.digests.size()});
  }
  // The properties come out of the map in key order, and the stable sort keeps that order among
  // equal note counts.
  std::stable_sort(m.properties.begin(), m.properties.end(),
                   [](const MapProperty& a, const MapProperty& b) { return a.notes > b.notes; });

  for (auto& [tag, n] : tag_counts(ix, left_out))
    m.tags.push_back({tag, static_cast<uint64_t>(std::max<int64_t>(n, 0))});

  for (const auto& [type, n] : note_types) m.note_types.push_back({type, n});
  std::stable_sort(m.note_types.begin(), m.note_types.end(),
                   [](const MapNoteType& a, const MapNoteType& b) { return a.notes > b.notes; });

  m.generated_at = generated_now();
  for (auto& [folder, f] : folders) m.folders.push_back({folder, f.notes, f.bytes});
  for (const auto& path : base_paths(ix, left_out)) m.bases.push_back(read_base(vault, path));
  m.design_systems = design::systems_value(vault);
  m.unresolved_links = count_unresolved_links(vault, left_out);
  m.conflicts = conflicts;
  return m;
}

}  // namespace norv::map
