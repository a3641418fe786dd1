// Board reading stays linear in the board's size: synthetic boards of 1, 5 and 10 MB (text
// cards with links and escapes, edges, ink) read, written canonically, indexed, and edited.
// Usage: bench_canvas [ROUNDS]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/timing.hpp"
#include "core/canvas/document/format.hpp"
#include "core/parse/board.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/ops.hpp"

using namespace norv::canvas;

namespace {

using norv::bench::best_of;

// Cards and edges grow side by side until their joint length reaches the target, so the result is
// slightly larger: the last card and the outer braces come on top.
std::string board_of(size_t target_bytes) {
  std::string nodes, edges;
  size_t i = 0;
  while (nodes.size() + edges.size() < target_bytes) {
    char id[17];
    // Sixteen zero-padded hex digits and the terminator fill the 17 bytes; card 255 becomes
    // 00000000000000ff.
    std::snprintf(id, sizeof id, "%016zx", i);
    if (i) nodes += ",\n";
    // The doubled backslashes put JSON escapes into the text, which the parser has to decode.
    // Cards lie in rows of 100: card 205 gets x 1500, y 240 and colour 2.
    nodes += "\t\t{\"id\":\"" + std::string(id) + "\",\"type\":\"text\",\"text\":\"Card " + std::to_string(i) +
             " about [[Note " + std::to_string(i % 500) + "]]\\nsecond line \\u00e9 with a \\\"quote\\\"\",\"x\":" +
             std::to_string(int(i % 100) * 300) + ",\"y\":" + std::to_string(int(i / 100) * 120) +
             ",\"width\":260,\"height\":60,\"color\":\"" + std::to_string(i % 6 + 1) + "\"}";
    // Each card after the first is joined to the one before it, so n cards form one chain of n - 1
    // edges.
    if (i) {
      char prev[17];
      std::snprintf(prev, sizeof prev, "%016zx", i - 1);
      if (edges.size()) edges += ",\n";
      // Skipping the first digit leaves room for the "e", so edge ids are 16 characters long as
      // well: card 1 gives e000000000000001.
      edges += "\t\t{\"id\":\"e" + std::string(id + 1) + "\",\"fromNode\":\"" + prev + "\",\"toNode\":\"" + id +
               "\",\"label\":\"next\"}";
    }
    ++i;
  }
  return "{\n\t\"nodes\":[\n" + nodes + "\n\t],\n\t\"edges\":[\n" + edges + "\n\t]\n}";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // Moves the second card, which every board size used below contains.
  auto ops = ops::parse_ops(R"({"op":"move","ids":["0000000000000001"],"dx":20})");
  std::printf("%-6s %9s %9s %9s %9s   %s\n", "size", "read", "write", "index", "edit", "read ms per MB");
  for (size_t mb : {1, 5, 10}) {
    std::string text = board_of(mb * 1000 * 1000);
    double mbytes = text.size() / 1e6;
    CJson board;
    double read = best_of(rounds, [&] { board = json::parse(text); });
    std::string out;
    double write = best_of(rounds, [&] { out = format::format(board); });
    size_t links = 0;
    double index = best_of(rounds, [&] { links = norv::parse::board::parse_canvas(text).links.size(); });
    // Parses afresh each round so that the move applies to an unmoved board; the edit time
    // therefore includes a full read and a full write.
    double edit = best_of(rounds, [&] {
      CJson b = json::parse(text);
      ops::apply(b, ops, std::string("bench"), 0);
      out = format::format(b);
    });
    std::printf("%4.1fMB %7.1fms %7.1fms %7.1fms %7.1fms   %.1f  (%zu links)\n", mbytes, read * 1e3, write * 1e3,
                index * 1e3, edit * 1e3, read * 1e3 / mbytes, links);
  }
  // One very wide object (a frontmatter of many keys) reads in linear time as well.
  for (size_t keys : {50000, 250000, 500000}) {
    std::string text = "{\"nodes\":[],\"metadata\":{\"frontmatter\":{";
    // Numbering makes every key distinct, so the object really ends up with that many members.
    for (size_t i = 0; i < keys; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":\"value\"";
    text += "}}}";
    double read = best_of(rounds, [&] { json::parse(text); });
    std::printf("%4.1fMB %7.1fms   (one object of %zu members)\n", text.size() / 1e6, read * 1e3, keys);
  }
  return 0;
}
