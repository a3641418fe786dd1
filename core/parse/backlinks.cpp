// Backlinks with their context: the line around the link, or for a link from a board the card
// that holds it. Trusts the index and only reads, each source file at most once per call. It
// sits with the parsers because the context depends on the kind of the linking file.

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/parse/board.hpp"
#include "core/vault/tree.hpp"
#include "core/vault/vault.hpp"

namespace norv {

using types::Kind;

std::vector<vault::Backlink> Vault::backlinks(std::string_view vault_path) const {
  std::vector<index::Backlink> found = index_->backlinks(vault_path);
  std::map<std::string, std::optional<std::string>, std::less<>> sources;  // nullopt: unreadable
  std::map<std::string, std::optional<canvas::CJson>, std::less<>> boards;  // nullopt: not a board
  std::vector<vault::Backlink> out;
  out.reserve(found.size());
  for (auto& rec : found) {
    vault::Backlink b(std::move(rec));
    auto it = sources.find(b.from);
    if (it == sources.end()) {
      std::optional<std::string> bytes;
      try {
        bytes = read(b.from);
      } catch (const Error&) {
        // A source gone since indexing still yields its backlink, without context.
      }
      it = sources.emplace(b.from, std::move(bytes)).first;
    }
    if (it->second && b.b_start >= 0 && static_cast<size_t>(b.b_start) < it->second->size())
      b.context = vault::tree::line_context(*it->second, static_cast<size_t>(b.b_start));
    // A link from a board tells which card holds it; other places keep the line around it.
    if (it->second && b.b_start >= 0 && types::vault_file_kind(b.from) == Kind::Canvas) {
      auto bd = boards.find(b.from);
      if (bd == boards.end()) {
        std::optional<canvas::CJson> parsed;
        try {
          parsed = canvas::json::parse(*it->second);
        } catch (const Error&) {
        }
        bd = boards.emplace(b.from, std::move(parsed)).first;
      }
      if (bd->second)
        if (auto c = parse::board::backlink_context(*bd->second, *it->second, b.from, static_cast<uint64_t>(b.b_start)))
          b.context = std::move(*c);
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace norv
