// File kinds: what a vault file is, told by its extension (and ".norv/" for configuration),
// with the names the index and the records use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norv::types {

enum class Kind : uint8_t { Md, Html, Table, Base, Sheet, Workbook, Canvas, Asset, Config };

std::string_view kind_name(Kind k);
// The kind named by the file's extension (ASCII-lower-cased); never Kind::Config.
Kind kind_from_path(std::string_view path);
// Kind::Config for vault paths under ".norv/", else kind_from_path.
Kind vault_file_kind(std::string_view vault_path);
// The eight names other than "config", exactly.
std::optional<Kind> kind_parse_str(std::string_view s);

}  // namespace norv::types

namespace norv {
using types::Kind;
}  // namespace norv
