// The strict JSON reader: any bytes give a tree or a JsonReadError, and a tree written compactly
// reads back to the same text.
#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view text = fuzz::text_of(data, size);
  json::Value v;
  try {
    json::Content c = json::parse_content(text);
    (void)json::describe(c);
    v = json::to_value(c);
  } catch (const json::JsonReadError&) {
    return 0;
  }
  std::string once;
  try {
    json::write_compact(once, v);
  } catch (const json::WriteError&) {
    return 0;  // a string that is not UTF-8 cannot be written
  }
  std::string twice;
  try {
    json::write_compact(twice, json::parse(once));
  } catch (const json::JsonReadError& e) {
    fuzz::broken(std::string("written text does not read: ") + e.what());
  }
  if (twice != once) fuzz::broken("written text reads back to another: " + once + " / " + twice);
  return 0;
}
