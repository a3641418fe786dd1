// The xlsb reader on any bytes.
#include "fuzz/workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return norv::fuzz::read_workbook(data, size, norv::sheet::readers::read_xlsb);
}
