// The callbacks that every render host built over a vault shares: a file's text, the diagram
// cache, chart data and the index's answer for a link. Each host adds its own link and asset URLs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/chart/chart.hpp"
#include "core/diagram/diagram.hpp"
#include "core/types/note.hpp"

namespace norv {
class Vault;
}

namespace norv::render {

struct VaultCallbacks {
  explicit VaultCallbacks(Vault& vault);
  // A file that cannot be read gives none.
  std::function<std::optional<std::string>(std::string_view)> read;
  // A cache that cannot be read leaves the diagram unrendered: its source shows.
  std::function<std::optional<diagram::CachedDiagram>(std::string_view)> diagram;
  chart::DataFn chart_data;
};

// The index's answer for a link of the file at `src`: what `links`, backlinks and `check` read.
// An index that cannot answer leaves the link unresolved.
// With `beside`, a target the index leaves unresolved is still looked for beside the page (publish
// reports a dotfile, a folder it never enters or a link leading out as kept out); a file found so
// that the index holds stays unresolved, since the index has already answered for it.
using BesideFn = std::function<std::optional<std::string>(std::string_view target)>;
std::optional<std::string> index_answer(const Vault& vault, std::string_view src, types::LinkKind kind,
                                        std::string_view target, const BesideFn& beside = {});

}  // namespace norv::render
