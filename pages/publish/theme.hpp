// Site templates: the six built-in ones compiled into the program, user templates in
// .norv/publish/themes/<name>/ with their optional template.json, the walk that gathers a user
// template's files, and the shared files every templated site carries under _assets/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::pages::theme {

enum class IndexMode { Auto, None };

struct ThemeAsset {
  std::string path;  // site path, always below "_assets/"
  std::string bytes;
  bool operator==(const ThemeAsset&) const = default;
};

struct SiteView;
struct PageView;
// The href that reaches a site route or path from the page being rendered.
using LinkFn = std::function<std::string(std::string_view)>;

struct Theme {
  std::string name;
  std::string label;
  std::string label_prev = "Previous";
  std::string label_next = "Next";
  std::string page_html;
  std::optional<std::string> index_html;
  std::vector<ThemeAsset> assets;
  IndexMode index_mode = IndexMode::Auto;

  // The user folder .norv/publish/themes/<name>/ when it is a folder, else the built-in of that
  // name. Throws the publishing error (Protocol) with the message of what is wrong.
  static Theme load(const std::string& vault_root, std::string_view name);
  // The shared files in publishing order; the component script last, only when asked for.
  static std::vector<ThemeAsset> shared_assets(bool with_script);
  // The finished page: the home skeleton for the home page when there is one, slots filled.
  std::string render(const SiteView& site, const PageView& page, bool home, const LinkFn& link) const;
};

struct BuiltIn {
  std::string_view name;
  std::string_view description;
};
// The six built-in templates in their listing order.
const std::vector<BuiltIn>& built_ins();
bool is_built_in(std::string_view name);

// Appends (path relative to `root`, bytes) for every file below `dir`, links followed, names
// beginning with "." skipped, and leaves `out` sorted by path. An entry whose real path lies
// outside `root` is refused; a folder already on the walk is not entered again.
void collect(const std::string& root, const std::string& dir, std::vector<std::pair<std::string, std::string>>& out);

}  // namespace norv::pages::theme
