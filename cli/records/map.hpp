// The JSON result of the map command: where the digest block lives, whether this run wrote it
// and the full map file, the digest itself and the whole vault map.
#pragma once

#include <optional>
#include <string>

#include "core/json/write.hpp"
#include "core/map/record.hpp"

namespace norv::cli::records {

struct MapReport {
  std::string file;
  bool written = false;
  std::optional<std::string> hash;
  std::optional<std::string> full_map;
  std::string block;
  map::VaultMap map;
};

void map_report_to_pretty(json::PrettyWriter& w, const MapReport& r);
void print_map_result(const MapReport& r);

}  // namespace norv::cli::records
