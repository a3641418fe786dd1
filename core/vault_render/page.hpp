// One vault file rendered for the render command: Markdown through the renderer with the
// command's render host, HTML notes passed through, optionally wrapped as a whole document that
// links the vault design folder's style sheets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::render::page {

struct Options {
  bool document = false;  // a standalone HTML document
  bool no_style = false;  // leave out the note's page look
};

struct Output {
  std::string path;
  std::string title;
  std::string shape;  // "fragment", "document" or "verbatim"
  std::string html;
};

// `vault_path` is already a vault path. Throws the vault's errors (missing file, not UTF-8).
Output render_file(Vault& vault, const std::string& vault_path, const Options& options);

// The relative URL path from a folder (a vault path, possibly empty) to a target vault path.
std::string relative_href(std::string_view folder, std::string_view target);
std::string wrap_document(std::string_view body, std::string_view title, const std::vector<std::string>& hrefs);
// "/" and the path without a final ".md" or ".markdown".
std::string note_href(std::string_view vault_path);

}  // namespace norv::render::page
