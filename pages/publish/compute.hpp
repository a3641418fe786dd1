// The manifest computed from the vault: the run's own scope and each web link, rendered,
// followed to the files they need, and joined.
#pragma once

#include <optional>
#include <vector>

#include "pages/publish/links.hpp"
#include "pages/publish/model.hpp"
#include "pages/publish/theme.hpp"
#include "service/config.hpp"

namespace norv {
class Vault;
}

namespace norv::pages::manifest {

// With a template, the part's notes and boards are placed into it and the shared and template
// files are added; without one, pages are the wrapped fragments.
Part compute_part(Vault& vault, const PartSource& source, const std::optional<theme::Theme>& theme,
                  const service::config::SiteMeta& site, const std::optional<LinkContext>& link, RouteTable& table);
Part compute_part(Vault& vault, const PartSource& source, const std::optional<LinkContext>& link, RouteTable& table);

// Web-link pages are never templated.
Manifest compute_with_links(Vault& vault, const PublishScope& scope, const std::optional<theme::Theme>& theme,
                            const service::config::SiteMeta& site, const std::vector<links::WebLink>& web_links);
Manifest compute_with_links(Vault& vault, const PublishScope& scope, const std::vector<links::WebLink>& web_links);

// An HTML note's bytes as published: scripts, event handlers and script URLs taken out.
std::string filtered_html(std::string_view html);

}  // namespace norv::pages::manifest
