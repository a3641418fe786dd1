// Element ids: those a board already uses, and fresh random ones that collide with none.
#include "core/canvas/document/ids.hpp"

#include <cstdio>

#include "core/platform/random.hpp"

namespace norv::canvas::ids {

namespace {
// Null selects the platform's entropy. The pointer is not synchronised, so set it while no other
// thread is drawing ids.
uint64_t (*g_source)() = nullptr;

uint64_t draw() {
  if (g_source) return g_source();
  uint64_t v;
  platform::random::fill_entropy(&v, sizeof v);
  return v;
}
}  // namespace

void testing::set_source(uint64_t (*source)()) { g_source = source; }

void collect_ids(const CJson* array, IdSet& out) {
  if (!array || !array->is_array()) return;
  for (const CJson& e : array->items)
    if (const CJson* id = e.get("id"); id && id->is_string()) out.insert(id->text);
}

IdSet existing_ids(const CJson& board) {
  IdSet out;
  if (!board.is_object()) return out;
  collect_ids(board.get("nodes"), out);
  collect_ids(board.get("edges"), out);
  // Ink strokes sit one level deeper than nodes and edges, under the board's "norv" object.
  if (const CJson* n = board.get("norv"); n && n->is_object()) collect_ids(n->get("ink"), out);
  return out;
}

// Redraws until the id is unused. The zero padding fixes the length, so 255 becomes
// "00000000000000ff" and the buffer needs 16 digits plus the terminator. A caller making several
// ids must add each one to its set.
std::string new_id(const IdSet& used) {
  for (;;) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(draw()));
    if (!used.count(buf)) return buf;
  }
}

}  // namespace norv::canvas::ids
