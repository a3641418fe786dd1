// Diagnostic code names, in the enum's order.
#include "core/types/diagnostic.hpp"

namespace norv::types {

namespace {
// The position in this list is the enum value: UnresolvedLink is 4 and finds "unresolved_link", so
// a new code goes at the same place in both.
constexpr std::string_view kDiagNames[] = {
    "invalid_yaml", "type_mismatch", "unknown_option", "path_collision", "unresolved_link",
    "duplicate_block_id", "base_syntax", "base_unknown_view_type", "base_expression", "base_divergence",
    "schema_unknown_key", "sheet_syntax", "sheet_formula", "sheet_cycle", "diagram_unrendered",
    "bom_frontmatter", "stale_temp_file", "unreadable_file", "invalid_ignore"};
}  // namespace

// The cast value indexes the table directly, so c must be a declared enumerator.
std::string_view diagnostic_code_name(DiagnosticCode c) { return kDiagNames[static_cast<int>(c)]; }

}  // namespace norv::types
