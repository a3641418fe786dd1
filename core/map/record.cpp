// The vault map's fixed JSON text.
#include "core/map/record.hpp"

#include "core/design/record.hpp"

namespace norv::map {

// Counts what read_base listed, so a base that falls back to the default view adds nothing.
uint64_t view_count(const VaultMap& m) {
  uint64_t n = 0;
  for (const auto& b : m.bases) n += b.views.size();
  return n;
}

namespace {

// Writes the key and an array with one object per item; the callback writes just the members, as
// the braces are handled here. An empty vector still gives its key with an empty array. The
// callback may call this again for a list inside the item, as the bases do for their views.
template <class T, class F>
void list_field(json::PrettyWriter& w, std::string_view key, const std::vector<T>& items, F&& member_fields) {
  w.field(key);
  w.begin_array();
  for (const auto& item : items) {
    w.begin_item();
    w.begin_object();
    member_fields(item);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// The calls below fix the member order of the text, so moving one changes the output even for the
// same map.
void map_json_to_pretty(const VaultMap& m, json::PrettyWriter& w) {
  w.begin_object();
  w.field_str("generated_at", m.generated_at);
  w.field_u64("notes", m.notes);
  w.field_u64("bytes", m.bytes);
  list_field(w, "folders", m.folders, [&](const MapFolder& f) {
    w.field_str("folder", f.folder);
    w.field_u64("notes", f.notes);
    w.field_u64("bytes", f.bytes);
  });
  list_field(w, "properties", m.properties, [&](const MapProperty& p) {
    w.field_str("key", p.key);
    w.field_str("type", p.type);
    w.field_bool("declared", p.declared);
    w.field_u64("notes", p.notes);
    w.field_u64("distinct_values", p.distinct_values);
  });
  list_field(w, "tags", m.tags, [&](const MapTag& t) {
    w.field_str("tag", t.tag);
    w.field_u64("notes", t.notes);
  });
  list_field(w, "note_types", m.note_types, [&](const MapNoteType& t) {
    w.field_str("type", t.type);
    w.field_u64("notes", t.notes);
  });
  list_field(w, "bases", m.bases, [&](const MapBase& b) {
    w.field_str("path", b.path);
    w.field_bool("broken", b.broken);
    list_field(w, "views", b.views, [&](const MapView& v) {
      w.field_str("name", v.name);
      w.field_str("type", v.type);
      w.field_str_list("columns", v.columns);
      w.field_opt_str("group_by", v.group_by);
      w.field_u64("limit", v.limit);
    });
  });
  // The key is written alone, so the call that writes its value must follow directly.
  w.field("design_systems");
  design::design_systems_to_pretty(w, m.design_systems);
  w.field_u64("unresolved_links", m.unresolved_links);
  w.field_u64("conflicts", m.conflicts);
  w.end_object();
}

std::string map_json_text(const VaultMap& m) {
  // The writer is local, and its text is taken once the outermost object is closed.
  json::PrettyWriter w;
  map_json_to_pretty(m, w);
  return w.take();
}

}  // namespace norv::map
