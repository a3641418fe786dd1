// Pretty JSON records of table specs; members in the order command output promises.
#include "core/query/records.hpp"

namespace norv::query {

// Writes a table spec as nested JSON, with spec_to_pretty as the entry point. Predicates form a
// tree, so where_list_to_pretty and where_to_pretty call each other until they reach predicates
// without children. Every begin call is paired with an end call, and a member's name is written
// before its value.
void where_list_to_pretty(json::PrettyWriter& w, const std::vector<Predicate>& list) {
  w.begin_array();
  for (const auto& p : list) {
    w.begin_item();
    where_to_pretty(w, p);
  }
  w.end_array();
}

// The member name tells the predicate's type, so a reader looks for "prop", "search", "link" and
// so on. "all" and "any" hold an array, "not" a single object.
void where_to_pretty(json::PrettyWriter& w, const Predicate& p) {
  w.begin_object();
  switch (p.type) {
    case Predicate::Type::Prop:
      w.field_str("prop", p.text);
      w.field_str("op", cmp_op_keyword(p.op));
      w.field_value("value", p.value);
      break;
    case Predicate::Type::Search: w.field_str("search", p.text); break;
    case Predicate::Type::Link:
      w.field_str("link", p.direction == LinkDirection::From ? "from" : "to");
      w.field_str("target", p.text);
      break;
    case Predicate::Type::Tag: w.field_str("tag", p.text); break;
    case Predicate::Type::All:
    case Predicate::Type::Any:
      w.field(p.type == Predicate::Type::All ? "all" : "any");
      where_list_to_pretty(w, p.children);
      break;
    case Predicate::Type::Not:
      w.field("not");
      // at(0) throws if a negation has no child.
      where_to_pretty(w, p.children.at(0));
      break;
  }
  w.end_object();
}

void spec_to_pretty(json::PrettyWriter& w, const TableSpec& s) {
  w.begin_object();
  w.field_opt_str("name", s.name);
  w.field("from");
  w.begin_object();
  w.field("kind");
  // An unset kind is written as null, so the member is present either way.
  if (s.from.kind) w.str(types::kind_name(*s.from.kind));
  else w.null();
  w.field_opt_str("folder", s.from.folder);
  w.field_str_list("tags", s.from.tags);
  w.end_object();
  w.field("where");
  where_list_to_pretty(w, s.where);
  w.field_str_list("select", s.select);
  w.field("relations");
  w.begin_object();
  for (const auto& [name, rel] : s.relations) {
    w.field(name);
    w.begin_object();
    w.field_str("via", "prop");
    // Left out when unset; the plan then uses the relation's own name as the property key.
    if (rel.prop) w.field_str("prop", *rel.prop);
    w.end_object();
  }
  w.end_object();
  w.field("sort");
  w.begin_array();
  for (const auto& k : s.sort) {
    w.begin_item();
    w.begin_object();
    w.field_str("prop", k.prop);
    w.field_str("dir", k.desc ? "desc" : "asc");
    w.end_object();
  }
  w.end_array();
  w.field_opt_str("group", s.group);
  w.field_str("view", table_view_name(s.view));
  w.field_u64("limit", s.limit);
  w.end_object();
}

}  // namespace norv::query
