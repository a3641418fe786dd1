// The OpenDocument spreadsheet reader.
#include "core/sheet/readers.hpp"

namespace norv::sheet::readers {

Sheets read_ods(std::string_view) { throw ReadError{"reading .ods workbooks is not available in this build"}; }

}  // namespace norv::sheet::readers
