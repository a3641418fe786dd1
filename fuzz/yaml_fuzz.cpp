// YAML and frontmatter: any bytes load as YAML documents or a load error, and any bytes read as
// a note (frontmatter block, its values and the body) without a crash; a frontmatter scan keeps
// its entries inside the block.
#include "core/fm/reader.hpp"
#include "core/fm/scan.hpp"
#include "core/parse/note.hpp"
#include "core/yaml/reader.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view text = fuzz::text_of(data, size);
  yaml::LoadResult r = yaml::load_all(text);
  if (r.ok)
    for (const yaml::Node& d : r.documents) (void)fm::yaml_to_value(d);
  (void)parse::parse_md(text);
  fm::scan::Scan s = fm::scan::scan_block(text, 0, text.size());
  for (const fm::scan::Entry& e : s.entries)
    if (e.start > e.end || e.end > text.size()) fuzz::broken("a frontmatter entry outside the block");
  return 0;
}
