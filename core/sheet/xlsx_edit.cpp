// In-place edits of xlsx and xlsm files.
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/sheet/xlsx.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace norv::sheet::xlsx {

namespace {

void refuse_for_now(std::string_view path) {
  throw Error::unsafe_edit(path, "in-place workbook edits are not available in this build; run `norv sheet convert` to "
                                 "get editable .csv sheets instead");
}

void check_hash(const Vault& vault, std::string_view path, const std::optional<std::string>& if_match,
                const std::string& bytes) {
  if (!if_match) return;
  std::string now = write::hash_bytes(bytes);
  if (now != *if_match) throw Error::changed(path, now);
}

}  // namespace

std::string set_cells(Vault& vault, std::string_view path, const std::optional<std::string>& tab,
                      const std::vector<CellEdit>&, const std::optional<std::string>& if_match) {
  std::string bytes = vault.read(path);
  check_hash(vault, path, if_match, bytes);
  editable_by_format(path);
  refuse_for_now(path);
  return {};
}

std::string structural(Vault& vault, std::string_view path, const std::optional<std::string>& tab, Structural,
                       const std::optional<std::string>& if_match) {
  std::string bytes = vault.read(path);
  check_hash(vault, path, if_match, bytes);
  editable_by_format(path);
  refuse_for_now(path);
  return {};
}

}  // namespace norv::sheet::xlsx
