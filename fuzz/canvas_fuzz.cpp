// Fuzzes the board reader, the canonical writer and the ink point codec: no crash, writing what
// was read reads back to the same text, and decoded points encode back to the same points.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/ink.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/text/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!norv::text::valid_utf8(text)) return 0;
  try {
    norv::canvas::CJson v = norv::canvas::json::parse(text);
    std::string once = norv::canvas::format::format(v);
    if (norv::canvas::format::format(norv::canvas::json::parse(once)) != once) std::abort();
  } catch (const norv::Error&) {
  }
  try {
    auto pts = norv::canvas::ink::decode_points(text, size % 2 == 0);
    if (norv::canvas::ink::decode_points(norv::canvas::ink::encode_points(pts, size % 2 == 0), size % 2 == 0) != pts)
      std::abort();
  } catch (const norv::Error&) {
  }
  return 0;
}
