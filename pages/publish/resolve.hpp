// Link and embed targets of a published page: which vault file they name, and whether that file
// may go out with the site.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pages/publish/model.hpp"

namespace norv {
class Vault;
}
namespace norv::index {
class Index;
}

namespace norv::pages::manifest {

struct Selection;
class IndexTargets;

// The vault path a target names from the folder of its page: as written, then with ".md",
// ".html" and ".canvas", then through the index.
std::optional<std::string> resolve_page_target(const Vault& vault, std::string_view folder, std::string_view target,
                                               IndexTargets* index = nullptr);

// The index's own target lookup (the shortest path named by the target, matched after a "/"
// without regard to ASCII case), answered from one read of the file list: the index's query
// reads every row, and a site of many notes asks it for every link. Ties of length are left to
// the index so the answer is always the index's.
class IndexTargets {
 public:
  explicit IndexTargets(index::Index& ix) : ix_(ix) {}
  std::optional<std::string> resolve(std::string_view target);

 private:
  index::Index& ix_;
  bool loaded_ = false;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;  // ASCII-lower file name
};

// resolve_page_target for one computation: the index read once, each (folder, target) once.
class TargetResolver {
 public:
  explicit TargetResolver(const Vault& vault);
  std::optional<std::string> operator()(std::string_view folder, std::string_view target);

 private:
  const Vault& vault_;
  IndexTargets index_;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>, std::less<>> seen_;
};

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
