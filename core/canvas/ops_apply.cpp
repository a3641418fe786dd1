// Applying a list of ops: all or nothing on a working copy, then the edit stamps and the
// clean-up of an emptied ink list.
#include <cmath>
#include <unordered_set>

#include "core/canvas/board.hpp"

namespace norv::canvas::ops {

namespace {

// Joins the call operators of several lambdas into one object, so std::visit picks the handler by
// the op's type. An op type that no handler accepts does not compile.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Marks the touched nodes and edges with who edited them and when. Without an agent the mark is
// removed instead, so an older agent's stamp does not stay on an element edited since.
void stamp(CJson& doc, const std::unordered_set<std::string>& touched, const std::optional<std::string>& agent,
           int64_t now_ms) {
  for (const char* key : {"nodes", "edges"}) {
    CJson* arr = doc.get(key);
    if (!arr || !arr->is_array()) continue;
    for (CJson& e : arr->items) {
      if (!e.is_object()) continue;
      const std::string* id = element_id(e);
      if (!id || !touched.count(*id)) continue;
      if (agent) {
        e.set("norv", CJson::object({{"by", CJson::string(*agent)}, {"at", CJson::number(std::to_string(now_ms))}}));
      } else {
        e.remove("norv");
      }
    }
  }
}

void clean_ink(CJson& doc) {
  CJson* n = doc.get("norv");
  if (!n || !n->is_object()) return;
  // The ink list goes first, since the check below drops the whole "norv" object once nothing but
  // "version" is left in it. An object with no members is dropped too.
  if (CJson* ink = n->get("ink"); ink && ink->is_array() && ink->items.empty()) n->remove("ink");
  bool only_version = true;
  for (const auto& m : n->members) only_version = only_version && m.first == "version";
  if (only_version) doc.remove("norv");
}

[[noreturn]] void not_available(std::string_view tag) {
  refuse("`" + std::string(tag) + "` is not available yet");
}

void run_tidy(Board& b, const Tidy& o) {
  double gap = finite("gap", o.gap.value_or(40));
  std::vector<std::string> changed;
  try {
    changed = layout::tidy(b.doc, o.ids, gap);
  } catch (const Error& e) {
    refuse(error_text(e));
  }
  for (const auto& id : changed) b.mark_changed(id);
}

void run_layout(Board& b, const Layout& o) {
  std::vector<std::string> changed;
  try {
    changed = layout::run(b.doc, o.algo, o.root, o.direction.value_or(LayoutDirection::Right), o.ids);
  } catch (const Error& e) {
    refuse(error_text(e));
  }
  for (const auto& id : changed) b.mark_changed(id);
}

}  // namespace

void Board::apply_one(const Op& op) {
  std::visit(Overload{
                 [&](const AddNode& o) { add_node(*this, o); },
                 [&](const Update& o) { update(*this, o.id, o.set, o.unset); },
                 [&](const Delete& o) { delete_op(*this, o); },
                 [&](const Move& o) { move(*this, o); },
                 [&](const MoveTo& o) { move_to(*this, o); },
                 [&](const Connect& o) { connect(*this, o); },
                 [&](const Disconnect& o) { disconnect(*this, o); },
                 [&](const Group& o) { group(*this, o); },
                 [&](const Ungroup& o) { ungroup(*this, o); },
                 [&](const Align& o) { align(*this, o); },
                 [&](const Distribute& o) { distribute(o); },
                 [&](const Tidy& o) { run_tidy(*this, o); },
                 [&](const Layout& o) { run_layout(*this, o); },
                 [&](const Draw& o) { draw(*this, o); },
                 [&](const FromMermaid&) { not_available("from_mermaid"); },
             },
             op);
}

// The ops run on a clone, and board is assigned only after the last step that can refuse. If an op
// throws, the caller's document is unchanged.
ApplyReport apply(CJson& board, const std::vector<Op>& ops, const std::optional<std::string>& agent, int64_t now_ms) {
  if (!board.is_object()) throw Error::invalid("canvas", "the document is not a JSON object");
  Board b;
  b.doc = board.clone();
  b.used_ids = ids::existing_ids(b.doc);
  {
    // The view lives only in this block, so nothing reads through it once the ops start to change
    // b.doc.
    CanvasView view(b.doc);
    // The bounds start inverted, so the first real coordinate replaces them. Nodes at x 10 with
    // width 100 and x 200 with width 50 give x0 = 10, x1 = 250 and a width of 240.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& n : view.nodes) {
      b.has_extent = true;
      if (!std::isnan(n.rect.x)) x0 = std::fmin(x0, n.rect.x);
      if (!std::isnan(n.rect.y)) y0 = std::fmin(y0, n.rect.y);
      double r = n.rect.x + n.rect.width, bt = n.rect.y + n.rect.height;
      if (!std::isnan(r)) x1 = std::fmax(x1, r);
      if (!std::isnan(bt)) y1 = std::fmax(y1, bt);
    }
    if (b.has_extent) {
      // With no usable coordinate on a side, the bound is still infinite and falls back to 0.
      if (!std::isfinite(x0)) x0 = 0;
      if (!std::isfinite(y0)) y0 = 0;
      b.extent = {x0, y0, std::isfinite(x1) ? x1 - x0 : 0, std::isfinite(y1) ? y1 - y0 : 0};
    }
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      b.apply_one(ops[i]);
    } catch (const Refusal& r) {
      // Counted from 1, so the first op in the list is reported as "canvas op 1".
      throw Error::invalid("canvas op " + std::to_string(i + 1) + " (" + std::string(tag_of(ops[i])) + ")", r.text);
    }
  }
  // These are copies of the ids, so the stamps can use them and the lists themselves can still be
  // moved into the report below.
  std::unordered_set<std::string> touched(b.created.begin(), b.created.end());
  touched.insert(b.changed.begin(), b.changed.end());
  if (!touched.empty()) stamp(b.doc, touched, agent, now_ms);
  if (b.ink_touched) clean_ink(b.doc);
  ApplyReport report{std::move(b.created), std::move(b.changed), std::move(b.deleted), b.skipped};
  board = std::move(b.doc);
  return report;
}

}  // namespace norv::canvas::ops
