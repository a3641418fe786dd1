// The chart emitter: one <norv-chart> element per chart, its structure, classes, data
// attributes, ARIA text and custom properties; colours, fonts and layout are the stylesheet's.
// Cartesian marks are an SVG on a 1000 x 1000 box; markers and labels are HTML over it.
#pragma once

#include <string>
#include <string_view>

#include "core/chart/data.hpp"
#include "core/chart/spec.hpp"

namespace norv::chart::emit {

std::string emit(const ChartSpec& spec, const ResolvedChart& chart, std::string_view id);
// The failure box: the reason and the fence's own text.
std::string failed(std::string_view message, std::string_view body);
// A coordinate with at most three decimals ("-0" written as "0").
std::string coord(double v);

}  // namespace norv::chart::emit
