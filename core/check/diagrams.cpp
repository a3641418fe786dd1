// The diagram step of the vault health check: mermaid fences of notes whose picture the index
// does not hold. The pictures are drawn by the desktop app, never here, so the finding says to
// open the note there.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "core/check/check.hpp"
#include "core/diagram/diagram.hpp"
#include "core/error.hpp"
#include "core/fm/extent.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/markdown/parser.hpp"
#include "core/vault/vault.hpp"

namespace norv::check {

std::vector<MermaidFence> mermaid_fences(std::string_view text) {
  std::vector<MermaidFence> out;
  markdown::Document doc;
  bool open = false;
  auto take = [&](std::span<const markdown::Event> events) {
    for (const auto& e : events) {
      if (e.kind == markdown::EventKind::Start && e.tag == markdown::Tag::CodeBlock &&
          e.code_kind == markdown::CodeBlockKind::Fenced) {
        std::string_view info = e.text;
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
        out.back().source += e.text;
      }
    }
  };
  markdown::parse(text, fm::with_frontmatter(markdown::diagram_options(), text), doc, take);
  return out;
}

void diagrams(Vault& vault, const std::optional<std::string>& path, std::vector<types::Diagnostic>& out,
              const Progress& progress) {
  std::vector<std::string> paths;
  if (path) {
    if (types::kind_from_path(*path) == types::Kind::Md) paths.push_back(*path);
  } else {
    auto& ix = vault.index();
    ix.writer();
    paths = ix.with_reader([](index::Connection& db) {
      std::vector<std::string> rows;
      auto s = db.prepare("SELECT path FROM files WHERE kind = 'md' ORDER BY path");
      while (s.step()) rows.push_back(s.col_text(0));
      return rows;
    });
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (progress && i % 64 == 0) progress(i, paths.size());
    const std::string& p = paths[i];
    std::string text;
    try {
      text = vault.read_to_string(p);
    } catch (const Error&) {
      continue;  // a note that cannot be read is passed over
    }
    for (const auto& f : mermaid_fences(text)) {
      if (diagram::get(vault, f.source)) continue;  // a lookup error ends the whole check
      types::Diagnostic d;
      d.path = p;
      d.message = fmt::format("a {} diagram has no cached render; open the note in the app to draw it",
                              diagram::kind_of(f.source));
      d.line = f.line;
      d.code = types::DiagnosticCode::DiagramUnrendered;
      out.push_back(std::move(d));
    }
  }
  if (progress) progress(paths.size(), paths.size());
}

}  // namespace norv::check
