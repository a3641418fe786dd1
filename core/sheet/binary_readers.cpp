// Readers of the binary workbook formats not yet supported.
#include "core/sheet/readers.hpp"

namespace norv::sheet::readers {

Sheets read_xlsb(std::string_view) { throw ReadError{"reading .xlsb workbooks is not available in this build"}; }
Sheets read_xls(std::string_view) { throw ReadError{"reading .xls workbooks is not available in this build"}; }

}  // namespace norv::sheet::readers
