// A board's HTML for the desktop app, with a render host built from the vault: a whole page whose
// links are relative paths from the vault's .norv/cache folder, or the bare drawing whose links
// use the app's own norv:// URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norv {
class Vault;
}

namespace norv::render {

// The URL path from a folder to a vault path, each segment percent-encoded; the target's file
// name is never counted as shared.
std::string relative_href(std::string_view from_folder, std::string_view to_path);

namespace app {

// Throws the board's JSON error; everything else degrades inside the drawing.
std::string canvas_fragment(Vault& vault, std::string_view board_text, const std::string& board_path,
                            const std::optional<std::string>& anchor, bool document);

}  // namespace app
}  // namespace norv::render
