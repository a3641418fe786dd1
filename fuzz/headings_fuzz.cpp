// libFuzzer target: any bytes give headings without reading past the end, each with a level of
// 1 to 6 and a trimmed, non-empty text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pages/publish/headings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  for (const auto& h : norv::pages::theme::headings_of(html)) {
    bool ok = h.level >= 1 && h.level <= 6 && !h.text.empty() && h.text.front() != ' ' && h.text.back() != ' ' &&
              h.text.size() <= size && h.id.size() <= size;
    if (!ok) {
      std::fprintf(stderr, "bad heading: level %d, text \"%s\"\n", int(h.level), h.text.c_str());
      std::abort();
    }
  }
  return 0;
}
