// In-place edits of xlsx and xlsm files, and their guard: element counts per package part, and
// which parts an edit would lose.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sheet/workbook.hpp"

namespace norv::sheet::xlsx {

struct CellEdit {
  size_t row = 0, col = 0;
  std::string text;
  bool as_text = false;  // stored as text, whatever it looks like
};

// In-place edits of an xlsx or xlsm file; each returns the new content hash.
// `out_of_date`, when given, receives the cells that read the edited ones but keep the results
// stored before the edit, the engine not computing them ("C1", or "Tab!C1" on another tab).
std::string set_cells(Vault& vault, std::string_view path, const std::optional<std::string>& tab,
                      const std::vector<CellEdit>& edits, const std::optional<std::string>& if_match,
                      std::vector<std::string>* out_of_date = nullptr);
std::string structural(Vault& vault, std::string_view path, const std::optional<std::string>& tab, Structural edit,
                       const std::optional<std::string>& if_match);

struct RoundtripReport {
  std::vector<std::string> dropped;
  std::vector<std::tuple<std::string, size_t, size_t>> kept;  // name, count before, count after
  std::vector<std::string> lost() const;
};

// Element start tags: "<" followed by anything but "!", "/" or "?".
size_t tag_count(std::string_view bytes);
std::map<std::string, size_t> package_tag_counts(std::string_view bytes);
bool is_regenerated_part(std::string_view name);
RoundtripReport compare_packages(std::string_view before, std::string_view after);
// The package written back unchanged by the editor, compared with itself as read.
RoundtripReport roundtrip_report(std::string_view bytes);
// The worksheet's formula cells (all of them, or those in `only`) with the computed results
// stored as their cached values, where the engine computed them itself; every other byte stays.
std::string store_cached(std::string_view sheet_bytes, std::string_view part, const SheetTab& tab, const Computed& c,
                         const std::set<CellPos>* only = nullptr);
// The workbook part marked to be recalculated in full when a spreadsheet program next opens it.
std::string with_full_calc_on_load(std::string_view workbook_xml, std::string_view part);
// The formula cells of a workbook that read the given cells of one tab, directly or through other
// formulas, as (tab index, cell); `unknown` is set when some formula reads cells its text does not
// name (a defined name, INDIRECT, OFFSET), so that it may depend on them too.
std::set<std::pair<size_t, CellPos>> dependants(const Workbook& wb, size_t tab, const std::vector<CellPos>& cells,
                                                bool& unknown);

}  // namespace norv::sheet::xlsx
