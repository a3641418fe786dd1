// New xlsx files: one tab with its computed values as the bytes of a workbook with one worksheet.
#pragma once

#include <map>
#include <string>

#include "core/sheet/tab.hpp"

namespace norv::sheet::xlsx {

// One tab as the bytes of a new xlsx file with one worksheet.
std::string write_new(const SheetTab& tab, const std::map<CellPos, Value>& values);

}  // namespace norv::sheet::xlsx
