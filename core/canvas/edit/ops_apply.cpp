// Applying a list of ops: all or nothing on a working copy, then the edit stamps and the
// clean-up of an emptied ink list.
#include <cmath>
#include <unordered_set>

#include "core/canvas/edit/board.hpp"
#include "core/canvas/edit/mermaid.hpp"

namespace norv::canvas::ops {

namespace {

// Runs a list of ops on a clone of the board and hands the clone over only when all have
// succeeded. apply_one sends each op to its handler, and the handlers record what they created,
// changed or deleted in the shared Board. Those records then decide which elements are stamped and
// whether the ink list needs cleaning. A handler gives up by throwing Refusal, and errors from the
// layout and flowchart code are turned into one so that apply can name the op that failed.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Lets the braces in apply_one deduce the lambda types, which have no names to write out.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Marks touched nodes and edges with the agent and time, replacing the whole `norv` member.
// Without an agent the member is removed, so an earlier agent's stamp does not outlive a later
// edit. Strokes are not stamped, as the ink list is not walked.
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

// Works from the inside out: the empty list goes first, and then `norv` itself if nothing but its
// version is left. `n` must not be used after that last remove.
void clean_ink(CJson& doc) {
  CJson* n = doc.get("norv");
  if (!n || !n->is_object()) return;
  if (CJson* ink = n->get("ink"); ink && ink->is_array() && ink->items.empty()) n->remove("ink");
  bool only_version = true;
  for (const auto& m : n->members) only_version = only_version && m.first == "version";
  if (only_version) doc.remove("norv");
}

// apply catches only Refusal around an op, so an Error left as it is would reach the caller
// without the op's number and tag.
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

// The constant is the largest double below 0.5. Adding 0.5 itself would turn 0.49999999999999994
// into 1, while this gives 0; 2.5 still becomes 3 and -2.5 becomes -3.
double half_away(double v) { return std::trunc(v + std::copysign(0.49999999999999994, v)); }

void from_mermaid(Board& b, const FromMermaid& o) {
  mermaid::Flowchart chart;
  try {
    chart = mermaid::parse(o.source);
  } catch (const Error& e) {
    refuse(error_text(e));
  }
  if (chart.nodes.empty() && chart.groups.empty()) refuse("the flowchart has no nodes");
  mermaid::Built built = mermaid::build(chart, b.used_ids);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (size_t i = 0; i < built.nodes.size(); ++i)
    if (auto v = model::node_view(built.nodes[i], i)) {
      x0 = std::fmin(x0, v->rect.x), y0 = std::fmin(y0, v->rect.y);
      x1 = std::fmax(x1, v->rect.x + v->rect.width), y1 = std::fmax(y1, v->rect.y + v->rect.height);
    }
  // If no node gave a view, the difference is minus infinity and the size falls back to 0.
  double w = std::isfinite(x1 - x0) ? x1 - x0 : 0, h = std::isfinite(y1 - y0) ? y1 - y0 : 0;
  double X, Y;
  if (o.x && o.y) {
    if (o.near) refuse("give `x` and `y`, or `near`, not both");
    X = half_away(finite("x", *o.x));
    Y = half_away(finite("y", *o.y));
  } else if (o.x || o.y) {
    refuse("give both `x` and `y`, or neither");
  } else {
    Rect r = place(b, o.near, std::nullopt, w, h);
    X = r.x;
    Y = r.y;
  }
  for (auto& node : built.nodes) {
    double nx = model::number_member(node, "x").value_or(0), ny = model::number_member(node, "y").value_or(0);
    node.set("x", layout::int_number(nx + X));
    node.set("y", layout::int_number(ny + Y));
  }
  b.skipped += chart.skipped;
  // Collected before the loops below move the elements away, since a moved-from element may no
  // longer hold its id.
  std::vector<std::string> ids;
  for (const auto* list : {&built.nodes, &built.edges})
    for (const auto& e : *list)
      if (const std::string* id = element_id(e)) ids.push_back(*id);
  CJson& nodes = nodes_mut(b.doc);
  for (auto& n : built.nodes) nodes.items.push_back(std::move(n));
  // Requested only after the nodes are appended: creating a missing `edges` may move the members
  // and leave the `nodes` reference dangling.
  CJson& edges = edges_mut(b.doc);
  for (auto& e : built.edges) edges.items.push_back(std::move(e));
  b.created.insert(b.created.end(), ids.begin(), ids.end());
}

}  // namespace

// There is no catch-all lambda, so a new type in the Op variant fails to compile until it gets a
// handler here.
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
                 [&](const FromMermaid& o) { from_mermaid(*this, o); },
             },
             op);
}

// A refused op becomes an Error with its number counted from 1. Any other exception passes through
// unchanged, and in both cases `board` has not been touched, because the ops only see b.doc.
ApplyReport apply(CJson& board, const std::vector<Op>& ops, const std::optional<std::string>& agent, int64_t now_ms) {
  if (!board.is_object()) throw Error::invalid("canvas", "the document is not a JSON object");
  Board b;
  b.doc = board.clone();
  b.used_ids = ids::existing_ids(b.doc);
  {
    CanvasView view(b.doc);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& n : view.nodes) {
      // Set for any node at all, even one whose coordinates are NaN; the finite checks below then
      // supply 0. Nodes spanning x 0 to 100 and 300 to 500 give an extent from 0 with width 500.
      b.has_extent = true;
      if (!std::isnan(n.rect.x)) x0 = std::fmin(x0, n.rect.x);
      if (!std::isnan(n.rect.y)) y0 = std::fmin(y0, n.rect.y);
      double r = n.rect.x + n.rect.width, bt = n.rect.y + n.rect.height;
      if (!std::isnan(r)) x1 = std::fmax(x1, r);
      if (!std::isnan(bt)) y1 = std::fmax(y1, bt);
    }
    if (b.has_extent) {
      if (!std::isfinite(x0)) x0 = 0;
      if (!std::isfinite(y0)) y0 = 0;
      b.extent = {x0, y0, std::isfinite(x1) ? x1 - x0 : 0, std::isfinite(y1) ? y1 - y0 : 0};
    }
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      b.apply_one(ops[i]);
    } catch (const Refusal& r) {
      throw Error::invalid("canvas op " + std::to_string(i + 1) + " (" + std::string(tag_of(ops[i])) + ")", r.text);
    }
  }
  // These are copies, needed because the report below moves the lists out of b. Deleted ids are
  // left out, as there is no element left to stamp.
  std::unordered_set<std::string> touched(b.created.begin(), b.created.end());
  touched.insert(b.changed.begin(), b.changed.end());
  if (!touched.empty()) stamp(b.doc, touched, agent, now_ms);
  if (b.ink_touched) clean_ink(b.doc);
  ApplyReport report{std::move(b.created), std::move(b.changed), std::move(b.deleted), b.skipped};
  // The only write to the caller's board, made after everything that can refuse an op.
  board = std::move(b.doc);
  return report;
}

}  // namespace norv::canvas::ops
