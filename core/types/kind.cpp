// File kinds by name and formats by extension: the two tables, and the look-ups that read them.
#include "core/types/kind.hpp"

#include <array>
#include <string>

namespace norv::types {

namespace {

// Keeping the kind beside its name lets the compiler check the table's order. kind_name then
// indexes by enum value, while kind_parse_str searches by name.
struct KindRow {
  Kind kind;
  std::string_view name;
};

// In the enum's order, so that a kind's name is one index away; the check below holds it.
constexpr std::array<KindRow, 9> kKinds{{
    {Kind::Md, "md"},
    {Kind::Html, "html"},
    {Kind::Table, "table"},
    {Kind::Base, "base"},
    {Kind::Sheet, "sheet"},
    {Kind::Workbook, "workbook"},
    {Kind::Canvas, "canvas"},
    {Kind::Asset, "asset"},
    {Kind::Config, "config"},
}};

// A row left out of the braces is zero-filled as Md and fails here too. A new enumerator needs
// both a row and a larger array size.
constexpr bool kinds_in_order() {
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  return true;
}
static_assert(kinds_in_order(), "kKinds must list the kinds in the enum's order");

// Extensions must be written in lower case, because format_of lowers only the path's side before
// comparing.
constexpr Format kFormats[] = {
    {"md", Kind::Md, Reader::Text, false, "markdown_fuzz"},
    {"markdown", Kind::Md, Reader::Text, false, "markdown_fuzz"},
    {"htm", Kind::Html, Reader::Text, false, ""},
    {"html", Kind::Html, Reader::Text, false, ""},
    {"table", Kind::Table, Reader::Text, false, "table_fuzz"},
    {"base", Kind::Base, Reader::Text, false, "base_file_fuzz"},
    {"csv", Kind::Sheet, Reader::Delimited, true, "csv_fuzz"},
    {"tsv", Kind::Sheet, Reader::Delimited, true, "csv_fuzz"},
    {"xls", Kind::Workbook, Reader::Xls, false, "xls_fuzz"},
    {"ods", Kind::Workbook, Reader::Ods, false, "ods_fuzz"},
    {"xlsx", Kind::Workbook, Reader::Ooxml, true, "xlsx_fuzz"},
    {"xlsm", Kind::Workbook, Reader::Ooxml, true, "xlsx_fuzz"},
    {"xlsb", Kind::Workbook, Reader::Xlsb, false, "xlsb_fuzz"},
    {"canvas", Kind::Canvas, Reader::Text, false, "canvas_fuzz"},
};

}  // namespace

std::span<const Format> formats() { return kFormats; }

// Looks after the last dot of the whole path: "notes/Plan.XLSX" finds the "xlsx" row. "a.b/c"
// looks up "b/c" and finds nothing, and a path ending in a dot gives null. The pointer is into the
// static table, so callers never free it.
const Format* format_of(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return nullptr;
  std::string ext(path.substr(dot + 1));
  // Lowering by hand leaves non-ASCII bytes alone and does not depend on the locale.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Format& f : kFormats)
    if (f.ext == ext) return &f;
  return nullptr;
}

std::string_view kind_name(Kind k) { return kKinds[static_cast<size_t>(k)].name; }

Kind kind_from_path(std::string_view path) {
  const Format* f = format_of(path);
  return f ? f->kind : Kind::Asset;
}

Kind vault_file_kind(std::string_view vault_path) {
  // The folder outranks the extension: ".norv/x.md" is Config, while ".norvx/x.md" is Md. A path
  // shorter than six bytes just compares unequal.
  if (vault_path.substr(0, 6) == ".norv/") return Kind::Config;
  return kind_from_path(vault_path);
}

std::optional<Kind> kind_parse_str(std::string_view s) {
  // Skipping Config makes "config" return nothing, like an unknown name.
  for (const KindRow& r : kKinds)
    if (r.kind != Kind::Config && r.name == s) return r.kind;
  return std::nullopt;
}

}  // namespace norv::types
