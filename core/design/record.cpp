// The JSON forms of a design system record, for commands, the map and the MCP tool.
#include "core/design/record.hpp"

#include "core/json/value.hpp"

namespace norv::design {

// Writes a design system record as JSON in two forms: streamed through a pretty writer, where the
// order of the calls is the order of the members, and built as a value tree. A new member has to
// be added to both by hand.
void design_system_to_pretty(json::PrettyWriter& w, const DesignSystemInfo& s) {
  w.begin_object();
  w.field_str("name", s.name);
  w.field_str("dir", s.dir);
  w.field_opt_str("css", s.css);
  w.field_opt_str("js", s.js);
  w.field_opt_str("guidelines", s.guidelines);
  w.field_opt_str("assets", s.assets);
  w.field_str_list("folders", s.folders);
  w.field_bool("vault_default", s.vault_default);
  w.end_object();
}

void design_systems_to_pretty(json::PrettyWriter& w, const std::vector<DesignSystemInfo>& list) {
  w.begin_array();
  for (const auto& s : list) {
    // The array item is opened here because design_system_to_pretty writes only the object itself.
    w.begin_item();
    design_system_to_pretty(w, s);
  }
  w.end_array();
}

// Optional paths go through json_opt_string, so the four keys are set whether or not the file
// exists.
json::Value design_system_to_value(const DesignSystemInfo& s) {
  json::Value v = json::Value::object();
  v["name"] = s.name;
  v["dir"] = s.dir;
  v["css"] = json::json_opt_string(s.css);
  v["js"] = json::json_opt_string(s.js);
  v["guidelines"] = json::json_opt_string(s.guidelines);
  v["assets"] = json::json_opt_string(s.assets);
  v["folders"] = json::value_array_from_strs(s.folders);
  return v;
}

}  // namespace norv::design
