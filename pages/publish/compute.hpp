// The manifest computed from the vault: the run's own scope and each web link, rendered,
// followed to the files they need, and joined.
#pragma once

#include <optional>
#include <vector>

#include "pages/links.hpp"
#include "pages/publish/model.hpp"

namespace norv {
class Vault;
}

namespace norv::pages::manifest {

Part compute_part(Vault& vault, const PartSource& source, const std::optional<LinkContext>& link, RouteTable& table);

// Without a site template: pages are the wrapped fragments.
Manifest compute_with_links(Vault& vault, const PublishScope& scope, const std::vector<links::WebLink>& web_links);

// An HTML note's bytes as published: scripts, event handlers and script URLs taken out.
std::string filtered_html(std::string_view html);

}  // namespace norv::pages::manifest
