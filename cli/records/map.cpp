// The map command's JSON result, written pretty or printed.
#include "cli/records/map.hpp"

#include "cli/output/print.hpp"

namespace norv::cli::records {

void map_report_to_pretty(json::PrettyWriter& w, const MapReport& r) {
  w.begin_object();
  w.field_str("file", r.file);
  w.field_bool("written", r.written);
  w.field_opt_str("hash", r.hash);
  w.field_opt_str("full_map", r.full_map);
  w.field_str("block", r.block);
  // The name and the map's own writer belong together: the call after this one supplies the value.
  w.field("map");
  map::map_json_to_pretty(r.map, w);
  w.end_object();
}

void print_map_result(const MapReport& r) {
  // Built in full before printing, so a serialization failure leaves standard output empty and
  // marks the run failed.
  output::print_record([&](json::PrettyWriter& w) { map_report_to_pretty(w, r); });
}

}  // namespace norv::cli::records
