// A canvas edit's result printed by the canvas command and as a JSON value.
#include "cli/records/canvas.hpp"

#include "cli/output/print.hpp"

namespace norv::cli::records {

void print_canvas_apply_result(const canvas::file::ApplyResult& r) {
  output::print_record([&](json::PrettyWriter& w) {
    w.begin_object();
    w.field_str("hash", r.hash);
    w.field_str_list("created", r.created);
    w.field_str_list("changed", r.changed);
    w.field_str_list("deleted", r.deleted);
    if (r.skipped) w.field_u64("skipped", r.skipped);
    w.end_object();
  });
}

json::Value canvas_apply_json(const canvas::file::ApplyResult& r) {
  json::Value v = json::Value::object();
  v["changed"] = r.changed;
  v["created"] = r.created;
  v["deleted"] = r.deleted;
  v["hash"] = r.hash;
  if (r.skipped) v["skipped"] = r.skipped;
  return v;
}

}  // namespace norv::cli::records
