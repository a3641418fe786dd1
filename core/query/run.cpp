// The table-query run: statement assembly in the plan's order, cell decoding by storage class,
// frontmatter parsed at most once per row and source, and groups in order of first appearance.
#include "core/query/run.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/query/serde.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"
#include "core/types/prop_type.hpp"
#include "core/time/offset.hpp"
#include "core/vault/vault.hpp"

namespace norv::query {

namespace {

// Correlated subquery for one row's tags, with {} filled by the table alias. The tags are joined
// by char(31), and a row without tags yields NULL, which the ORDER BY then puts last.
const char* const kTagList = "(SELECT group_concat(tgc.tag, char(31)) FROM tags tgc WHERE tgc.file_id = {}.id)";

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), because SQLite's substr
// measures text in characters. "é/" is 3 bytes but counts as 2; a byte length would make the
// folder comparison fail.
int64_t char_count(std::string_view s) {
  int64_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void bind_param(index::Stmt& s, int i, const plan::Param& p) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) s.bind(i, nullptr);
        else s.bind(i, v);
      },
      p);
}

using FmCache = std::vector<std::optional<std::map<std::string, types::FmValue>>>;

[[noreturn]] void bad_storage(int col) {
  throw Error::index(fmt::format("unexpected storage class in result column {}", col));
}

// An Expr cell comes from its own column, a Tags cell from the joined list, and the remaining kind
// from the frontmatter map of its source. That map is parsed on first use and kept in the cache,
// which the caller must reset before each row.
json::Value read_cell(index::Stmt& s, FmCache& cache, const std::vector<size_t>& sources, const plan::Cell& c) {
  using K = plan::Cell::Kind;
  int col = static_cast<int>(c.position);
  if (c.kind == K::Expr) {
    int t = s.col_type(col);
    if (t == SQLITE_NULL) return nullptr;
    if (c.type == types::PropType::Number) {
      // Both numeric classes pass, since SQLite may hand back a whole number as either; a text
      // here means the statement and the plan disagree.
      if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) bad_storage(col);
      double d = s.col_double(col);
      return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
    }
    if (c.type == types::PropType::Checkbox) {
      if (t != SQLITE_INTEGER) bad_storage(col);
      return json::Value(s.col_int(col) != 0);
    }
    if (t != SQLITE_TEXT) bad_storage(col);
    return json::Value(s.col_text(col));
  }
  if (c.kind == K::Tags) {
    int t = s.col_type(col);
    json::Value list = json::Value::array();
    // group_concat over no rows gives NULL, so a file without tags reads as an empty array and not
    // as null.
    if (t == SQLITE_NULL) return list;
    if (t != SQLITE_TEXT) bad_storage(col);
    std::string text = s.col_text(col);
    std::vector<std::string> parts;
    size_t p = 0;
    // The bound is <= so that the last piece ends the loop: for "a", 0x1f, "b" (size 3) p goes 0,
    // 2, 4. Empty pieces are dropped.
    while (p <= text.size()) {
      size_t e = text.find('\x1f', p);
      if (e == std::string::npos) e = text.size();
      if (e > p) parts.push_back(text.substr(p, e - p));
      p = e + 1;
    }
    // group_concat promises no order here, so sorting gives the same tags the same array whatever
    // order the rows were read in.
    std::sort(parts.begin(), parts.end());
    for (auto& part : parts) list.push_back(std::move(part));
    return list;
  }
  auto& slot = cache.at(c.source);
  if (!slot) {
    int fcol = static_cast<int>(sources.at(c.source));
    int t = s.col_type(fcol);
    // Filled before the column is looked at, so a NULL column also counts as parsed and stands for
    // no properties.
    slot.emplace();
    if (t != SQLITE_NULL) {
      if (t != SQLITE_TEXT) bad_storage(fcol);
      // A malformed frontmatter column reads as no properties, not as a failure.
      try {
        *slot = types::fm_map_from_json(s.col_text(fcol));
      } catch (const json::JsonReadError&) {
        // The slot stays set but empty, so later cells of this row don't parse the bad text again.
        slot->clear();
      }
    }
  }
  auto it = slot->find(c.key);
  return it == slot->end() ? json::Value(nullptr) : fm_to_json(it->second);
}

}  // namespace

// Dates and datetimes keep their text form, lists and objects convert recursively, and a number
// that is not finite becomes null because JSON cannot hold it.
json::Value fm_to_json(const types::FmValue& v) {
  using T = types::FmValue::Type;
  switch (v.type()) {
    case T::Text:
    case T::Date:
    case T::Datetime: return json::Value(v.str());
    case T::Number: return std::isfinite(v.num()) ? json::Value(v.num()) : json::Value(nullptr);
    case T::Bool: return json::Value(v.b());
    case T::List: {
      json::Value list = json::Value::array();
      for (const auto& item : v.items()) list.push_back(fm_to_json(item));
      return list;
    }
    case T::Object: {
      json::Value obj = json::Value::object();
      for (const auto& [k, val] : v.pairs()) obj[k] = fm_to_json(val);  // a later pair wins
      return obj;
    }
    case T::Null: return nullptr;
  }
  return nullptr;
}

// Everything that may add a select column or a join through the plan has to run before the text is
// put together, which is why the sort keys are resolved before select_list and joins are read.
Statement build_statement(plan::Plan& p, const TableSpec& spec) {
  Statement st;
  std::vector<std::string> columns = spec.select.empty() ? std::vector<std::string>{"file.name"} : spec.select;
  // The path must be selected first: execute reads it from column 0.
  p.select("files.path");
  p.fm_sources.push_back(p.select("files.fm_json"));
  // Source 0 is the files row itself. A source number indexes fm_sources, which gives the column
  // of its frontmatter, and also the cache slot in execute.
  p.source_of.emplace("files", 0);
  for (const auto& c : columns) st.cells.push_back(p.cell(spec.relations, c));
  if (spec.group) st.group = p.cell(spec.relations, *spec.group);

  std::vector<plan::Condition> conds;
  // Config files are left out whatever the spec says. This condition also keeps the WHERE text
  // from being empty when the spec has no filter.
  conds.push_back({"files.kind != 'config'", {}});
  if (spec.from.kind) conds.push_back({"files.kind = ?", {std::string(types::kind_name(*spec.from.kind))}});
  if (spec.from.folder) {
    std::string_view f = *spec.from.folder;
    while (!f.empty() && f.front() == '/') f.remove_prefix(1);
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    // "/notes/2024/" has become "notes/2024" by now; a folder of slashes alone is empty and adds
    // no condition, so it means the whole vault.
    if (!f.empty()) {
      std::string prefix = std::string(f) + "/";
      // Comparing a prefix with substr keeps % and _ in folder names literal, which LIKE would
      // not. The slash at the end of the prefix stops "notes" from matching "notes-old/a.md".
      conds.push_back({"substr(files.path, 1, ?) = ?", {char_count(prefix), prefix}});
    }
  }
  for (const auto& t : spec.from.tags) conds.push_back(plan::tag_predicate_sql(t));
  for (const auto& w : spec.where) conds.push_back(p.predicate(spec, w));

  std::string order;
  for (const auto& k : spec.sort) {
    plan::FieldRef f = p.field(spec.relations, k.prop);
    std::string expr;
    switch (f.kind) {
      case plan::FieldRef::Kind::Expr: expr = f.expr; break;
      case plan::FieldRef::Kind::Prop:
        expr = p.prop_join(f.owner, f.key) + "." + std::string(plan::value_column(f.type));
        break;
      case plan::FieldRef::Kind::Tags: expr = fmt::format(fmt::runtime(kTagList), f.owner); break;
    }
    // NULLS LAST holds for both directions, so rows without the property come after the others
    // even when ascending, where SQLite would put them first.
    order += fmt::format("{} {} NULLS LAST, ", expr, k.desc ? "DESC" : "ASC");
  }
  // The path breaks ties, so the rows that LIMIT keeps among equal sort keys don't depend on the
  // scan order.
  order += "files.path ASC";

  std::string select;
  for (size_t i = 0; i < p.select_list.size(); ++i) {
    if (i) select += ", ";
    select += p.select_list[i];
  }
  // The window count follows the selected expressions, and columns count from 0: with five
  // expressions at 0 to 4 it stands at 5.
  st.count_position = p.select_list.size();
  std::string joined;
  for (const auto& j : p.joins) joined += " " + j.sql;
  std::string where;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i) where += " AND ";
    where += conds[i].sql;
  }
  // The window count is computed before LIMIT applies, so every returned row carries the number of
  // all matches.
  st.sql = fmt::format("SELECT {}, count(*) OVER () FROM files{} WHERE {} ORDER BY {} LIMIT ?", select, joined, where,
                       order);
  // The marks are positional, so the parameters must follow the text: joins, then conditions, then
  // the limit.
  for (const auto& j : p.joins) st.params.insert(st.params.end(), j.params.begin(), j.params.end());
  for (const auto& c : conds) st.params.insert(st.params.end(), c.params.begin(), c.params.end());
  st.params.emplace_back(static_cast<int64_t>(spec.limit));
  st.fm_sources = p.fm_sources;
  return st;
}

// The total is read from the rows, so a result without rows leaves it at 0.
QueryResult execute(index::Connection& conn, const TableSpec& spec, const RunContext& ctx,
                    std::function<uint64_t()> generation) {
  plan::Plan p(conn, ctx.schema, ctx.cache, std::move(generation), time::local_offset());
  Statement st = build_statement(p, spec);
  QueryResult out;
  out.columns = spec.select.empty() ? std::vector<std::string>{"file.name"} : spec.select;

  index::Stmt s = conn.prepare(st.sql);
  // Only generated text is in the statement, so its "?" marks are exactly its parameters.
  int expected = 0;
  for (char c : st.sql) expected += c == '?';
  if (expected != static_cast<int>(st.params.size()))
    throw Error::index(fmt::format("statement expects {} parameters, {} given", expected, st.params.size()));
  // SQLite numbers parameters from 1, but result columns from 0.
  for (size_t i = 0; i < st.params.size(); ++i) bind_param(s, static_cast<int>(i + 1), st.params[i]);

  FmCache cache(st.fm_sources.size());
  std::unordered_map<std::string, size_t> group_at;
  while (s.step()) {
    out.total = s.col_int(static_cast<int>(st.count_position));
    QueryRow row;
    row.path = s.col_text(0);
    // Without this reset a row would show the frontmatter of the row before it.
    for (auto& slot : cache) slot.reset();
    for (const auto& c : st.cells) row.cells.push_back(read_cell(s, cache, st.fm_sources, c));
    if (st.group) {
      json::Value v = read_cell(s, cache, st.fm_sources, *st.group);
      std::vector<json::Value> keys;
      // A row joins the group of each of its tags, or the null group when it has none. With tags a
      // and b it is counted in both, so group counts can add up to more than the rows.
      if (st.group->kind == plan::Cell::Kind::Tags) {
        if (v.is_array() && !v.empty()) keys.assign(v.begin(), v.end());
        else keys.emplace_back(nullptr);
      } else {
        keys.push_back(std::move(v));
      }
      // The row is appended after grouping, so the current size is the index it will get.
      uint64_t index = out.rows.size();
      for (auto& k : keys) {
        // The compact JSON text identifies a group and keeps types apart: the number 1 and the
        // text "1" give different keys.
        std::string text = json::compact(k);
        auto it = group_at.find(text);
        if (it != group_at.end()) {
          auto& g = out.groups[it->second];
          ++g.count;
          g.row_indices.push_back(index);
        } else {
          // The new group's position is recorded before the push, while the size still equals it.
          // Positions are stored because references into the vector would not survive its growth.
          group_at.emplace(text, out.groups.size());
          out.groups.push_back(QueryGroup{std::move(k), 1, {index}, {}});
        }
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Validation comes first, so a bad spec throws before the index is used. The generation is passed
// as a callback, so it is read when the plan asks for it.
QueryResult run(index::Index& ix, const TableSpec& spec, const RunContext& ctx) {
  spec.validate();
  ix.writer();
  return ix.with_reader([&](index::Connection& conn) {
    return execute(conn, spec, ctx, [&ix] { return ix.current_generation(); });
  });
}

TableSpec load_table(const Vault& vault, std::string_view vault_path) {
  return serde::parse_spec(vault.read_to_string(vault_path));
}

QueryResult run(Vault& vault, const TableSpec& spec, plan::InferredTypes* cache) {
  return run(vault.index(), spec, RunContext{&vault.schema(), cache});
}

}  // namespace norv::query
