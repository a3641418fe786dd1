// Reading cached frontmatter.
#include "cli/records/frontmatter.hpp"

#include "cli/output/print.hpp"
#include "core/json/read.hpp"
#include "core/types/json.hpp"

namespace norv::cli::records {

CachedProps read_cached_frontmatter(std::string_view fm_json) {
  json::Reader r(fm_json);
  CachedProps props;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) props.emplace_back(key, types::fm_value_from_json(r, true));
  // Anything left after the closing brace makes the text unreadable, even when the object itself
  // was read in full.
  r.expect_end();
  return props;
}

// An empty object gives an empty list, which is distinct from nullopt. Only read errors are turned
// into the warning; other exceptions pass through to the caller.
std::optional<CachedProps> cached_frontmatter_or_warn(std::string_view path, std::string_view fm_json) {
  try {
    return read_cached_frontmatter(fm_json);
  } catch (const json::JsonReadError&) {
    output::write_stderr("norv: cached frontmatter for " + std::string(path) + " is unreadable; skipped in map\n");
    return std::nullopt;
  }
}

}  // namespace norv::cli::records
