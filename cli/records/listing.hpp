// JSON forms of the records that list what is in the vault and what is wrong with it:
// diagnostics, links and backlinks, the file tree, daily notes, sync quota and
// settled conflicts, counted maps; and the small text pieces of the check and links reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/write.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"
#include "core/vault/tree.hpp"

namespace norv::cli::records {

// The core records, so command results print without copying field by field.
using Backlink = index::Backlink;
using TreeNode = vault::TreeNode;

struct DailyNote {
  std::string path;
  bool exists = false;
  bool created = false;
};

struct QuotaBlock {
  uint64_t used = 0, limit = 0;
  std::string since;
};

struct ResolvedRecord {
  std::string path;
  std::string saved;
  bool kept_theirs = false;
  std::string at;
  std::string from_device;  // 36-character UUID text
  std::optional<std::string> author_name;
};

struct LinkFix {
  std::string path;
  uint64_t b_start = 0, b_end = 0;
  std::string from, to;
};

// ---- value form (members by name) ----------------------------------------------------------

json::Value diagnostic_to_value(const types::Diagnostic& d);
json::Value diagnostics_json(const std::vector<types::Diagnostic>& ds);
void value_field_diagnostics(json::Value& obj, const std::vector<types::Diagnostic>& ds);
json::Value outgoing_links_json(const std::vector<types::LinkRef>& links);
// Each link with the vault path its target resolves to.
json::Value link_json(const std::vector<std::pair<types::LinkRef, std::optional<std::string>>>& links);
json::Value backlinks_json(const std::vector<Backlink>& links);
// (from, target) pairs; with a path, only the pairs whose "from" is that path.
json::Value link_pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs,
                            const std::optional<std::string>& path);
json::Value daily_note_json(const DailyNote& d);
json::Value quota_block_json(const std::optional<QuotaBlock>& q);
json::Value conflicts_json(const std::vector<ResolvedRecord>& rs);
json::Value map_to_json_object(const std::map<std::string, uint64_t>& counts);
json::Value check_repair_json(const std::vector<std::pair<std::string, std::string>>& refused);
json::Value link_fix_json(const std::vector<LinkFix>& fixes);

// One entry per diagnostic code that occurs.
std::map<std::string, uint64_t> check_counts(const std::vector<types::Diagnostic>& ds);
// "ok", "scope", "diagnostics", "counts".
json::Value check_json(const std::optional<std::string>& scope, const std::vector<types::Diagnostic>& ds);

// "://" anywhere, or a "mailto:", "tel:" or "#" start, or any target the renderer links as an
// address (a URL scheme or "//"), which no vault file can answer.
bool is_external(std::string_view target);
// Whether the link is one to an address: a wiki link names a note whatever its text holds
// ("[[Meeting: Q3]]"); only a Markdown destination or picture can be an address.
bool is_external(const types::LinkRef& link);

// ---- pretty form (declared member order) -----------------------------------------------------

void tree_node_to_pretty(json::PrettyWriter& w, const std::vector<TreeNode>& nodes);
// The same tree with each node's members in key order, as the MCP server answers.
void tree_by_key_to_pretty(json::PrettyWriter& w, const std::vector<TreeNode>& nodes);
void kind_to_pretty(json::PrettyWriter& w, types::Kind k);

// ---- text pieces -----------------------------------------------------------------------------

std::string format_location(std::string_view path, std::optional<uint32_t> line, std::optional<uint32_t> column);
// A diagnostic's label and its width in characters.
struct Location {
  std::string label;
  size_t width = 0;
};
Location format_location(const types::Diagnostic& d);
// The widest location label of the list, in characters; none for an empty list.
std::optional<size_t> location_width(const std::vector<types::Diagnostic>& ds);
// "3 unresolved_link" per entry, in key order.
std::vector<std::string> pair_text(const std::map<std::string, uint64_t>& counts);
// The widest first-column text, in characters; none for an empty list.
std::optional<size_t> max_chars_width(const std::vector<std::string>& first_column);

}  // namespace norv::cli::records
