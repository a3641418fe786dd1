// The mermaid fences of a note, as the diagram step of the vault health check finds them.
#include <algorithm>

#include "core/check.hpp"
#include "core/markdown/parser.hpp"

namespace norv::check {

// Walks the parser's events once: a matching start adds an entry, text fills it, the end closes
// it. An empty fence still yields an entry, with empty source.
std::vector<MermaidFence> mermaid_fences(std::string_view text) {
  std::vector<MermaidFence> out;
  markdown::Document doc = markdown::parse(text, markdown::diagram_options());
  bool open = false;
  for (const auto& e : doc.events) {
    if (e.kind == markdown::EventKind::Start && e.tag == markdown::Tag::CodeBlock &&
        e.code_kind == markdown::CodeBlockKind::Fenced) {
      std::string_view info = e.text;
      // Without a separator the search gives npos, which min cuts to the whole string. The match
      // is exact: "mermaid,x" passes, "mermaidx" and "Mermaid" do not.
      std::string_view first = info.substr(0, std::min(info.size(), info.find_first_of("\t ,;")));
      if (first == "mermaid") {
        open = true;
        MermaidFence f;
        size_t at = std::min<size_t>(e.start, text.size());
        f.line = uint32_t(1 + std::count(text.begin(), text.begin() + long(at), '\n'));
        out.push_back(std::move(f));
      }
    } else if (e.kind == markdown::EventKind::End && e.tag == markdown::Tag::CodeBlock) {
      open = false;
    } else if (open && e.kind == markdown::EventKind::Text) {
      // Text may come in pieces, hence the append; open implies that out has an entry.
      out.back().source += e.text;
    }
  }
  return out;
}

}  // namespace norv::check
