// File kinds and formats: what a vault file is, told by its extension (and ".norv/" for
// configuration), with the names the index and the records use. One table of formats says, per
// extension, the kind, which reader takes its bytes, whether a grid edit may rewrite it in place
// and the fuzz target that reads it; the kind parser, the workbook dispatch and the fuzz check
// all read that table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norv::types {

enum class Kind : uint8_t { Md, Html, Table, Base, Sheet, Workbook, Canvas, Asset, Config };

// Who takes a format's bytes: text formats go to their kind's parser, sheets to the delimited
// reader, workbooks to the reader of their family.
enum class Reader : uint8_t { Text, Delimited, Ooxml, Xlsb, Xls, Ods };

struct Format {
  std::string_view ext;  // lower-case, without the dot
  Kind kind;
  Reader reader;
  bool edit_in_place;     // a cell, row or column edit may rewrite the file in this format
  std::string_view fuzz;  // the fuzz target that reads it (fuzz/<fuzz>.cpp); empty for none
};

// Every format, one row per extension.
std::span<const Format> formats();
// The row of the path's extension (ASCII-lower-cased); nothing for any other extension.
const Format* format_of(std::string_view path);

std::string_view kind_name(Kind k);
// The kind named by the file's extension (ASCII-lower-cased); never Kind::Config.
Kind kind_from_path(std::string_view path);
// Kind::Config for vault paths under ".norv/", else kind_from_path.
Kind vault_file_kind(std::string_view vault_path);
// The names of the kinds other than "config", exactly.
std::optional<Kind> kind_parse_str(std::string_view s);

}  // namespace norv::types

namespace norv {
using types::Kind;
}  // namespace norv
