// Link and embed targets of a published page: which vault file they name, and whether that file
// may go out with the site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pages/publish/model.hpp"

namespace norv {
class Vault;
}

namespace norv::pages::manifest {

struct Selection;

// The vault path a target names from the folder of its page: as written, then with ".md",
// ".html" and ".canvas", then through the index.
std::optional<std::string> resolve_page_target(const Vault& vault, std::string_view folder, std::string_view target);

// Why a referenced file may not be served: the folder rules over its whole vault path, a real
// path outside the vault, or the per-file ceiling; none when it may.
std::optional<std::string> referenced_file_problem(const Vault& vault, std::string_view vault_path);

// Moves every selected file whose real path lies outside the vault (the file or a folder above
// it replaced by a link since the index saw it) into the exclusions, kept in path order.
void exclude_links_out(const Vault& vault, Selection& selection);

// Whether a resolved path is publishable from a part (one of its pages, a stored file, or an
// HTML file outside a web link) and within the part's reach.
bool part_accepts(std::string_view path, const RouteInfo& pages, const PartSource& source, bool web_link);

}  // namespace norv::pages::manifest
