// Listing and diagnostic records.
#include "cli/records/listing.hpp"

#include "cli/output/text.hpp"

namespace norv::cli::records {

namespace {
using json::Value;

// An absent value becomes null, so records built with these helpers keep the member rather than
// dropping it.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value opt(const std::optional<uint32_t>& n) { return n ? Value(*n) : Value(nullptr); }
Value str(std::string_view s) { return Value(std::string(s)); }
}  // namespace

Value diagnostic_to_value(const types::Diagnostic& d) {
  Value o = Value::object();
  o["code"] = str(types::diagnostic_code_name(d.code));
  o["path"] = d.path;
  o["message"] = d.message;
  o["line"] = opt(d.line);
  o["column"] = opt(d.column);
  return o;
}

Value diagnostics_json(const std::vector<types::Diagnostic>& ds) {
  Value a = Value::array();
  for (const auto& d : ds) a.push_back(diagnostic_to_value(d));
  return a;
}

void value_field_diagnostics(Value& obj, const std::vector<types::Diagnostic>& ds) { obj["diagnostics"] = diagnostics_json(ds); }

// Links as the note holds them, without looking up their targets; link_json adds "resolved" and
// "external".
Value outgoing_links_json(const std::vector<types::LinkRef>& links) {
  Value a = Value::array();
  for (const auto& l : links)
    a.push_back({{"target", l.dst_path}, {"anchor", opt(l.anchor)}, {"alias", opt(l.alias)},
                 {"kind", str(types::link_kind_name(l.kind))}, {"b_start", l.b_start}, {"b_end", l.b_end}});
  return a;
}

// rfind with position 0 can match only at the start, so it works as a prefix test and does not
// scan the text.
bool is_external(std::string_view t) {
  return t.find("://") != std::string_view::npos || t.rfind("mailto:", 0) == 0 || t.rfind("tel:", 0) == 0 ||
         t.rfind('#', 0) == 0 || types::is_external_target(t);
}

bool is_external(const types::LinkRef& l) {
  // The link's kind is decided before its text is looked at, so a wiki or Fm link is never
  // external, even if its target contains "://".
  return l.kind != types::LinkKind::Wiki && l.kind != types::LinkKind::Fm && is_external(l.dst_path);
}

// The second of each pair is the resolved path; without one, "resolved" is null. "external" lets a
// reader tell an address from a link whose note was not found.
Value link_json(const std::vector<std::pair<types::LinkRef, std::optional<std::string>>>& links) {
  Value a = Value::array();
  for (const auto& [l, resolved] : links)
    a.push_back({{"target", l.dst_path}, {"resolved", opt(resolved)}, {"external", is_external(l)},
                 {"anchor", opt(l.anchor)}, {"alias", opt(l.alias)}, {"kind", str(types::link_kind_name(l.kind))},
                 {"b_start", l.b_start}, {"b_end", l.b_end}});
  return a;
}

Value backlinks_json(const std::vector<Backlink>& links) {
  Value a = Value::array();
  for (const auto& b : links)
    a.push_back({{"from", b.from}, {"title", opt(b.title)}, {"kind", str(types::link_kind_name(b.kind))},
                 {"anchor", opt(b.anchor)}, {"b_start", b.b_start}, {"b_end", b.b_end}, {"context", b.context}});
  return a;
}

Value link_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs, const std::optional<std::string>& path) {
  Value a = Value::array();
  // Without a path every pair is kept; with one the comparison is exact, so the caller must pass
  // the path in the same form as the pairs hold it.
  for (const auto& [from, target] : pairs)
    if (!path || *path == from) a.push_back({{"from", from}, {"target", target}});
  return a;
}

// Written straight into the text, members in key order: a tree of value objects cost more to
// build and free than the text itself.
void tree_by_key_to_pretty(json::PrettyWriter& w, const std::vector<TreeNode>& nodes) {
  // The writer is called in the order the members should appear, so the key order here is kept by
  // hand: a new member must go in its alphabetical place. The recursion goes as deep as the tree,
  // and a node without children gets an empty array.
  w.begin_array();
  for (const auto& n : nodes) {
    w.begin_item();
    w.begin_object();
    w.field("children");
    tree_by_key_to_pretty(w, n.children);
    w.field_bool("is_dir", n.is_dir);
    w.field("kind");
    kind_to_pretty(w, n.kind);
    w.field_i64("mtime_ms", n.mtime_ms);
    w.field_str("name", n.name);
    w.field_str("path", n.path);
    w.field_i64("size", n.size);
    w.end_object();
  }
  w.end_array();
}

Value daily_note_json(const DailyNote& d) { return {{"path", d.path}, {"exists", d.exists}, {"created", d.created}}; }

Value quota_block_json(const std::optional<QuotaBlock>& q) {
  // No block is written as null, not as an empty object, so a reader can test the value itself.
  if (!q) return nullptr;
  return {{"reason", "quota"}, {"used", q->used}, {"limit", q->limit}, {"since", q->since}};
}

Value conflicts_json(const std::vector<ResolvedRecord>& rs) {
  Value a = Value::array();
  for (const auto& r : rs) {
    Value o = {{"path", r.path}, {"saved", r.saved}, {"kept", r.kept_theirs ? "theirs" : "ours"}, {"at", r.at},
               {"from_device", r.from_device}};
    // Left out entirely when unknown, unlike the optional members built with opt, which appear as
    // null.
    if (r.author_name) o["author_name"] = *r.author_name;
    a.push_back(std::move(o));
  }
  return a;
}

Value map_to_json_object(const std::map<std::string, uint64_t>& counts) {
  Value o = Value::object();
  for (const auto& [k, n] : counts) o[k] = n;
  return o;
}

Value check_repair_json(const std::vector<std::pair<std::string, std::string>>& refused) {
  Value a = Value::array();
  for (const auto& [path, reason] : refused) a.push_back({{"path", path}, {"reason", reason}});
  return a;
}

Value link_fix_json(const std::vector<LinkFix>& fixes) {
  Value a = Value::array();
  for (const auto& f : fixes)
    a.push_back({{"path", f.path}, {"b_start", f.b_start}, {"b_end", f.b_end}, {"from", f.from}, {"to", f.to}});
  return a;
}

// A code's first occurrence creates its entry at 0 before the increment, so codes that do not
// occur have no entry and the counts add up to the number of diagnostics.
std::map<std::string, uint64_t> check_counts(const std::vector<types::Diagnostic>& ds) {
  std::map<std::string, uint64_t> m;
  for (const auto& d : ds) ++m[std::string(types::diagnostic_code_name(d.code))];
  return m;
}

Value check_json(const std::optional<std::string>& scope, const std::vector<types::Diagnostic>& ds) {
  Value o = Value::object();
  // Any diagnostic makes this false, whatever its code. Two diagnostics of one code give false and
  // a single count of 2.
  o["ok"] = ds.empty();
  o["scope"] = opt(scope);
  value_field_diagnostics(o, ds);
  o["counts"] = map_to_json_object(check_counts(ds));
  return o;
}

void kind_to_pretty(json::PrettyWriter& w, types::Kind k) { w.str(types::kind_name(k)); }

// Mirrors tree_by_key_to_pretty in a different member order; a member added to one usually belongs
// in the other. Here the children come last, after the node's own details.
void tree_node_to_pretty(json::PrettyWriter& w, const std::vector<TreeNode>& nodes) {
  w.begin_array();
  for (const auto& n : nodes) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", n.path);
    w.field_str("name", n.name);
    w.field_bool("is_dir", n.is_dir);
    // Writes the name only; the next call must supply its value before another field starts.
    w.field("kind");
    kind_to_pretty(w, n.kind);
    w.field_i64("mtime_ms", n.mtime_ms);
    w.field_u64("size", static_cast<uint64_t>(n.size));
    w.field("children");
    tree_node_to_pretty(w, n.children);
    w.end_object();
  }
  w.end_array();
}

// The column counts only with a line: "a.md", 12 and 3 give "a.md:12:3", while a column without a
// line gives just "a.md".
std::string format_location(std::string_view path, std::optional<uint32_t> line, std::optional<uint32_t> column) {
  std::string s(path);
  if (line) {
    s += ":" + std::to_string(*line);
    if (column) s += ":" + std::to_string(*column);
  }
  return s;
}

Location format_location(const types::Diagnostic& d) {
  Location l;
  l.label = format_location(d.path, d.line, d.column);
  // Counted in characters, not bytes, so that labels holding non-ASCII paths line up in a column.
  l.width = output::char_count(l.label);
  return l;
}

std::optional<size_t> location_width(const std::vector<types::Diagnostic>& ds) {
  std::optional<size_t> w;
  // The first diagnostic turns the empty optional into a number, and later ones can only raise it.
  // An empty list never enters the loop and stays nullopt.
  for (const auto& d : ds) w = std::max(w.value_or(0), format_location(d).width);
  return w;
}

std::vector<std::string> pair_text(const std::map<std::string, uint64_t>& counts) {
  std::vector<std::string> out;
  // A map iterates in key order, so the pieces come out sorted by name and not by count.
  for (const auto& [k, n] : counts) out.push_back(std::to_string(n) + " " + k);
  return out;
}

std::optional<size_t> max_chars_width(const std::vector<std::string>& first_column) {
  std::optional<size_t> w;
  // A list of empty strings gives 0, which differs from the nullopt of an empty list.
  for (const auto& s : first_column) w = std::max(w.value_or(0), output::char_count(s));
  return w;
}

}  // namespace norv::cli::records
