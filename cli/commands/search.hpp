// Pieces of the `norv search` report that are worth testing on their own: the summary lines
// and the white-space squashing that keeps each snippet on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/app/cli.hpp"

namespace norv::cli::commands::search {

// Every run of Unicode White_Space becomes one space; none is left at either end.
std::string squash_whitespace(std::string_view text);

// Appends "no hits for …", or the hit count with the shown range and the paging hint.
void print_summary(std::string& out, uint64_t hits, const app::SearchArgs& args, uint64_t ms);

}  // namespace norv::cli::commands::search
