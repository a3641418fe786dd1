// What a publish plan carries for each page and asset: its route, texts, groups, updated date,
// content hash, size and visibility. The manifest fills it; the publishing client sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/pages.hpp"

namespace norv::service {

enum class Visibility { Public, Group };

struct PageMeta {
  std::string path;  // the route, without a leading "/"
  std::string title;
  std::string description;
  std::vector<std::string> groups;
  std::optional<std::string> updated_at;
  proto::pages::PageHash hash;
  uint64_t size = 0;
  Visibility visibility = Visibility::Public;
  bool operator==(const PageMeta&) const = default;
};

}  // namespace norv::service
