// Page templating: the slot language of template skeletons ("{{name}}" replaced, values never
// scanned again), the HTML blocks the slots hold (head, table of contents, navigation, listings,
// pager links), the headings of a rendered page, and the template step of a manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/publish/headings.hpp"
#include "pages/publish/model.hpp"
#include "pages/publish/theme.hpp"
#include "service/config.hpp"

namespace norv::pages::theme {

// One page as listings show it.
struct Entry {
  std::string path;
  std::string title;
  std::string description;
  std::optional<std::string> date;
  std::optional<std::string> cover;
  bool operator==(const Entry&) const = default;
};

struct SiteView {
  std::string title, description, root;
  std::string year;
  std::vector<Entry> entries;  // every page, by path
  std::vector<Entry> posts;    // the dated ones, newest first
  std::vector<std::pair<std::string, size_t>> tags;
};

struct PageView {
  std::string path;
  std::string title;
  std::string description;
  std::string content;
  std::vector<Entry> backlinks;
  std::vector<Heading> headings;
  std::optional<std::string> updated;
  std::optional<Entry> prev, next;
};

// A page's title in listings: its own, else "Home" for the site root, else the last route
// segment with "-" and "_" as spaces and its first character upper-cased.
std::string entry_title(std::string_view path, std::string_view title);
// The date as listings show it: at most ten bytes, cut back to a character boundary.
std::string short_date(std::string_view date);

}  // namespace norv::pages::theme

namespace norv::pages::manifest {

// The drafts of one part placed into the template, then a generated home page when the site has
// none and the template makes one. Throws the route collision of the home page's claim.
std::vector<Page> apply_theme(const theme::Theme& theme, const service::config::SiteMeta& site,
                              const std::vector<Draft>& drafts,
                              const std::vector<std::pair<std::string, std::string>>& page_links, RouteTable& table);

}  // namespace norv::pages::manifest
