// The three-way merge of boards by element id and object key.
#include "core/canvas/edit/merge.hpp"

#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"

namespace norv::canvas::merge {

namespace {

// A merged member or element: a value, absent (dropped), or a collision.
struct Outcome {
  // Starts out Absent, so an Outcome left unassigned adds nothing to the result.
  enum { Value, Absent, Conflict } kind = Absent;
  CJson value;
  static Outcome of(const CJson& v) { return {Value, v}; }
  static Outcome absent() { return {Absent, {}}; }
  static Outcome conflict() { return {Conflict, {}}; }
};

using Members = std::vector<CJson::Member>;

struct Merger {
  // Settles values both sides changed when they are neither content members nor mergeable piece by
  // piece. It has no say when one side deleted and the other changed: there the changed value
  // stays or collides.
  bool prefer_theirs;

  // Levels tell equal key names apart: 0 is the board, 1 the inside of its "norv" object, 2 an
  // element matched by id, 3 everything deeper. A "text" key is therefore content directly on a
  // node but an ordinary value inside an object nested in that node.
  static bool content_member(std::string_view key, int level) {
    return level == 2 && (key == "text" || key == "file" || key == "url" || key == "label");
  }

  static const CJson* lookup(const Members* ms, std::string_view key) {
    if (!ms) return nullptr;
    for (const auto& m : *ms)
      if (m.first == key) return &m.second;
    return nullptr;
  }

  // Reached when both sides moved away from the base, or both added the key with different values.
  // A null `ours` means our side deleted what theirs changed. The content check comes first, so
  // neither the deletion rule nor prefer_theirs can settle such a member silently.
  Outcome both_changed(std::string_view key, const CJson* base, const CJson* ours, const CJson& theirs, int level) {
    if (content_member(key, level)) return Outcome::conflict();
    if (!ours) return Outcome::of(theirs);
    // Arrays without ids have no way to pair their entries, so they fall through to the last line
    // and one side's array is taken whole.
    if (ours->is_array() && theirs.is_array() && merged_by_id(key, level)) {
      const std::vector<CJson>* b = base && base->is_array() ? &base->items : nullptr;
      auto r = merge_items(b, ours->items, theirs.items);
      if (!r) return Outcome::conflict();
      return Outcome::of(CJson::array(std::move(*r)));
    }
    if (ours->is_object() && theirs.is_object()) {
      const Members* b = base && base->is_object() ? &base->members : nullptr;
      // Elements get level 2 from merge_items, never from here. Without the special case for
      // "norv", merged_by_id would not recognise "ink" and it would be replaced whole.
      int child = (key == "norv" && level == 0) ? 1 : 3;
      auto r = merge_object(b, ours->members, theirs.members, child);
      if (!r) return Outcome::conflict();
      return Outcome::of(CJson::object(std::move(*r)));
    }
    return Outcome::of(prefer_theirs ? theirs : *ours);
  }

  // The usual three-way rule, with null standing for a missing key: a side equal to the base
  // yields to the other. With base 1, ours 1, theirs 2 the result is 2; with base 1, ours 3,
  // theirs 2 it goes to both_changed.
  Outcome merge_value(std::string_view key, const CJson* base, const CJson* ours, const CJson* theirs, int level) {
    if (!ours && !theirs) return Outcome::absent();
    if (!ours) {
      if (!base) return Outcome::of(*theirs);
      if (theirs->eq(*base)) return Outcome::absent();
      return both_changed(key, base, nullptr, *theirs, level);
    }
    if (!theirs) {
      if (!base) return Outcome::of(*ours);
      if (ours->eq(*base)) return Outcome::absent();
      // Ours changed a member theirs deleted. Changed content collides, and other values survive
      // the deletion whatever prefer_theirs says.
      if (content_member(key, level)) return Outcome::conflict();
      return Outcome::of(*ours);
    }
    // Tested before the base is looked at, so the same edit or addition made on both sides is
    // agreement and not a collision.
    if (theirs->eq(*ours)) return Outcome::of(*ours);
    if (!base) return both_changed(key, nullptr, ours, *theirs, level);
    if (ours->eq(*base)) return Outcome::of(*theirs);
    if (theirs->eq(*base)) return Outcome::of(*ours);
    return both_changed(key, base, ours, *theirs, level);
  }

  // Entries are (key, outcome) in result order; theirs-only entries go right after their nearest
  // predecessor in theirs that the result holds, else at the end. A list with each key's place,
  // so that a board whose other side added many nodes merges in time that follows its size.
  struct Placed {
    using Entry = std::pair<std::string, Outcome>;
    // Absent outcomes are listed too: a dropped key still marks its place, so theirs-only entries
    // that followed it can be put there. They are filtered out when the result is collected.
    std::list<Entry> entries;
    // The views point into the key strings held by `entries`. This relies on std::list never
    // moving its nodes; a vector would leave both views and iterators dangling on growth.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> where;

    void append(Entry e) {
      entries.push_back(std::move(e));
      where.emplace(entries.back().first, std::prev(entries.end()));
    }
    void place(const std::vector<std::string>& theirs_keys, size_t at, Entry e) {
      // With ours a, b and theirs a, x, y, b, x lands after a, then y finds x already placed and
      // lands after it, giving a, x, y, b. Callers must therefore place entries in theirs' order.
      for (size_t k = at; k-- > 0;)
        if (auto it = where.find(theirs_keys[k]); it != where.end()) {
          auto placed = entries.insert(std::next(it->second), std::move(e));
          where.emplace(placed->first, placed);
          return;
        }
      append(std::move(e));
    }
  };

  // Goes through ours first, which fixes the key order, then adds the keys only theirs has. The
  // first collision at any depth abandons the whole merge by returning nullopt up the call chain.
  std::optional<Members> merge_object(const Members* base, const Members& ours, const Members& theirs, int level) {
    Placed result;
    std::unordered_set<std::string> ours_keys;
    for (const auto& [k, v] : ours) {
      ours_keys.insert(k);
      Outcome o = merge_value(k, lookup(base, k), &v, lookup(&theirs, k), level);
      if (o.kind == Outcome::Conflict) return std::nullopt;
      result.append({k, std::move(o)});
    }
    std::vector<std::string> theirs_keys;
    for (const auto& m : theirs) theirs_keys.push_back(m.first);
    for (size_t i = 0; i < theirs.size(); ++i) {
      const auto& [k, v] = theirs[i];
      if (ours_keys.count(k)) continue;
      Outcome o = merge_value(k, lookup(base, k), nullptr, &v, level);
      if (o.kind == Outcome::Conflict) return std::nullopt;
      result.place(theirs_keys, i, {k, std::move(o)});
    }
    Members out;
    for (auto& [k, o] : result.entries)
      if (o.kind == Outcome::Value) out.emplace_back(k, std::move(o.value));
    return out;
  }

  // Dereferences the id unchecked. merge() must have passed all three boards through board_ok
  // before any call gets here.
  static const std::string& id_of(const CJson& e) { return e.get("id")->text; }

  std::optional<std::vector<CJson>> merge_items(const std::vector<CJson>* base, const std::vector<CJson>& ours,
                                                const std::vector<CJson>& theirs) {
    // Holds pointers into the callers' vectors, which must stay unchanged until the merge of this
    // list is done.
    std::unordered_map<std::string, const CJson*> b_by, t_by;
    if (base)
      for (const auto& e : *base) b_by[id_of(e)] = &e;
    for (const auto& e : theirs) t_by[id_of(e)] = &e;
    Placed result;
    std::unordered_set<std::string> ours_ids;
    for (const CJson& o : ours) {
      const std::string& id = id_of(o);
      ours_ids.insert(id);
      auto bi = b_by.find(id);
      auto ti = t_by.find(id);
      const CJson* B = bi == b_by.end() ? nullptr : bi->second;
      const CJson* T = ti == t_by.end() ? nullptr : ti->second;
      Outcome r;
      if (T) {
        // In order: equal elements are kept, the same new id with different contents collides, and
        // if only one side changed, that side is taken. Only when both changed are the members
        // merged, at level 2, where content can collide.
        if (T->eq(o)) r = Outcome::of(o);
        else if (!B) return std::nullopt;
        else if (o.eq(*B)) r = Outcome::of(*T);
        else if (T->eq(*B)) r = Outcome::of(o);
        else if (o.is_object() && T->is_object()) {
          auto m = merge_object(B->is_object() ? &B->members : nullptr, o.members, T->members, 2);
          if (!m) return std::nullopt;
          r = Outcome::of(CJson::object(std::move(*m)));
        } else {
          r = Outcome::of(prefer_theirs ? *T : o);
        }
      } else if (B && B->eq(o)) {
        r = Outcome::absent();
      } else {
        r = Outcome::of(o);
      }
      result.append({id, std::move(r)});
    }
    std::vector<std::string> theirs_ids;
    for (const auto& e : theirs) theirs_ids.push_back(id_of(e));
    for (size_t i = 0; i < theirs.size(); ++i) {
      const CJson& T = theirs[i];
      const std::string& id = theirs_ids[i];
      if (ours_ids.count(id)) continue;
      auto bi = b_by.find(id);
      // The mirror case: ours lacks the element, so it stays deleted if theirs did not touch it,
      // and is kept if theirs changed or added it.
      Outcome r = (bi != b_by.end() && bi->second->eq(T)) ? Outcome::absent() : Outcome::of(T);
      result.place(theirs_ids, i, {id, std::move(r)});
    }
    std::vector<CJson> out;
    for (auto& [k, o] : result.entries)
      if (o.kind == Outcome::Value) out.push_back(std::move(o.value));
    return out;
  }
};

// A missing or non-array value passes, because it is then merged as a plain value and no id is
// read. Duplicate ids fail, since lookup by id could hold only one of them.
bool ids_ok(const CJson* arr) {
  if (!arr || !arr->is_array()) return true;
  std::unordered_set<std::string> seen;
  for (const CJson& e : arr->items) {
    const CJson* id = e.is_object() ? e.get("id") : nullptr;
    if (!id || !id->is_string() || !seen.insert(id->text).second) return false;
  }
  return true;
}

bool board_ok(const CJson& d) {
  if (!d.is_object()) return false;
  if (!ids_ok(d.get("nodes")) || !ids_ok(d.get("edges"))) return false;
  if (const CJson* n = d.get("norv"); n && n->is_object() && !ids_ok(n->get("ink"))) return false;
  return true;
}

bool edge_end_ok(const CJson& edge, const std::unordered_set<std::string>& nodes, std::string_view key) {
  if (!edge.is_object()) return false;
  const CJson* v = edge.get(key);
  return v && v->is_string() && nodes.count(v->text);
}

}  // namespace

bool merged_by_id(std::string_view key, int level) {
  return (level == 0 && (key == "nodes" || key == "edges")) || (level == 1 && key == "ink");
}

// Returns nullopt if a text does not parse or fails board_ok, and a Conflict if a member or
// element collides. Otherwise the result says whether ours stands, theirs can be taken, or a new
// text is needed.
std::optional<types::Reconciled> merge(std::string_view base_text, std::string_view ours_text,
                                           std::string_view theirs_text, bool prefer_theirs) {
  CJson base, ours, theirs;
  try {
    base = json::parse(base_text);
    ours = json::parse(ours_text);
    theirs = json::parse(theirs_text);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!board_ok(base) || !board_ok(ours) || !board_ok(theirs)) return std::nullopt;
  Merger m{prefer_theirs};
  auto members = m.merge_object(&base.members, ours.members, theirs.members, 0);
  if (!members)
    return types::Conflict{std::string(ours_text), std::string(theirs_text), std::string(ours_text)};
  CJson merged = CJson::object(std::move(*members));
  // One side may delete a node while the other adds an edge to it. Each change merges cleanly
  // alone but leaves an edge without an end, so edges are filtered against the nodes that
  // survived.
  std::unordered_set<std::string> node_ids;
  if (const CJson* ns = merged.get("nodes"); ns && ns->is_array())
    for (const CJson& n : ns->items)
      if (const CJson* id = n.is_object() ? n.get("id") : nullptr; id && id->is_string()) node_ids.insert(id->text);
  if (CJson* es = merged.get("edges"); es && es->is_array()) {
    std::vector<CJson> kept;
    for (CJson& e : es->items)
      if (edge_end_ok(e, node_ids, "fromNode") && edge_end_ok(e, node_ids, "toNode")) kept.push_back(std::move(e));
    es->items = std::move(kept);
  }
  // Compared only after the edge filter, since that can change the board. Taking theirs returns
  // its text as given, while only a real mixture is formatted anew.
  if (merged.eq(ours)) return types::KeepOurs{};
  if (merged.eq(theirs)) return types::TakeTheirs{std::string(theirs_text)};
  return types::Merged{format::format(merged)};
}

}  // namespace norv::canvas::merge
