// File kinds by extension; the names follow the enum's order.
#include "core/types/kind.hpp"

#include <string>

namespace norv::types {

namespace {
constexpr std::string_view kKindNames[] = {"md", "html", "table", "base", "sheet", "workbook", "canvas", "asset", "config"};
}  // namespace

std::string_view kind_name(Kind k) { return kKindNames[static_cast<int>(k)]; }

Kind kind_from_path(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return Kind::Asset;
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "md" || ext == "markdown") return Kind::Md;
  if (ext == "htm" || ext == "html") return Kind::Html;
  if (ext == "table") return Kind::Table;
  if (ext == "base") return Kind::Base;
  if (ext == "csv" || ext == "tsv") return Kind::Sheet;
  if (ext == "xls" || ext == "ods" || ext == "xlsx" || ext == "xlsm" || ext == "xlsb") return Kind::Workbook;
  if (ext == "canvas") return Kind::Canvas;
  return Kind::Asset;
}

Kind vault_file_kind(std::string_view vault_path) {
  if (vault_path.substr(0, 6) == ".norv/") return Kind::Config;
  return kind_from_path(vault_path);
}

std::optional<Kind> kind_parse_str(std::string_view s) {
  for (int i = 0; i < 8; ++i)
    if (kKindNames[i] == s) return static_cast<Kind>(i);
  return std::nullopt;
}

}  // namespace norv::types
