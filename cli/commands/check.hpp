// The check command's text reports: the tally of findings by code, the frontmatter repairs and
// the link fixes (planned and applied in core/check/repair and core/check/links).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/records/listing.hpp"
#include "core/check/links.hpp"
#include "core/check/repair.hpp"

namespace norv::cli::commands::check {

using ::norv::check::LinkFix;
using ::norv::check::RepairResult;

void print_repairs(const RepairResult& r, bool yes);

void print_link_fixes(const std::vector<LinkFix>& fixes, bool yes, uint64_t applied);

}  // namespace norv::cli::commands::check
