// `.base` files: any bytes read to a base (with warnings) without a crash, and its written text
// reads again.
#include "core/bases/base_file.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv::bases::file;
  std::string_view text = norv::fuzz::text_of(data, size);
  ParsedBase p = parse::parse_base(text);
  (void)parse::parse_base_fence(text);
  if (!p.base.invalid) (void)parse::parse_base(serialize::serialize_base(p.base));
  return 0;
}
