// Pieces of the manifest that stand apart from rendering: content hashes, stored files hashed
// from disk, the generated index page of a shared folder, and the joining of parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pages/publish/model.hpp"

namespace norv {
class Vault;
}

namespace norv::pages::manifest {

proto::pages::PageHash hash_of(std::string_view bytes);

// A vault file served as stored bytes: hashed while streamed, so a large file is never held;
// no body. Read errors are the vault's own.
Page stored_file_page(const Vault& vault, const std::string& vault_path, std::string route);

// The index page of a web link to a folder whose part has no page at the link's prefix.
Page folder_index_page(std::string_view link_path, const LinkContext& link, const std::vector<Page>& pages);

Excluded expired_link_exclusion(std::string_view link_path, std::string_view link_id);

// Joins the parts in order, sorts pages by route and disclosures by source, target and kind,
// and indexes both blob lists by hash (the first position of each hash).
Manifest finish(std::vector<Part> parts);

}  // namespace norv::pages::manifest
