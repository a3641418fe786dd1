// A note's page look (text width, font family, rule style), kept per note path under
// `pageStyle` in .norv/explorer.json, which this program only reads. Reading is forgiving: any
// problem means no look.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::style {

enum class PageWidth { Full, Normal };
enum class PageFont { Sans, Serif, Mono };
enum class PageRule { Line, Dotted, Dashed, Thick };

struct PageLook {
  std::optional<PageWidth> width;
  std::optional<PageFont> font;
  std::optional<PageRule> rule;
  bool operator==(const PageLook&) const = default;

  // The data attributes of the page's article element, in their fixed order.
  std::vector<std::pair<std::string, std::string>> attrs() const;
};

// The look of the note at `vault_path` read from an explorer.json text; none for any problem.
std::optional<PageLook> page_look_from(std::string_view explorer_json, std::string_view vault_path);
// The same read from the vault's own .norv/explorer.json.
std::optional<PageLook> page_look(const Vault& vault, std::string_view vault_path);

}  // namespace norv::style
