// The sync state file: any text reads to a state or a JsonReadError, and a state's file text reads
// back to the same text.
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "fuzz/fuzz.hpp"
#include "sync/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  sync::state::State s;
  try {
    s = sync::state::from_json(fuzz::text_of(data, size));
  } catch (const json::JsonReadError&) {
    return 0;
  }
  std::string once;
  try {
    once = sync::state::to_json(s);
  } catch (const json::WriteError&) {
    return 0;
  }
  try {
    if (sync::state::to_json(sync::state::from_json(once)) != once) fuzz::broken("the file text reads back to another:\n" + once);
  } catch (const json::JsonReadError& e) {
    fuzz::broken(std::string("the file text does not read: ") + e.what() + "\n" + once);
  }
  return 0;
}
