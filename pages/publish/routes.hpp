// Where each page of a site is served, the relative links between pages, and the few facts a
// page takes from its cached frontmatter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/publish/model.hpp"

namespace norv::pages::manifest {

// NFC, then full lower-case mapping.
std::string route_text(std::string_view path);
// The route of a page from its path below the publish root and its "slug".
std::string page_route(std::string_view rel_path, const FmMap& fm);
std::string route_of(const std::optional<LinkContext>& link, std::string_view rel_path, const FmMap* fm);
// Throws Rejected reserved_path for a route under "_norv" or with an empty, "." or ".." segment.
void check_reserved_route(std::string_view source, std::string_view route);
// Whether a route holds an empty, "." or ".." segment, as a slug that climbs ("../x") or leaves
// a gap ("a//b") makes it: such a route would name another page's place, or one outside a web
// link's folder.
bool has_unsafe_segment(std::string_view route);

std::optional<std::string> fm_text(const FmMap& fm, std::string_view key);
std::optional<std::string> updated_at_of(const FmMap& fm);

std::vector<std::string> split_route(std::string_view route);
std::string encode_route_segment(std::string_view segment);
std::string route_href(std::string_view from, std::string_view to);
std::string asset_route(const PartSource& source, const std::optional<LinkContext>& link, std::string_view vault_path);

// True when any page's HTML holds one of the site's custom elements.
bool uses_component_tags(const std::vector<std::string_view>& pages);

}  // namespace norv::pages::manifest
