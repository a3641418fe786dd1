// Which vault files one part of a site publishes, read from the index, and whether a page is
// public or gated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/publish/model.hpp"

namespace norv::index {
class Index;
}

namespace norv::pages::manifest {

struct SelectedFile {
  std::string path;
  std::string rel;
  FmMap fm;
  bool operator==(const SelectedFile&) const = default;
};

struct Selection {
  std::vector<SelectedFile> notes;
  std::vector<SelectedFile> boards;
  std::vector<SelectedFile> html;    // fm unused
  std::vector<SelectedFile> files;   // fm unused
  std::vector<Excluded> excluded;
};

inline constexpr uint64_t kFileCeiling = 26'214'400;  // 25 MiB

// Throws Protocol "cached frontmatter for {} is unreadable ({}); run `norv index --rebuild`".
FmMap cached_frontmatter(std::string_view fm_json, std::string_view path);

// The folder rule a path breaks ("inside a directory publishing never descends into" or "a
// dotfile or dot-directory"), tested segment by segment; none when it breaks none.
std::optional<std::string_view> folder_rule(std::string_view path);
// The folders publishing never descends into, by one path segment.
bool never_descends_into(std::string_view segment);
std::string ceiling_reason(uint64_t size);

// The LIKE pattern of the files below a folder root; every path for the empty root.
std::string like_pattern(std::string_view root);

Selection select_part(index::Index& ix, const PartSource& source);

struct Readers {
  std::vector<std::string> groups;
  service::Visibility visibility = service::Visibility::Public;
  bool operator==(const Readers&) const = default;
};
// fm is null for an HTML page.
Readers visibility_of(const FmMap* fm, const std::optional<LinkContext>& link);

}  // namespace norv::pages::manifest
