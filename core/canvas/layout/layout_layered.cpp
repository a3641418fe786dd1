// The layered (flow chart) layout: longest-path layers of an acyclic version of the graph,
// barycentre sweeps to cut crossings, then centred bands.
#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "core/canvas/layout/layout.hpp"

namespace norv::canvas::layout {

namespace {
// Places the nodes of a directed graph in successive bands so that edges run along the layout
// direction. Edges are cleaned and made acyclic by a depth-first search, each node gets the layer
// after its deepest predecessor, and four sweeps reorder the nodes within their layers. The final
// loop turns layer and order into coordinates. The steps share node indices into sizes, and the
// position array carries each node's rank in its layer from one sweep to the next. Index order
// settles ties, so the caller's ordering of the nodes influences the picture.
constexpr double kLayerGap = 80;
constexpr double kNodeGap = 40;
}  // namespace

std::vector<Pos> layered(const std::vector<Size>& sizes, const std::vector<std::pair<size_t, size_t>>& edges,
                         LayoutDirection dir, const std::vector<std::optional<size_t>>& groups) {
  size_t n = sizes.size();
  if (n == 0) return {};
  bool right = dir == LayoutDirection::Right;
  // flow is a node's size along the layout direction and cross its size across it, which lets the
  // rest of the code ignore the direction until the coordinates are written.
  auto flow = [&](size_t i) { return right ? sizes[i].first : sizes[i].second; };
  auto cross = [&](size_t i) { return right ? sizes[i].second : sizes[i].first; };
  // groups may be shorter than sizes, even empty; nodes past its end have no key.
  auto key_of = [&](size_t i) -> std::optional<size_t> { return i < groups.size() ? groups[i] : std::nullopt; };

  std::vector<std::vector<size_t>> cand(n);
  for (auto [a, b] : edges) {
    if (a == b || a >= n || b >= n) continue;
    if (std::find(cand[a].begin(), cand[a].end(), b) == cand[a].end()) cand[a].push_back(b);
  }
  // Sorted successors make the search, and so the choice of reversed edges, independent of the
  // order in which edges were passed.
  for (auto& c : cand) std::sort(c.begin(), c.end());

  // Cycle breaking: a back edge of the depth-first search is recorded reversed.
  enum State : uint8_t { Unvisited, OnPath, Done };
  std::vector<State> state(n, Unvisited);
  std::vector<std::pair<size_t, size_t>> dag;
  // Each entry is a node and the place of its next successor to visit. The explicit stack keeps
  // long chains from using up the call stack.
  std::vector<std::pair<size_t, size_t>> stack;
  for (size_t s = 0; s < n; ++s) {
    if (state[s] != Unvisited) continue;
    state[s] = OnPath;
    stack.emplace_back(s, 0);
    while (!stack.empty()) {
      auto& [u, next] = stack.back();
      if (next >= cand[u].size()) {
        state[u] = Done;
        stack.pop_back();
        continue;
      }
      size_t v = cand[u][next++];
      // u and next refer into the stack and may dangle once a push reallocates it, so the node is
      // copied and next is advanced beforehand.
      size_t from = u;
      if (state[v] == Unvisited) {
        dag.emplace_back(from, v);
        state[v] = OnPath;
        stack.emplace_back(v, 0);
      } else if (state[v] == OnPath) {
        // The target is still on the current path, so this edge would close a cycle. For 0 to 1 to
        // 2 to 0 the last edge is stored as 0 to 2, and the layers become 0, 1 and 2.
        dag.emplace_back(v, from);
      } else {
        dag.emplace_back(from, v);
      }
    }
  }
  std::sort(dag.begin(), dag.end());
  // Edges 0 to 1 and 1 to 0 both end up as 0 to 1; left in twice, a neighbour would weigh double
  // in the averages below.
  dag.erase(std::unique(dag.begin(), dag.end()), dag.end());

  std::vector<std::vector<size_t>> succ(n), pred(n);
  for (auto [a, b] : dag) {
    succ[a].push_back(b);
    pred[b].push_back(a);
  }

  std::vector<size_t> layer(n, 0), indeg(n);
  std::vector<size_t> queue;
  for (size_t i = 0; i < n; ++i) {
    indeg[i] = pred[i].size();
    if (indeg[i] == 0) queue.push_back(i);
  }
  // A node is queued after its last predecessor was handled, so its layer is final when it is
  // read. With edges 0-1, 1-2 and 0-2, node 2 lands in layer 2, not 1.
  for (size_t q = 0; q < queue.size(); ++q) {
    size_t u = queue[q];
    for (size_t v : succ[u]) {
      layer[v] = std::max(layer[v], layer[u] + 1);
      if (--indeg[v] == 0) queue.push_back(v);
    }
  }
  size_t L = 0;
  for (size_t i = 0; i < n; ++i) L = std::max(L, layer[i] + 1);
  std::vector<std::vector<size_t>> layers(L);
  std::vector<double> position(n, 0);
  for (size_t i = 0; i < n; ++i) {
    position[i] = static_cast<double>(layers[layer[i]].size());
    layers[layer[i]].push_back(i);
  }

  if (L >= 2) {
    std::vector<double> bary(n, 0);
    for (int sweep = 0; sweep < 4; ++sweep) {
      bool down = sweep % 2 == 0;
      for (size_t step = 0; step + 1 < L; ++step) {
        // Downward sweeps visit layers 1 to L-1 and look at predecessors; upward sweeps visit L-2
        // to 0 and look at successors. The layer a sweep starts from stays fixed.
        auto& nodes = layers[down ? step + 1 : L - 2 - step];
        std::unordered_map<size_t, std::pair<double, uint64_t>> sums;
        for (size_t u : nodes) {
          const auto& nb = down ? pred[u] : succ[u];
          if (nb.empty()) {
            // With no neighbour on this side, the node's current rank stands in for the average.
            bary[u] = position[u];
          } else {
            double s = 0;
            for (size_t v : nb) s += position[v];
            bary[u] = s / static_cast<double>(nb.size());
          }
          if (auto k = key_of(u)) {
            auto& e = sums[*k];
            e.first += bary[u];
            e.second += 1;
          }
        }
        // Members of a group share the mean of their averages as first key. Members at 0 and 4
        // both sort as 2, so a loose node at 1 goes before both and one at 3 after both.
        auto first_key = [&](size_t u) {
          if (auto k = key_of(u)) {
            const auto& e = sums[*k];
            return e.first / static_cast<double>(e.second);
          }
          return bary[u];
        };
        std::stable_sort(nodes.begin(), nodes.end(), [&](size_t a, size_t b) {
          if (auto c = std::strong_order(first_key(a), first_key(b)); c != 0) return c < 0;
          if (auto c = std::strong_order(bary[a], bary[b]); c != 0) return c < 0;
          return std::strong_order(position[a], position[b]) < 0;
        });
        // Ranks are rewritten only after the sort, because the comparator reads them.
        for (size_t k = 0; k < nodes.size(); ++k) position[nodes[k]] = static_cast<double>(k);
      }
    }
  }

  std::vector<Pos> out(n);
  double offset = 0;
  for (const auto& nodes : layers) {
    double thick = 0, sum = 0;
    for (size_t u : nodes) {
      if (!std::isnan(flow(u))) thick = std::fmax(thick, flow(u));
      sum += cross(u);
    }
    // Centres the band on 0. Cross sizes 100 and 60 with the gap of 40 start at -100, so the nodes
    // cover -100 to 0 and 40 to 100.
    double c = -(sum + kNodeGap * (static_cast<double>(nodes.size()) - 1)) / 2;
    for (size_t u : nodes) {
      // Nodes thinner than the band are centred in its thickness.
      double f = offset + (thick - flow(u)) / 2;
      out[u] = right ? Pos{f, c} : Pos{c, f};
      c += cross(u) + kNodeGap;
    }
    offset += thick + kLayerGap;
  }
  double mx = INFINITY, my = INFINITY;
  for (const auto& p : out) {
    if (!std::isnan(p.first)) mx = std::fmin(mx, p.first);
    if (!std::isnan(p.second)) my = std::fmin(my, p.second);
  }
  for (auto& p : out) {
    p.first -= mx;
    p.second -= my;
  }
  return out;
}

}  // namespace norv::canvas::layout
