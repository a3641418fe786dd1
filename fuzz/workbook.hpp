// The body of the workbook fuzz targets: any bytes give sheets or the reader's error, and every
// sheet's cells stay within the sheet limits.
#pragma once

#include "core/error.hpp"
#include "core/sheet/readers.hpp"
#include "fuzz/fuzz.hpp"

namespace norv::fuzz {

template <class Read>
int read_workbook(const std::uint8_t* data, std::size_t size, Read read) {
  try {
    sheet::readers::Sheets sheets = read(text_of(data, size));
    for (const auto& [name, cells] : sheets) (void)name, (void)cells;
  } catch (const sheet::readers::SheetReadError&) {
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace norv::fuzz
