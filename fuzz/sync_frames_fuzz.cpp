// The sync service's frames: any text decodes to a frame or a JsonReadError.
#include "core/json/read.hpp"
#include "fuzz/fuzz.hpp"
#include "proto/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  try {
    (void)proto::frames::ServerFrame::decode(fuzz::text_of(data, size));
  } catch (const json::JsonReadError&) {
  }
  return 0;
}
