// The publish manifest's data: what a run covers, the pages and stored files of a site, the
// warnings about public pages that point at gated ones, and the files left out.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"
#include "service/page_meta.hpp"

namespace norv {
class Vault;
}

namespace norv::service {
struct PlanRequest;
}

namespace norv::pages::manifest {

using FmMap = std::map<std::string, norv::types::FmValue>;

struct PublishScope {
  enum class Kind { Vault, Folder, Links };
  Kind kind = Kind::Vault;
  std::string root;  // Folder only, without "/" at either end

  static PublishScope vault() { return {Kind::Vault, {}}; }
  static PublishScope links() { return {Kind::Links, {}}; }
  // "/notes/" and "notes" are one scope; "" or "/" is the whole vault as one folder.
  static PublishScope folder(std::string_view root);
  bool operator==(const PublishScope&) const = default;
};

struct PartSource {
  enum class Kind { Scope, File };
  Kind kind = Kind::Scope;
  PublishScope scope;
  std::string path;  // File only

  static PartSource of_scope(PublishScope s) { return {Kind::Scope, std::move(s), {}}; }
  static PartSource of_file(std::string p) { return {Kind::File, {}, std::move(p)}; }
};

struct LinkContext {
  std::string prefix;                // "_s/<id>"
  std::optional<std::string> group;  // "link-<id>" when the link is not public
  bool is_file = false;
};

struct Page {
  std::string source;
  service::PageMeta meta;
  std::optional<std::string> body;
};

// A rendered note or board not yet placed into the site template.
struct Draft {
  std::string source;  // vault path
  service::PageMeta meta;
  std::string html;  // the wrapped fragment
  std::vector<std::string> tags;
  std::optional<std::string> date;
  std::optional<std::string> cover;  // a route
};

struct Disclosure {
  std::string source;
  std::string source_route;
  std::string target;
  std::string target_route;
  std::vector<std::string> groups;
  bool embed = false;
  bool operator==(const Disclosure&) const = default;
};

struct Excluded {
  std::string path;
  std::string reason;
  bool operator==(const Excluded&) const = default;
};

struct Part {
  std::vector<Page> pages;
  std::vector<Page> assets;
  std::vector<Disclosure> disclosures;
  std::vector<Excluded> excluded;
};

struct HashLess {
  bool operator()(const proto::pages::PageHash& a, const proto::pages::PageHash& b) const {
    return a.bytes < b.bytes;
  }
};
using HashPositions = std::map<proto::pages::PageHash, size_t, HashLess>;

struct Manifest {
  // The plan request: every page's and asset's meta, in manifest order.
  service::PlanRequest plan() const;
  // A blob's bytes: a page's or asset's body, or a stored file read again, refused when it
  // changed since the manifest was computed.
  std::string blob(const Vault& vault, const proto::pages::PageHash& hash) const;
  // The source of the page, else the asset, with that hash.
  std::optional<std::string> source_of(const proto::pages::PageHash& hash) const;

  std::vector<Page> pages;
  std::vector<Page> assets;
  std::vector<Disclosure> disclosures;
  std::vector<Excluded> excluded;
  HashPositions pages_by_hash;
  HashPositions assets_by_hash;
};

// Route to the source that claimed it, shared by every part of one computation.
class RouteTable {
 public:
  // Throws Rejected path_collision when the route is already claimed; the table keeps the first.
  void claim(const std::string& route, const std::string& source);
  const std::map<std::string, std::string>& routes() const { return routes_; }

 private:
  std::map<std::string, std::string> routes_;
};

struct PageRoute {
  std::string route;
  std::vector<std::string> groups;
  service::Visibility visibility = service::Visibility::Public;
};
// Vault path to the route and readers of every note, board and HTML page of one part.
using RouteInfo = std::map<std::string, PageRoute>;

}  // namespace norv::pages::manifest
