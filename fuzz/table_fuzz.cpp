// `.table` specs: any bytes give a spec or the spec's error, and a spec's canonical text reads
// back to the same spec.
#include "core/error.hpp"
#include "core/query/serde.hpp"
#include "core/query/spec.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view text = fuzz::text_of(data, size);
  query::TableSpec spec;
  try {
    spec = query::serde::parse_spec(text);
  } catch (const Error&) {
    return 0;
  }
  std::string canonical = spec.to_yaml();
  try {
    if (!(query::serde::parse_spec(canonical) == spec)) fuzz::broken("the canonical text reads back to another spec:\n" + canonical);
  } catch (const Error& e) {
    fuzz::broken("the canonical text does not read: " + std::string(e.what()) + "\n" + canonical);
  }
  return 0;
}
