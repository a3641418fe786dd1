// The render host callbacks every vault-backed host shares: file text, the diagram cache, chart data and link answers.
#include "core/render/vault_host.hpp"

#include <exception>

#include "core/chart/data.hpp"
#include "core/index/index.hpp"
#include "core/vault/vault.hpp"

namespace norv::render {

// Turns a vault's throwing reads into optional answers for the renderer, so one unreadable file or
// cache entry does not end a render. The callbacks capture the vault by reference, so it must
// outlive them and every copy of them.
VaultCallbacks::VaultCallbacks(Vault& vault)
    : read([&vault](std::string_view p) -> std::optional<std::string> {
        try {
          return vault.read_to_string(p);
        } catch (const std::exception&) {
          return std::nullopt;
        }
      }),
      diagram([&vault](std::string_view s) -> std::optional<diagram::CachedDiagram> {
        try {
          return diagram::get(vault, s);
        } catch (const std::exception&) {
          return std::nullopt;
        }
      }),
      chart_data([&vault](const chart::ChartSource& s) { return chart::data::data_for(vault, s); }) {}

std::optional<std::string> index_answer(const Vault& vault, std::string_view src, types::LinkKind kind,
                                        std::string_view target, const BesideFn& beside) {
  try {
    // An empty std::function tests false, so without a fallback the index's own answer is
    // returned, even when it is none.
    if (auto p = vault.index().resolve_link(src, kind, target); p || !beside) return p;
    auto found = beside(target);
    // Only a path that resolves to itself counts as held by the index; if it resolves to nothing
    // or to another file, the found path is returned.
    if (found && vault.index().resolve_target(*found) == found) return std::nullopt;
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace norv::render
