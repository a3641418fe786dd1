// Rendering throughput: every note of a vault rendered to HTML by the renderer (links resolved
// and embeds read from memory, as a host that has the vault at hand would), beside the packaged
// GFM library rendering the same texts to HTML. One thread. Usage: bench_render DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/canvas/draw/svg.hpp"
#include "core/render/render.hpp"

#ifdef NORV_HAVE_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#endif

namespace {

namespace fs = std::filesystem;

template <class F>
double notes_per_s(size_t notes, F&& all) {
  using clock = std::chrono::steady_clock;
  all();  // warm-up
  size_t rounds = 0;
  auto t0 = clock::now();
  double secs = 0;
  do {
    all();
    ++rounds;
    secs = std::chrono::duration<double>(clock::now() - t0).count();
  } while (secs < 3.0);
  return static_cast<double>(notes) * static_cast<double>(rounds) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_render DIR\n");
    return 2;
  }
  fs::path root = argv[1];
  std::map<std::string, std::string> files;  // vault path -> text, every file (embeds read them)
  std::map<std::string, std::string> by_name;  // link target forms -> vault path
  std::vector<std::string> notes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    // `rfind` with position 0 tests the prefix only, so a `.norv` folder deeper in the tree is
    // still read.
    if (rel.rfind(".norv/", 0) == 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    files[rel] = ss.str();
    // `a/b.md` becomes `a/b`; a file of another type keeps its full path as the stem.
    std::string stem = rel.size() > 3 && rel.substr(rel.size() - 3) == ".md" ? rel.substr(0, rel.size() - 3) : rel;
    // `emplace` keeps an existing entry, so when two folders hold a `b.md`, the bare name `b`
    // stays with the one the directory walk reached first. `a/b.md` is entered as `a/b`, `a/b.md`
    // and `b`.
    by_name.emplace(stem, rel);
    by_name.emplace(rel, rel);
    by_name.emplace(fs::path(stem).filename().string(), rel);
    if (e.path().extension() == ".md") notes.push_back(rel);
  }
  size_t bytes = 0;
  for (const auto& n : notes) bytes += files[n].size();
  std::printf("corpus: %zu notes, %.1f MB\n", notes.size(), static_cast<double>(bytes) / 1e6);

  auto resolve = [&](std::string_view t) -> std::optional<std::string> {
    auto it = by_name.find(std::string(t));
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  };
  auto href = [](std::string_view p) { return "/" + std::string(p); };
  auto read = [&](std::string_view p) -> std::optional<std::string> {
    auto it = files.find(std::string(p));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  auto diagram = [](std::string_view) -> std::optional<norv::render::CachedDiagram> { return std::nullopt; };
  // `resolve` and `read` capture the two maps by reference, so the maps must outlive the host.
  norv::render::RenderHost host{resolve, href, href, read, diagram};
  host.draw_board = norv::canvas::svg::draw;
  // Adding up the output lengths keeps the rendered results in use, and a total of zero makes the
  // program exit with 1.
  size_t sink = 0;
  double ours = notes_per_s(notes.size(), [&] {
    for (const auto& n : notes) sink += norv::render::to_html(files[n], host).html.size();
  });
  std::printf("norv render:        %10.0f notes/s  (%.2f s per 10,000)\n", ours, 10000 / ours);
#ifdef NORV_HAVE_CMARK_GFM
  // Registration has to come first, or the lookups by name below would find no extensions.
  cmark_gfm_core_extensions_ensure_registered();
  double theirs = notes_per_s(notes.size(), [&] {
    for (const auto& n : notes) {
      const std::string& s = files[n];
      cmark_parser* p = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE);
      for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
        cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(name));
      cmark_parser_feed(p, s.data(), s.size());
      cmark_node* doc = cmark_parser_finish(p);
      // The extension list belongs to the parser, so the parser is freed only after the HTML has
      // been rendered.
      char* html = cmark_render_html(doc, CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(p));
      sink += std::char_traits<char>::length(html);
      free(html);
      cmark_node_free(doc);
      cmark_parser_free(p);
    }
  });
  std::printf("cmark-gfm library:  %10.0f notes/s  (%.2f s per 10,000)\n", theirs, 10000 / theirs);
  // The rates are divided the other way round to give a ratio of times: 4,000 notes/s here against
  // 8,000 for the library prints 2.00.
  std::printf("time ratio (norv / cmark-gfm): %.2f  (goal: at most 2)\n", theirs / ours);
#else
  std::printf("cmark-gfm library not found: no comparison\n");
#endif
  return sink == 0 ? 1 : 0;
}
