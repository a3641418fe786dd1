// Chart fences: the text of a `chart` fence through spec, data and resolution to the drawn
// chart, or to the failure box that shows why and the fence itself. Never fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/chart/data.hpp"

namespace norv::chart {

// Fetches a table, base or sheet source (the render host's chart-data callback).
using DataFn = std::function<DataResult(const ChartSource&)>;

std::string render_fence(std::string_view body, const DataFn& data, std::string_view note_source);
// The first 8 hex digits of the BLAKE3 hash of the fence text.
std::string id_for(std::string_view body);

}  // namespace norv::chart
